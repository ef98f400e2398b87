// Dual output and the status line, seen on the local screen.
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/output/output.h"
#include "door_fixture.h"
#include "platform/console.h"
#include "platform/pc/machine.h"
#include "tests/unit/memory_line.h"

namespace {

using doortest::Clock;
using doortest::DoorMachine;
using doortest::kSecond;

class DoorScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Reset(Clock(10, 0, 0));
    DoorState.StartTime = DoorTime{10, 0, 0};
    ConsoleWindow(1, 1, 80, 23);
  }
  DoorMachine machine_;
};

TEST_F(DoorScreen, WriteLineEndsInGreyAndPutsTheColourBack) {
  DoorSetColor(12, 9);
  DoorWriteLine("hot");
  EXPECT_EQ(DoorMachine::AttrAt(1, 1), 0x9C);
  EXPECT_EQ(CurrentAttr, 0x9C);
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(DoorForeground(), 12);
  EXPECT_EQ(DoorBackground(), 9);
}

TEST_F(DoorScreen, WithoutAnsiNoColourOrCursorSequenceIsMade) {
  DoorState.AnsiEnabled = false;
  DoorSetColor(14, 1);
  DoorGotoXY(10, 10);
  DoorWrite("x");
  EXPECT_EQ(CurrentAttr, 0x07);
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 1);
  DoorClearScreen();  // a form feed clears the window
  EXPECT_EQ(DoorMachine::Row(1)[0], ' ');
}

TEST_F(DoorScreen, AClearHomesTheCallersCursorWhereTheCallerHasAnsi) {
  // Terminals of today neither home on ESC[2J nor clear on FF; the sysop's screen gets the
  // clear it always did.
  struct Case {
    const char* what;
    bool ansi;
    bool chatsFormFeed;  // the split-screen chat's FF, else DoorClearScreen
    const char* caller;
  } cases[] = {
      {"a clear with ANSI", true, false, "\x1b[2J\x1b[H"},
      {"a clear without ANSI", false, false, "\f"},
      {"the chat's form feed with ANSI", true, true, "\x1b[2J\x1b[H"},
      {"the chat's form feed without ANSI", false, true, "\f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.Reset(Clock(10, 0, 0));
    ConsoleWindow(1, 1, 80, 23);
    MemoryLine line;
    doortest::CallerOnCom1(line, 38400);
    DoorState.AnsiEnabled = c.ansi;
    DoorGotoXY(5, 7);
    DoorWrite("abc");
    line.transmitted.clear();
    if (c.chatsFormFeed) {
      DoorWriteClear("\f");
    } else {
      DoorClearScreen();
    }
    EXPECT_EQ(std::string(line.transmitted.begin(), line.transmitted.end()), c.caller);
    EXPECT_EQ(DoorMachine::Row(c.ansi ? 7 : 1), std::string(80, ' '));
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
  }
}

TEST_F(DoorScreen, ALocalClearSendsNothingToALine) {
  MemoryLine line;
  pc::WireSerialPort(1, &line);
  DoorState.ComPort = 1;
  DoorState.BaudRate = 0;
  DoorClearScreen();
  DoorWriteClear("\f");
  EXPECT_TRUE(line.transmitted.empty());
}

TEST_F(DoorScreen, GotoPutsTheRowFirstInTheSequence) {
  DoorGotoXY(80, 1);
  EXPECT_EQ(WhereX(), 80);
  EXPECT_EQ(WhereY(), 1);
  DoorGotoXY(1, 23);
  EXPECT_EQ(WhereY(), 23);
}

TEST_F(DoorScreen, StatusLineShowsTheCallerInBlackOnGrey) {
  DoorState.UserName = "Sam Sysop";
  DoorState.DoorTitle = "Quorv Board 1.0";
  DoorState.SecurityLevel = -5;
  DoorState.MinutesAllowed = 60;
  pc::SetTestClock(Clock(10, 5, 30));
  DrawStatusLine(true);
  std::string top = DoorMachine::Row(24);
  std::string bottom = DoorMachine::Row(25);
  EXPECT_EQ(top.substr(1, 10), "Sam Sysop ");
  EXPECT_EQ(top.substr(32, 15), "Quorv Board 1.0");  // column 40 - 15 div 2 = 33
  EXPECT_EQ(top.substr(65, 14), "Time On  :   5");
  EXPECT_EQ(bottom.substr(1, 18), "Security Level: -5");
  EXPECT_EQ(bottom.substr(32, 15), "[HOME] For Help");
  EXPECT_EQ(bottom.substr(51, 7), "(LOCAL)");
  EXPECT_EQ(bottom.substr(65, 14), "Time Left : 55");
  EXPECT_EQ(DoorMachine::AttrAt(1, 24), 0x70);
  EXPECT_EQ(DoorMachine::AttrAt(80, 25), 0x70);
}

TEST_F(DoorScreen, StatusLineCentresTheSpeedAndShowsNegativeTimeLeft) {
  DoorState.BaudRate = 115200;
  DoorState.MinutesAllowed = 2;
  pc::SetTestClock(Clock(10, 5, 0));
  DrawStatusLine(true);
  std::string bottom = DoorMachine::Row(25);
  EXPECT_EQ(bottom.substr(50, 8), "(115200)");
  EXPECT_EQ(bottom.substr(65, 14), "Time Left : -3");
  DoorState.BaudRate = 2400;
  DrawStatusLine(true);
  EXPECT_EQ(DoorMachine::Row(25).substr(51, 6), "(2400)");
}

TEST_F(DoorScreen, StatusLineLeavesWindowCursorAndColourAsTheyWere) {
  GotoXY(12, 7);
  CurrentAttr = 0x1E;
  uint16_t shape = pc::BiosGetCursorShape();
  DrawStatusLine(false);
  EXPECT_EQ(WhereX(), 12);
  EXPECT_EQ(WhereY(), 7);
  EXPECT_EQ(CurrentAttr, 0x1E);
  EXPECT_EQ(WindowTop(), 1);
  EXPECT_EQ(WindowBottom(), 23);
  EXPECT_EQ(pc::BiosGetCursorShape(), shape);
}

TEST_F(DoorScreen, StatusLineWithHelpShowsTheLegendAfterClearing) {
  DoorState.UserName = std::string(70, 'N');
  DrawStatusLine(true);
  DoorState.StatusHelpShown = true;
  DrawStatusLine(true);
  std::string top = DoorMachine::Row(24);
  EXPECT_EQ(top.substr(1, 19), "[F6] Take 5 Minutes");
  EXPECT_EQ(top.substr(29, 21), "[ALT]+[D] Drop To DOS");
  EXPECT_EQ(top.substr(64, 14), "[F9] Quit Door");
  EXPECT_EQ(top[25], ' ');  // nothing of the name is left behind
  EXPECT_EQ(DoorMachine::Row(25).substr(1, 19), "[F7] Give 5 Minutes");
  EXPECT_EQ(DoorMachine::Row(25).substr(29, 15), "[F10] Chat Mode");
}

TEST_F(DoorScreen, DisabledStatusLineTouchesNothing) {
  DoorState.StatusLineEnabled = false;
  ConsoleWindow(1, 1, 80, 25);
  uint16_t shape = pc::BiosGetCursorShape();
  DrawStatusLine(true);
  EXPECT_EQ(DoorMachine::Row(24), std::string(80, ' '));
  EXPECT_EQ(WindowBottom(), 25);
  EXPECT_EQ(SavedCursorShape, 0xFFFF);
  EXPECT_EQ(pc::BiosGetCursorShape(), shape);
}

TEST_F(DoorScreen, OverlongStatusItemsNeverScrollTheStatusRows) {
  DoorState.UserName = std::string(200, 'U');
  DoorState.DoorTitle = std::string(120, 'T');
  DoorState.MinutesAllowed = -32000;
  DrawStatusLine(true);
  EXPECT_EQ(DoorMachine::Row(25).substr(1, 16), "Security Level: ");
  EXPECT_EQ(DoorMachine::Row(25).substr(62, 17), "Time Left :-32000");
  EXPECT_EQ(DoorMachine::Row(25)[79], ' ');
}

// Up to three digits the number sits in columns 77-79 as ever; a wider one moves the whole
// item left and still ends at column 79, the last cell the status rows may use.
TEST_F(DoorScreen, StatusLineShowsEveryDigitOfAWideTime) {
  struct Case {
    int16_t allowed;
    const char* left;  // columns 63-80 of row 25
  } cases[] = {
      {5, "     Time Left :  5 "},  {999, "     Time Left :999 "},   {1000, "    Time Left :1000 "},
      {32699, "   Time Left :32699 "}, {32767, "   Time Left :32767 "}, {-999, "    Time Left :-999 "},
      {-32768, "  Time Left :-32768 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    DoorState.MinutesAllowed = c.allowed;
    pc::SetTestClock(Clock(10, 0, 0));  // nothing used yet
    DrawStatusLine(true);
    EXPECT_EQ(DoorMachine::Row(25).substr(60, 20), c.left);
  }
  // A redraw without a clear after a wide number leaves no letter of it behind.
  DoorState.MinutesAllowed = 32767;
  DrawStatusLine(true);
  DoorState.MinutesAllowed = 7;
  DrawStatusLine(false);
  EXPECT_EQ(DoorMachine::Row(25).substr(60, 20), "     Time Left :  7 ");
}

TEST_F(DoorScreen, StatusLineShowsEveryDigitOfALongTimeOn) {
  DoorState.DoorTitle = "Quorv Board 1.0";
  DoorState.StartTime = DoorTime{0, 0, 0};
  pc::SetTestClock(Clock(23, 59, 0));  // 1439 minutes online
  DrawStatusLine(true);
  EXPECT_EQ(DoorMachine::Row(24).substr(60, 20), "    Time On  : 1439 ");
}

TEST_F(DoorScreen, CursorShapeIsAskedOfTheBiosOnce) {
  pc::BiosSetCursorShape(0x0607);
  HideCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(), 0x2000);
  pc::BiosSetCursorShape(0x0001);
  ShowCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(), 0x0607);
}

}  // namespace
