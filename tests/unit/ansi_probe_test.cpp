// The ANSI probe and its timed wait, with a caller on COM1 of the model PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "door/input/input.h"
#include "door_fixture.h"
#include "platform/pc/serial_devices.h"
#include "tests/unit/memory_line.h"

namespace {

using doortest::Clock;
using doortest::DoorMachine;
using doortest::kSecond;

// The request itself is four bytes; the four backspace, space, backspace groups after it wipe
// those four characters again on a terminal that prints them as text.
const std::string kProbe = "\x1b[6n\b \b\b \b\b \b\b \b";
const int64_t kStart = Clock(12, 0, 0);

class AnsiProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    SnowCheck = false;
    ConsoleWindow(1, 1, 80, 23);
    // Small idle steps, well under a tick, so every tick change is seen.
    machine.SetIdleStep(kSecond / 100);
  }
  void Call(int32_t baud) { doortest::CallerOnCom1(line, baud); }
  // The caller's bytes at a time after the start.
  void SendAt(int64_t after, std::string bytes) {
    // The bytes are captured by value because the event runs later, when the model clock gets
    // there and SendAt has long returned.
    machine.At(kStart + after, [this, bytes] { line.Queue(bytes); });
  }
  std::string Sent() const { return std::string(line.transmitted.begin(), line.transmitted.end()); }
  static std::string RingText() {
    std::string s;
    while (ComCharReady()) s += static_cast<char>(ComReadChar());
    return s;
  }

  DoorMachine machine;
  MemoryLine line;
};

TEST_F(AnsiProbe, LocalUseIsAnsiAtOnceWithNothingWritten) {
  // Text left of the cursor makes a stray probe visible: its backspaces would blank part of this
  // word. The 4000 bytes compared below are 25 rows of 80 two-byte cells, so attributes count too.
  DoorWrite("before");
  std::array<uint8_t, 4000> screen;
  std::copy(pc::Screen(), pc::Screen() + 4000, screen.begin());
  uint16_t tick = pc::BiosTickCount();
  EXPECT_TRUE(DetectAnsi());
  EXPECT_TRUE(std::equal(screen.begin(), screen.end(), pc::Screen()));
  EXPECT_EQ(pc::BiosTickCount(), tick);
}

// The waits are counted at 18 tick changes a second: 6 x 18 = 108 below 2400 baud, 3 x 18 = 54
// from there on. The 2399 and 2400 cases pin the boundary.
TEST_F(AnsiProbe, UnansweredProbeWaitsSixSecondsBelow2400AndThreeFrom2400) {
  struct Case {
    int32_t baud;
    int tickChanges;
  };
  const Case cases[] = {{300, 108}, {1200, 108}, {2399, 108}, {2400, 54}, {9600, 54}, {38400, 54}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    machine.Reset(kStart);
    machine.SetIdleStep(kSecond / 100);
    // A new line has nothing in transmitted, so Sent holds this case's probe alone and not those
    // of the earlier cases too.
    line = MemoryLine{};
    Call(c.baud);
    uint16_t before = pc::BiosTickCount();
    EXPECT_FALSE(DetectAnsi());
    EXPECT_EQ(static_cast<uint16_t>(pc::BiosTickCount() - before), c.tickChanges);
    EXPECT_EQ(Sent(), kProbe);
  }
}

TEST_F(AnsiProbe, AnUnansweredProbeSleepsToItsLastTickAndStillCountsEveryTick) {
  machine.SleepLikeTheHost();
  Call(2400);
  uint16_t before = pc::BiosTickCount();
  EXPECT_FALSE(DetectAnsi());
  EXPECT_EQ(static_cast<uint16_t>(pc::BiosTickCount() - before), 54);
  // Three seconds in sleeps of at most two, not a wake at each of the 54 ticks.
  EXPECT_LE(machine.Waits(), 4);
}

// Eight letters leave the cursor in column 9. The four rubouts step back over h, g, f and e, which
// leaves it in column 5, just behind abcd.
TEST_F(AnsiProbe, ProbeShowsNothingLocallyButBlanksFourCellsLeftOfTheCursor) {
  Call(2400);
  DoorWrite("abcdefgh");
  EXPECT_FALSE(DetectAnsi());
  EXPECT_EQ(DoorMachine::Row(1).substr(0, 9), "abcd     ");
  EXPECT_EQ(WhereX(), 5);
}

TEST_F(AnsiProbe, CursorReportIsTakenAsAnsiAndSwallowedWhole) {
  Call(9600);
  SendAt(kSecond, "\x1b[12;40R");
  EXPECT_TRUE(DetectAnsi());
  EXPECT_FALSE(ComCharReady());
  EXPECT_EQ(Sent(), kProbe);
}

TEST_F(AnsiProbe, FirstByteOtherThanEscIsNoAnsiAndTheRestStaysInTheRing) {
  Call(9600);
  SendAt(kSecond, "R12;40");
  EXPECT_FALSE(DetectAnsi());
  EXPECT_EQ(RingText(), "12;40");
}

TEST_F(AnsiProbe, BytesWaitingBeforeTheProbeAreNoAnswer) {
  Call(9600);
  // This is a complete cursor report, so DetectAnsi would return true here if it did not empty the
  // ring before it starts to wait.
  line.Queue("\x1b[1;1R typed ahead");
  KeyPressed();  // the model takes in what the line holds
  ASSERT_TRUE(ComCharReady());
  EXPECT_FALSE(DetectAnsi());
  EXPECT_FALSE(ComCharReady());
}

TEST_F(AnsiProbe, AnswerArrivingWithShortGapsIsSwallowedUntilASecondOfSilence) {
  Call(2400);
  // The pieces come at 0.5, 1.3, 2.1 and 2.9 s. Each gap of 0.8 s is shorter than eighteen ticks,
  // so the count of silence starts again; "after" is due at 5 s, when the probe has already
  // returned.
  SendAt(kSecond / 2, "\x1b[");
  SendAt(kSecond * 13 / 10, "12;");
  SendAt(kSecond * 21 / 10, "40");
  SendAt(kSecond * 29 / 10, "R");
  SendAt(kSecond * 5, "after");
  EXPECT_TRUE(DetectAnsi());
  int64_t endedAt = pc::NanosOfDay() - kStart;
  // Eighteen tick changes after the last byte at 2.9 s.
  EXPECT_GT(endedAt, kSecond * 29 / 10 + kSecond * 9 / 10);
  EXPECT_LT(endedAt, kSecond * 29 / 10 + kSecond * 11 / 10);
  EXPECT_FALSE(ComCharReady());
}

TEST_F(AnsiProbe, WaitGivesTheNextByteOrMinusOneAfterEighteenTickChangesASecond) {
  Call(2400);
  SendAt(kSecond / 2, std::string("\xFF", 1));
  // The byte 0xFF must come back as 255: sign-extended it would be -1, which means that no byte
  // came.
  EXPECT_EQ(WaitRemoteChar(1), 255);
  uint16_t before = pc::BiosTickCount();
  EXPECT_EQ(WaitRemoteChar(2), -1);
  EXPECT_EQ(static_cast<uint16_t>(pc::BiosTickCount() - before), 36);
  before = pc::BiosTickCount();
  // Even a wait of zero seconds lasts until the next tick change.
  EXPECT_EQ(WaitRemoteChar(0), -1);
  EXPECT_EQ(static_cast<uint16_t>(pc::BiosTickCount() - before), 1);
}

TEST_F(AnsiProbe, CarrierLostDuringTheWaitEndsTheProgramWritingNothingMore) {
  Call(2400);
  machine.At(kStart + kSecond, [this] { line.carrier = false; });
  bool returned = false;
  ProgramEnd end = machine.Run([&] {
    DetectAnsi();
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.runtimeError);
  EXPECT_EQ(Sent(), kProbe);
}

TEST_F(AnsiProbe, CarrierAlreadyGoneStillSendsTheProbeThenEnds) {
  Call(2400);
  // MemoryLine records transmitted bytes even without a carrier, so Sent can show that the whole
  // probe went out before the loss ended the program.
  line.carrier = false;
  line.Queue("old");
  KeyPressed();
  ProgramEnd end = machine.Run([] { DetectAnsi(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(Sent(), kProbe);
}

}  // namespace
