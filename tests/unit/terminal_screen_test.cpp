#include "platform/host/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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
  struct Case {
    const char* terminal;
    bool hasColours;
    int colours;
    int pairs;
    ColourDepth depth;
  } cases[] = {
      {"xterm-256color", true, 256, 65536, ColourDepth::kSixteen},
      {"xterm-16color", true, 16, 256, ColourDepth::kSixteen},
      {"16 colours, exactly 128 pairs", true, 16, 128, ColourDepth::kSixteen},
      {"16 colours, too few pairs", true, 16, 100, ColourDepth::kEight},
      {"xterm, screen, linux", true, 8, 64, ColourDepth::kEight},
      {"8 colours, 63 pairs", true, 8, 63, ColourDepth::kNone},
      {"8 colours, 8 pairs", true, 8, 8, ColourDepth::kNone},
      {"vt100", false, 0, 0, ColourDepth::kNone},
      {"colours refused", false, 256, 65536, ColourDepth::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseColourDepth(c.hasColours, c.colours, c.pairs), c.depth) << c.terminal;
  }
}

TEST(TerminalScreen, KeepsLightGreyOnBlackInPairZeroAndBlackOnBlackApart) {
  for (ColourDepth depth : {ColourDepth::kEight, ColourDepth::kSixteen}) {
    EXPECT_EQ(StyleForAttribute(0x07, depth, false).pair, 0);
    EXPECT_EQ(ColoursOf(depth, 0x00), (Colours{COLOR_BLACK, COLOR_BLACK}));
    EXPECT_EQ(ColoursOf(depth, 0x07), (Colours{COLOR_WHITE, COLOR_BLACK}));
  }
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

TEST(TerminalScreen, GivesEveryColourCombinationItsOwnPairWithinTheRange) {
  for (ColourDepth depth : {ColourDepth::kEight, ColourDepth::kSixteen}) {
    std::set<short> used;
    for (int attribute = 0; attribute < 128; ++attribute) {
      short pair = StyleForAttribute(static_cast<uint8_t>(attribute), depth, false).pair;
      EXPECT_GE(pair, 0);
      EXPECT_LT(pair, ColourPairCount(depth));
      used.insert(pair);
    }
    EXPECT_EQ(static_cast<int>(used.size()), ColourPairCount(depth));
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

TEST(TerminalScreen, KeepsTheStatusRowsInViewOnTerminalsOfTwentyRowsOrMore) {
  // Terminal rows from the top, as screen rows 0-24; the last two are always 23 and 24.
  auto rows = [](int first, int count) {
    std::vector<int> shown;
    for (int i = 0; i < count; ++i) shown.push_back(first + i);
    shown.push_back(23);
    shown.push_back(24);
    return shown;
  };
  struct Case {
    int lines;
    int columns;
    int cursorRow;
    std::vector<int> shown;
  } cases[] = {
      {25, 80, 22, rows(0, 23)},   // all in place
      {50, 132, 5, rows(0, 23)},
      {24, 80, 0, rows(0, 22)},    // the cursor near the top: rows 1-22
      {24, 80, 21, rows(0, 22)},
      {24, 80, 22, rows(1, 22)},   // the cursor on row 23: the view follows it
      {24, 80, 24, rows(1, 22)},   // the cursor in the status line: the bottom of the window
      {20, 80, 10, rows(0, 18)},
      {20, 80, 19, rows(2, 18)},
      {20, 80, 22, rows(5, 18)},
  };
  for (const Case& c : cases) {
    RowLayout layout = LayOutRows(c.lines, c.columns, c.cursorRow);
    std::vector<int> shown;
    for (int row = 0; row < layout.shown; ++row) shown.push_back(layout.screenRow[static_cast<size_t>(row)]);
    EXPECT_EQ(shown, c.shown) << c.columns << "x" << c.lines << " cursor row " << c.cursorRow;
    EXPECT_FALSE(layout.notice);
  }
}

TEST(TerminalScreen, GivesASmallTerminalsLastRowToANotice) {
  struct Case {
    int lines;
    int columns;
    int shown;
  } cases[] = {{19, 80, 18}, {24, 79, 23}, {40, 60, 25}, {1, 80, 0}};
  for (const Case& c : cases) {
    RowLayout layout = LayOutRows(c.lines, c.columns, 22);
    EXPECT_TRUE(layout.notice) << c.columns << "x" << c.lines;
    ASSERT_EQ(layout.shown, c.shown) << c.columns << "x" << c.lines;
    for (int row = 0; row < layout.shown; ++row) EXPECT_EQ(layout.screenRow[static_cast<size_t>(row)], row);
  }
  EXPECT_EQ(SmallTerminalNotice(19, 80), "Terminal 80x19 is too small: the status line needs 80x20");
}

// A terminal curses cannot take leaves the sysop with a blank screen and keys going nowhere
// they can see: the door says why on stderr and runs without the screen.
TEST(TerminalScreen, SaysWhyWhenCursesCannotTakeTheTerminal) {
  const std::string longName(100'000, 'x');
  const struct {
    const char* term;  // null: unset
    std::string reason;
  } cases[] = {
      {nullptr, "TERM is not set"},
      {"", "TERM is not set"},
      {"no-such-terminal", "the terminal type \"no-such-terminal\" cannot be used (TERM)"},
      {longName.c_str(), "the terminal type \"" + std::string(40, 'x') + "...\" cannot be used (TERM)"},
      {"a\x1b[2J\xc3\xa9", "the terminal type \"a?[2J??\" cannot be used (TERM)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoScreenReason(c.term), c.reason) << (c.term ? std::string(c.term).substr(0, 20) : "unset");
    if (c.term) setenv("TERM", c.term, 1);
    else unsetenv("TERM");
    TerminalScreen screen;
    testing::internal::CaptureStderr();
    bool started = screen.Start(false);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_FALSE(screen.Active());
    EXPECT_EQ(said, "No sysop screen: " + c.reason + "\n");
    screen.Stop();  // nothing to give back
  }
}
