// Chat between the sysop and the caller: both layouts, wrapping and scrolling, and the
// screen given back at the end. The sysop types at the model keyboard; the caller is on COM1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include "door/input/input.h"
#include "door_fixture.h"
#include "platform/pc/serial_devices.h"
#include "tests/unit/memory_line.h"

namespace {

using doortest::Clock;
using doortest::DoorMachine;
using doortest::Key;
using doortest::kSecond;
using doortest::ScanKey;

const int64_t kStart = Clock(12, 0, 0);

std::string Pad(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

struct Seen {
  std::array<std::string, 26> rows;  // 1-based
  std::array<uint8_t, 4000> cells{};
  int x = 0;
  int y = 0;
  bool chatActive = false;
  uint8_t Attr(int column, int row) const { return cells[((row - 1) * 80 + column - 1) * 2 + 1]; }
};

Seen Look() {
  Seen s;
  for (int r = 1; r <= 25; ++r) s.rows[r] = DoorMachine::Row(r);
  std::copy(pc::Screen(), pc::Screen() + 4000, s.cells.begin());
  s.x = WhereX();
  s.y = WhereY();
  s.chatActive = DoorState.ChatActive;
  return s;
}

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    doortest::ScreenAsStartUpLeavesIt();
    // Small idle steps, well under a tick, so the probe's waits count every tick change.
    machine.SetIdleStep(kSecond / 100);
  }
  void Call(int32_t baud) { doortest::CallerOnCom1(line, baud); }
  void CallerSendsAt(int64_t after, std::string bytes) {
    machine.At(kStart + after, [this, bytes] { line.Queue(bytes); });
  }
  void SysopTypesAt(int64_t after, uint16_t key) { machine.TypeAt(kStart + after, key); }
  // Runs a chat; when everything typed and sent has been taken, looks at the screen and
  // presses Esc.
  Seen ChatThenLook(int64_t lookAfter = 12 * kSecond) {
    Seen seen;
    machine.At(kStart + lookAfter, [&seen] {
      seen = Look();
      pc::PushKeystroke(Key(27));
    });
    ChatMode();
    return seen;
  }
  std::string Sent() const { return std::string(line.transmitted.begin(), line.transmitted.end()); }
  // A fresh caller at 2400 baud, the door sleeping as the host does, with a line of the
  // door's own on the screen that a chat ending as on Esc must give back.
  void FreshCallBeforeTheChat(bool ansi) {
    machine.Reset(kStart);
    doortest::ScreenAsStartUpLeavesIt();
    machine.SleepLikeTheHost();
    line = MemoryLine{};
    Call(2400);
    DoorState.AnsiEnabled = ansi;
    DoorWrite("before the chat");
  }

  DoorMachine machine;
  MemoryLine line;
};

// ---- split-screen chat -----------------------------------------------------------------

TEST_F(Chat, SplitScreenDrawsTheRuleWithItsTitleAndStartsTopLeftInWhite) {
  machine.Type("Hi");
  Seen s = ChatThenLook();
  EXPECT_TRUE(s.chatActive);
  EXPECT_EQ(s.rows[11], std::string(32, '\xCD') + "[ Chat Mode ]" + std::string(35, '\xCD'));
  EXPECT_EQ(s.Attr(1, 11), 0x0E);
  EXPECT_EQ(s.Attr(33, 11), 0x0E);
  EXPECT_EQ(s.Attr(34, 11), 0x0A);
  EXPECT_EQ(s.Attr(44, 11), 0x0A);
  EXPECT_EQ(s.Attr(45, 11), 0x0E);
  EXPECT_EQ(s.rows[1], Pad("Hi"));
  EXPECT_EQ(s.Attr(1, 1), 0x0F);
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, 1);
  for (int r = 12; r <= 23; ++r) EXPECT_EQ(s.rows[r], Pad("")) << r;
  EXPECT_FALSE(DoorState.ChatActive);
}

TEST_F(Chat, TheSplitScreenSleepsUntilSomeoneTypes) {
  machine.SleepLikeTheHost();
  Call(2400);
  SysopTypesAt(30 * kSecond, Key('H'));
  CallerSendsAt(40 * kSecond, "i");
  Seen s = ChatThenLook(60 * kSecond);
  EXPECT_EQ(s.rows[1], Pad("H"));
  EXPECT_EQ(s.rows[12], Pad("i"));
  // A minute in sleeps of up to two seconds, not a wake at each of its 1092 ticks.
  EXPECT_LT(machine.Waits(), 60);
}

TEST_F(Chat, SysopsEnterOnRowTenScrollsTheUpperPane) {
  for (int i = 1; i <= 10; ++i) machine.Type("s" + std::to_string(i) + "\r");
  machine.Type("x");
  Seen s = ChatThenLook();
  EXPECT_EQ(s.rows[1], Pad("s7"));
  EXPECT_EQ(s.rows[2], Pad("s8"));
  EXPECT_EQ(s.rows[3], Pad("s9"));
  EXPECT_EQ(s.rows[4], Pad("s10"));
  EXPECT_EQ(s.Attr(1, 1), 0x0F);
  EXPECT_EQ(s.Attr(80, 4), 0x0F);
  EXPECT_EQ(s.rows[5], Pad("x"));
  for (int r = 6; r <= 10; ++r) EXPECT_EQ(s.rows[r], Pad("")) << r;
  EXPECT_EQ(s.rows[11].substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(s.y, 5);
  EXPECT_EQ(s.x, 2);
}

TEST_F(Chat, SysopsTypingWrapsAtTheRowsEnd) {
  struct Case {
    const char* what;
    std::string keys;
    std::string row1;
    std::string row2;
  };
  const std::string a75(75, 'a'), a78(78, 'a'), a79(79, 'a');
  const Case cases[] = {
      {"space in column 79 starts a row unwritten", a78 + " b", a78, "b"},
      {"space in column 80 starts a row carrying nothing", a79 + " b", a79, "b"},
      {"a letter after 79 letters breaks and starts the row alone", a79 + "Zy", a79, "Zy"},
      {"the unfinished word moves down with the letter", a75 + " wor" + "ld", a75, "world"},
      {"backspace erases but never into the row above", "ab\b\bc\b\b\bd\r\b\bq", "d", "q"},
      {"Ctrl-L is ignored", std::string("a\x0c") + "b", "ab", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Reset(kStart);
    SetUp();
    machine.Type(c.keys);
    Seen s = ChatThenLook();
    EXPECT_EQ(s.rows[1], Pad(c.row1));
    EXPECT_EQ(s.rows[2], Pad(c.row2));
    const std::string& last = c.row2.empty() ? c.row1 : c.row2;
    EXPECT_EQ(s.x, static_cast<int>(last.size()) + 1);
  }
}

TEST_F(Chat, CarryWordEraseCountAndCarriedText) {
  DoorState.AnsiEnabled = true;
  std::string line = std::string(75, 'a') + " wor";
  ConsoleWrite(line);
  EXPECT_EQ(WhereX(), 80);
  EXPECT_EQ(ChatCarryWord(line, 'l'), "worl");
  EXPECT_EQ(WhereX(), 76);
  EXPECT_EQ(DoorMachine::Row(1), Pad(std::string(75, 'a')));
  EXPECT_EQ(ChatCarryWord(line, ' '), "");
  EXPECT_EQ(WhereX(), 76);
}

TEST_F(Chat, LeavingTheSplitScreenGivesBackTheScreenCursorAndColours) {
  for (int row = 1; row <= 23; ++row) {
    DoorGotoXY(1, row);
    DoorSetColor(static_cast<int16_t>(row % 15 + 1), 0);
    DoorWrite("wall row " + std::to_string(row));
  }
  DoorGotoXY(10, 5);
  DoorSetColor(12, 1);
  std::array<uint8_t, 4000> before;
  std::copy(pc::Screen(), pc::Screen() + 4000, before.begin());
  machine.Type("hello\rthere");
  ChatThenLook();
  for (int row = 1; row <= 23; ++row) {
    int columns = row == 23 ? 78 : 80;
    for (int column = 1; column <= columns; ++column) {
      int at = ((row - 1) * 80 + column - 1) * 2;
      ASSERT_EQ(pc::Screen()[at], before[at]) << "column " << column << " row " << row;
      ASSERT_EQ(pc::Screen()[at + 1], before[at + 1]) << "column " << column << " row " << row;
    }
  }
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
  EXPECT_EQ(CurrentAttr, 0x1C);
  EXPECT_FALSE(DoorState.ChatActive);
}

TEST_F(Chat, F10OpensTheChatAndDoesNothingInsideIt) {
  machine.TypeKey(ScanKey(kScanF10));  // opens the chat
  machine.TypeKey(Key('a'));
  machine.TypeKey(ScanKey(kScanF10));  // inside it: nothing
  machine.TypeKey(Key('b'));
  Seen seen;
  machine.At(kStart + 12 * kSecond, [&seen] {
    seen = Look();
    pc::PushKeystroke(Key(27));
  });
  EXPECT_EQ(HandleLocalKey(), 0);
  EXPECT_TRUE(seen.chatActive);
  EXPECT_EQ(seen.rows[1], Pad("ab"));
  EXPECT_FALSE(DoorState.ChatActive);
}

TEST_F(Chat, AltDInsideAChatComesBackIntoTheChat) {
  const char* had = std::getenv("COMSPEC");
  std::string saved = had ? had : "";
  ::setenv("COMSPEC", "", 1);  // no interpreter: the shell returns at once
  machine.TypeKey(Key('a'));
  machine.TypeKey(ScanKey(kScanAltD));
  machine.TypeKey(Key('b'));
  Seen s = ChatThenLook();
  if (had) ::setenv("COMSPEC", saved.c_str(), 1);
  else ::unsetenv("COMSPEC");
  EXPECT_EQ(s.rows[1], Pad("ab"));
  EXPECT_EQ(s.rows[11].substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(s.Attr(2, 1), 0x0F);
}

TEST_F(Chat, CallersEnterOnRow21ScrollsTheLowerPaneInLightCyan) {
  Call(9600);
  std::string text;
  for (int i = 12; i <= 21; ++i) text += "c" + std::to_string(i) + "\r";
  CallerSendsAt(kSecond, text + "x");
  Seen s = ChatThenLook();
  EXPECT_EQ(s.rows[12], Pad("c18"));
  EXPECT_EQ(s.rows[15], Pad("c21"));
  EXPECT_EQ(s.Attr(1, 12), 0x0B);
  EXPECT_EQ(s.Attr(80, 15), 0x0B);
  EXPECT_EQ(s.rows[16], Pad("x"));
  for (int r = 17; r <= 21; ++r) EXPECT_EQ(s.rows[r], Pad("")) << r;
  EXPECT_EQ(s.rows[11].substr(32, 13), "[ Chat Mode ]");
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(s.rows[r], Pad("")) << r;
}

TEST_F(Chat, CallersNulAndEscAreWrittenAndCtrlLIgnored) {
  Call(9600);
  CallerSendsAt(kSecond, std::string("a\0b\x0c\x1b" "c", 6));
  SysopTypesAt(5 * kSecond, Key('S'));
  CallerSendsAt(10 * kSecond, "d");
  Seen s = ChatThenLook();
  // The NUL shows nothing locally but moves the caller's column, so after the sysop's
  // turn the caller's next letter lands one column further on.
  EXPECT_EQ(s.rows[12], Pad("ab\x1b" "c d"));
  EXPECT_EQ(s.rows[1], Pad("S"));
  EXPECT_TRUE(s.chatActive);
  EXPECT_NE(Sent().find(std::string("a\0b\x1b" "c", 5)), std::string::npos);
}

TEST_F(Chat, CallersNulReturnedToTheSysopsBranchIsIgnored) {
  Call(9600);
  machine.TypeKey(ScanKey(kScanF6));  // a command: the sysop's DoorGetKey waits on
  CallerSendsAt(5 * kSecond, std::string("\0k", 2));
  Seen s = ChatThenLook();
  EXPECT_EQ(DoorState.MinutesAllowed, 55);
  EXPECT_EQ(s.rows[12], Pad("k"));
  EXPECT_EQ(s.rows[1], Pad(""));
}

TEST_F(Chat, ProbeAnsweredWithoutAnsiSetRunsTheSplitScreenOnBothSidesThenRestoresTheSetting) {
  Call(2400);
  DoorState.AnsiEnabled = false;
  CallerSendsAt(kSecond, "\x1b[1;1R");
  CallerSendsAt(5 * kSecond, "z");
  Seen s = ChatThenLook();
  EXPECT_EQ(s.rows[11].substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(s.Attr(1, 11), 0x0E);
  EXPECT_EQ(s.rows[12], Pad("z"));
  EXPECT_EQ(s.Attr(1, 12), 0x0B);
  std::string sent = Sent();
  EXPECT_NE(sent.find("\x1b[11;1H"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[12;1H"), std::string::npos);
  EXPECT_FALSE(DoorState.AnsiEnabled);
}

TEST_F(Chat, TheCallersClearsAreHomedWhereTheCallerHasAnsiAndFormFeedsWhereNot) {
  // Terminals of today neither clear on FF nor home on ESC[2J: each clear the caller with
  // ANSI gets is ESC[2J ESC[H, the chat's opening form feed included.
  struct Case {
    const char* what;
    bool ansi;                // as the drop file says
    const char* probeAnswer;  // the caller's answer to the probe, if any
    size_t clears;            // ESC[2J the caller gets: entry and exit of the split screen
    size_t formFeeds;
  } cases[] = {
      {"ANSI from the drop file", true, nullptr, 2, 0},
      {"ANSI found by the probe", false, "\x1b[1;1R", 2, 0},
      {"no ANSI: the line chat", false, nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Reset(kStart);
    SetUp();
    line.transmitted.clear();
    line.incoming.clear();
    Call(2400);
    DoorState.AnsiEnabled = c.ansi;
    if (c.probeAnswer != nullptr) CallerSendsAt(kSecond, c.probeAnswer);
    ChatThenLook();
    std::string sent = Sent();
    size_t clears = 0;
    for (size_t at = sent.find("\x1b[2J"); at != std::string::npos; at = sent.find("\x1b[2J", at + 1)) {
      ++clears;
      EXPECT_EQ(sent.compare(at, 7, "\x1b[2J\x1b[H"), 0) << "the clear at byte " << at;
    }
    EXPECT_EQ(clears, c.clears);
    EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), '\f')), c.formFeeds);
    EXPECT_EQ(DoorState.AnsiEnabled, c.ansi);
  }
}

// ---- line chat ---------------------------------------------------------------------------

TEST_F(Chat, LineChatRunsBothSidesInOneStreamWithDoubleBreaksOnEnter) {
  Call(2400);
  DoorState.AnsiEnabled = false;
  machine.Type("ab\r");
  CallerSendsAt(5 * kSecond, "cd\x1bx\r" "e");
  Seen s = ChatThenLook();
  EXPECT_EQ(s.rows[2], Pad("Chat mode entered.........."));
  EXPECT_EQ(s.rows[4], Pad("ab"));
  EXPECT_EQ(s.rows[5], Pad(""));
  EXPECT_EQ(s.rows[6], Pad("cd\x1bx"));
  EXPECT_EQ(s.rows[8], Pad("e"));
  EXPECT_TRUE(s.chatActive);
  std::string sent = Sent();
  EXPECT_NE(sent.find("ab\r\n\r\ncd\x1bx\r\n\r\ne"), std::string::npos);
  // Leaving: the message, then the screen as it was.
  EXPECT_FALSE(DoorState.ChatActive);
  EXPECT_NE(Sent().find("Chat mode ended.........."), std::string::npos);
  EXPECT_EQ(DoorMachine::Row(2), Pad(""));
  EXPECT_EQ(DoorMachine::Row(4), Pad(""));
}

TEST_F(Chat, LineChatEndsAtOnceWithoutAMessageWhenTheCarrierGoes) {
  Call(2400);
  DoorState.AnsiEnabled = false;
  machine.At(kStart + 5 * kSecond, [this] { line.carrier = false; });
  size_t sentBefore = 0;
  machine.At(kStart + 4 * kSecond, [&] { sentBefore = line.transmitted.size(); });
  ProgramEnd end = machine.Run([] { ChatMode(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.runtimeError);
  EXPECT_EQ(line.transmitted.size(), sentBefore);
}

TEST_F(Chat, PutWrappedCarriesTheUnfinishedWordAfterASpace) {
  DoorState.AnsiEnabled = false;
  ConsoleWrite(std::string(69, 'a') + " wordwordw");
  ASSERT_EQ(WhereX(), 80);
  ChatPutWrapped('x');
  EXPECT_EQ(DoorMachine::Row(1), Pad(std::string(69, 'a')));
  EXPECT_EQ(DoorMachine::Row(2), Pad("wordwordwx"));
  EXPECT_EQ(WhereX(), 11);
}

TEST_F(Chat, PutWrappedWritesAtColumn80WhenOnlyColumnOneHoldsASpace) {
  DoorState.AnsiEnabled = false;
  ConsoleWrite(" " + std::string(78, 'a'));
  ChatPutWrapped('x');
  EXPECT_EQ(DoorMachine::Row(1), " " + std::string(78, 'a') + "x");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  ChatPutWrapped('y');
  EXPECT_EQ(DoorMachine::Row(2), Pad("y"));
}

// ---- how the sysop is told that Esc ends a chat -----------------------------------------------

// The hint is the status line's, on the sysop's side alone: the caller gets the same bytes
// whether the door draws a status line or not, and the status line is as before once the
// chat is over (a redraw without a clear leaves nothing of the hint behind).
TEST_F(Chat, TheStatusLineSaysEscEndsTheChatAndTheCallerGetsNothingOfIt) {
  struct Case {
    const char* name;
    bool ansi;
    bool legend;  // Home had switched to the key legend
    int column;   // where the hint stands in for an item of the same width
    const char* outside;
  };
  const Case cases[] = {
      {"split screen", true, false, 33, "[HOME] For Help"},
      {"split screen, the key legend", true, true, 30, "[F10] Chat Mode"},
      {"line chat", false, false, 33, "[HOME] For Help"},
      {"line chat, the key legend", false, true, 30, "[F10] Chat Mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent[2];
    for (bool statusLine : {true, false}) {
      machine.Reset(kStart);
      doortest::ScreenAsStartUpLeavesIt();
      line = MemoryLine{};
      Call(2400);
      DoorState.AnsiEnabled = c.ansi;
      DoorState.StatusHelpShown = c.legend;
      DrawStatusLine(true);
      DoorState.StatusLineEnabled = statusLine;
      std::string before = DoorMachine::Row(24) + DoorMachine::Row(25);
      machine.Type("hi");
      CallerSendsAt(4 * kSecond, "yo");
      Seen s = ChatThenLook(8 * kSecond);
      sent[statusLine] = Sent();
      if (!statusLine) continue;
      EXPECT_EQ(s.rows[25].substr(static_cast<size_t>(c.column - 1), 15), "[ESC] Ends Chat") << s.rows[25];
      EXPECT_EQ(s.rows[25].find(c.outside), std::string::npos);
      EXPECT_EQ(DoorMachine::Row(24) + DoorMachine::Row(25), before);
    }
    EXPECT_NE(sent[0].find("hi"), std::string::npos);
    EXPECT_EQ(sent[1], sent[0]);
  }
}

// ---- what ends a chat besides the sysop's Esc ------------------------------------------------

// Each end comes five seconds into the chat (the time limit at the end of the one minute
// allowed), while the door sleeps as the host does; the door must act on it within a second.
TEST_F(Chat, HangUpSignalsTheTimeLimitAndAGoneConsoleEndEitherLayoutWithinASecond) {
  enum class End { kHangUp, kSignal, kTimeUsedUp, kSysopGone };
  struct Case {
    const char* name;
    bool ansi;           // the split screen; else the line chat (after the probe's 3 s)
    End end;
    const char* message;  // the closing message; null: none
    bool doorEnds;       // else the chat ends as on Esc and the door goes on
    int64_t at;          // after the chat began
  };
  const Case cases[] = {
      {"split screen: the caller hangs up (or SIGHUP)", true, End::kHangUp,
       "Loss of Carrier Detected!  Returning to BBS!", true, 5 * kSecond},
      {"split screen: SIGTERM or SIGINT", true, End::kSignal, nullptr, true, 5 * kSecond},
      {"split screen: the time is used up", true, End::kTimeUsedUp, "Sorry, your time has expired!", true,
       60 * kSecond},
      {"split screen: the console goes, no screen of its own", true, End::kSysopGone, nullptr, false, 5 * kSecond},
      {"line chat: SIGTERM or SIGINT", false, End::kSignal, nullptr, true, 5 * kSecond},
      {"line chat: the time is used up", false, End::kTimeUsedUp, "Sorry, your time has expired!", true,
       60 * kSecond},
      {"line chat: the console goes, no screen of its own", false, End::kSysopGone, nullptr, false, 5 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCallBeforeTheChat(c.ansi);
    DoorState.MinutesAllowed = c.end == End::kTimeUsedUp ? 1 : 60;
    machine.At(kStart + c.at, [this, &c] {
      if (c.end == End::kHangUp) line.carrier = false;
      if (c.end == End::kSignal) RequestTermination();
      if (c.end == End::kSysopGone) pc::SetSysopAtKeyboard(false);
    });
    // A door that missed the end is let out, late, so the test fails instead of hanging.
    machine.At(kStart + c.at + 30 * kSecond, [] {
      pc::SetSysopAtKeyboard(true);
      pc::PushKeystroke(Key(27));
    });
    bool returned = false;
    ProgramEnd end = machine.Run([&] {
      ChatMode();
      returned = true;
    });
    EXPECT_EQ(end.code, 0);
    EXPECT_NE(returned, c.doorEnds);
    EXPECT_GE(pc::NanosOfDay(), kStart + c.at);
    // The time limit's goodbye pauses a second after it, and so does leaving the line chat.
    bool pauses = c.end == End::kTimeUsedUp || (!c.ansi && !c.doorEnds);
    int64_t pause = pauses ? kSecond : 0;
    EXPECT_LT(pc::NanosOfDay(), kStart + c.at + kSecond + pause);
    std::string screen;
    for (int r = 1; r <= 23; ++r) screen += DoorMachine::Row(r);
    if (c.message) {
      EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
    }
    if (!c.doorEnds) {
      EXPECT_FALSE(DoorState.ChatActive);
      EXPECT_EQ(DoorMachine::Row(1), Pad("before the chat")) << "the screen is given back as on Esc";
    }
  }
}

// The door's own keyboard ends five seconds in (a door started by hand with standard input at
// its end): only where no console controls the door is nobody left to press Esc.
TEST_F(Chat, AnEndedKeyboardEndsTheChatOnlyWhenNoConsoleControlsTheDoor) {
  struct Case {
    const char* name;
    bool ansi;
    bool consoleControls;  // the host then keeps the sysop at the keyboard
    bool chatEndsAtOnce;   // else it stays open until the console's Esc
  };
  const Case cases[] = {
      {"split screen, a console controls", true, true, false},
      {"line chat, a console controls", false, true, false},
      {"split screen, no console", true, false, true},
      {"line chat, no console", false, false, true},
  };
  const int64_t ended = 5 * kSecond;
  const int64_t esc = 20 * kSecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCallBeforeTheChat(c.ansi);
    machine.At(kStart + ended, [&c] {
      pc::SetKeyboardEnded(true);
      if (!c.consoleControls) pc::SetSysopAtKeyboard(false);
    });
    bool openAtEsc = false;
    machine.At(kStart + esc, [&openAtEsc] {
      openAtEsc = DoorState.ChatActive;
      pc::SetSysopAtKeyboard(true);
      pc::PushKeystroke(Key(27));
    });
    ProgramEnd end = machine.Run([] { ChatMode(); });
    EXPECT_EQ(end.code, 0);
    EXPECT_FALSE(DoorState.ChatActive);
    EXPECT_EQ(openAtEsc, !c.chatEndsAtOnce);
    // Leaving the line chat pauses a second.
    int64_t left = (c.chatEndsAtOnce ? ended : esc) + (c.ansi ? 0 : kSecond);
    EXPECT_GE(pc::NanosOfDay(), kStart + left);
    EXPECT_LT(pc::NanosOfDay(), kStart + left + kSecond);
    EXPECT_EQ(DoorMachine::Row(1), Pad("before the chat")) << "the screen is given back as on Esc";
  }
}

// ---- the repaint, as the caller receives it -------------------------------------------------

TEST_F(Chat, ReplaySends1838CellsWithColourSequencesOnlyOnChange) {
  Call(9600);
  std::array<uint8_t, 4000> image;
  for (int i = 0; i < 2000; ++i) {
    image[i * 2] = 'a';
    image[i * 2 + 1] = 0x00;
  }
  image[4 * 2 + 1] = 0x1E;
  image[5 * 2 + 1] = 0x1E;
  image[(22 * 80 + 78) * 2] = 'Z';  // row 23, columns 79 and 80: never sent
  image[(22 * 80 + 79) * 2] = 'Z';
  image[(22 * 80 + 78) * 2 + 1] = 0x4F;
  ReplayScreen(image.data());
  std::string expected = std::string(4, 'a') + AnsiColorSequence(0x1E).Str() + "aa" +
                         AnsiColorSequence(0x00).Str() + std::string(1838 - 6, 'a');
  EXPECT_EQ(Sent(), expected);
}

}  // namespace
