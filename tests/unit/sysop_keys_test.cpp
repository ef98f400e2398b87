// The sysop's keys at the local keyboard: ordinary keys come back as typed input, two-byte
// keys are commands or are swallowed.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "door/input/input.h"
#include "door_fixture.h"
#include "platform/session.h"

namespace {

using doortest::Clock;
using doortest::DoorMachine;
using doortest::Key;
using doortest::ScanKey;

// The screen as start-up leaves it: window rows 1-23, status line on rows 24-25.
class SysopKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doortest::ScreenAsStartUpLeavesIt();
  }
  // Copies the 4000 bytes of screen memory, attributes included, so comparing two snapshots also
  // catches a change of colour that a comparison of text would miss.
  static std::array<uint8_t, 4000> Snapshot() {
    std::array<uint8_t, 4000> s;
    std::copy(pc::Screen(), pc::Screen() + 4000, s.begin());
    return s;
  }

  DoorMachine machine;
};

TEST_F(SysopKeysTest, OrdinaryKeysComeBackUnchangedAndDoNothing) {
  // The loop variable is a signed or unsigned char depending on the platform, hence the cast
  // before it is compared with the byte that comes back.
  for (char c : std::string("a5\r\x1b\b\x7f")) {
    machine.TypeKey(Key(c));
    EXPECT_EQ(HandleLocalKey(), static_cast<uint8_t>(c));
  }
  EXPECT_EQ(DoorState.MinutesAllowed, 60);
  EXPECT_FALSE(DoorState.StatusHelpShown);
}

TEST_F(SysopKeysTest, TwoByteKeysWithoutACommandAreSwallowed) {
  const uint8_t scans[] = {0x3B /* F1 */, 0x42 /* F8 */, 0x48 /* up */, 0x50 /* down */, 0x4F /* End */};
  auto before = Snapshot();
  for (uint8_t scan : scans) {
    machine.TypeKey(ScanKey(scan));
    EXPECT_EQ(HandleLocalKey(), 0) << "scan " << int(scan);
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(DoorState.MinutesAllowed, 60);
  EXPECT_FALSE(DoorState.StatusHelpShown);
  // A two-byte key must be consumed whole. Were its scan code left waiting, the next read would
  // take it for an ordinary character.
  EXPECT_FALSE(KeyPressed());
}

TEST_F(SysopKeysTest, F6TakesFiveMinutesAndTheStatusLineShowsItAtOnce) {
  pc::SetTestClock(Clock(12, 56, 0));
  machine.TypeKey(ScanKey(kScanF6));
  EXPECT_EQ(HandleLocalKey(), 0);
  EXPECT_EQ(DoorState.MinutesAllowed, 55);
  // The allowance drops from 60 to 55 while the clock stands at 56 minutes past twelve, so the
  // line shows 55 - 56 = -1. The figure may go negative, and F6 itself does not end the door.
  EXPECT_NE(DoorMachine::Row(25).find("Time Left : -1"), std::string::npos) << DoorMachine::Row(25);
}

TEST_F(SysopKeysTest, F6BelowTheTimeUsedEndsTheNextWaitWithTheTimeMessage) {
  pc::SetTestClock(Clock(12, 56, 0));
  machine.TypeKey(ScanKey(kScanF6));
  // The F6 key is still unread here, so it is DoorGetKey that handles it, finds the time used up
  // and ends the program. Run turns that end into a value the test can check.
  ProgramEnd end = machine.Run([] { DoorGetKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.runtimeError);
  EXPECT_EQ(DoorState.MinutesAllowed, 55);
  EXPECT_EQ(DoorMachine::Row(22).substr(0, 29), "Sorry, your time has expired!");
}

TEST_F(SysopKeysTest, F7GivesFiveMinutesAndHoldsAtTheTopOfTheRange) {
  struct Case {
    int16_t before;
    int16_t after;
  };
  // The sum is held at the int16_t maximum: 32762 + 5 is exactly 32767, while 32763 + 5 would be
  // 32768 and wrap to a negative allowance. A negative start is simply added to, -3 becoming 2.
  const Case cases[] = {{60, 65}, {-3, 2}, {32762, 32767}, {32763, 32767}, {32767, 32767}};
  for (const Case& c : cases) {
    DoorState.MinutesAllowed = c.before;
    machine.TypeKey(ScanKey(kScanF7));
    EXPECT_EQ(HandleLocalKey(), 0);
    EXPECT_EQ(DoorState.MinutesAllowed, c.after) << "from " << c.before;
  }
}

TEST_F(SysopKeysTest, F9EndsAtOnceWritingNothing) {
  DoorWrite("some text");
  auto before = Snapshot();
  machine.TypeKey(ScanKey(kScanF9));
  // Set only if HandleLocalKey comes back, which separates a program end inside the call from a
  // normal return that would also give code 0.
  bool returned = false;
  ProgramEnd end = machine.Run([&] {
    HandleLocalKey();
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.runtimeError);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SysopKeysTest, F10DuringAChatDoesNothing) {
  // The flag is set by hand, so no chat is really running; F10 must see it and neither start a
  // second chat nor clear it.
  DoorState.ChatActive = true;
  auto before = Snapshot();
  machine.TypeKey(ScanKey(kScanF10));
  EXPECT_EQ(HandleLocalKey(), 0);
  EXPECT_TRUE(DoorState.ChatActive);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SysopKeysTest, HomeTwiceShowsTheLegendThenTheNormalLineEachOnClearedRows) {
  machine.TypeKey(ScanKey(kScanHome));
  EXPECT_EQ(HandleLocalKey(), 0);
  EXPECT_TRUE(DoorState.StatusHelpShown);
  bool published = false;
  EXPECT_TRUE(PublishedSession(published).keyLegend) << "the sysop's consoles add their own key to the legend";
  // Index 1 is the second column, as the text starts one column in from the edge.
  EXPECT_EQ(DoorMachine::Row(24).substr(1, 19), "[F6] Take 5 Minutes");
  // The normal line's name and time figures are gone, not left behind the legend.
  EXPECT_EQ(DoorMachine::Row(24).find("Ada"), std::string::npos);
  EXPECT_EQ(DoorMachine::Row(25).find("Time Left"), std::string::npos);

  machine.TypeKey(ScanKey(kScanHome));
  EXPECT_EQ(HandleLocalKey(), 0);
  EXPECT_FALSE(DoorState.StatusHelpShown);
  EXPECT_FALSE(PublishedSession(published).keyLegend);
  EXPECT_EQ(DoorMachine::Row(24).substr(1, 12), "Ada Lovelace");
  // Checks the opposite direction: the legend is longer than parts of the normal line, so without
  // clearing the rows its tail would stay visible.
  EXPECT_EQ(DoorMachine::Row(24).find("Quit Door"), std::string::npos);
  EXPECT_EQ(DoorMachine::Row(25).find("Give 5"), std::string::npos);
}

}  // namespace
