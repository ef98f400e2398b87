// The local interpreter, golden style: bytes in, cursor, cells and attribute out.
#include "door/output/output.h"

#include <gtest/gtest.h>

#include <string>

#include "door_fixture.h"
#include "platform/console.h"

namespace {

using doortest::DoorMachine;

class LocalInterpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Reset();
    ConsoleWindow(1, 1, 80, 23);
  }
  static void Feed(const std::string& bytes) {
    for (char c : bytes) LocalWriteChar(static_cast<uint8_t>(c));
  }
  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(WhereX(), column);
    EXPECT_EQ(WhereY(), row);
  }
  DoorMachine machine_;
};

TEST_F(LocalInterpreter, SetsColoursFromSgrParameters) {
  struct Case {
    const char* bytes;
    uint8_t attr;
  } cases[] = {
      {"\x1b[0;1;5;33;44m", 0x9E}, {"\x1b[0;37;40m", 0x07}, {"\x1b[1;m", 0x07},
      {"\x1b[31m", 0x04},          {"\x1b[1;31;44m", 0x1C}, {"\x1b[44m\x1b[32m", 0x12},
      {"\x1b[m", 0x03},            {"\x1b[7;39;22m", 0x03},
  };
  for (const Case& c : cases) {
    CurrentAttr = 0x03;
    LocalAnsi = LocalAnsiState{};
    Feed(c.bytes);
    EXPECT_EQ(CurrentAttr, c.attr) << c.bytes + 1;
    ExpectCursor(1, 1);  // nothing shown
  }
}

TEST_F(LocalInterpreter, MovesTheCursorOnlyInsideTheWindow) {
  struct Case {
    int startColumn, startRow;
    const char* bytes;
    int column, row;
  } cases[] = {
      {5, 5, "\x1b[12;40H", 40, 12}, {5, 5, "\x1b[12H", 1, 12},   {5, 5, "\x1b[12;H", 5, 5},
      {5, 5, "\x1b[H", 1, 1},        {5, 5, "\x1b[F", 1, 1},      {5, 5, "\x1b[0;0H", 5, 5},
      {5, 2, "\x1b[3A", 5, 2},       {5, 1, "\x1b[A", 5, 1},      {5, 5, "\x1b[5C", 10, 5},
      {78, 5, "\x1b[5C", 78, 5},     {5, 5, "\x1b[2B", 5, 7},     {5, 5, "\x1b[D", 4, 5},
      {5, 5, "\x1b[24;1H", 5, 5},    {5, 5, "\x1b[2;3;4H", 3, 2}, {5, 5, "\x1b[23;80f", 5, 5},
  };
  for (const Case& c : cases) {
    GotoXY(c.startColumn, c.startRow);
    Feed(c.bytes);
    EXPECT_EQ(WhereX(), c.column) << c.bytes + 1;
    EXPECT_EQ(WhereY(), c.row) << c.bytes + 1;
    LocalAnsi = LocalAnsiState{};
  }
}

TEST_F(LocalInterpreter, SavesAndRestoresTheCursor) {
  GotoXY(7, 3);
  Feed("\x1b[s");
  GotoXY(20, 10);
  Feed("\x1b[0s\x1b[u");
  ExpectCursor(7, 3);
}

TEST_F(LocalInterpreter, ClearsTheWindowOnlyForTwoJOrFormFeed) {
  Feed("abc");
  Feed("\x1b[J\x1b[0J\x1b[1J");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "abc");
  Feed("\x1b[2J");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "   ");
  ExpectCursor(1, 1);
  Feed("xyz\f");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "   ");
}

TEST_F(LocalInterpreter, ClearingAndScrollingTouchOnlyTheWindowNotTheStatusRows) {
  struct Case {
    const char* what;
    std::string bytes;
    bool topScrolledAway;  // row 1's text has left the window
  };
  std::string scroll = "top\r\n";
  for (int i = 0; i < 22; ++i) scroll += "\r\n";
  const Case cases[] = {
      {"a clear screen", "\x1b[2J", false},
      {"a scroll of the window", scroll, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.Reset();
    ConsoleWindow(1, 24, 80, 25);
    ConsoleWrite("status");
    ConsoleWindow(1, 1, 80, 23);
    Feed(c.bytes);
    if (c.topScrolledAway) {
      EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "   ");
    }
    EXPECT_EQ(DoorMachine::Row(24).substr(0, 6), "status");
  }
}

TEST_F(LocalInterpreter, ShowsAnEscapeNotFollowedByABracket) {
  Feed("\x1bx");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 2), "\x1bx");
  Feed("\x1b\x1b[31m");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "\x1bx\x1b");
  EXPECT_EQ(CurrentAttr & 0x07, 4);
}

TEST_F(LocalInterpreter, DropsUnknownSequencesAndHandlesTheRestAsPlain) {
  Feed("\x1b[;5H");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 2), "5H");
  Feed("\x1b[6n\x1b[1K\x1b[2s");
  ExpectCursor(3, 1);
  // An ESC inside a sequence ends it and is dropped itself.
  Feed("\x1b[\x1b[31m");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 6), "5H[31m");
  EXPECT_EQ(CurrentAttr, 0x07);
}

TEST_F(LocalInterpreter, EndsASequenceAtCrOrLfWithoutMoving) {
  GotoXY(10, 5);
  Feed("\x1b[\r\x1b[12\n");
  ExpectCursor(10, 5);
  Feed("\x1b\r");
  ExpectCursor(1, 5);
  EXPECT_EQ(DoorMachine::Row(5)[9], '\x1b');
}

TEST_F(LocalInterpreter, AcceptsSequencesSplitAcrossWrites) {
  Feed("\x1b");
  Feed("[1");
  Feed("0;2");
  Feed("0H");
  ExpectCursor(20, 10);
}

TEST_F(LocalInterpreter, KeepsFinalBytesAfterAnOverlongParameterRun) {
  Feed("\x1b[" + std::string(400, '1') + "m");
  Feed("A");
  EXPECT_EQ(DoorMachine::Row(1)[0], 'A');
}

TEST_F(LocalInterpreter, ErasesWithBackspaceAndDelete) {
  Feed("abc\b");
  ExpectCursor(3, 1);
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "ab ");
  Feed("\x7f");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "a  ");
  GotoXY(1, 2);
  Feed("\b");
  ExpectCursor(1, 2);
}

TEST_F(LocalInterpreter, ExpandsTabsToMultiplesOfEight) {
  struct Case {
    int start, end, endRow;
  } cases[] = {{1, 9, 1}, {8, 9, 1}, {9, 17, 1}, {80, 1, 2}};
  for (const Case& c : cases) {
    GotoXY(c.start, 1);
    Feed("\t");
    EXPECT_EQ(WhereX(), c.end) << c.start;
    EXPECT_EQ(WhereY(), c.endRow) << c.start;
  }
}

TEST_F(LocalInterpreter, IgnoresNulAndShowsOtherControlBytesAsGlyphs) {
  Feed(std::string("\0\x01\x1a", 3));
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 2), "\x01\x1a");
}

TEST(AnsiColorSequence, NamesBlinkIntensityForegroundAndBackground) {
  EXPECT_EQ(AnsiColorSequence(0x07).Str(), "\x1b[0;37;40m");
  EXPECT_EQ(AnsiColorSequence(0x0F).Str(), "\x1b[0;1;37;40m");
  EXPECT_EQ(AnsiColorSequence(0x1E).Str(), "\x1b[0;1;33;44m");
  EXPECT_EQ(AnsiColorSequence(0x9C).Str(), "\x1b[0;5;1;31;44m");
}

}  // namespace
