#include "base/line_facts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/line/charset_codec.h"

namespace {

TEST(LineFacts, TheTextNamesWhatIsKnownInItsOrder) {
  const struct {
    CallerCharset charset;
    uint16_t columns, rows;
    const char* type;
    const char* text;
  } cases[] = {
      {CallerCharset::kUndecided, 0, 0, "", ""},
      {CallerCharset::kCp437, 0, 0, "", "cp437"},
      {CallerCharset::kUtf8, 100, 30, "xterm-256color", "utf8 100x30 xterm-256color"},
      {CallerCharset::kUndecided, 80, 24, "", "80x24"},
      {CallerCharset::kUndecided, 0, 24, "ansi", "ansi"},  // half a window is no window
      {CallerCharset::kUtf8, 132, 0, "", "utf8"},
  };
  for (const auto& c : cases) {
    LineFacts facts;
    facts.SetCharset(c.charset);
    facts.SetWindow(c.columns, c.rows);
    if (*c.type) {
      ASSERT_TRUE(facts.SetTerminalType(c.type));
    }
    EXPECT_EQ(LineFactsText(facts), c.text);
  }
}

TEST(LineFacts, ATerminalTypeIsAPrintableNameOfBoundedLengthInLowerCase) {
  const struct {
    std::string name;
    bool kept;
    const char* stored;
  } cases[] = {
      {"XTERM-256COLOR", true, "xterm-256color"},
      {std::string(LineFacts::kMaxTerminalType, 'v'), true, nullptr},
      {std::string(LineFacts::kMaxTerminalType + 1, 'v'), false, "vt100"},
      {"", false, "vt100"},
      {"vt 100", false, "vt100"},
      {"vt\x07", false, "vt100"},
      {"ans\xC3\xA9", false, "vt100"},
      {std::string("vt\0x", 4), false, "vt100"},
  };
  for (const auto& c : cases) {
    LineFacts facts;
    ASSERT_TRUE(facts.SetTerminalType("vt100"));
    EXPECT_EQ(facts.SetTerminalType(c.name), c.kept) << c.name;
    EXPECT_EQ(facts.TerminalType(), c.stored ? std::string(c.stored) : c.name) << "a refused name keeps the last";
  }
}

TEST(LineFacts, OnlyARealChangeCounts) {
  LineFacts facts;
  facts.SetWindow(80, 25);
  facts.SetCharset(CallerCharset::kUtf8);
  ASSERT_TRUE(facts.SetTerminalType("ansi"));
  EXPECT_EQ(facts.Changes(), 3u);
  facts.SetWindow(80, 25);
  facts.SetCharset(CallerCharset::kUtf8);
  EXPECT_TRUE(facts.SetTerminalType("ANSI"));
  facts.SetTerminalType("not a name");
  EXPECT_EQ(facts.Changes(), 3u) << "a reader is not woken for nothing";
  facts.SetWindow(81, 25);
  EXPECT_EQ(facts.Changes(), 4u);
}

TEST(CallerLineFacts, ComeFromTheHostsSourceOrAreNoneWithoutOne) {
  static LineFacts kept;
  kept.SetWindow(100, 30);
  SetLineFactsSource(nullptr);
  EXPECT_EQ(LineFactsText(CallerLineFacts()), "");
  SetLineFactsSource([]() -> const LineFacts* { return nullptr; });  // no caller's line
  EXPECT_EQ(LineFactsText(CallerLineFacts()), "");
  SetLineFactsSource([]() -> const LineFacts* { return &kept; });
  EXPECT_EQ(&CallerLineFacts(), &kept);
  SetLineFactsSource(nullptr);
}

// An auto line's charset fact is its verdict, however it came: the terminal's answers, the
// deadline, telnet's CHARSET, or the door's output filling the hold.
TEST(LineFacts, AnAutoLinesCharsetIsItsVerdictOnceReached) {
  using host::AutoCharsetCodec;
  using host::CharsetProbe;
  const struct {
    const char* name;
    void (*act)(AutoCharsetCodec& codec, int64_t& now);
    CallerCharset charset;
  } cases[] = {
      {"a UTF-8 terminal's answers",
       [](AutoCharsetCodec& codec, int64_t&) {
         std::string up, down;
         codec.Decode(host::AsBytes(std::string("\x1b[3;1R\x1b[3;2R")), up, down);
       },
       CallerCharset::kUtf8},
      {"no answer by the deadline",
       [](AutoCharsetCodec& codec, int64_t& now) {
         now += CharsetProbe::kAnswerDeadlineNanos;
         std::string up, down;
         codec.Release(now, up, down);
       },
       CallerCharset::kCp437},
      {"telnet's CHARSET", [](AutoCharsetCodec& codec, int64_t&) { codec.Decide(CallerCharset::kUtf8); },
       CallerCharset::kUtf8},
      {"the held output filling",
       [](AutoCharsetCodec& codec, int64_t&) {
         std::string lots(AutoCharsetCodec::kHeldOutputCapacity + 1, 'x'), down;
         codec.Encode(host::AsBytes(lots), down);
       },
       CallerCharset::kCp437},
  };
  for (const auto& c : cases) {
    int64_t now = 1'000'000'000;
    AutoCharsetCodec codec([&now] { return now; });
    LineFacts facts;
    codec.UseFacts(&facts);
    std::string down;
    codec.Start(down);
    EXPECT_EQ(facts.Charset(), CallerCharset::kUndecided) << c.name;
    c.act(codec, now);
    EXPECT_EQ(facts.Charset(), c.charset) << c.name;
  }
}

}  // namespace
