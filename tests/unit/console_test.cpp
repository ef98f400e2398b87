#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/binding/idle_governor.h"
#include "platform/pc/machine.h"
#include "tests/support/power_on.h"

namespace {

std::string Row(int row) {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(pc::Screen()[((row - 1) * 80 + c) * 2]);
  return s;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PowerOnConsole();
  }
};

TEST_F(Console, WindowKeepsClearingAndScrollingInsideIt) {
  ConsoleWindow(1, 24, 80, 25);
  ConsoleWrite("status");
  ConsoleWindow(1, 1, 80, 23);
  ConsoleWrite("first");
  for (int i = 0; i < 23; ++i) ConsoleWrite("\r\n");
  EXPECT_EQ(Row(1).substr(0, 5), "     ");
  EXPECT_EQ(Row(24).substr(0, 6), "status");
  ClrScr();
  EXPECT_EQ(Row(24).substr(0, 6), "status");
  GotoXY(1, 24);
  EXPECT_EQ(WhereY(), 1);  // outside the window: the cursor stays
}

int bells = 0;
void CountBell() { ++bells; }

TEST_F(Console, BelSoundsTheHostsBellAndLeavesNoCellOrCursorMove) {
  pc::HostHooks hooks;
  hooks.bell = CountBell;
  pc::SetHostHooks(hooks);
  bells = 0;
  ConsoleWrite("a\a\ab");
  EXPECT_EQ(bells, 2);
  EXPECT_EQ(Row(1).substr(0, 3), "ab ");
  EXPECT_EQ(WhereX(), 3);
  pc::SetHostHooks(pc::HostHooks{});
  ConsoleWriteChar(7);  // no host: silence, and no glyph either
  EXPECT_EQ(bells, 2);
  EXPECT_EQ(Row(1).substr(0, 3), "ab ");
}

TEST_F(Console, WrapsAtTheRightEdgeAndBackspacesNotPastTheLeft) {
  ConsoleWindow(1, 1, 80, 23);
  GotoXY(80, 1);
  ConsoleWrite("ab");
  EXPECT_EQ(Row(1)[79], 'a');
  EXPECT_EQ(Row(2)[0], 'b');
  GotoXY(1, 3);
  ConsoleWriteChar(8);
  EXPECT_EQ(WhereX(), 1);
}

TEST_F(Console, WritingWithSnowCheckingOnNeverSleeps) {
  // With a host clock, a millisecond of polls with nothing happening puts the model to sleep.
  // The snow guard's retrace polls happen while the console works, so they must not count.
  static int64_t fakeNow = 0;
  static int sleeps = 0;
  static host::IdleGovernor governor;
  fakeNow = 0;
  sleeps = 0;
  governor = host::IdleGovernor{};
  pc::HostHooks hooks;
  hooks.clock = [] { return fakeNow += 10'000; };
  hooks.idle = [](const pc::IdleInfo& info) {
    if (governor.Next(info).action == host::IdleGovernor::Action::kSleep) ++sleeps;
    return pc::IdleOutcome::kGoOn;
  };
  pc::SetHostHooks(hooks);
  SnowCheck = true;
  for (int i = 0; i < 3; ++i) ClrScr();
  ConsoleWrite(std::string(200, 'x'));
  EXPECT_EQ(sleeps, 0);
  pc::SetHostHooks(pc::HostHooks{});
}

TEST_F(Console, ReadsATypedLineWithBackspaceAndEndsWithTheKeyboard) {
  for (char c : std::string("ab\bc\r")) pc::PushKeystroke(static_cast<uint8_t>(c));
  Text line;
  EXPECT_TRUE(ConsoleReadLine(line));
  EXPECT_EQ(line, "ac");
  pc::PushKeystroke('z');
  pc::SetKeyboardEnded(true);
  EXPECT_FALSE(ConsoleReadLine(line));
}

TEST_F(Console, ReadsTwoByteKeysAsZeroThenScanCode) {
  pc::PushKeystroke(static_cast<uint16_t>(kScanF10 << 8));
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), kScanF10);
  EXPECT_FALSE(KeyPressed());
}

}  // namespace
