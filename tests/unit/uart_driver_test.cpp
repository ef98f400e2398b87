// The UART driver on the model PC: what reaches the UART and interrupt-controller registers,
// what the caller's line sees, and what the receive ring holds.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "door/serial/com.h"
#include "door/setup/door_state.h"
#include "platform/dos.h"
#include "platform/host/binding/idle_governor.h"
#include "platform/host/line/descriptor_wire.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/serial_devices.h"
#include "platform/pc/uart16550.h"
#include "tests/support/power_on.h"
#include "tests/unit/memory_line.h"
#include "tests/unit/test_idle.h"

namespace {

constexpr std::array<uint16_t, 4> kBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int64_t kMillisecond = 1'000'000;

struct Access {
  bool write;
  uint16_t port;
  uint8_t value;
  bool operator==(const Access&) const = default;
};

std::vector<Access> accessLog;

// Sits on the bus in front of a device and notes every access that passes.
class PortRecorder : public pc::IoDevice {
 public:
  explicit PortRecorder(pc::IoDevice* inner) : inner_(inner) {}
  uint8_t Read(uint16_t port) override {
    uint8_t value = inner_->Read(port);
    accessLog.push_back({false, port, value});
    return value;
  }
  void Write(uint16_t port, uint8_t value) override {
    accessLog.push_back({true, port, value});
    inner_->Write(port, value);
  }

 private:
  pc::IoDevice* inner_;
};

// The test's view of time passing while the driver waits: every idle wait moves the clock to
// the next tick and then runs the test's script.
int waits = 0;
std::function<void()> onWait;
void AdvanceToNextTick(int64_t timeoutNanos) {
  pc::AdvanceTestClock(timeoutNanos + 1);
  ++waits;
  if (onWait) onWait();
}

int previousHandlerRuns = 0;
void PreviousHandler() { ++previousHandlerRuns; }

class ComDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PowerOnDoor();
    waits = 0;
    onWait = nullptr;
    previousHandlerRuns = 0;
    for (MemoryLine& line : lines) line = MemoryLine{};
    for (int port = 1; port <= 4; ++port) pc::WireSerialPort(port, &lines[port - 1]);
    AttachRecorders();
  }
  void TearDown() override {
    pc::SetHostHooks({});
    onWait = nullptr;
    pc::Reset();  // unwires the lines before they go away
  }

  void AttachRecorders() {
    accessLog.clear();
    picRecorder = std::make_unique<PortRecorder>(&pc::InterruptControllerModel());
    pc::AttachPorts(0x20, 2, picRecorder.get());
    pc::AttachPorts(0xA0, 2, picRecorder.get());
    for (int i = 0; i < 4; ++i) {
      uartRecorders[i] = std::make_unique<PortRecorder>(&pc::SerialPortModel(i + 1));
      pc::AttachPorts(kBase[i], 8, uartRecorders[i].get());
    }
  }
  // The caller sends bytes; the model looks at its lines and reaches an instruction boundary.
  void Arrive(const std::string& bytes, int port = 1) {
    lines[port - 1].Queue(bytes);
    pc::SerialPortModel(port).SyncLine();
    pc::Boundary();
  }
  std::string ReadRing() {
    std::string got;
    for (int16_t c = ComReadChar(); c != -1; c = ComReadChar()) got += static_cast<char>(c);
    return got;
  }
  static int RingCount() { return (ComDriver.RxTail - ComDriver.RxHead) & 1023; }
  std::vector<Access> Writes() {
    std::vector<Access> writes;
    for (const Access& a : accessLog) {
      if (a.write) writes.push_back(a);
    }
    return writes;
  }
  void UseWaitingClock() {
    pc::SetHostHooks(testidle::HooksWaitingWith(AdvanceToNextTick));
  }
  const pc::Uart16550::Registers& Uart(int port = 1) { return pc::SerialPortModel(port).Regs(); }
  uint8_t InServiceMaster() {
    pc::PortOut(0x20, 0x0B);
    uint8_t value = pc::PortIn(0x20);
    pc::PortOut(0x20, 0x0A);
    return value;
  }

  std::array<MemoryLine, 4> lines;
  std::unique_ptr<PortRecorder> picRecorder;
  std::array<std::unique_ptr<PortRecorder>, 4> uartRecorders;
};

// ---- opening and closing ------------------------------------------------------------------

TEST_F(ComDriverTest, OpeningAnInvalidPortOrAnOpenPortTouchesNothing) {
  for (int16_t port : {0, 5, -1}) {
    ComOpen(port);
    EXPECT_FALSE(ComDriver.PortOpen) << port;
    EXPECT_EQ(ComDriver.UartBase, 0) << port;
  }
  EXPECT_TRUE(accessLog.empty());

  ComOpen(1);
  ComDriver.RxTail = 7;  // a second open must not reset the ring either
  accessLog.clear();
  ComOpen(2);
  EXPECT_TRUE(accessLog.empty());
  EXPECT_EQ(ComDriver.UartBase, 0x3F8);
  EXPECT_EQ(ComDriver.RxTail, 7);
}

TEST_F(ComDriverTest, OpeningHooksTheVectorAndUnmasksTheIrqOfEachPortAndLine) {
  struct Case {
    int16_t port;
    int16_t irq;
    uint16_t base;
    uint16_t vector;
    uint16_t mask;
    uint16_t picPort;
    uint16_t onSlave;
  };
  const Case cases[] = {
      {1, 0, 0x3F8, 0x0C, 0x10, 0x20, 0}, {2, 0, 0x2F8, 0x0B, 0x08, 0x20, 0},
      {3, 0, 0x3E8, 0x0C, 0x10, 0x20, 0}, {4, 0, 0x2E8, 0x0B, 0x08, 0x20, 0},
      {2, 5, 0x2F8, 0x0D, 0x20, 0x20, 0}, {1, 10, 0x3F8, 0x72, 0x04, 0xA0, 1},
      {3, 7, 0x3E8, 0x0F, 0x80, 0x20, 0}, {4, 15, 0x2E8, 0x77, 0x80, 0xA0, 1},
      {1, 8, 0x3F8, 0x70, 0x01, 0xA0, 1},
      {2, 2, 0x2F8, 0x71, 0x02, 0xA0, 1},  // an AT's IRQ 2 is the slave's IRQ 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " irq " << c.irq);
    SetUp();
    DoorState.IrqNumber = c.irq;
    pc::SetVector(static_cast<uint8_t>(c.vector), PreviousHandler);
    uint8_t masterBefore = pc::PortIn(0x21);
    uint8_t slaveBefore = pc::PortIn(0xA1);

    ComOpen(c.port);

    EXPECT_TRUE(ComDriver.PortOpen);
    EXPECT_EQ(ComDriver.UartBase, c.base);
    EXPECT_EQ(ComDriver.IrqVector, c.vector);
    EXPECT_EQ(ComDriver.IrqMask, c.mask);
    EXPECT_EQ(ComDriver.PicPort, c.picPort);
    EXPECT_EQ(ComDriver.IrqOnSlave, c.onSlave);
    EXPECT_EQ(pc::GetVector(static_cast<uint8_t>(c.vector)), ComInterrupt);
    EXPECT_EQ(ComDriver.SavedComVector, PreviousHandler);
    if (c.onSlave) {
      EXPECT_EQ(pc::PortIn(0xA1), slaveBefore & ~c.mask);
      EXPECT_EQ(pc::PortIn(0x21), masterBefore) << "the cascade input is not touched";
    } else {
      EXPECT_EQ(pc::PortIn(0x21), masterBefore & ~c.mask);
      EXPECT_EQ(pc::PortIn(0xA1), slaveBefore);
    }
    const pc::Uart16550::Registers& uart = Uart(c.port);
    EXPECT_EQ(uart.mcr, pc::MCR_OUT2 | pc::MCR_DTR | pc::MCR_RTS);
    EXPECT_EQ(uart.ier, pc::IER_ERBFI);
    EXPECT_EQ(uart.fcr, 0xC1);
    EXPECT_TRUE(pc::InterruptsEnabled());
    TearDown();
  }
}

TEST_F(ComDriverTest, ClosingMasksTheIrqPutsTheOldVectorBackAndLeavesDtrRaised) {
  pc::SetVector(0x0C, PreviousHandler);
  ComOpen(1);
  ComDriver.XoffHeld = true;
  ComClose();

  EXPECT_FALSE(ComDriver.PortOpen);
  EXPECT_EQ(Uart().fcr, 0x00);
  EXPECT_EQ(Uart().ier, 0x00);
  EXPECT_EQ(Uart().mcr, pc::MCR_DTR) << "OUT2 and RTS off, DTR on";
  EXPECT_TRUE(lines[0].dtr);
  EXPECT_FALSE(lines[0].rts);
  EXPECT_EQ(pc::PortIn(0x21), 0xB8) << "IRQ 4 masked again";
  EXPECT_EQ(pc::GetVector(0x0C), PreviousHandler);
  EXPECT_EQ(ComDriver.UartBase, 0x3F8) << "the base is kept";
  EXPECT_TRUE(ComDriver.XoffHeld) << "closing does not reset the flow state";

  accessLog.clear();
  ComClose();
  EXPECT_TRUE(accessLog.empty()) << "closing a closed port does nothing";
}

TEST_F(ComDriverTest, ClosingASlaveIrqMasksItOnTheSlaveOnly) {
  DoorState.IrqNumber = 10;
  ComOpen(1);
  ComClose();
  EXPECT_EQ(pc::PortIn(0xA1), 0xFF);
  EXPECT_EQ(pc::PortIn(0x21), 0xB8);
  EXPECT_EQ(pc::GetVector(0x72), nullptr);
}

TEST_F(ComDriverTest, ClosingIrq2LeavesTheCascadeOpenAndMasksIrq9OnTheSlave) {
  DoorState.IrqNumber = 2;
  uint8_t masterBefore = pc::PortIn(0x21);
  ComOpen(1);
  ComClose();
  EXPECT_EQ(pc::PortIn(0x21) & 0x04, masterBefore & 0x04) << "IRQ 8-15 stay reachable";
  EXPECT_EQ(pc::PortIn(0x21), masterBefore);
  EXPECT_EQ(pc::PortIn(0xA1), 0xFF);
  EXPECT_EQ(pc::GetVector(0x0A), nullptr);
  EXPECT_EQ(pc::GetVector(0x71), nullptr);
}

TEST_F(ComDriverTest, ReceptionStopsReachingTheRingOnceClosed) {
  ComOpen(1);
  ComClose();
  Arrive("late");
  EXPECT_FALSE(ComCharReady());
  EXPECT_EQ(previousHandlerRuns, 0);
}

// ---- line settings ------------------------------------------------------------------------

TEST_F(ComDriverTest, TheRateBecomesDivisorLatchBytesUnderDlabAndTheLineControlIsRestored) {
  struct Case {
    int32_t rate;
    bool written;
    uint8_t low;
    uint8_t high;
  };
  const Case cases[] = {
      {38400, true, 0x03, 0x00}, {300, true, 0x80, 0x01},  {2400, true, 48, 0x00},
      {115200, true, 0x01, 0x00}, {2, true, 0x00, 0xE1},   {0, false, 0, 0},
      {115201, false, 0, 0},      {230400, false, 0, 0},   {-2400, false, 0, 0},
      {1, false, 0, 0},  // 115200 does not fit the latch
  };
  ComOpen(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ComSetLine(7, 1, 1);  // 0x1A: must survive the divisor change
    uint16_t divisorBefore = Uart().divisor;
    accessLog.clear();
    ComSetBaud(c.rate);
    if (!c.written) {
      EXPECT_TRUE(Writes().empty());
      EXPECT_EQ(Uart().divisor, divisorBefore);
      continue;
    }
    std::vector<Access> expected = {{true, 0x3FB, 0x9A},
                                    {true, 0x3F8, c.low},
                                    {true, 0x3F9, c.high},
                                    {true, 0x3FB, 0x1A}};
    EXPECT_EQ(Writes(), expected);
    const uint16_t divisor = static_cast<uint16_t>(c.low | (c.high << 8));
    EXPECT_EQ(Uart().divisor, divisor);
    EXPECT_EQ(Uart().lcr, 0x1A);
    EXPECT_EQ(lines[0].settings, (pc::LineSettings{pc::UART_CLOCK_RATE / divisor, 7,
                                                   pc::Parity::kEven, pc::StopBits::kOne}));
    EXPECT_TRUE(pc::InterruptsEnabled());
  }
}

TEST_F(ComDriverTest, LineSettingsBecomeOneLineControlByteOrNothingWhenOutOfRange) {
  struct Case {
    int16_t dataBits;
    int16_t parity;
    int16_t stopBits;
    int expected;  // -1: nothing written
  };
  const Case cases[] = {
      {8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 1, 0x00}, {6, 2, 1, 0x09},
      {8, 1, 2, 0x1F}, {8, 3, 1, -1},   {4, 0, 1, -1},   {8, 0, 3, -1},   {9, 0, 1, -1},
      {8, -1, 1, -1},  {8, 0, 0, -1},
  };
  ComOpen(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataBits << "," << c.parity << "," << c.stopBits);
    accessLog.clear();
    ComSetLine(c.dataBits, c.parity, c.stopBits);
    if (c.expected < 0) {
      EXPECT_TRUE(accessLog.empty());
    } else {
      EXPECT_EQ(Writes(), (std::vector<Access>{{true, 0x3FB, static_cast<uint8_t>(c.expected)}}));
    }
  }
}

TEST_F(ComDriverTest, TheTriggerLevelBecomesOneFifoControlByte) {
  struct Case {
    int16_t level;
    uint8_t expected;
  };
  const Case cases[] = {{1, 0x01},  {4, 0x41}, {8, 0x81}, {14, 0xC1},
                        {0, 0x00},  {2, 0x00}, {15, 0x00}, {-1, 0x00}};
  ComOpen(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    accessLog.clear();
    ComSetFifo(c.level);
    EXPECT_EQ(Writes(), (std::vector<Access>{{true, 0x3FA, c.expected}}));
  }
}

TEST_F(ComDriverTest, SetParamsNeedsAnOpenPortAndKeepsTheDivisorWhenTheLineIsRejected) {
  ComSetParams(38400, 8, 0, 1);
  EXPECT_TRUE(accessLog.empty());

  ComOpen(1);
  ComSetParams(38400, 8, 0, 1);
  EXPECT_EQ(Uart().divisor, 3);
  EXPECT_EQ(Uart().lcr, 0x03);

  ComSetParams(2400, 9, 0, 1);
  EXPECT_EQ(Uart().divisor, 48);
  EXPECT_EQ(Uart().lcr, 0x03);
}

// ---- reception ---------------------------------------------------------------------------

TEST_F(ComDriverTest, BytesArriveThroughTheControllerAndVectorAndTheInterruptIsEnded) {
  struct Case {
    int16_t port;
    int16_t irq;          // the driver's setting
    int card;             // the controller input the card's jumper reaches (0: standard)
    std::vector<uint16_t> eoiPorts;
  };
  const Case cases[] = {
      {1, 0, 0, {0x20}},
      {2, 0, 0, {0x20}},
      {2, 5, 5, {0x20}},
      {1, 10, 10, {0xA0, 0x20}},
      {1, 2, 9, {0xA0, 0x20}},  // jumpered to 2: on an AT the card raises IRQ 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " irq " << c.irq);
    SetUp();
    DoorState.IrqNumber = c.irq;
    if (c.card != 0) pc::SetSerialPortIrq(c.port, c.card);
    ComOpen(c.port);
    accessLog.clear();

    Arrive("hello", c.port);

    EXPECT_EQ(ReadRing(), "hello");
    std::vector<uint16_t> eoiPorts;
    for (const Access& a : Writes()) {
      if (a.value == 0x20 && (a.port == 0x20 || a.port == 0xA0)) eoiPorts.push_back(a.port);
    }
    EXPECT_EQ(eoiPorts, c.eoiPorts);
    pc::DisableInterrupts();  // so that the next test reads the controller undisturbed
    EXPECT_EQ(InServiceMaster(), 0);
    pc::EnableInterrupts();
    TearDown();
  }
}

TEST_F(ComDriverTest, OneInterruptDrainsABurstLongerThanTheFifo) {
  ComOpen(1);
  std::string burst(100, 'x');
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>('A' + i % 26);
  int delivered = 0;
  for (const Access& a : accessLog) delivered += (!a.write && a.port == 0x3FA);
  Arrive(burst);
  int reads = 0;
  for (const Access& a : accessLog) reads += (!a.write && a.port == 0x3FA);
  EXPECT_EQ(reads - delivered, 1) << "one identification read: one interrupt";
  EXPECT_EQ(ReadRing(), burst);
}

TEST_F(ComDriverTest, TheRingKeepsArrivalOrderAcrossItsWrap) {
  ComOpen(1);
  ComDriver.RxHead = 1020;
  ComDriver.RxTail = 1020;
  EXPECT_FALSE(ComCharReady());
  EXPECT_EQ(ComReadChar(), -1);
  Arrive("abcdefgh");
  EXPECT_TRUE(ComCharReady());
  EXPECT_EQ(ComDriver.RxTail, 4);
  EXPECT_EQ(ReadRing(), "abcdefgh");
  EXPECT_EQ(ComDriver.RxHead, 4);
  EXPECT_FALSE(ComCharReady());
}

TEST_F(ComDriverTest, AFullRingDropsTheNewestBytesAndKeepsThe1023Oldest) {
  ComOpen(1);
  std::string sent;
  for (int i = 0; i < 1030; ++i) sent += static_cast<char>(0x20 + i % 90);
  Arrive(sent);
  EXPECT_EQ(ReadRing(), sent.substr(0, 1023));
  Arrive("more");
  EXPECT_EQ(ReadRing(), "more") << "room again once read";
}

TEST_F(ComDriverTest, XonAndXoffControlTransmitAndNeverReachTheRing) {
  ComOpen(1);
  Arrive("a\x13");
  EXPECT_TRUE(ComDriver.XoffHeld);
  Arrive("\x11");
  EXPECT_FALSE(ComDriver.XoffHeld);
  Arrive("\x13");
  Arrive("b");
  EXPECT_FALSE(ComDriver.XoffHeld) << "any byte releases";
  EXPECT_EQ(ReadRing(), "ab");
}

TEST_F(ComDriverTest, BytesQueuedBehindAFlowControlByteStillArrive) {
  // The FIFO is still above its trigger level when the handler stops at the XOFF.
  ComOpen(1);
  std::string tail(20, 'z');
  Arrive("\x13" + tail);
  EXPECT_EQ(ReadRing(), tail);
  EXPECT_FALSE(ComDriver.XoffHeld);
}

// ---- holding the caller back ---------------------------------------------------------------

std::string Paste(size_t length) {
  std::string paste;
  for (size_t i = 0; i < length; ++i) paste += static_cast<char>('!' + i % 90);
  return paste;
}

TEST_F(ComDriverTest, ANearlyFullRingHoldsTheCallerBackWithRtsUntilItIsRead) {
  lines[0].honoursRts = true;
  ComOpen(1);
  const std::string paste = Paste(3000);
  Arrive(paste);
  // RTS fell at the mark; what the FIFO still held came in behind it.
  EXPECT_FALSE(lines[0].rts);
  EXPECT_TRUE(ComDriver.RxHeld);
  EXPECT_GE(RingCount(), kComRxHoldAt);
  EXPECT_LE(RingCount(), kComRxHoldAt + pc::Uart16550::kFifoSize);
  // A send while held raises the lines it needs, but not RTS.
  pc::PortOut(0x3FC, pc::MCR_OUT2);
  ComSendChar('e');
  EXPECT_EQ(Uart().mcr, pc::MCR_OUT2 | pc::MCR_DTR);
  ComSendBlock(reinterpret_cast<const uint8_t*>("echo"), 4);
  EXPECT_FALSE(lines[0].rts);
  EXPECT_EQ(lines[0].transmitted.size(), 5u);

  std::string got;
  while (RingCount() > kComRxResumeAt) got += static_cast<char>(ComReadChar());
  EXPECT_TRUE(lines[0].rts) << "raised again at the resume mark";
  EXPECT_FALSE(ComDriver.RxHeld);
  for (int round = 0; round < 20 && got.size() < paste.size(); ++round) {
    Arrive("");
    EXPECT_LE(RingCount(), kComRxHoldAt + pc::Uart16550::kFifoSize);
    got += ReadRing();
  }
  EXPECT_EQ(got, paste);
}

TEST_F(ComDriverTest, AnXoffWaitLetsAHeldCallerSendTheXon) {
  // The XOFF is the last byte the FIFO held when RTS fell: the XON behind it can only come
  // once the caller may send again, and the door reads no ring while it waits to send.
  lines[0].honoursRts = true;
  UseWaitingClock();
  ComOpen(1);
  Arrive(std::string(kComRxHoldAt + pc::Uart16550::kFifoSize - 1, 'p') + "\x13");
  ASSERT_TRUE(ComDriver.RxHeld);
  ASSERT_TRUE(ComDriver.XoffHeld);
  lines[0].Queue("\x11");
  onWait = [&] {
    if (waits == 50) lines[0].carrier = false;  // ends a wait nothing else would
  };
  ComSendChar('x');
  EXPECT_LT(waits, 50);
  EXPECT_FALSE(ComDriver.XoffHeld);
  EXPECT_EQ(lines[0].transmitted, std::vector<uint8_t>{'x'});
}

// The driver on a host line (a socket pair's link) as the door runs it: the link is read and
// the UART takes what it may at each look outside, and the door reads its ring slower than
// the caller sends.
class ComDriverOnALink : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PowerOnDoor();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    link_ = host::LinkOnSocket(fds[0]);
    link_->UseCodecs({});
    pc::WireSerialPort(1, link_.get());
  }
  void TearDown() override {
    pc::Reset();  // unwires the port before the link goes
    link_.reset();
    close(peer_);
  }
  void Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(peer_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // A millisecond passes, then the host reads the line and the model syncs it.
  void LookOutside() {
    pc::AdvanceTestClock(kMillisecond);
    link_->Pump();
    pc::SerialPortModel(1).SyncLine();
    pc::Boundary();
  }
  // What the door reads in a while: at most perLook bytes between two looks outside.
  std::string ReadFor(size_t wanted, size_t perLook) {
    std::string got;
    for (int look = 0; look < 100'000 && got.size() < wanted; ++look) {
      LookOutside();
      for (size_t i = 0; i < perLook && ComCharReady(); ++i) got += static_cast<char>(ComReadChar());
    }
    return got;
  }
  std::unique_ptr<host::Link> link_;
  int peer_ = -1;
};

TEST_F(ComDriverOnALink, WhatTheCallerTypesBeforeThePortOpensIsNotReadAway) {
  Send("yhello\r");
  for (int i = 0; i < 3; ++i) LookOutside();  // the door reads its files meanwhile
  ComOpen(1);
  EXPECT_EQ(ReadFor(7, 7), "yhello\r");
}

TEST_F(ComDriverOnALink, APasteLongerThanTheRingArrivesWholeEnterIncluded) {
  for (size_t length : {size_t{4000}, size_t{64000}}) {
    SCOPED_TRACE(length);
    SetUp();
    ComOpen(1);
    const std::string paste = Paste(length) + "\r";
    Send(paste);
    EXPECT_EQ(ReadFor(paste.size(), 50), paste);
    TearDown();
  }
}

// ---- carrier and transmission -----------------------------------------------------------

TEST_F(ComDriverTest, WithNoPortOpenCarrierIsFalseAndNothingIsSentOrTouched) {
  EXPECT_FALSE(ComCarrier());
  ComSendChar('x');
  EXPECT_TRUE(accessLog.empty());
  EXPECT_TRUE(lines[0].transmitted.empty());
}

TEST_F(ComDriverTest, CarrierFollowsDcd) {
  ComOpen(1);
  EXPECT_TRUE(ComCarrier());
  lines[0].carrier = false;
  pc::SerialPortModel(1).SyncLine();
  EXPECT_FALSE(ComCarrier());
}

TEST_F(ComDriverTest, EverySentByteRaisesTheModemControlLinesAgain) {
  ComOpen(1);
  pc::PortOut(0x3FC, pc::MCR_DTR);
  ComSendChar('x');
  EXPECT_EQ(Uart().mcr, pc::MCR_OUT2 | pc::MCR_RTS | pc::MCR_DTR);
  EXPECT_EQ(lines[0].transmitted, std::vector<uint8_t>{'x'});
}

TEST_F(ComDriverTest, AByteThatGoesStraightOutReadsTheClockAtMostOnce) {
  // The host's idle governor looks at the clock on some polls; a byte that need not wait must
  // add no look of its own, or the byte-by-byte path spends its time reading the clock.
  static int clockReads = 0;
  static host::IdleGovernor governor;
  clockReads = 0;
  governor = host::IdleGovernor{};
  pc::HostHooks hooks;
  hooks.clock = [] {
    ++clockReads;
    return int64_t{10} * 3600 * 1'000'000'000;
  };
  hooks.idle = [](const pc::IdleInfo& info) {
    host::IdleGovernor::Action action = governor.Next(info).action;
    return action == host::IdleGovernor::Action::kPump || action == host::IdleGovernor::Action::kSleep
               ? pc::IdleOutcome::kLookOutside
               : pc::IdleOutcome::kGoOn;
  };
  pc::SetHostHooks(hooks);
  ComOpen(1);
  ComDriver.CtsFlowControl = true;
  ComDriver.XonXoffFlowControl = true;
  constexpr int kBytes = 1000;
  clockReads = 0;
  for (int i = 0; i < kBytes; ++i) ComSendChar('x');
  EXPECT_EQ(lines[0].transmitted.size(), size_t{kBytes});
  EXPECT_LE(clockReads, kBytes);
}

TEST_F(ComDriverTest, WithoutCtsAByteIsDroppedAfter2160TickChangesAndTheNextWaitsAfresh) {
  UseWaitingClock();
  ComOpen(1);
  lines[0].clearToSend = false;
  pc::SerialPortModel(1).SyncLine();

  uint16_t start = pc::BiosTickCount();
  ComSendChar('x');
  EXPECT_EQ(static_cast<uint16_t>(pc::BiosTickCount() - start), 2160);
  EXPECT_TRUE(lines[0].transmitted.empty());

  // The next byte gets a whole budget of its own: CTS comes back after 2100 more ticks.
  start = pc::BiosTickCount();
  onWait = [&] {
    if (static_cast<uint16_t>(pc::BiosTickCount() - start) >= 2100) lines[0].clearToSend = true;
  };
  ComSendChar('y');
  EXPECT_EQ(lines[0].transmitted, std::vector<uint8_t>{'y'});
}

TEST_F(ComDriverTest, AnXoffHoldsTransmitUntilReleased) {
  struct Case {
    const char* name;
    std::function<void(MemoryLine&)> release;
    std::string ring;
    bool heldAfter;
  };
  const Case cases[] = {
      {"XON", [](MemoryLine& line) { line.Queue("\x11"); }, "", false},
      {"another byte", [](MemoryLine& line) { line.Queue("k"); }, "k", false},
      {"carrier loss", [](MemoryLine& line) { line.carrier = false; }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseWaitingClock();
    ComOpen(1);
    Arrive("\x13");
    ASSERT_TRUE(ComDriver.XoffHeld);
    size_t sentWhileHeld = 99;
    onWait = [&] {
      if (waits == 5) {
        sentWhileHeld = lines[0].transmitted.size();
        c.release(lines[0]);
      }
    };
    ComSendChar('x');
    EXPECT_GE(waits, 5);
    EXPECT_EQ(sentWhileHeld, 0u);
    EXPECT_EQ(lines[0].transmitted, std::vector<uint8_t>{'x'});
    EXPECT_EQ(ReadRing(), c.ring);
    EXPECT_EQ(ComDriver.XoffHeld, c.heldAfter);
    TearDown();
  }
}


TEST_F(ComDriverTest, WithoutACarrierTheCtsWaitEndsAtOnce) {
  UseWaitingClock();
  ComOpen(1);
  lines[0].clearToSend = false;
  lines[0].carrier = false;
  pc::SerialPortModel(1).SyncLine();
  uint16_t start = pc::BiosTickCount();
  ComSendChar('x');
  EXPECT_EQ(static_cast<uint16_t>(pc::BiosTickCount() - start), 0);
}

// The door's limit test, as the driver's stall hook sees it: it ends the send after a number
// of calls (a limit that has passed), counting the stall the driver reports.
int stallCalls = 0;
int stallCallsToEnd = 0;
int32_t stalledSecondsSeen = 0;
int32_t EndAfterSomeStalls() {
  stalledSecondsSeen = ComStalledSeconds();
  if (++stallCalls >= stallCallsToEnd) throw ProgramEnd{0, false};
  return -1;
}

TEST_F(ComDriverTest, EverySendWaitAsksTheDoorsLimitsAndMayEndThere) {
  struct Case {
    const char* name;
    bool xoff;
  };
  for (const Case& c : {Case{"XOFF", true}, Case{"CTS low", false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseWaitingClock();
    ComOpen(1);
    if (c.xoff) Arrive("\x13");
    else lines[0].clearToSend = false;
    pc::SerialPortModel(1).SyncLine();
    // Without the hook's end the line frees itself after many waits (a hang otherwise).
    onWait = [&] {
      if (waits == 20000) {
        lines[0].Queue("\x11");
        lines[0].clearToSend = true;
      }
    };
    stallCalls = 0;
    stallCallsToEnd = 3000;  // ticks: about 165 s of stall, over more than one byte's wait
    ComDriver.SendStalled = EndAfterSomeStalls;
    bool ended = false;
    try {
      for (int i = 0; i < 10; ++i) ComSendChar('x');
    } catch (const ProgramEnd&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(lines[0].transmitted.empty());
    EXPECT_EQ(stalledSecondsSeen, 3000 * 65536 / 1193182) << "the stall runs on across dropped bytes";
    TearDown();
  }
}

TEST_F(ComDriverTest, OnceEndingAllSendWaitsTogetherLastAtMostTheEndingTicks) {
  UseWaitingClock();
  ComOpen(1);
  Arrive("\x13");
  onWait = [&] {
    if (waits == 20000) lines[0].Queue("\x11");
  };
  ComDriver.SendStalled = EndAfterSomeStalls;
  stallCalls = 0;
  stallCallsToEnd = 1;
  ComEnding();
  uint16_t start = pc::BiosTickCount();
  for (int i = 0; i < 20; ++i) ComSendChar('x');
  EXPECT_LE(static_cast<uint16_t>(pc::BiosTickCount() - start), kComEndingTicks + 1);
  EXPECT_EQ(stallCalls, 0) << "an ending is not ended again";
  EXPECT_TRUE(lines[0].transmitted.empty()) << "the caller's XOFF is still obeyed";
  // A line that takes bytes still gets them.
  Arrive("\x11");
  ComSendChar('y');
  EXPECT_EQ(lines[0].transmitted, std::vector<uint8_t>{'y'});
}

}  // namespace
