// The interrupt controller pair, driven through its ports as a driver drives it and asked
// for vectors as the CPU asks.
#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"

namespace {

// Checks the model's two cascaded interrupt controllers from both sides: a test sets masks and
// reads registers through the four ports below, moves the request lines directly, then
// acknowledges in the CPU's place to get a vector or -1. Each test starts from a reset machine
// with CPU interrupts off, so a request stays pending until the test takes it. After power-on the
// master's vectors start at 0x08 and the slave's at 0x70. The last two tests enable interrupts and
// let the machine deliver instead.
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;

class Pic8259Test : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetHostHooks({});
    pc::Reset();
    // The tests play the CPU's acknowledge cycle themselves unless they say otherwise.
    pc::DisableInterrupts();
  }
  // The interrupt flag belongs to the shared machine model, so it is put back on for whatever test
  // runs next in the process.
  void TearDown() override { pc::EnableInterrupts(); }

  pc::Pic8259Pair& Pic() { return pc::InterruptControllerModel(); }
  int Acknowledge() { return Pic().AcknowledgeInterrupt(); }
  void Raise(int irq) { Pic().SetIrqLine(irq, true); }
  void Drop(int irq) { Pic().SetIrqLine(irq, false); }
  // Clears just the given mask bits by read-modify-write, so the other lines keep their state:
  // 0xB8 with bits 0x10 becomes 0xA8.
  void Unmask(uint16_t maskPort, uint8_t bits) {
    pc::PortOut(maskPort, static_cast<uint8_t>(pc::PortIn(maskPort) & ~bits));
  }
  // Selects the in-service register, reads it, then selects the request register again, because
  // tests go on reading the command port as IRR after this call.
  uint8_t InService(uint16_t commandPort) {
    pc::PortOut(commandPort, kReadIsr);
    uint8_t value = pc::PortIn(commandPort);
    pc::PortOut(commandPort, kReadIrr);
    return value;
  }
};

TEST_F(Pic8259Test, PowerOnLeavesSerialIrqsMaskedAndTheCascadeOpen) {
  uint8_t master = pc::PortIn(kMasterMask);
  EXPECT_EQ(master, 0xB8);
  EXPECT_TRUE(master & 0x08) << "IRQ 3";
  EXPECT_TRUE(master & 0x10) << "IRQ 4";
  EXPECT_FALSE(master & 0x04) << "IRQ 2, the cascade";
  EXPECT_EQ(pc::PortIn(kSlaveMask), 0xFF);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x00);
  EXPECT_EQ(Acknowledge(), -1);
}

TEST_F(Pic8259Test, AnUnmaskedRequestIsAcknowledgedWithItsVectorAndMarkedInService) {
  Unmask(kMasterMask, 0x10);
  Raise(4);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x10) << "IRR is read by default";
  EXPECT_EQ(Acknowledge(), 0x0C);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x00);
  EXPECT_EQ(InService(kMasterCommand), 0x10);
  EXPECT_EQ(Acknowledge(), -1);
  pc::PortOut(kMasterCommand, kEoi);
  EXPECT_EQ(InService(kMasterCommand), 0x00);
}

TEST_F(Pic8259Test, AMaskedRequestWaitsInTheRequestRegisterUntilUnmasked) {
  Raise(3);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x08);
  EXPECT_EQ(Acknowledge(), -1);
  Unmask(kMasterMask, 0x08);
  EXPECT_EQ(Acknowledge(), 0x0B);
}

TEST_F(Pic8259Test, ALineInServiceHoldsBackEqualAndLowerPriorityUntilItsEndOfInterrupt) {
  Unmask(kMasterMask, 0x18);
  Raise(3);
  ASSERT_EQ(Acknowledge(), 0x0B);
  Raise(4);
  EXPECT_EQ(Acknowledge(), -1) << "IRQ 4 is below IRQ 3 in service";
  // IRQ 1 needs no unmasking: its bit is already clear in the power-on mask 0xB8.
  Raise(1);
  EXPECT_EQ(Acknowledge(), 0x09) << "IRQ 1 is above it";
  pc::PortOut(kMasterCommand, kEoi);  // ends IRQ 1, the highest in service
  EXPECT_EQ(Acknowledge(), -1) << "IRQ 3 is still in service";
  pc::PortOut(kMasterCommand, kEoi);
  // IRQ 4 was not raised again; its request has waited through both ends of interrupt.
  EXPECT_EQ(Acknowledge(), 0x0C);
}

TEST_F(Pic8259Test, ARequestOnALineInServiceIsLatchedAndTakenAfterItsEndOfInterrupt) {
  Unmask(kMasterMask, 0x10);
  Raise(4);
  ASSERT_EQ(Acknowledge(), 0x0C);
  // A second request needs a fall before the rise, even while the first is in service.
  Drop(4);
  Raise(4);
  EXPECT_EQ(Acknowledge(), -1);
  pc::PortOut(kMasterCommand, kEoi);
  EXPECT_EQ(Acknowledge(), 0x0C);
}

TEST_F(Pic8259Test, InputsAreEdgeTriggered) {
  Unmask(kMasterMask, 0x10);
  Raise(4);
  ASSERT_EQ(Acknowledge(), 0x0C);
  pc::PortOut(kMasterCommand, kEoi);
  EXPECT_EQ(Acknowledge(), -1) << "a line held high requests once";

  Drop(4);
  Raise(4);
  Drop(4);
  EXPECT_EQ(Acknowledge(), -1) << "a withdrawn request is forgotten";
}

TEST_F(Pic8259Test, SlaveRequestsComeThroughTheCascadeAndNeedBothEndsOfInterrupt) {
  // IRQ 10 is input 2 of the slave, hence bit 0x04 and vector 0x70 + 2. On the master the same bit
  // value stands for the cascade, IRQ 2.
  Unmask(kSlaveMask, 0x04);
  Raise(10);
  ASSERT_EQ(Acknowledge(), 0x72);
  EXPECT_EQ(InService(kSlaveCommand), 0x04);
  EXPECT_EQ(InService(kMasterCommand), 0x04) << "the cascade line is in service";

  Drop(10);
  Raise(10);
  pc::PortOut(kSlaveCommand, kEoi);
  EXPECT_EQ(Acknowledge(), -1) << "the master still holds IRQ 2 in service";
  pc::PortOut(kMasterCommand, kEoi);
  EXPECT_EQ(Acknowledge(), 0x72);
}

TEST_F(Pic8259Test, AMaskedSlaveLineRaisesNothingOnTheMaster) {
  Raise(10);
  EXPECT_EQ(pc::PortIn(kSlaveCommand), 0x04);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x00);
  EXPECT_EQ(Acknowledge(), -1);
}

TEST_F(Pic8259Test, TheCommandPortReadsTheRegisterLastSelected) {
  Unmask(kMasterMask, 0x18);
  Raise(3);
  Raise(4);
  ASSERT_EQ(Acknowledge(), 0x0B);
  pc::PortOut(kMasterCommand, kReadIsr);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x08);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x08) << "the selection stays";
  pc::PortOut(kMasterCommand, kReadIrr);
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x10);
  pc::PortOut(kMasterCommand, 0x08);  // OCW3 without RR: selection unchanged
  EXPECT_EQ(pc::PortIn(kMasterCommand), 0x10);
}

TEST_F(Pic8259Test, ASpecificEndOfInterruptEndsTheNamedLevel) {
  Unmask(kMasterMask, 0x18);
  // IRQ 4 goes first so that IRQ 3 can nest above it. A non-specific end of interrupt would end
  // IRQ 3; naming level 4 leaves 0x08 in service.
  Raise(4);
  ASSERT_EQ(Acknowledge(), 0x0C);
  Raise(3);
  ASSERT_EQ(Acknowledge(), 0x0B);
  pc::PortOut(kMasterCommand, 0x64);  // specific EOI, level 4
  EXPECT_EQ(InService(kMasterCommand), 0x08);
}

TEST_F(Pic8259Test, AnInitialisationSequenceResetsTheChipAndTakesTheVectorBase) {
  pc::PortOut(kMasterCommand, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pc::PortOut(kMasterMask, 0x50);     // ICW2
  pc::PortOut(kMasterMask, 0x04);     // ICW3: slave on IR2
  pc::PortOut(kMasterMask, 0x01);     // ICW4: 8086 mode
  EXPECT_EQ(pc::PortIn(kMasterMask), 0x00) << "ICW1 clears the mask";
  // The ICW4 write completed the sequence, so the mask port takes masks again. 0xEF opens IRQ 4
  // alone, whose vector is now 0x50 + 4.
  pc::PortOut(kMasterMask, 0xEF);     // OCW1 again
  EXPECT_EQ(pc::PortIn(kMasterMask), 0xEF);
  Raise(4);
  EXPECT_EQ(Acknowledge(), 0x54);

  pc::PortOut(kSlaveCommand, 0x12);   // single, no ICW4: only ICW2 follows
  pc::PortOut(kSlaveMask, 0x78);
  // If the chip still expected ICW3, it would swallow this byte and the mask would not read back
  // as 0xFB.
  pc::PortOut(kSlaveMask, 0xFB);
  EXPECT_EQ(pc::PortIn(kSlaveMask), 0xFB);
}

// Kept at namespace scope because the handler is a plain function without arguments; the test
// zeroes it before use.
int handlerRuns = 0;
void CountingHandler() {
  ++handlerRuns;
  pc::PortOut(kMasterCommand, kEoi);
}

TEST_F(Pic8259Test, TheHandlerOnTheVectorRunsAtABoundaryOnlyWhileInterruptsAreEnabled) {
  handlerRuns = 0;
  pc::SetVector(0x0C, CountingHandler);
  Unmask(kMasterMask, 0x10);
  Raise(4);
  pc::Boundary();
  EXPECT_EQ(handlerRuns, 0);
  // Enabling is itself a delivery point: the pending request runs its handler before the next
  // line, with no further Boundary call.
  pc::EnableInterrupts();
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_EQ(InService(kMasterCommand), 0x00);
  EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(Pic8259Test, AnUnhookedIrqIsMaskedAndEndedByTheBiosDefault) {
  Unmask(kMasterMask, 0x10);
  Unmask(kSlaveMask, 0x04);
  Raise(4);
  Raise(10);
  // Both requests are delivered here. The default handling sets the mask bits opened above again
  // (0xA8 to 0xB8, 0xFB to 0xFF) and, for IRQ 10, ends the interrupt on both chips.
  pc::EnableInterrupts();
  EXPECT_EQ(pc::PortIn(kMasterMask), 0xB8);
  EXPECT_EQ(pc::PortIn(kSlaveMask), 0xFF);
  EXPECT_EQ(InService(kMasterCommand), 0x00);
  EXPECT_EQ(InService(kSlaveCommand), 0x00);
}

}  // namespace
