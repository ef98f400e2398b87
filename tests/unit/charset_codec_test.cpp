#include "platform/host/line/charset_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/cp437.h"

namespace {

using host::AutoCharsetCodec;
using host::CharsetProbe;
using host::CharsetVerdict;
using host::Utf8CharsetCodec;

// The span points into the string and owns nothing, so it must not outlive it. A temporary passed
// here lasts until the end of the full call, which is long enough for Encode, Decode and Feed.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

constexpr int64_t kMs = 1'000'000;

// A codec on a clock the test moves by hand.
class Utf8Codec : public ::testing::Test {
 protected:
  int64_t now = 1'000 * kMs;
  // The codec reads the time through this lambda, so a test moves its clock simply by changing
  // now.
  Utf8CharsetCodec codec{[this] { return now; }};

  // Also checks that typing in plain UTF-8 mode sends nothing back to the caller.
  std::string Decode(const std::string& in) {
    std::string up, down;
    codec.Decode(Span(in), up, down);
    EXPECT_EQ(down, "");
    return up;
  }
  std::string Encode(const std::string& in) {
    std::string down;
    codec.Encode(Span(in), down);
    return down;
  }
  // Lets go of anything held once its time has come.
  std::string ReleaseAll() {
    std::string up, down;
    if (codec.ReleaseAt() >= 0) {
      // The clock is moved to the due time first, so that the time passed to Release and the one
      // the codec reads for itself agree.
      now = codec.ReleaseAt();
      codec.Release(now, up, down);
      EXPECT_EQ(down, "");
    }
    EXPECT_EQ(codec.ReleaseAt(), -1);
    return up;
  }
};

TEST_F(Utf8Codec, SendsEachCp437CharacterAsItsUnicodeCharacter) {
  // Every byte that is not a control byte, against the table the sysop's screen uses.
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte == 0x7F) continue;
    std::string expected;
    AppendUtf8(expected, Cp437ToUnicode(static_cast<uint8_t>(byte)));
    EXPECT_EQ(Encode(std::string(1, static_cast<char>(byte))), expected) << byte;
  }
  EXPECT_EQ(Encode("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
}

TEST_F(Utf8Codec, PassesControlBytesAndSequencesUnchanged) {
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls += static_cast<char>(byte);
  controls += '\x7F';
  EXPECT_EQ(Encode(controls), controls);
  // The literal is split before the 7 because a hex escape takes in as many hex digits as follow;
  // unsplit, the 7 would become part of it.
  EXPECT_EQ(Encode("\x1b[1;33;44mA\x1b[0m\x1b[10;20H\x1b[K\x1b" "7"),
            "\x1b[1;33;44mA\x1b[0m\x1b[10;20H\x1b[K\x1b" "7");
}

TEST_F(Utf8Codec, AHighByteInsideASequenceIsSentAsItsCharacter) {
  // The caller's terminal never gets a byte that is not UTF-8.
  EXPECT_EQ(Encode("\x1b[\x82" "2J"), "\x1b[\u00e9" "2J");
  EXPECT_EQ(Encode("\x1b\xC4"), "\x1b\u2500");
}

TEST_F(Utf8Codec, AClearGoesAsTheDoorSentIt) {
  // The door sends the home after a clear on every line: a codec that added one too would
  // send it twice.
  for (const char* door : {"\x1b[2J", "\x1b[2J\x1b[H", "A\x1b[2JB\x1b[2J", "\x1b[2\rJ"}) {
    EXPECT_EQ(Encode(door), door) << door + 1;
  }
}

TEST_F(Utf8Codec, TurnsTypedCharactersIntoTheirCp437Bytes) {
  struct Case {
    const char* typed;
    const char* door;
  } cases[] = {
      {"caf\u00e9", "caf\x82"},         // the 65-character cut counts this as four
      {"\u2550", "\xCD"},               // box drawing
      {"\u00a3", "\x9C"},               // pound sign
      {"\u00a0", "\xFF"},               // no-break space, the last byte
      {"\u20ac", "?"},                  // euro: CP437 has none
      {"\U0001F600", "?"},              // outside the BMP
      {"\u263A", "?"},                  // the glyph of 0x01 does not type Ctrl-A
      {"plain\r\x1b[A\x7f", "plain\r\x1b[A\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.typed), c.door) << c.typed;
}

TEST_F(Utf8Codec, SixtyFiveTypedCharactersAreSixtyFiveBytes) {
  // Each of these characters is two bytes in UTF-8, so 130 bytes go in and 65 must come out.
  std::string typed;
  for (int i = 0; i < 65; ++i) typed += "\u00e9";
  EXPECT_EQ(Decode(typed), std::string(65, '\x82'));
}

TEST_F(Utf8Codec, GivesOneQuestionMarkPerByteOfAMalformedSequence) {
  // Bytes are judged one by one, so text right after a broken sequence survives. In E2 95 C3 A9
  // the second lead cuts the first character short: E2 and 95 give two question marks, then C3 A9
  // is read as a valid e-acute, 0x82.
  struct Case {
    const char* name;
    std::string typed;
    std::string door;
  } cases[] = {
      {"lone continuation", "a\x80" "b", "a?b"},
      {"continuations", "\xBF\xBF", "??"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"overlong C1", "\xC1\xBF", "??"},
      {"overlong three", "\xE0\x80\xAF", "???"},
      {"overlong four", "\xF0\x80\x80\xAF", "????"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"F5 lead", "\xF5\x80", "??"},
      {"FF FE run", "\xFF\xFE\xFF", "???"},
      {"lead cut by ASCII", "\xC3" "A", "?A"},
      {"lead cut by a lead", "\xE2\x95\xC3\xA9", "??\x82"},
      {"four cut at three", "\xF0\x9F\x98" "x", "???x"},
  };
  for (const Case& c : cases) {
    // ReleaseAll adds whatever the codec still holds at the end of the input and makes sure that
    // nothing is carried into the next case.
    EXPECT_EQ(Decode(c.typed) + ReleaseAll(), c.door) << c.name;
  }
}

TEST_F(Utf8Codec, JoinsACharacterSplitAtEveryPosition) {
  // Characters of one, two, three and four bytes, 11 bytes in all. The four-byte one has no CP437
  // form and must give a single question mark wherever it is cut, not one for each piece.
  const std::string typed = "x\u00e9\u2550\U0001F600y";
  const std::string door = "x\x82\xCD?y";
  for (size_t cut = 0; cut <= typed.size(); ++cut) {
    std::string up = Decode(typed.substr(0, cut));
    up += Decode(typed.substr(cut));
    EXPECT_EQ(up, door) << "cut at " << cut;
    EXPECT_EQ(codec.ReleaseAt(), -1);
  }
}

// The two bytes of a three-byte character are held back, not lost: 0x90 completes them to a box
// character if it comes before the hold runs out. After that the held lead becomes a question
// mark, so a late remainder can no longer join it.
TEST_F(Utf8Codec, HoldsACutCharacterOnlyUntilItsTimeIsUp) {
  EXPECT_EQ(Decode("ab\xE2\x95"), "ab");
  EXPECT_EQ(codec.HeldInput(), 2u);
  ASSERT_EQ(codec.ReleaseAt(), now + Utf8CharsetCodec::kCutSequenceHoldNanos);

  std::string up, down;
  codec.Release(codec.ReleaseAt() - 1, up, down);  // not yet
  EXPECT_EQ(up, "");
  now += 50 * kMs;
  EXPECT_EQ(Decode("\x90"), "\xCD");  // the rest came in time
  EXPECT_EQ(codec.ReleaseAt(), -1);

  Decode("\xC3");
  now += Utf8CharsetCodec::kCutSequenceHoldNanos;
  codec.Release(now, up, down);
  EXPECT_EQ(up, "?");  // never a stall
  EXPECT_EQ(codec.ReleaseAt(), -1);
  EXPECT_EQ(Decode("\xA9"), "?");  // its late rest is a stray continuation
}

// ---- the probe ----------------------------------------------------------------------------

class Probe : public ::testing::Test {
 protected:
  int64_t now = 5'000 * kMs;
  CharsetProbe probe;
  std::string typed;

  void SetUp() override {
    std::string down;
    probe.Start(now, down);
    EXPECT_EQ(down, CharsetProbe::kProbe);
  }
  // Typed text is appended to the same string from call to call, so the expectations are totals
  // since the start of the test.
  void Feed(const std::string& in) { probe.Feed(Span(in), now, typed); }
};

TEST_F(Probe, SendsRequestCharacterRequestAndErasesWhatItDrew) {
  // The character between the two requests is e-acute in UTF-8. A UTF-8 terminal draws one column
  // for its two bytes, a CP437 terminal two. The closing carriage return, three spaces and
  // carriage return wipe what was drawn at the left edge.
  EXPECT_EQ(std::string(CharsetProbe::kProbe), "\x1b[6n\xC3\xA9\x1b[6n\r   \r");
  EXPECT_EQ(probe.Verdict(), CharsetVerdict::kUndecided);
  EXPECT_EQ(probe.ReleaseAt(), now + CharsetProbe::kAnswerDeadlineNanos);
  EXPECT_LE(CharsetProbe::kAnswerDeadlineNanos, 1'000 * kMs);
}

// A move of exactly one column means UTF-8, anything else CP437: from 40 to 41 is UTF-8, from 1 to
// 3 is not. At the right margin both reports say 80, a move of zero, and a wrap changes the row,
// so both fall to CP437.
TEST(CharsetProbeVerdict, FollowsHowFarTheCursorMoved) {
  struct Case {
    const char* answers;
    CharsetVerdict verdict;
  } cases[] = {
      {"\x1b[5;1R\x1b[5;2R", CharsetVerdict::kUtf8},
      {"\x1b[12;40R\x1b[12;41R", CharsetVerdict::kUtf8},
      {"\x1b[5;1R\x1b[5;3R", CharsetVerdict::kCp437},
      {"\x1b[5;1R\x1b[5;4R", CharsetVerdict::kCp437},
      {"\x1b[5;80R\x1b[5;80R", CharsetVerdict::kCp437},  // the right margin: not told apart
      {"\x1b[5;80R\x1b[6;1R", CharsetVerdict::kCp437},   // wrapped
  };
  for (const Case& c : cases) {
    CharsetProbe probe;
    std::string down, typed;
    probe.Start(0, down);
    probe.Feed(Span(c.answers), 0, typed);
    EXPECT_EQ(probe.Verdict(), c.verdict) << c.answers + 1;
    EXPECT_EQ(typed, "");
    // The second answer settles it at once, so no deadline is left to wait for.
    EXPECT_EQ(probe.ReleaseAt(), -1);
  }
}

TEST_F(Probe, TakesAnswersOutOfTypedTextAtEverySplit) {
  // The reports say columns 7 and 8, hence UTF-8. The arrow key ESC [ A begins like an answer but
  // ends in another letter, so it must reach the door whole.
  const std::string in = "a\x1b[3;7Rb\x1b[A\x1b[3;8R\x1b" "c";
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    CharsetProbe fresh;
    std::string down, text;
    fresh.Start(0, down);
    fresh.Feed(Span(in.substr(0, cut)), 0, text);
    fresh.Feed(Span(in.substr(cut)), 0, text);
    EXPECT_EQ(text, "ab\x1b[Ac") << "cut at " << cut;  // the ESC of Alt-c is no text yet
    EXPECT_EQ(fresh.Verdict(), CharsetVerdict::kUtf8) << "cut at " << cut;
  }
}

// One nanosecond before the deadline nothing is decided; at the deadline itself it is. The typed
// text is kept either way.
TEST_F(Probe, NoAnswerByTheDeadlineIsCp437) {
  Feed("hi");
  probe.Release(probe.ReleaseAt() - 1, typed);
  EXPECT_EQ(probe.Verdict(), CharsetVerdict::kUndecided);
  probe.Release(probe.ReleaseAt(), typed);
  EXPECT_EQ(probe.Verdict(), CharsetVerdict::kCp437);
  EXPECT_EQ(typed, "hi");
  EXPECT_EQ(probe.ReleaseAt(), -1);
}

TEST_F(Probe, OneAnswerOnlyIsCp437AndALateAnswerIsStillTakenOut) {
  // Two answers are expected and one has come, so one is still owed when the deadline forces the
  // verdict. That debt is why the first report below is removed and the second is passed on.
  Feed("\x1b[2;2R");
  now = probe.ReleaseAt();
  probe.Release(now, typed);
  EXPECT_EQ(probe.Verdict(), CharsetVerdict::kCp437);
  // Past the grace: the answer still due goes, a later one is the door's own (or a key).
  now += CharsetProbe::kAnswerGraceNanos;
  Feed("x\x1b[2;3Ry\x1b[9;9R");
  EXPECT_EQ(typed, "xy\x1b[9;9R");
}

// Everything shaped like an answer, while the probe waits, is taken out whole however it
// comes (split anywhere), and the keys typed around it arrive in order.
TEST(CharsetProbeAnswers, AreTakenOutWholeWhileTheProbeWaits) {
  const std::string esc64k(64 * 1024, '\x1b');
  const std::string longDigits = "\x1b[" + std::string(100, '7') + "R";
  // The verdict still follows the columns of the answers that can be read. In the page form the
  // reports say columns 2 and 3, one apart, so UTF-8; after the run of ESC they say 1 and 3, so
  // CP437.
  struct Case {
    const char* what;
    std::string in;
    std::string typed;
    CharsetVerdict verdict;  // once the deadline has passed
  } cases[] = {
      {"a garbled answer", "\x1b[?;xR", "", CharsetVerdict::kCp437},
      {"a number too long to be a position", "\x1b[99999999;1R", "", CharsetVerdict::kCp437},
      {"an extra answer", "\x1b[7;1R\x1b[7;2R\x1b[7;2R", "", CharsetVerdict::kUtf8},
      {"the row;column;page form amid typing", "he\x1b[1;2;1Rllo\x1b[?1;3;1R", "hello", CharsetVerdict::kUtf8},
      {"64 KB of ESC", esc64k, "", CharsetVerdict::kCp437},
      {"ESC [ and a hundred digits", longDigits + "ok", "ok", CharsetVerdict::kCp437},
      {"an answer cut by Enter", "\x1b[12\r", "\r", CharsetVerdict::kCp437},
      {"a run of ESC before an answer", "\x1b\x1b\x1b[5;1R\x1b[5;3Rz", "z", CharsetVerdict::kCp437},
      {"keys are no answers", "a\x1b[Ab\x1b[1;5C\x1bOP\x1b[3~", "a\x1b[Ab\x1b[1;5C\x1bOP\x1b[3~",
       CharsetVerdict::kCp437},
      {"a flood's last ESC never joins the next key", "\x1b\x1b\x1by\x1b", "y", CharsetVerdict::kCp437},
  };
  for (const Case& c : cases) {
    // Cutting 64 KB at each byte would take over 65,000 runs; in steps of 4099 it takes 16. Short
    // inputs are still cut everywhere.
    const size_t step = c.in.size() > 100 ? 4099 : 1;
    for (size_t cut = 0; cut <= c.in.size(); cut += step) {
      SCOPED_TRACE(::testing::Message() << c.what << ", cut at " << cut);
      CharsetProbe probe;
      std::string down, typed;
      int64_t now = 0;
      probe.Start(now, down);
      probe.Feed(Span(c.in.substr(0, cut)), now, typed);
      probe.Feed(Span(c.in.substr(cut)), now, typed);
      // The deadline, then any escape's hold.
      for (int i = 0; i < 3 && probe.ReleaseAt() >= 0; ++i) {
        // The clock must never run backwards, even if a release time lies in the past.
        now = std::max(now, probe.ReleaseAt());
        probe.Release(now, typed);
      }
      EXPECT_EQ(typed, c.typed);
      EXPECT_EQ(probe.Verdict(), c.verdict);
      EXPECT_EQ(probe.ReleaseAt(), -1);
    }
  }
}

TEST_F(Probe, AfterTheVerdictAnswersAndEscapesAreTakenOutOnlyForTheGrace) {
  Feed("\x1b[4;1R\x1b[4;2R");
  ASSERT_EQ(probe.Verdict(), CharsetVerdict::kUtf8);
  // In the grace: an extra answer, a garbled one and a lone ESC cut short by time go.
  now += CharsetProbe::kAnswerGraceNanos / 2;
  Feed("a\x1b[4;2Rb\x1b[;R\x1b");
  ASSERT_EQ(probe.ReleaseAt(), now + CharsetProbe::kHeldEscapeNanos);
  // Within the grace an ESC whose hold runs out is dropped as the start of a cut answer, so typed
  // gets the two letters and no ESC.
  probe.Release(probe.ReleaseAt(), typed);
  EXPECT_EQ(typed, "ab");
  // After it the caller's keys are theirs again, a lone Esc at once.
  now += CharsetProbe::kAnswerGraceNanos;
  // Both answers came before the verdict, so none is owed and a lone ESC need not be held. The
  // next test shows the case where answers are still due.
  Feed("c\x1b[4;2R\x1b");
  EXPECT_EQ(typed, "abc\x1b[4;2R\x1b");
  EXPECT_EQ(probe.ReleaseAt(), -1);
}

TEST_F(Probe, ALoneEscAfterTheGraceIsHeldOnlyBriefly) {
  now = probe.ReleaseAt();
  probe.Release(now, typed);  // no answer: CP437, two answers still due
  now += CharsetProbe::kAnswerGraceNanos;
  // With answers still owed this ESC could be the start of one, so it waits. Since the grace is
  // over, it is handed on as a key when the hold ends, not dropped.
  Feed("\x1b");
  EXPECT_EQ(typed, "");
  ASSERT_EQ(probe.ReleaseAt(), now + CharsetProbe::kHeldEscapeNanos);
  probe.Release(probe.ReleaseAt(), typed);
  EXPECT_EQ(typed, "\x1b");
  EXPECT_EQ(probe.ReleaseAt(), -1);
}

// ---- the auto line ------------------------------------------------------------------------

class AutoLine : public ::testing::Test {
 protected:
  int64_t now = 9'000 * kMs;
  AutoCharsetCodec codec{[this] { return now; }};
  std::string up, down;

  void SetUp() override {
    codec.Start(down);
    EXPECT_EQ(down, CharsetProbe::kProbe);
    // Clearing removes the probe, so later checks on down see the door's own output alone. Both
    // strings grow from call to call and are compared as totals.
    down.clear();
  }
  void Decode(const std::string& in) { codec.Decode(Span(in), up, down); }
  void Encode(const std::string& in) { codec.Encode(Span(in), down); }
};

TEST_F(AutoLine, AUtf8TerminalGetsTheHeldWallInUtf8AndItsTypingAfterTheVerdict) {
  Encode("\x1b[2J\xC9\xCD");
  Decode("\x1b[1;1R\u00e9");
  EXPECT_EQ(down, "");  // nothing of the door before the verdict
  EXPECT_EQ(up, "");    // typed text waits for it too
  Decode("\x1b[1;2Rz");
  EXPECT_EQ(codec.Verdict(), CharsetVerdict::kUtf8);
  EXPECT_EQ(down, "\x1b[2J\u2554\u2550");
  EXPECT_EQ(up, "\x82z");
  Encode("\xBB");
  EXPECT_EQ(down, "\x1b[2J\u2554\u2550\u2557");
}

TEST_F(AutoLine, ACp437TerminalGetsTheDoorsBytesExactly) {
  const std::string wall = "\x1b[2J\xC9\xCD\xFF\r\n";
  Encode(wall);
  Decode("q\x1b[4;1R\x1b[4;3R");
  EXPECT_EQ(codec.Verdict(), CharsetVerdict::kCp437);
  // In CP437 mode nothing is translated and no home is added after the clear, so the caller gets
  // the door's bytes one for one.
  EXPECT_EQ(down, wall);
  EXPECT_EQ(up, "q");
  Decode("\x82");
  EXPECT_EQ(up, "q\x82");
}

TEST_F(AutoLine, ASilentTerminalGetsTheDoorsBytesAfterTheDeadline) {
  const std::string wall = "\x1b[2J\xC9\xCD";
  Encode(wall);
  // The same two bytes would be one e-acute in UTF-8. Held typing has to stay untranslated until
  // the verdict, or a CP437 caller would lose a character.
  Decode("\xC3\xA9");  // kept raw: a CP437 terminal's two characters
  ASSERT_EQ(codec.ReleaseAt(), now + CharsetProbe::kAnswerDeadlineNanos);
  now = codec.ReleaseAt();
  codec.Release(now, up, down);
  EXPECT_EQ(codec.Verdict(), CharsetVerdict::kCp437);
  EXPECT_EQ(up, "\xC3\xA9");
  EXPECT_EQ(codec.ReleaseAt(), -1);
  EXPECT_EQ(down, wall);  // the held output leaves with the verdict
  EXPECT_EQ(codec.HeldOutput(), 0u);
}

TEST_F(AutoLine, AFullOutputHoldSettlesOnCp437RatherThanDropping) {
  // A hold filled exactly to its capacity still waits. The next byte forces the verdict without
  // any time passing, and it leaves after the held bytes, so the order is kept.
  std::string wall(AutoCharsetCodec::kHeldOutputCapacity, '\xCD');
  Encode(wall);
  EXPECT_EQ(down, "");
  Encode("!");
  EXPECT_EQ(codec.Verdict(), CharsetVerdict::kCp437);
  EXPECT_EQ(down, wall + "!");
}

TEST(CharsetWorstCase, NoOutputExceedsWhatTheCodecPromises) {
  // The link keeps room by these promises; a byte beyond them would be lost.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"three-byte box characters", {std::string(256, '\xCD')}},
      {"clears back to back", {"\x1b[2J\x1b[2J\x1b[2J"}},
      {"a clear ended by the next piece's one byte", {"\x1b[2", "J"}},
      {"a clear split at every byte", {"\x1b", "[", "2", "J"}},
  };
  for (const auto& c : cases) {
    // The codec lives through all pieces of a case because the costly one depends on what came
    // before: a lone J that ends a clear is one byte in and four out, J plus ESC [ H.
    Utf8CharsetCodec codec;
    for (const std::string& piece : c.pieces) {
      // A new string for each piece, as the promise is made per call and not for the total.
      std::string down;
      codec.Encode(Span(piece), down);
      EXPECT_LE(down.size(), codec.MaxEncodedSize(piece.size())) << c.name;
    }
  }
  // An auto line's held output leaves at once with the verdict: within its promise too.
  int64_t now = 0;
  AutoCharsetCodec detect([&now] { return now; });
  std::string up, down;
  detect.Start(down);
  down.clear();
  std::string wall(AutoCharsetCodec::kHeldOutputCapacity, '\xCD');
  detect.Encode(Span(wall), down);
  // Decide only sets the verdict; the held output leaves with the Release after it. Each 0xCD
  // becomes three bytes of UTF-8, hence three times the wall.
  detect.Decide(CharsetVerdict::kUtf8);
  detect.Release(detect.ReleaseAt(), up, down);
  EXPECT_EQ(down.size(), 3 * wall.size());
  EXPECT_LE(down.size(), detect.MaxHeldOutput());
}

TEST_F(AutoLine, TheTelnetCharsetOptionCanSettleIt) {
  Encode("\xCD");
  Decode("\u00e9");
  codec.Decide(CharsetVerdict::kUtf8);
  // Zero lies before any clock reading here, so it means due at once: the held traffic is to be
  // released without waiting for the deadline.
  EXPECT_EQ(codec.ReleaseAt(), 0);
  codec.Release(now, up, down);
  EXPECT_EQ(up, "\x82");
  EXPECT_EQ(down, "\u2550");
  // These reports are two columns apart and would mean CP437 to the probe, but a verdict given
  // through Decide stands. They are still removed from the typing.
  Decode("\x1b[1;1R\x1b[1;3R");  // the probe's answers still never reach the door
  EXPECT_EQ(up, "\x82");
  EXPECT_EQ(codec.Verdict(), CharsetVerdict::kUtf8);
}

// The grace runs from the verdict however it was reached, not from the caller's first key
// after it: an Esc typed 10 s after the wall appeared is the caller's "no", and a report the
// door itself asks for later (the chat's ANSI probe) reaches the door.
TEST(AutoLineGrace, RunsFromTheVerdictWhicheverWayItCame) {
  struct Case {
    const char* route;
    void (*reach)(AutoCharsetCodec& codec, int64_t& now, std::string& up, std::string& down);
    bool answered;  // both answers came, so none is still due
  } cases[] = {
      {"both answers in one read",
       [](AutoCharsetCodec& codec, int64_t&, std::string& up, std::string& down) {
         codec.Decode(Span("\x1b[3;1R\x1b[3;2R"), up, down);
       },
       true},
      {"no answer by the deadline",
       [](AutoCharsetCodec& codec, int64_t& now, std::string& up, std::string& down) {
         now = codec.ReleaseAt();
         codec.Release(now, up, down);
       },
       false},
      {"the telnet CHARSET option",
       [](AutoCharsetCodec& codec, int64_t&, std::string&, std::string&) { codec.Decide(CharsetVerdict::kCp437); },
       false},
      {"the door's held output filled",
       [](AutoCharsetCodec& codec, int64_t&, std::string&, std::string& down) {
         codec.Encode(Span(std::string(AutoCharsetCodec::kHeldOutputCapacity + 1, 'w')), down);
       },
       false},
  };
  for (const Case& c : cases) {
    for (int64_t after : {CharsetProbe::kAnswerGraceNanos - kMs, int64_t{10'000} * kMs}) {
      SCOPED_TRACE(::testing::Message() << c.route << ", first key " << after / kMs << " ms after the verdict");
      int64_t now = 7'000 * kMs;
      AutoCharsetCodec codec{[&now] { return now; }};
      std::string up, down;
      codec.Start(down);
      now += 100 * kMs;
      c.reach(codec, now, up, down);
      ASSERT_NE(codec.Verdict(), CharsetVerdict::kUndecided);
      if (codec.ReleaseAt() == 0) codec.Release(now, up, down);  // what the verdict let go
      ASSERT_EQ(codec.ReleaseAt(), -1);
      up.clear();

      now += after;
      const std::string key = c.answered ? "\x1b" "\x1b[7;1R" : "\x1b";
      codec.Decode(Span(key), up, down);
      // A lone Esc is held briefly at most, in case an answer is starting.
      for (int i = 0; i < 2 && codec.ReleaseAt() >= 0; ++i) {
        now = std::max(now, codec.ReleaseAt());
        codec.Release(now, up, down);
      }
      EXPECT_EQ(up, after < CharsetProbe::kAnswerGraceNanos ? "" : key);
    }
  }
}

// The door's first byte triggers the probe and is itself held back, so down has the probe and no
// A. The clock stands at zero, which makes the due time equal to the deadline's length.
TEST(AutoLineStart, ProbesOnTheFirstTrafficWhenNotStarted) {
  AutoCharsetCodec codec{[] { return int64_t{0}; }};
  std::string down;
  const std::string door = "A";
  codec.Encode(Span(door), down);
  EXPECT_EQ(down, CharsetProbe::kProbe);
  EXPECT_EQ(codec.ReleaseAt(), CharsetProbe::kAnswerDeadlineNanos);
}

}  // namespace
