// The caller's character set on a line. The door and its files speak code page 437; a caller
// whose terminal speaks UTF-8 gets each CP437 character as its Unicode character and has what
// they type turned back into CP437, so a typed character is one byte to the door.
//
// A `cp437` line has no charset stage at all: its bytes pass exactly as the door sends them.
// A `utf8` line has a Utf8CharsetCodec. An `auto` line has an AutoCharsetCodec, which asks
// the caller's terminal (CharsetProbe) before the first byte of the door reaches the caller
// and then acts as one of the two.
//
// Everything here is a state machine over bytes and a monotonic time in nanoseconds; the
// codecs read the time from the clock they are given, so tests drive it by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_facts.h"
#include "base/posix_facts.h"
#include "platform/host/line/link_codec.h"

namespace host {

// The CP437 byte typed as a code point: printable ASCII as itself, a CP437 character as its
// byte, anything else (control glyphs included: a typed glyph is not a key) as '?'.
uint8_t Cp437ByteFor(char32_t codePoint);

// UTF-8 both ways.
//
// Out (door to caller): control bytes (0x00-0x1F, 0x7F) and ANSI sequences pass unchanged;
// every other byte is its CP437 character in UTF-8. A byte 0x80-0xFF can never belong to an
// ANSI sequence (parameters, intermediates and finals are all ASCII), so one met inside a
// sequence is sent as its character: the caller's terminal never gets a byte that is not
// UTF-8. (The cursor's home after a clear is the door's own, on every line: DoorWriteClear.)
//
// In (caller to door): ASCII passes; a UTF-8 sequence becomes its CP437 byte, or '?' when
// CP437 has no such character. Every byte of a malformed sequence (overlong, surrogate, beyond
// U+10FFFF, 0xC0, 0xC1, 0xF5-0xFF, a continuation byte with no lead, a lead byte cut by
// another) is one '?'. A sequence cut at the end of what arrived is held for the rest; if the
// rest has not come after kCutSequenceHoldNanos, each held byte is let go as '?'.
class Utf8CharsetCodec : public LinkCodec {
 public:
  // How long the start of a multi-byte character waits for the rest of it. Far longer than
  // bytes of one keystroke are ever apart on a line, far shorter than a caller notices.
  static constexpr int64_t kCutSequenceHoldNanos = 200'000'000;
  // Most bytes one door byte becomes (a BMP character).
  static constexpr size_t kMaxEncodedPerByte = 3;

  explicit Utf8CharsetCodec(MonotonicClock clock = MonotonicNanos);

  void Decode(std::span<const uint8_t> in, std::string& up, std::string& down) override;
  void Encode(std::span<const uint8_t> in, std::string& down) override;
  size_t MaxEncodedSize(size_t length) const override { return WorstEncodedSize(length); }
  int64_t ReleaseAt() const override;
  void Release(int64_t nowNanos, std::string& up, std::string& down) override;
  // Each byte at most a three-byte character.
  static constexpr size_t WorstEncodedSize(size_t length) { return kMaxEncodedPerByte * length; }

  // Decode at a given time (the clock is not read).
  void DecodeAt(std::span<const uint8_t> in, int64_t nowNanos, std::string& up);
  // Bytes of a cut sequence held for their rest.
  size_t HeldInput() const { return heldLength_; }

 private:
  void EncodeByte(uint8_t byte, std::string& down);
  void DecodeByte(uint8_t byte, int64_t nowNanos, std::string& up);
  void DropHeld(std::string& up);

  MonotonicClock clock_;
  // Input: the held start of a character, its full length, and when its lead byte came.
  uint8_t held_[4] = {};
  size_t heldLength_ = 0;
  size_t needed_ = 0;
  int64_t heldSince_ = 0;
};

// The probe's verdict is the line's charset fact (line_facts.h).
using CharsetVerdict = CallerCharset;

// Tells a UTF-8 terminal from a CP437 one by asking it. The probe asks for the cursor
// position, draws é in UTF-8 (two bytes), asks again, and erases what it drew: a UTF-8
// terminal moved one column, a CP437 terminal drew the two bytes as two characters (some
// show a third for the pair). So answers one column apart mean UTF-8; anything else,
// including no answer by kAnswerDeadlineNanos, means CP437, the door's own character set.
//
// The answers (ESC [ row ; column R, or ESC [ ? row ; column ; page R as some terminals
// send) are taken out of what the caller sends, wherever they fall and however they are
// split; everything else is typed text, handed on in order. While the probe waits and for
// kAnswerGraceNanos after its verdict, anything shaped like an answer is taken out, however
// many come: ESC [ then digits, '?' and ';' (a stray byte among them too) up to R, and a
// malformed one is dropped whole; an over-long one is dropped up to its R, holding no more
// than kMaxReportBytes. There, an escape that does not turn out to be a key (ESC [ A,
// ESC [ 1 ; 5 C, ESC O P) is no text either: a run of ESC, one cut short by time or by a
// control byte, the ESC of an Alt key (the next byte still counts). After the
// grace only answers still outstanding are taken out (a terminal answers in order, so they
// come before any answer to a later request), and a key is let go as typed. While an answer
// may be starting, its first bytes are held: until the verdict, then for no longer than
// kHeldEscapeNanos, so a caller's lone Esc key is never kept.
class CharsetProbe {
 public:
  // From Start to the verdict at the latest: a round trip over any line a caller uses.
  static constexpr int64_t kAnswerDeadlineNanos = 800'000'000;
  // After the verdict: late, extra and garbled answers still come for a while.
  static constexpr int64_t kAnswerGraceNanos = 3'000'000'000;
  static constexpr int64_t kHeldEscapeNanos = 200'000'000;
  // Request, é in UTF-8, request, then CR, three blanks (the widest é can be drawn), CR: the
  // cursor is back at the start of the line with nothing drawn, on any terminal.
  static constexpr std::string_view kProbe = "\x1b[6n\xC3\xA9\x1b[6n\r   \r";
  // Digits of a number in an answer that counts; more and it is malformed.
  static constexpr int kMaxAnswerDigits = 5;
  // An answer's bytes held at most (ESC [ ? and three numbers of five digits fit).
  static constexpr size_t kMaxReportBytes = 24;

  // Sends the probe and starts the deadline.
  void Start(int64_t nowNanos, std::string& down);
  bool Started() const { return started_; }
  // Takes the answers out of what arrived; the rest goes to typed.
  void Feed(std::span<const uint8_t> in, int64_t nowNanos, std::string& typed);
  // The deadline while undecided, else the end of an answer's hold, else -1.
  int64_t ReleaseAt() const;
  void Release(int64_t nowNanos, std::string& typed);
  // The verdict is reached at nowNanos (from an answer, the deadline or outside: the telnet
  // CHARSET option); the grace runs from here, and answers still due are still taken out.
  void Decide(CharsetVerdict verdict, int64_t nowNanos);
  CharsetVerdict Verdict() const { return verdict_; }

 private:
  // Where the probe is in what the caller sends: typed text, or an escape being matched (ESC
  // alone, ESC O, ESC [ and what followed it). One handler each; an escape's handler returns
  // false when the byte ended the escape and starts afresh as text.
  enum class State : uint8_t { kText, kEscape, kKeypad, kReport };
  void FeedByte(uint8_t byte, int64_t nowNanos, std::string& typed);
  void OnText(uint8_t byte, int64_t nowNanos, std::string& typed);
  bool OnEscape(uint8_t byte, std::string& typed);
  bool OnKeypad(uint8_t byte, std::string& typed);
  bool OnReport(uint8_t byte, int64_t nowNanos, std::string& typed);
  // Whether an escape beginning now is watched as a possible answer, and leniently.
  bool InGrace(int64_t nowNanos) const;
  void Answered(int row, int column, int64_t nowNanos);
  // Ends the held escape: a key goes to typed; anything else is dropped when it began in the
  // grace, else typed too. The probe is back in text.
  void EndPartial(bool key, std::string& typed);
  void Completed(int64_t nowNanos, std::string& typed);  // the held escape ended with R

  bool started_ = false;
  int64_t deadline_ = 0;
  CharsetVerdict verdict_ = CharsetVerdict::kUndecided;
  int64_t graceUntil_ = -1;  // set with the verdict
  int outstanding_ = 0;  // answers still due
  int firstRow_ = 0;
  int firstColumn_ = 0;
  State state_ = State::kText;
  // An escape being matched: its bytes so far (at most kMaxReportBytes), when it began,
  // whether it began in the grace, whether anything followed ESC [, whether it outgrew the
  // bytes held.
  std::string partial_;
  int64_t partialSince_ = 0;
  bool lenient_ = false;
  bool numbersSoFar_ = false;
  bool overlong_ = false;
};

// An `auto` line: probes on Start (or on the first traffic, should Start not come), holds the
// door's output until the verdict, then converts as UTF-8 or passes CP437 as it is. Text typed
// before the verdict is kept and handed on after it, decoded as the verdict says.
//
// Held output leaves with the verdict: from Release when the deadline gives it, else from the
// Decode or Encode that brings it.
class AutoCharsetCodec : public LinkCodec {
 public:
  // Door output held before the verdict: far more than the door sends in the probe's time at
  // any modem speed. Should it fill, the verdict is CP437 at once, losing nothing.
  static constexpr size_t kHeldOutputCapacity = 16 * 1024;
  // Text typed before the verdict; more is dropped.
  static constexpr size_t kHeldInputCapacity = 256;

  explicit AutoCharsetCodec(MonotonicClock clock = MonotonicNanos);

  void Start(std::string& down) override;
  void Decode(std::span<const uint8_t> in, std::string& up, std::string& down) override;
  void Encode(std::span<const uint8_t> in, std::string& down) override;
  // As UTF-8 at worst; the held output, let go with the verdict, on top.
  size_t MaxEncodedSize(size_t length) const override;
  size_t MaxHeldOutput() const override;
  int64_t ReleaseAt() const override;
  void Release(int64_t nowNanos, std::string& up, std::string& down) override;

  // The verdict becomes the line's charset fact once it is reached.
  void UseFacts(LineFacts* facts) override;
  CharsetVerdict Verdict() const { return probe_.Verdict(); }
  // The telnet CHARSET option settled it.
  void Decide(CharsetVerdict verdict);
  size_t HeldOutput() const { return heldOutput_.size(); }
  size_t HeldInput() const { return heldInput_.size() + utf8_.HeldInput(); }

 private:
  void EnsureStarted(std::string& down);
  // Once decided: held input to up, held output to down.
  void SettleInput(int64_t nowNanos, std::string& up);
  void SettleOutput(std::string& down);
  // Typed text: kept while undecided (up to kHeldInputCapacity), else decoded to up after
  // anything kept.
  void KeepTyped(int64_t nowNanos, const std::string& typed, std::string& up);
  void NoteVerdict();

  MonotonicClock clock_;
  CharsetProbe probe_;
  Utf8CharsetCodec utf8_;
  std::string heldOutput_;
  std::string heldInput_;
  LineFacts* facts_ = nullptr;
};

}  // namespace host
