// The model's I/O bus and its power-on state: devices answer at 0x000-0x3FF only, every port
// above is an empty bus, and Reset() brings back the power-on machine however it was left.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"

namespace {

// Answers every read with a value of its own and notes every access.
class ProbeDevice : public pc::IoDevice {
 public:
  uint8_t Read(uint16_t port) override {
    reads.push_back(port);
    return 0x5A;
  }
  void Write(uint16_t port, uint8_t) override { writes.push_back(port); }
  std::vector<uint16_t> reads;
  std::vector<uint16_t> writes;
};

int handlerRuns = 0;
void CountingHandler() { ++handlerRuns; }

class MachineBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetHostHooks({});
    pc::Reset();
  }
  void TearDown() override { pc::Reset(); }  // no probe left on the bus after the test
};

TEST_F(MachineBusTest, OnlyPortsBelow400hReachADevice) {
  ProbeDevice probe;
  pc::AttachPorts(0x000, 0x400, &probe);
  struct Case {
    uint16_t port;
    bool reaches;
  };
  // 0x7F8 and 0xFFF8 share their low ten bits with COM1's 0x3F8: they must not reach it.
  const Case cases[] = {{0x000, true},  {0x3F8, true},  {0x3FF, true},  {0x400, false},
                        {0x7F8, false}, {0xFFF8, false}, {0xFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    probe.reads.clear();
    probe.writes.clear();
    EXPECT_EQ(pc::PortIn(c.port), c.reaches ? 0x5A : 0xFF);
    pc::PortOut(c.port, 0x12);
    EXPECT_EQ(probe.reads.size(), c.reaches ? 1u : 0u);
    EXPECT_EQ(probe.writes.size(), c.reaches ? 1u : 0u);
  }
}

TEST_F(MachineBusTest, AttachingPastTheLastPortAttachesOnlyThePortsBelowIt) {
  ProbeDevice across;
  pc::AttachPorts(0x3FE, 4, &across);
  EXPECT_EQ(pc::PortIn(0x3FE), 0x5A);
  EXPECT_EQ(pc::PortIn(0x3FF), 0x5A);
  EXPECT_EQ(pc::PortIn(0x400), 0xFF);
  EXPECT_EQ(pc::PortIn(0x401), 0xFF);

  // A range high in the address space attaches nothing, and does not wrap round to port 0.
  ProbeDevice high;
  pc::AttachPorts(0xFFF0, 0x20, &high);
  EXPECT_EQ(pc::PortIn(0xFFF0), 0xFF);
  EXPECT_EQ(pc::PortIn(0x000), 0xFF);
  EXPECT_EQ(pc::PortIn(0x00F), 0xFF);
  EXPECT_TRUE(high.reads.empty());
}

TEST_F(MachineBusTest, ResetBringsBackThePowerOnMachine) {
  const uint64_t generation = pc::ScreenGeneration();
  ProbeDevice probe;
  pc::AttachPorts(0x300, 4, &probe);
  pc::DisableInterrupts();
  pc::SetVector(0x0C, CountingHandler);
  pc::Screen()[0] = 'X';
  pc::Screen()[1] = 0x4F;
  pc::Screen()[pc::kScreenBytes - 1] = 0x1E;
  pc::BiosSetCursorShape(0x2000);
  pc::BiosSetCursorPosition(40, 12);
  pc::SetBiosModeControl(0x2D);
  pc::PushKeystroke(0x1E61);
  pc::SetKeyboardEnded(true);

  pc::Reset();

  EXPECT_EQ(pc::PortIn(0x300), 0xFF) << "the probe is gone from the bus";
  EXPECT_TRUE(probe.reads.empty());
  EXPECT_TRUE(pc::InterruptsEnabled());
  EXPECT_EQ(pc::GetVector(0x0C), nullptr);
  for (int i = 0; i < pc::kScreenBytes; i += 2) {
    ASSERT_EQ(pc::Screen()[i], ' ') << i;
    ASSERT_EQ(pc::Screen()[i + 1], 0x07) << i;
  }
  EXPECT_EQ(pc::ScreenGeneration(), generation) << "a fresh screen starts at the same generation";
  EXPECT_EQ(pc::BiosGetCursorShape(), 0x0607);
  EXPECT_EQ(pc::BiosCursorColumn(), 0);
  EXPECT_EQ(pc::BiosCursorRow(), 0);
  EXPECT_EQ(pc::BiosModeControl(), 0x29);
  EXPECT_FALSE(pc::KeystrokeWaiting());
  EXPECT_FALSE(pc::KeyboardEnded());
  // The standard devices are back: COM1's scratch register keeps what is written to it.
  pc::PortOut(0x3FF, 0xA5);
  EXPECT_EQ(pc::PortIn(0x3FF), 0xA5);
}

}  // namespace
