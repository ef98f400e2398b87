// The 16550 model, driven through the bus at COM1 as a driver drives it, with an in-memory
// line on its far side.
#include "platform/pc/uart16550.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"
#include "tests/unit/memory_line.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom3 = 0x3E8;
constexpr uint16_t kMasterCommand = 0x20;

class Uart16550Test : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetHostHooks({});
    pc::Reset();
    pc::WireSerialPort(1, &line);
  }

  uint8_t In(int offset, uint16_t base = kCom1) {
    return pc::PortIn(static_cast<uint16_t>(base + offset));
  }
  void Out(int offset, uint8_t value, uint16_t base = kCom1) {
    pc::PortOut(static_cast<uint16_t>(base + offset), value);
  }
  void Sync() { pc::SerialPortModel(1).SyncLine(); }
  // Everything the receiver holds, read the way an interrupt handler drains it.
  std::string Drain() {
    std::string got;
    while (In(pc::UART_LSR) & pc::LSR_DR) got += static_cast<char>(In(pc::UART_RBR));
    return got;
  }
  uint8_t MasterRequests() { return pc::PortIn(kMasterCommand); }

  MemoryLine line;
};

TEST_F(Uart16550Test, PowerOnStateIsIdleWithTheTransmitterEmpty) {
  EXPECT_EQ(In(pc::UART_IIR), 0x01);
  EXPECT_EQ(In(pc::UART_LSR), pc::LSR_THRE | pc::LSR_TEMT);
  EXPECT_EQ(In(pc::UART_IER), 0x00);
  EXPECT_EQ(In(pc::UART_MCR), 0x00);
  EXPECT_EQ(In(pc::UART_LCR), 0x03);
  Out(pc::UART_LCR, 0x83);
  EXPECT_EQ(In(pc::UART_DLL), 12);
  EXPECT_EQ(In(pc::UART_DLM), 0);
}

TEST_F(Uart16550Test, WiringALineReportsThePinsAndSettingsAtOnce) {
  EXPECT_EQ(line.modemControlReports, 1);
  EXPECT_FALSE(line.dtr);
  EXPECT_EQ(line.lineSettingsReports, 1);
  EXPECT_EQ(line.settings, (pc::LineSettings{9600, 8, pc::Parity::kNone, pc::StopBits::kOne}));
}

TEST_F(Uart16550Test, ThePortWiredToNothingHasNoCarrierNoCtsAndReceivesNothing) {
  pc::WireSerialPort(1, nullptr);
  Out(pc::UART_IER, pc::IER_ERBFI);
  Sync();
  EXPECT_EQ(In(pc::UART_MSR) & (pc::MSR_DCD | pc::MSR_CTS | pc::MSR_DSR), 0);
  EXPECT_EQ(In(pc::UART_LSR) & pc::LSR_DR, 0);
  EXPECT_EQ(In(pc::UART_IIR), 0x01);
  Out(pc::UART_THR, 'x');  // goes nowhere, harmlessly
  EXPECT_TRUE(line.transmitted.empty());
}

TEST_F(Uart16550Test, DlabTurnsOffsetsZeroAndOneIntoTheDivisorLatch) {
  Out(pc::UART_IER, pc::IER_ERBFI);
  Out(pc::UART_LCR, 0x83);
  Out(pc::UART_DLL, 0x80);
  Out(pc::UART_DLM, 0x01);
  EXPECT_EQ(line.lineSettingsReports, 1) << "the settings are reported when the latch closes";
  Out(pc::UART_LCR, 0x1A);
  EXPECT_EQ(In(pc::UART_IER), pc::IER_ERBFI) << "the DLM write did not reach IER";
  EXPECT_EQ(line.lineSettingsReports, 2);
  EXPECT_EQ(pc::SerialPortModel(1).Regs().divisor, 0x0180);
  EXPECT_EQ(pc::SerialPortModel(1).Regs().lcr, 0x1A);
  EXPECT_EQ(line.settings, (pc::LineSettings{300, 7, pc::Parity::kEven, pc::StopBits::kOne}));

  line.Queue("A");
  Sync();
  EXPECT_EQ(In(pc::UART_RBR), 'A') << "with DLAB clear offset 0 is the receive buffer";
}

TEST(UartLineSettings, TheDivisorAndLineControlDecodeToWhatTheWireCarries) {
  using pc::Parity;
  using pc::StopBits;
  const struct {
    uint16_t divisor;
    uint8_t lineControl;
    pc::LineSettings expected;
  } cases[] = {
      {12, 0x03, {9600, 8, Parity::kNone, StopBits::kOne}},       // 8N1
      {3, 0x1A, {38400, 7, Parity::kEven, StopBits::kOne}},       // 7E1
      {384, 0x0E, {300, 7, Parity::kOdd, StopBits::kTwo}},        // 7O2
      {1, 0x00, {115200, 5, Parity::kNone, StopBits::kOne}},
      {1, 0x04, {115200, 5, Parity::kNone, StopBits::kOneAndHalf}},
      {48, 0x2B, {2400, 8, Parity::kMark, StopBits::kOne}},       // stick parity, odd
      {48, 0x3B, {2400, 8, Parity::kSpace, StopBits::kOne}},      // stick parity, even
      {1, 0xC3, {115200, 8, Parity::kNone, StopBits::kOne}},      // DLAB and break ignored
      {7, 0x03, {16457, 8, Parity::kNone, StopBits::kOne}},       // no standard rate
      {0xFFFF, 0x03, {1, 8, Parity::kNone, StopBits::kOne}},
      {0, 0x03, {0, 8, Parity::kNone, StopBits::kOne}},           // no rate set
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::DecodeLineSettings(c.divisor, c.lineControl), c.expected)
        << c.divisor << " " << int(c.lineControl);
  }
}

TEST_F(Uart16550Test, ASettingIsReportedOnceAndBreakIsNotOne) {
  Out(pc::UART_LCR, 0x03 | pc::LCR_SBRK);
  Out(pc::UART_LCR, 0x03);
  EXPECT_EQ(line.lineSettingsReports, 1);
  Out(pc::UART_LCR, 0x1A);
  Out(pc::UART_LCR, 0x1A);
  EXPECT_EQ(line.lineSettingsReports, 2);
}

TEST_F(Uart16550Test, ModemControlReachesTheLineAndOut2GatesTheInterrupt) {
  pc::PortOut(0x21, 0xA8);  // IRQ 4 unmasked: its request shows in IRR either way
  pc::DisableInterrupts();
  Out(pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  Out(pc::UART_IER, pc::IER_ERBFI);
  line.Queue("a");
  Sync();
  EXPECT_EQ(In(pc::UART_IIR), 0x04);
  EXPECT_EQ(MasterRequests() & 0x10, 0) << "no OUT2, no IRQ";
  Out(pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
  EXPECT_EQ(MasterRequests() & 0x10, 0x10);
  int reports = line.modemControlReports;
  Out(pc::UART_MCR, pc::MCR_DTR | pc::MCR_OUT2);
  EXPECT_FALSE(line.rts);
  EXPECT_EQ(line.modemControlReports, reports + 1);
  In(pc::UART_RBR);
  EXPECT_EQ(MasterRequests() & 0x10, 0) << "the request is withdrawn once served";
  pc::EnableInterrupts();
}

TEST_F(Uart16550Test, TheReceivedDataInterruptWaitsForTheTriggerLevel) {
  struct Case {
    uint8_t fcr;
    int trigger;
  };
  const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    Out(pc::UART_IER, pc::IER_ERBFI);
    Out(pc::UART_FCR, c.fcr);
    line.Queue(std::string(static_cast<size_t>(c.trigger) - 1, 'x'));
    Sync();
    // Below the trigger with the line quiet: a character time-out (nothing at all for 1).
    EXPECT_EQ(In(pc::UART_IIR), c.trigger == 1 ? 0xC1 : 0xCC);
    line.Queue("y");
    Sync();
    EXPECT_EQ(In(pc::UART_IIR), 0xC4);
    EXPECT_EQ(Drain(), std::string(static_cast<size_t>(c.trigger) - 1, 'x') + "y");
    EXPECT_EQ(In(pc::UART_IIR), 0xC1);
    Out(pc::UART_FCR, 0x00);
  }
}

TEST_F(Uart16550Test, TheFifoTakesOnlyWhatFitsAndReadingItEmptyFetchesTheRestOfTheBurst) {
  Out(pc::UART_FCR, 0xC1);
  Out(pc::UART_IER, pc::IER_ERBFI);
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += static_cast<char>('0' + i);
  line.Queue(burst);
  Sync();
  EXPECT_EQ(pc::SerialPortModel(1).Regs().rxCount, 16);
  EXPECT_EQ(line.incoming.size(), 24u);
  EXPECT_EQ(In(pc::UART_IIR), 0xC4);
  EXPECT_EQ(Drain(), burst);
  EXPECT_EQ(In(pc::UART_IIR), 0xC1);
}

TEST_F(Uart16550Test, AFloodArrivesAtItsPaceAfterOneBurst) {
  Out(pc::UART_FCR, 0xC1);
  line.Queue(std::string(10'000'000, 'f'));
  Sync();
  EXPECT_EQ(Drain().size(), static_cast<size_t>(pc::Uart16550::kBurstBytes))
      << "a handler draining while data is ready comes to an end";
  // A millisecond later, a millisecond's worth at the pace (9600 bits per second is below
  // the floor).
  pc::AdvanceTestClock(1'000'000);
  Sync();
  const int64_t characterNanos = 1'000'000'000 / pc::Uart16550::kFloorBytesPerSecond;
  EXPECT_EQ(static_cast<int64_t>(Drain().size()), 1'000'000 / characterNanos);
  EXPECT_EQ(Drain().size(), 0u) << "nothing more until time passes";
  pc::AdvanceTestClock(10'000'000'000);
  Sync();
  EXPECT_EQ(Drain().size(), static_cast<size_t>(pc::Uart16550::kBurstBytes)) << "a pause allows one burst";
}

TEST_F(Uart16550Test, WithTheFifoOffItHoldsOneByteAndIdentifiesWithoutFifoBits) {
  Out(pc::UART_IER, pc::IER_ERBFI);
  line.Queue("abc");
  Sync();
  EXPECT_EQ(pc::SerialPortModel(1).Regs().rxCount, 1);
  EXPECT_EQ(In(pc::UART_IIR), 0x04);
  EXPECT_EQ(Drain(), "abc");
  EXPECT_EQ(In(pc::UART_IIR), 0x01);
}

TEST_F(Uart16550Test, ReadingAByteClearsTheTimeOutUntilTheLineIsSyncedAgain) {
  Out(pc::UART_FCR, 0xC1);
  Out(pc::UART_IER, pc::IER_ERBFI);
  line.Queue("abc");
  Sync();
  ASSERT_EQ(In(pc::UART_IIR), 0xCC);
  EXPECT_EQ(In(pc::UART_RBR), 'a');
  EXPECT_EQ(In(pc::UART_IIR), 0xC1);
  Sync();
  EXPECT_EQ(In(pc::UART_IIR), 0xCC);
}

TEST_F(Uart16550Test, SwitchingTheFifoOnOrOffEmptiesTheReceiver) {
  line.Queue("a");
  Sync();
  Out(pc::UART_FCR, 0xC1);
  EXPECT_EQ(In(pc::UART_LSR) & pc::LSR_DR, 0);
  line.Queue("bc");
  Sync();
  Out(pc::UART_FCR, 0xC1);  // same mode, no clear bit: kept
  EXPECT_EQ(In(pc::UART_LSR) & pc::LSR_DR, pc::LSR_DR);
  Out(pc::UART_FCR, 0xC3);  // clear receiver
  EXPECT_EQ(In(pc::UART_LSR) & pc::LSR_DR, 0);
}

TEST_F(Uart16550Test, BytesWrittenToThrLeaveThroughTheLineAtOnce) {
  for (char c : std::string("hi\xFF")) Out(pc::UART_THR, static_cast<uint8_t>(c));
  EXPECT_EQ(line.transmitted, (std::vector<uint8_t>{'h', 'i', 0xFF}));
  EXPECT_EQ(In(pc::UART_LSR) & (pc::LSR_THRE | pc::LSR_TEMT), pc::LSR_THRE | pc::LSR_TEMT);
}

TEST_F(Uart16550Test, TheThrEmptyInterruptIsAcknowledgedByReadingIirAndReturnsAfterAWrite) {
  Out(pc::UART_IER, pc::IER_ETBEI);
  EXPECT_EQ(In(pc::UART_IIR), 0x02);
  EXPECT_EQ(In(pc::UART_IIR), 0x01);
  Out(pc::UART_THR, 'x');
  EXPECT_EQ(In(pc::UART_IIR), 0x02);
}

TEST_F(Uart16550Test, ReceivedDataTakesPriorityOverThrEmpty) {
  Out(pc::UART_IER, pc::IER_ERBFI | pc::IER_ETBEI);
  line.Queue("a");
  Sync();
  EXPECT_EQ(In(pc::UART_IIR), 0x04);
  In(pc::UART_RBR);
  EXPECT_EQ(In(pc::UART_IIR), 0x02);
}

TEST_F(Uart16550Test, ModemStatusFollowsTheLineWithDeltaBitsClearedByReading) {
  EXPECT_EQ(In(pc::UART_MSR), pc::MSR_DCD | pc::MSR_DSR | pc::MSR_CTS | pc::MSR_DDCD |
                                  pc::MSR_DDSR | pc::MSR_DCTS)
      << "wiring the line changed every input";
  EXPECT_EQ(In(pc::UART_MSR), pc::MSR_DCD | pc::MSR_DSR | pc::MSR_CTS);

  line.clearToSend = false;
  Sync();
  EXPECT_EQ(In(pc::UART_MSR), pc::MSR_DCD | pc::MSR_DSR | pc::MSR_DCTS);

  Out(pc::UART_IER, pc::IER_EDSSI);
  line.carrier = false;
  Sync();
  EXPECT_EQ(In(pc::UART_IIR), 0x00) << "modem status interrupt";
  EXPECT_EQ(In(pc::UART_MSR), pc::MSR_DSR | pc::MSR_DDCD);
  EXPECT_EQ(In(pc::UART_IIR), 0x01);
}

TEST_F(Uart16550Test, TheScratchRegisterKeepsWhatWasWritten) {
  Out(pc::UART_SCR, 0x5A);
  EXPECT_EQ(In(pc::UART_SCR), 0x5A);
}

TEST_F(Uart16550Test, PortsSharingAnIrqDriveItTogether) {
  MemoryLine other;
  pc::WireSerialPort(3, &other);
  pc::DisableInterrupts();
  for (uint16_t base : {kCom1, kCom3}) {
    Out(pc::UART_IER, pc::IER_ERBFI, base);
    Out(pc::UART_MCR, pc::MCR_OUT2, base);
  }
  line.Queue("a");
  other.Queue("b");
  Sync();
  pc::SerialPortModel(3).SyncLine();
  EXPECT_EQ(MasterRequests() & 0x10, 0x10);
  In(pc::UART_RBR, kCom3);
  EXPECT_EQ(MasterRequests() & 0x10, 0x10) << "COM1 still asks";
  In(pc::UART_RBR);
  EXPECT_EQ(MasterRequests() & 0x10, 0);
  pc::EnableInterrupts();
}

TEST_F(Uart16550Test, AJumperedPortRequestsOnItsNewIrq) {
  pc::DisableInterrupts();
  pc::SetSerialPortIrq(1, 5);
  Out(pc::UART_IER, pc::IER_ERBFI);
  Out(pc::UART_MCR, pc::MCR_OUT2);
  line.Queue("a");
  Sync();
  EXPECT_EQ(MasterRequests(), 0x20);
  pc::Reset();
  EXPECT_EQ(MasterRequests(), 0x00);
  pc::EnableInterrupts();
}

// A string output to THR is all or nothing: taken only when no byte of it could have met a
// different outcome written alone, and then the line has the bytes in order.
TEST_F(Uart16550Test, AStringToThrIsTakenOnlyWhenEveryByteIsSure) {
  struct Case {
    const char* name;
    std::function<void(MemoryLine&)> arrange;
    bool taken;
  };
  const Case cases[] = {
      {"a ready line", [](MemoryLine&) {}, true},
      {"no carrier", [this](MemoryLine& l) { l.carrier = false; Sync(); }, false},
      {"CTS low", [this](MemoryLine& l) { l.clearToSend = false; Sync(); }, false},
      {"DLAB set", [this](MemoryLine&) { Out(pc::UART_LCR, pc::LCR_DLAB | pc::LCR_WLS_8); }, false},
      {"THR-empty interrupt enabled", [this](MemoryLine&) { Out(pc::UART_IER, pc::IER_ETBEI); }, false},
      {"received data pending",
       [this](MemoryLine& l) {
         Out(pc::UART_IER, pc::IER_ERBFI);
         l.Queue("k");
         Sync();
       },
       false},
  };
  const uint8_t run[] = {'r', 'u', 'n', 0xFF, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    line = MemoryLine{};
    pc::WireSerialPort(1, &line);
    Out(pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
    c.arrange(line);
    size_t taken = pc::PortOutString(kCom1 + pc::UART_THR, run);
    EXPECT_EQ(taken, c.taken ? sizeof run : 0u);
    EXPECT_EQ(line.transmitted, c.taken ? std::vector<uint8_t>(run, run + sizeof run) : std::vector<uint8_t>{});
  }
  // Other ports of the chip, and ports without a device, take no string.
  EXPECT_EQ(pc::PortOutString(kCom1 + pc::UART_SCR, run), 0u);
  EXPECT_EQ(pc::PortOutString(0x300, run), 0u);
}

}  // namespace
