#include "base/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>


TEST(Cp437, ShowsTheGlyphsTheDoorDrawsWith) {
  struct Case {
    uint8_t byte;
    char32_t codePoint;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {'A', U'A'},
      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB0, U'\u2591'},
      {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.codePoint) << std::hex << int(c.byte);
  }
}

TEST(Cp437, GivesEveryByteFromOneOnADistinctGlyphAndMapsItBack) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    char32_t codePoint = Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_TRUE(seen.insert(codePoint).second) << "byte " << byte << " repeats a glyph";
    int back = UnicodeToCp437(codePoint);
    if (byte < 0x20 || byte == 0x7F) {
      // Control bytes are keys when typed; their glyphs do not type them.
      EXPECT_EQ(back, -1) << byte;
    } else {
      EXPECT_EQ(back, byte);
    }
  }
}

TEST(Cp437, HasNoByteForCharactersOutsideTheCodePage) {
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\t'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\U0001F600'), -1);
}

TEST(Cp437, EncodesUtf8AtEveryLength) {
  std::string out;
  AppendUtf8(out, U'A');
  AppendUtf8(out, U'\u00E9');
  AppendUtf8(out, U'\u2550');
  AppendUtf8(out, U'\U0001F600');
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80");
}

TEST(Cp437, TextsGoToATerminalAsGlyphsOrPlainAscii) {
  // A control byte never reaches a terminal as a command: a glyph, or '?' where not UTF-8.
  const std::string text = "caf\x82 \x1B[2J\xFE";
  EXPECT_EQ(Cp437ToUtf8(text), "caf\xC3\xA9 \xE2\x86\x90[2J\xE2\x96\xA0");
  EXPECT_EQ(Cp437ForTerminal(text, true), Cp437ToUtf8(text));
  EXPECT_EQ(Cp437ForTerminal(text, false), "caf? ?[2J?");
}

TEST(Cp437, TextsComeBackFromUtf8ControlGlyphsIncluded) {
  struct Case {
    std::string utf8, cp437;
  } cases[] = {
      {"caf\xC3\xA9", "caf\x82"},
      {"\xE2\x86\x90\xE2\x8C\x82", "\x1B\x7F"},  // the glyphs of ESC and DEL
      {"\xE2\x82\xAC", "?"},                      // no euro in the code page
      {"a\xC3", "a?"},                            // cut short
      {"\xFF" "b", "?b"},                         // not UTF-8 at all
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437FromUtf8(c.utf8), c.cp437) << c.utf8;
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(Cp437FromUtf8(Cp437ToUtf8(every)), every);
}
