#include "platform/host/terminal_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace host;

namespace {

// The curses colours a cell's pair stands for.
struct Colours {
  short foreground;
  short background;
  bool operator==(const Colours&) const = default;
};

Colours ColoursOf(ColourDepth depth, uint8_t attribute) {
  CellStyle style = StyleForAttribute(attribute, depth, false);
  Colours colours{-1, -1};
  PairColours(depth, style.pair, colours.foreground, colours.background);
  return colours;
}

std::array<uint8_t, 4000> BlankScreen() {
  std::array<uint8_t, 4000> screen{};
  for (size_t i = 0; i < screen.size(); i += 2) {
    screen[i] = ' ';
    screen[i + 1] = 0x07;
  }
  return screen;
}

void Put(std::array<uint8_t, 4000>& screen, int column, int row, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    screen[static_cast<size_t>((row * 80 + column + static_cast<int>(i)) * 2)] = static_cast<uint8_t>(text[i]);
  }
}

}  // namespace

TEST(TerminalScreen, ChoosesTheColourDepthTheTerminalCanShow) {
  EXPECT_EQ(ChooseColourDepth(true, 256, 65536), ColourDepth::kSixteen);
  EXPECT_EQ(ChooseColourDepth(true, 16, 256), ColourDepth::kSixteen);
  EXPECT_EQ(ChooseColourDepth(true, 8, 64), ColourDepth::kNone) << "pair 0 is curses' own";
  EXPECT_EQ(ChooseColourDepth(true, 8, 65), ColourDepth::kEight);
  EXPECT_EQ(ChooseColourDepth(true, 16, 100), ColourDepth::kEight) << "too few pairs for 16";
  EXPECT_EQ(ChooseColourDepth(false, 256, 65536), ColourDepth::kNone);
}

TEST(TerminalScreen, ShowsThePcColoursInCursesOrderWithSixteenColours) {
  struct Case {
    uint8_t attribute;
    Colours colours;
  } cases[] = {
      {0x07, {COLOR_WHITE, COLOR_BLACK}},        // light grey on black
      {0x0F, {COLOR_WHITE + 8, COLOR_BLACK}},    // white
      {0x01, {COLOR_BLUE, COLOR_BLACK}},         // PC 1 is blue
      {0x04, {COLOR_RED, COLOR_BLACK}},          // PC 4 is red
      {0x06, {COLOR_YELLOW, COLOR_BLACK}},       // brown
      {0x0E, {COLOR_YELLOW + 8, COLOR_BLACK}},   // yellow
      {0x0B, {COLOR_CYAN + 8, COLOR_BLACK}},     // light cyan
      {0x70, {COLOR_BLACK, COLOR_WHITE}},        // the status bar
      {0x9C, {COLOR_RED + 8, COLOR_BLUE}},       // blinking light red on blue
      {0x4E, {COLOR_YELLOW + 8, COLOR_RED}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColoursOf(ColourDepth::kSixteen, c.attribute), c.colours) << std::hex << int(c.attribute);
  }
  EXPECT_EQ(StyleForAttribute(0x0F, ColourDepth::kSixteen, false).attributes, A_NORMAL);
}

TEST(TerminalScreen, GivesEveryAttributeItsOwnPairWithinTheRange) {
  for (ColourDepth depth : {ColourDepth::kEight, ColourDepth::kSixteen}) {
    for (int attribute = 0; attribute < 256; ++attribute) {
      short pair = StyleForAttribute(static_cast<uint8_t>(attribute), depth, false).pair;
      EXPECT_GE(pair, 1);
      EXPECT_LE(pair, ColourPairCount(depth));
    }
  }
}

TEST(TerminalScreen, ShowsBrightForegroundsInBoldWithEightColours) {
  CellStyle bright = StyleForAttribute(0x0E, ColourDepth::kEight, false);
  EXPECT_EQ(ColoursOf(ColourDepth::kEight, 0x0E), (Colours{COLOR_YELLOW, COLOR_BLACK}));
  EXPECT_EQ(bright.attributes, A_BOLD);
  EXPECT_EQ(StyleForAttribute(0x06, ColourDepth::kEight, false).attributes, A_NORMAL);
  EXPECT_EQ(StyleForAttribute(0x0E, ColourDepth::kEight, false).pair,
            StyleForAttribute(0x06, ColourDepth::kEight, false).pair);
}

TEST(TerminalScreen, BlinksOnAttributeBitSevenAtEveryDepth) {
  for (ColourDepth depth : {ColourDepth::kNone, ColourDepth::kEight, ColourDepth::kSixteen}) {
    EXPECT_TRUE(StyleForAttribute(0x9C, depth, false).attributes & A_BLINK);
    EXPECT_FALSE(StyleForAttribute(0x1C, depth, false).attributes & A_BLINK);
    EXPECT_TRUE(StyleForAttribute(0x87, depth, true).attributes & A_BLINK);
  }
}

TEST(TerminalScreen, ShowsColouredBackgroundsReversedWithoutColour) {
  EXPECT_EQ(StyleForAttribute(0x70, ColourDepth::kNone, false).attributes, A_REVERSE);
  EXPECT_EQ(StyleForAttribute(0x07, ColourDepth::kNone, false).attributes, A_NORMAL);
  EXPECT_EQ(StyleForAttribute(0x0F, ColourDepth::kNone, false).attributes, A_BOLD);
  EXPECT_EQ(StyleForAttribute(0x70, ColourDepth::kNone, false).pair, 0);
}

TEST(TerminalScreen, ShowsMonochromeAttributesAsTheMonochromeAdapterDoes) {
  struct Case {
    uint8_t attribute;
    attr_t attributes;
  } cases[] = {
      {0x07, A_NORMAL}, {0x0F, A_BOLD}, {0x70, A_REVERSE}, {0x01, A_UNDERLINE},
      {0x09, A_UNDERLINE | A_BOLD}, {0x00, A_INVIS}, {0x8F, A_BOLD | A_BLINK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StyleForAttribute(c.attribute, ColourDepth::kNone, true).attributes, c.attributes)
        << std::hex << int(c.attribute);
  }
  // With colour available the text stays grey on black whatever the colour bits say.
  Colours colours{};
  PairColours(ColourDepth::kSixteen, StyleForAttribute(0x1E, ColourDepth::kSixteen, true).pair,
              colours.foreground, colours.background);
  EXPECT_EQ(colours, (Colours{COLOR_WHITE, COLOR_BLACK}));
}

TEST(TerminalScreen, SetsTheCursorVisibilityFromTheBiosShape) {
  EXPECT_EQ(CursorVisibility(0x2000), 0) << "the status line hides the cursor with 0x2000";
  EXPECT_EQ(CursorVisibility(0x2607), 0);
  EXPECT_EQ(CursorVisibility(0x0607), 1) << "the colour adapter's underline";
  EXPECT_EQ(CursorVisibility(0x0B0C), 1) << "the monochrome adapter's underline";
  EXPECT_EQ(CursorVisibility(0x0007), 2) << "a full block";
}

TEST(TerminalScreen, DumpsTwentyFiveLinesOfEightyCharactersInUtf8) {
  auto screen = BlankScreen();
  Put(screen, 0, 0, "Hello");
  Put(screen, 77, 24, "end");
  screen[2 * (1 * 80 + 0)] = 0xCD;  // ═
  screen[2 * (1 * 80 + 1)] = 0x00;  // NUL shows blank
  screen[2 * (1 * 80 + 2)] = 0x01;  // ☺
  std::string dump = ScreenDumpText(screen.data());

  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(dump.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(start, dump.size()) << "the last line ends in a newline too";
  EXPECT_EQ(lines[0], "Hello" + std::string(75, ' '));
  EXPECT_EQ(lines[1], "\xE2\x95\x90 \xE2\x98\xBA" + std::string(77, ' '));
  EXPECT_EQ(lines[12], std::string(80, ' '));
  EXPECT_EQ(lines[24], std::string(77, ' ') + "end");
}

TEST(TerminalScreen, FallsBackToAsciiOnATerminalWithoutUnicode) {
  EXPECT_EQ(GlyphFor('A', false), L'A');
  EXPECT_EQ(GlyphFor(0x00, false), L' ');
  EXPECT_EQ(GlyphFor(0xCD, false), L'=');
  EXPECT_EQ(GlyphFor(0xC4, false), L'-');
  EXPECT_EQ(GlyphFor(0xE3, false), L'?');
  EXPECT_EQ(GlyphFor(0xCD, true), static_cast<wchar_t>(0x2550));
}
