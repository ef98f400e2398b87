// Waiting for keys under the time and inactivity limits, and reading a line.
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/input/input.h"
#include "door/serial/com.h"
#include "door_fixture.h"
#include "memory_line.h"
#include "platform/console.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"

namespace {

using doortest::Clock;
using doortest::DoorMachine;
using doortest::kSecond;

class KeyInput : public ::testing::Test {
 protected:
  void SetUp() override { Start(Clock(10, 0, 0)); }
  void Start(int64_t clock) {
    machine_.Reset(clock);
    ConsoleWindow(1, 1, 80, 23);
    int64_t s = clock / kSecond;
    DoorState.StartTime = DoorTime{static_cast<uint16_t>(s / 3600), static_cast<uint16_t>(s / 60 % 60),
                                   static_cast<uint16_t>(s % 60)};
  }
  static std::string ScreenText() {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += DoorMachine::Row(r) + "\n";
    return all;
  }
  DoorMachine machine_;
};

TEST_F(KeyInput, CountsWholeMinutesAcrossMidnight) {
  Start(Clock(23, 59, 30));
  pc::SetTestClock(Clock(0, 1, 29));
  EXPECT_EQ(MinutesOnline(), 1);
  Start(Clock(10, 0, 0));
  pc::SetTestClock(Clock(10, 0, 59));
  EXPECT_EQ(MinutesOnline(), 0);
  pc::SetTestClock(Clock(10, 1, 0));
  EXPECT_EQ(MinutesOnline(), 1);
  DoorState.MinutesAllowed = 60;
  pc::SetTestClock(Clock(10, 59, 0));
  EXPECT_EQ(MinutesRemaining(), 1);
}

TEST_F(KeyInput, ReturnsAKeyTypedAtTheKeyboard) {
  machine_.TypeAt(Clock(10, 0, 20), doortest::Key('y'));
  uint8_t got = 0;
  ProgramEnd end = machine_.Run([&] { got = DoorGetKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(got, 'y');
}

TEST_F(KeyInput, EndsTheDoorAtTheThirdInactivityMark) {
  int64_t endedAt = 0;
  ExitProc = nullptr;
  ProgramEnd end = machine_.Run([&] {
    DoorGetKey();
    ADD_FAILURE() << "DoorGetKey returned";
  });
  endedAt = pc::NanosOfDay();
  EXPECT_EQ(end.code, 0);
  EXPECT_NE(ScreenText().find("Keyboard input time has expired!"), std::string::npos);
  // Three marks of more than 60 seconds each, then the 1-second pause.
  EXPECT_GE(endedAt, Clock(10, 3, 3));
  EXPECT_LE(endedAt, Clock(10, 3, 10));
  EXPECT_EQ(CurrentAttr & 0x0F, 14);
}

TEST_F(KeyInput, AKeyStartsTheInactivityCountAgain) {
  machine_.TypeAt(Clock(10, 2, 50), doortest::Key('a'));
  ProgramEnd end = machine_.Run([&] {
    EXPECT_EQ(DoorGetKey(), 'a');
    DoorGetKey();
  });
  EXPECT_EQ(end.code, 0);
  EXPECT_GE(pc::NanosOfDay(), Clock(10, 5, 53));
}

TEST_F(KeyInput, ASwallowedTwoByteKeyStartsANewPass) {
  machine_.TypeAt(Clock(10, 2, 50), doortest::ScanKey(0x3B));  // F1: no command
  ProgramEnd end = machine_.Run([&] { DoorGetKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_GE(pc::NanosOfDay(), Clock(10, 5, 53));
}

TEST_F(KeyInput, EndsTheDoorWhenTheTimeIsUsedUp) {
  DoorState.MinutesAllowed = 2;
  ProgramEnd end = machine_.Run([&] { DoorGetKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_NE(ScreenText().find("Sorry, your time has expired!"), std::string::npos);
  EXPECT_GE(pc::NanosOfDay(), Clock(10, 2, 0));
  EXPECT_LT(pc::NanosOfDay(), Clock(10, 2, 10));
}

TEST_F(KeyInput, AWaitingKeyIsReturnedEvenWhenTheTimeIsUp) {
  DoorState.MinutesAllowed = 0;
  machine_.Type("k");
  uint8_t got = 0;
  machine_.Run([&] { got = DoorGetKey(); });
  EXPECT_EQ(got, 'k');
}

struct DeadlineCase {
  const char* what;
  int32_t start;  // the caller came in (seconds of the day)
  int32_t mark;   // the inactivity count started
  int32_t now;
  int32_t expected;
};

TEST_F(KeyInput, AKeyWaitSleepsToItsNextInactivityMarkOrMinuteOnline) {
  constexpr int32_t kTen = 10 * 3600;
  const DeadlineCase cases[] = {
      {"a new minute online comes first", kTen, kTen, kTen + 10, kTen + 60},
      {"a minute online that began mid-minute", kTen - 30, kTen, kTen + 10, kTen + 30},
      {"the inactivity mark comes first", kTen - 59, kTen, kTen + 60, kTen + 61},
      {"a mark just passed: now", kTen, kTen, kTen + 62, kTen + 62},
      {"across midnight", 86400 - 20, 86400 - 20, 86400 - 5, 40},
  };
  for (const DeadlineCase& c : cases) {
    DoorState.StartTime = DoorTime{static_cast<uint16_t>(c.start / 3600), static_cast<uint16_t>(c.start / 60 % 60),
                                   static_cast<uint16_t>(c.start % 60)};
    EXPECT_EQ(KeyWaitDeadline(c.mark, c.now), c.expected) << c.what;
  }
}

TEST_F(KeyInput, TheKeyWaitNamesItsDeadlineToTheMachine) {
  DoorState.MinutesAllowed = 60;
  int64_t named = pc::kNoWakeDeadline;
  machine_.At(Clock(10, 0, 20), [&] { named = pc::WakeDeadline(); });
  machine_.TypeAt(Clock(10, 0, 30), doortest::Key('y'));
  ProgramEnd end = machine_.Run([&] { DoorGetKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(named, Clock(10, 1, 0));
  // The key was activity: the deadline is gone with the wait.
  EXPECT_EQ(pc::WakeDeadline(), pc::kNoWakeDeadline);
}

TEST_F(KeyInput, AWaitForALocalKeySleepsUntilTheKeyComes) {
  machine_.SleepLikeTheHost();
  machine_.TypeAt(Clock(10, 1, 0), doortest::Key('k'));
  EXPECT_EQ(ReadKey(), 'k');
  EXPECT_EQ(pc::NanosOfDay(), Clock(10, 1, 0));
  // A minute in sleeps of up to two seconds, not a wake at each of its 1092 ticks.
  EXPECT_LT(machine_.Waits(), 60);
}

TEST_F(KeyInput, ClosingMessageIsWrittenFromRow23InYellow) {
  DoorState.MinutesAllowed = 0;
  machine_.Run([&] { DoorGetKey(); });
  // The line ends after it scroll the window: the message ends on row 22.
  EXPECT_EQ(DoorMachine::Row(22).substr(0, 29), "Sorry, your time has expired!");
  EXPECT_EQ(DoorMachine::AttrAt(1, 22), 0x0E);
}

TEST_F(KeyInput, ReadLineEchoesAndEditsWithBackspace) {
  machine_.Type(std::string("\bab\bc\x7f\r", 7));
  Text line("was");
  machine_.Run([&] { DoorReadLine(line); });
  EXPECT_EQ(line.Str(), "ac\x7f");
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 3), "a  ");  // DEL erases locally
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(KeyInput, ReadLineKeepsTheFirst255Characters) {
  machine_.Type(std::string(300, 'q') + "\r");
  Text line;
  machine_.Run([&] { DoorReadLine(line); });
  EXPECT_EQ(line.Length(), 255);
}

TEST_F(KeyInput, EnterOnAnEmptyLineGivesEmptyText) {
  machine_.Type("\r");
  Text line("was");
  machine_.Run([&] { DoorReadLine(line); });
  EXPECT_TRUE(line.Empty());
  EXPECT_EQ(WhereY(), 2);
}

}  // namespace

// ---- the limits while the door waits to send ----------------------------------------------

class SendWaits : public KeyInput {
 protected:
  void SetUp() override {
    KeyInput::SetUp();
    line_ = MemoryLine{};
    doortest::CallerOnCom1(line_, 38400);
    ComDriver.SendStalled = DoorSendStalled;
  }
  void TearDown() override { pc::Reset(); }
  MemoryLine line_;
};

TEST_F(SendWaits, AStalledLineEndsTheDoorAtTheTimeOrInactivityLimit) {
  struct Case {
    const char* name;
    bool xoff;            // the caller sent XOFF (else: CTS low, a caller who stopped reading)
    int16_t minutes;      // time allowed
    const char* message;
    int64_t earliest;
    int64_t latest;
  };
  const Case cases[] = {
      {"XOFF, time limit", true, 2, "Sorry, your time has expired!", Clock(10, 2, 0), Clock(10, 2, 5)},
      {"XOFF, inactivity", true, 60, "Keyboard input time has expired!", Clock(10, 3, 0), Clock(10, 3, 5)},
      {"CTS low, time limit", false, 2, "Sorry, your time has expired!", Clock(10, 2, 0), Clock(10, 2, 5)},
      {"CTS low, inactivity", false, 60, "Keyboard input time has expired!", Clock(10, 3, 0), Clock(10, 3, 5)},
  };
  // Each case twice: waking at every tick, and sleeping as the host does, to the moment the
  // wait names (a wake per tick would be over 2000 here).
  for (const Case& c : cases) for (bool likeTheHost : {false, true}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(likeTheHost ? "sleeping like the host" : "waking at every tick");
    SetUp();
    machine_.SetIdleStep(kSecond / 20);
    if (likeTheHost) machine_.SleepLikeTheHost();
    DoorState.MinutesAllowed = c.minutes;
    if (c.xoff) {
      line_.Queue("\x13");
      pc::SerialPortModel(1).SyncLine();
      pc::Boundary();
      ASSERT_TRUE(ComDriver.XoffHeld);
    } else {
      line_.clearToSend = false;
      pc::SerialPortModel(1).SyncLine();
    }
    // Nothing else would end the wait: after an hour the line frees itself, and the test
    // sees the door still running.
    machine_.At(Clock(11, 0, 0), [this] {
      line_.Queue("\x11");
      line_.clearToSend = true;
    });
    bool wroteEverything = false;
    ProgramEnd end = machine_.Run([&] {
      DoorWrite(Text(std::string(200, 'x')));
      wroteEverything = true;
    });
    EXPECT_FALSE(wroteEverything);
    EXPECT_EQ(end.code, 0);
    EXPECT_NE(ScreenText().find(c.message), std::string::npos);
    EXPECT_GE(pc::NanosOfDay(), c.earliest);
    EXPECT_LE(pc::NanosOfDay(), c.latest) << "the goodbye and the exit wait at most briefly";
    if (likeTheHost) {
      EXPECT_LT(machine_.Waits(), 250);
    }
    TearDown();
  }
}

TEST_F(SendWaits, WhatTheCallerTypedBeforeHangingUpIsReadBeforeTheCarrierLoss) {
  line_.Queue("ok\r");
  pc::SerialPortModel(1).SyncLine();
  pc::Boundary();
  line_.carrier = false;
  pc::SerialPortModel(1).SyncLine();
  Text line;
  bool lineRead = false;
  ProgramEnd end = machine_.Run([&] {
    DoorReadLine(line);
    lineRead = true;
    DoorGetKey();
  });
  EXPECT_TRUE(lineRead);
  EXPECT_EQ(line.Str(), "ok");
  EXPECT_EQ(end.code, 0);
  EXPECT_NE(ScreenText().find("Loss of Carrier Detected!"), std::string::npos);
}

TEST_F(SendWaits, WithoutACarrierASendNeverWaits) {
  line_.clearToSend = false;
  line_.carrier = false;
  pc::SerialPortModel(1).SyncLine();
  int64_t before = pc::NanosOfDay();
  ProgramEnd end = machine_.Run([&] { DoorWrite(Text("hello")); });
  EXPECT_EQ(end.code, 0);
  EXPECT_LT(pc::NanosOfDay() - before, kSecond);
}

TEST_F(SendWaits, TheEndingSpendsAtMostHalfASecondOnALineThatTakesNothing) {
  line_.clearToSend = false;
  pc::SerialPortModel(1).SyncLine();
  machine_.SetIdleStep(kSecond / 100);
  ComEnding();
  int64_t before = pc::NanosOfDay();
  ProgramEnd end = machine_.Run([&] { DoorWrite(Text(std::string(100, 'x'))); });
  EXPECT_EQ(end.code, 0);
  EXPECT_TRUE(line_.transmitted.empty());
  EXPECT_LE(pc::NanosOfDay() - before, kSecond * 6 / 10);
}

// A caller who never stops sending, until stopAt: a door that never tests its limits under
// the flood still ends (late), and the test can tell.
class FloodLine : public MemoryLine {
 public:
  int64_t stopAt = 0;
  size_t Receive(uint8_t* buffer, size_t max) override {
    if (pc::NanosOfDay() >= stopAt) return 0;
    for (size_t i = 0; i < max; ++i) buffer[i] = 'k';
    return max;
  }
};

TEST_F(SendWaits, AWaitingKeyGoesFirstWhileAFloodStillMeetsTheTimeLimit) {
  enum class Input { kCallerTypesAhead, kSysopTypesAhead, kCallerFloods };
  struct Case {
    const char* name;
    Input input;
    int64_t clock;          // when DoorGetKey is first called (one minute allowed from 10:00)
    const char* returned;   // what DoorGetKey returns before the door ends ("" for the flood)
    int64_t latestEnd;
  };
  const Case cases[] = {
      {"caller's type-ahead with the time used up", Input::kCallerTypesAhead, Clock(10, 1, 5), "yabc\r",
       Clock(10, 1, 7)},
      {"sysop's type-ahead with the time used up", Input::kSysopTypesAhead, Clock(10, 1, 5), "yabc\r",
       Clock(10, 1, 7)},
      // Ends within a second of the limit (and its one-second goodbye pause).
      {"a flood across the limit", Input::kCallerFloods, Clock(10, 0, 50), "", Clock(10, 1, 2) + kSecond / 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    FloodLine flood;
    flood.stopAt = Clock(10, 3, 0);
    if (c.input == Input::kCallerFloods) doortest::CallerOnCom1(flood, 38400);
    DoorState.MinutesAllowed = 1;
    pc::SetTestClock(c.clock);
    if (c.input == Input::kCallerTypesAhead) {
      line_.Queue("yabc\r");
      pc::SerialPortModel(1).SyncLine();
      pc::Boundary();
      ASSERT_TRUE(ComCharReady());
    } else if (c.input == Input::kSysopTypesAhead) {
      machine_.Type("yabc\r");
    }
    std::string got;
    ProgramEnd end = machine_.Run([&] {
      for (;;) {
        got += static_cast<char>(DoorGetKey());
        // Each key's handling takes a character's time at 38400 bps, so a flood keeps a byte
        // waiting at every look while the clock runs.
        pc::AdvanceTestClock(kSecond / 3840);
      }
    });
    EXPECT_EQ(end.code, 0);
    EXPECT_NE(ScreenText().find("Sorry, your time has expired!"), std::string::npos);
    if (c.input == Input::kCallerFloods) {
      EXPECT_GT(got.size(), 1000u) << "the flood's keys before the limit are returned";
      EXPECT_GE(pc::NanosOfDay(), Clock(10, 1, 0));
    } else {
      EXPECT_EQ(got, c.returned);
    }
    EXPECT_LE(pc::NanosOfDay(), c.latestEnd);
    TearDown();
  }
}
