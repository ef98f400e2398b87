// The UART driver: registers and the interrupt controllers through I/O ports only, by the
// chips' own names (uart16550.h, pic8259.h).
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/time_units.h"
#include "door/serial/com.h"
#include "door/setup/door_state.h"
#include "platform/pc/board.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart16550.h"

ComDriverState ComDriver;

namespace {

// Without the FIFO bit, so that 0xC4 and the time-out 0xCC both pass as received data.
constexpr uint8_t kIirCauseMask = 0x07;

constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kXon = 0x11;

constexpr uint8_t kMcrSendLines = pc::MCR_OUT2 | pc::MCR_RTS | pc::MCR_DTR;

constexpr uint16_t kRingMask = 1023;
// The longest run handed to the UART at once: a receive interrupt waits at most this many
// bytes' copying, and the signal and pump checks of the boundaries come between runs.
constexpr size_t kSendRun = 512;
// About 119 seconds of BIOS ticks.
constexpr int kSendTickBudget = 2160;

uint16_t Reg(uint16_t offset) { return static_cast<uint16_t>(ComDriver.UartBase + offset); }

uint16_t RingCount() { return static_cast<uint16_t>((ComDriver.RxTail - ComDriver.RxHead) & kRingMask); }

// The lines a send raises again: RTS stays down while the ring holds the caller back.
uint8_t SendLines() { return ComDriver.RxHeld ? static_cast<uint8_t>(pc::MCR_OUT2 | pc::MCR_DTR) : kMcrSendLines; }

// RTS up again: the caller may send. Marked first, so a handler running at the write's
// boundary may hold again.
[[gnu::noinline]] void ResumeReceive() {
  pc::DisableInterrupts();
  ComDriver.RxHeld = false;
  pc::PortOut(Reg(pc::UART_MCR), static_cast<uint8_t>(pc::PortIn(Reg(pc::UART_MCR)) | pc::MCR_RTS));
  pc::EnableInterrupts();
}

}  // namespace

void ComSetFifo(int16_t level) {
  uint8_t value = 0x00;
  switch (level) {
    case 1: value = pc::FCR_ENABLE_FIFO | pc::FCR_TRIGGER_1; break;
    case 4: value = pc::FCR_ENABLE_FIFO | pc::FCR_TRIGGER_4; break;
    case 8: value = pc::FCR_ENABLE_FIFO | pc::FCR_TRIGGER_8; break;
    case 14: value = pc::FCR_ENABLE_FIFO | pc::FCR_TRIGGER_14; break;
    default: value = 0x00; break;
  }
  pc::PortOut(Reg(pc::UART_FCR), value);
}

void ComOpen(int16_t port) {
  if (ComDriver.PortOpen || port < 1 || port > pc::kComPorts) return;
  // Start-up rejects interrupt lines outside 0-15; anything else still means "standard" here
  // rather than an arbitrary vector.
  int16_t irq = DoorState.IrqNumber;
  if (irq < 0 || irq > 15) irq = 0;
  // The master's line 2 is the cascade, which the driver must neither hook nor mask.
  irq = static_cast<int16_t>(pc::RoutedIrq(irq));

  if (irq <= 7) {
    ComDriver.PicPort = pc::Pic8259Pair::kMasterCommand;
    ComDriver.IrqOnSlave = 0;
  } else {
    ComDriver.PicPort = pc::Pic8259Pair::kSlaveCommand;
    ComDriver.IrqOnSlave = 1;
  }
  const int index = port - 1;
  ComDriver.UartBase = pc::kComBase[static_cast<size_t>(index)];
  const int line = irq == 0 ? pc::kComStandardIrq[static_cast<size_t>(index)] : irq;
  ComDriver.IrqVector = pc::IrqVector(line);
  ComDriver.IrqMask = static_cast<uint16_t>(1u << (line % 8));

  // Clear whatever the chip was holding.
  (void)pc::PortIn(Reg(pc::UART_RBR));
  (void)pc::PortIn(Reg(pc::UART_IIR));

  pc::DisableInterrupts();
  const uint8_t vector = static_cast<uint8_t>(ComDriver.IrqVector);
  ComDriver.SavedComVector = pc::GetVector(vector);
  pc::SetVector(vector, ComInterrupt);
  ComDriver.RxHead = 0;
  ComDriver.RxTail = 0;
  ComDriver.RxHeld = false;
  pc::PortOut(Reg(pc::UART_MCR), static_cast<uint8_t>(pc::PortIn(Reg(pc::UART_MCR)) | kMcrSendLines));
  pc::PortOut(Reg(pc::UART_IER), pc::IER_ERBFI);
  const uint16_t maskPort = static_cast<uint16_t>(ComDriver.PicPort + 1);
  pc::PortOut(maskPort, static_cast<uint8_t>(pc::PortIn(maskPort) & ~ComDriver.IrqMask));
  pc::EnableInterrupts();

  ComSetFifo(14);
  ComDriver.PortOpen = true;
}

void ComClose() {
  if (!ComDriver.PortOpen) return;
  ComDriver.PortOpen = false;
  ComSetFifo(0);

  pc::DisableInterrupts();
  const uint16_t maskPort = static_cast<uint16_t>(ComDriver.PicPort + 1);
  pc::PortOut(maskPort, static_cast<uint8_t>(pc::PortIn(maskPort) | ComDriver.IrqMask));
  pc::PortOut(Reg(pc::UART_IER), 0x00);
  pc::PortOut(Reg(pc::UART_MCR), static_cast<uint8_t>(pc::PortIn(Reg(pc::UART_MCR)) & ~pc::MCR_OUT2));
  pc::SetVector(static_cast<uint8_t>(ComDriver.IrqVector), ComDriver.SavedComVector);
  pc::EnableInterrupts();

  // RTS drops; DTR stays up so the modem keeps the call for the BBS.
  pc::PortOut(Reg(pc::UART_MCR), static_cast<uint8_t>(pc::PortIn(Reg(pc::UART_MCR)) & ~pc::MCR_RTS));
}

void ComSetBaud(int32_t rate) {
  // Rate 0, a negative rate, a rate above 115200 (divisor 0) or 1 (divisor 115200, which
  // does not fit the latch) leave the divisor as the UART had it.
  if (rate <= 0) return;
  const int32_t divisor = static_cast<int32_t>(pc::UART_CLOCK_RATE) / rate;
  if (divisor < 1 || divisor > 0xFFFF) return;

  pc::DisableInterrupts();
  // While DLAB is set offset 0 reaches the latch, not the receive buffer, so the handler
  // must not run in between.
  const uint8_t lineControl = pc::PortIn(Reg(pc::UART_LCR));
  pc::PortOut(Reg(pc::UART_LCR), static_cast<uint8_t>(lineControl | pc::LCR_DLAB));
  pc::PortOut(Reg(pc::UART_DLL), static_cast<uint8_t>(divisor & 0xFF));
  pc::PortOut(Reg(pc::UART_DLM), static_cast<uint8_t>((divisor >> 8) & 0xFF));
  pc::PortOut(Reg(pc::UART_LCR), lineControl);
  pc::EnableInterrupts();
}

void ComSetLine(int16_t dataBits, int16_t parity, int16_t stopBits) {
  if (parity < 0 || parity > 2) return;
  if (dataBits < 5 || dataBits > 8) return;
  if (stopBits < 1 || stopBits > 2) return;

  uint8_t value = static_cast<uint8_t>(pc::LCR_WLS_5 + (dataBits - 5));
  if (stopBits != 1) value |= pc::LCR_STB;
  if (parity == 2) value |= pc::LCR_PEN;                    // odd
  else if (parity == 1) value |= pc::LCR_PEN | pc::LCR_EPS;  // even

  pc::DisableInterrupts();
  pc::PortOut(Reg(pc::UART_LCR), value);
  pc::EnableInterrupts();
}

void ComSetParams(int32_t rate, int16_t dataBits, int16_t parity, int16_t stopBits) {
  if (!ComDriver.PortOpen) return;
  ComSetBaud(rate);
  ComSetLine(dataBits, parity, stopBits);
}

bool ComCharReady() { return ComDriver.RxHead != ComDriver.RxTail; }

int16_t ComReadChar() {
  if (ComDriver.RxHead == ComDriver.RxTail) return -1;
  uint8_t byte = ComDriver.RxRing[ComDriver.RxHead];
  ComDriver.RxHead = static_cast<uint16_t>((ComDriver.RxHead + 1) & kRingMask);
  if (ComDriver.RxHeld && RingCount() <= kComRxResumeAt) ResumeReceive();
  return byte;
}

bool ComCarrier() {
  // With no port open there is no line to ask: no carrier, and no port is touched.
  if (!ComDriver.PortOpen) return false;
  return (pc::PortIn(Reg(pc::UART_MSR)) & pc::MSR_DCD) != 0;
}

void ComFlush() { pc::FlushLines(); }

void ComEnding() {
  if (ComDriver.EndingTicks < 0 || ComDriver.EndingTicks > kComEndingTicks) ComDriver.EndingTicks = kComEndingTicks;
}

int32_t ComStalledSeconds() {
  return static_cast<int32_t>(int64_t{ComDriver.StalledTicks} * pc::kTicksDivisor / pc::kTimerClockHz);
}

namespace {

// One byte's wait for the line. Tick changes (however many passed in one sleep) count
// against the byte's budget, the stall and an ending's allowance, and the door may end itself
// at a limit. Once the first tick has passed, the wait names the machine the next moment any
// of these can change, so a line held for minutes costs a wake every few seconds, not one
// per tick.
class SendWait {
 public:
  // False once the wait must give the byte up.
  bool GoesOn(bool byteBudget) {
    // Read only once a wait begins: a byte that goes straight out reads the clock at most
    // once (the host's own look at it).
    const int32_t now = pc::BiosTicksSinceMidnight();
    if (!started_) {
      started_ = true;
      noted_ = now;
    }
    const int32_t changes = pc::TickChangesBetween(noted_, now);
    noted_ = now;
    if (changes > 0) {
      budget_ -= changes;
      ComDriver.StalledTicks += static_cast<uint32_t>(changes);
      wake_ = pc::kNoWakeDeadline;
      if (ComDriver.EndingTicks > 0) {
        ComDriver.EndingTicks = ComDriver.EndingTicks > changes ? ComDriver.EndingTicks - changes : 0;
        if (ComDriver.EndingTicks > 0) wake_ = pc::NanosAtTick(now + ComDriver.EndingTicks);
      } else if (ComDriver.EndingTicks < 0 && ComDriver.SendStalled) {
        const int32_t limit = ComDriver.SendStalled();
        if (limit >= 0) wake_ = limit % kSecondsPerDay * kNanosPerSecond;
      }
      if (byteBudget) {
        const int64_t budgetEnd = pc::NanosAtTick(now + budget_);
        const int64_t tickStart = pc::NanosAtTick(now);
        if (wake_ == pc::kNoWakeDeadline || pc::NanosUntil(budgetEnd, tickStart) < pc::NanosUntil(wake_, tickStart)) {
          wake_ = budgetEnd;
        }
      }
    }
    const bool goesOn = ComDriver.EndingTicks != 0 && (!byteBudget || budget_ > 0);
    // Before the first tick has passed nothing is known of the door's limits: the machine
    // wakes at that tick.
    if (goesOn && wake_ != pc::kNoWakeDeadline) pc::SetWakeDeadline(wake_);
    return goesOn;
  }

 private:
  bool started_ = false;
  int32_t noted_ = 0;
  int budget_ = kSendTickBudget;
  int64_t wake_ = pc::kNoWakeDeadline;
};

}  // namespace

void ComSendChar(uint8_t byte) {
  if (!ComDriver.PortOpen) return;
  SendWait wait;

  // Raised again only after something dropped them: a write is activity to the model, and
  // one per byte would make every following read look at the clock afresh.
  const uint8_t mcr = pc::PortIn(Reg(pc::UART_MCR));
  const uint8_t lines = SendLines();
  if ((mcr & lines) != lines) pc::PortOut(Reg(pc::UART_MCR), static_cast<uint8_t>(mcr | lines));

  // Without a carrier nobody can receive: the waits end at once and the byte goes to a line
  // that drops it.
  if (ComDriver.CtsFlowControl) {
    for (uint8_t msr = pc::PortIn(Reg(pc::UART_MSR)); !(msr & pc::MSR_CTS) && (msr & pc::MSR_DCD);
         msr = pc::PortIn(Reg(pc::UART_MSR))) {
      if (!wait.GoesOn(true)) return;
    }
  }
  if (ComDriver.XonXoffFlowControl) {
    // No time bound of its own: the handler's clearing of XoffHeld, the carrier's loss, a
    // limit or the ending's allowance ends it.
    while (ComDriver.XoffHeld && (pc::PortIn(Reg(pc::UART_MSR)) & pc::MSR_DCD)) {
      // The XON (or any byte) that ends this wait may be behind what a full ring holds back,
      // and the door reads no ring while it waits: the caller may send again.
      if (ComDriver.RxHeld) ResumeReceive();
      if (!wait.GoesOn(false)) return;
    }
  }
  while (!(pc::PortIn(Reg(pc::UART_LSR)) & pc::LSR_THRE) && (pc::PortIn(Reg(pc::UART_MSR)) & pc::MSR_DCD)) {
    if (!wait.GoesOn(true)) return;
  }

  ComDriver.StalledTicks = 0;
  pc::DisableInterrupts();
  pc::PortOut(Reg(pc::UART_THR), byte);
  pc::EnableInterrupts();
}

namespace {

// ComSendChar's steps once for a whole run: none of its waits would wait, so each byte would
// go straight to THR. The UART takes the run only when it can promise the same for every
// byte; 0 when any of this fails, and the caller sends a byte the long way.
size_t SendRun(const uint8_t* bytes, size_t length) {
  const uint8_t lines = SendLines();
  if ((pc::PortIn(Reg(pc::UART_MCR)) & lines) != lines) return 0;
  const uint8_t msr = pc::PortIn(Reg(pc::UART_MSR));
  if (!(msr & pc::MSR_DCD)) return 0;
  if (ComDriver.CtsFlowControl && !(msr & pc::MSR_CTS)) return 0;
  if (ComDriver.XonXoffFlowControl && ComDriver.XoffHeld) return 0;
  if (!(pc::PortIn(Reg(pc::UART_LSR)) & pc::LSR_THRE)) return 0;
  const size_t sent = pc::PortOutString(Reg(pc::UART_THR), std::span<const uint8_t>(bytes, length));
  if (sent > 0) ComDriver.StalledTicks = 0;
  return sent;
}

}  // namespace

void ComSendBlock(const uint8_t* bytes, size_t length) {
  if (!ComDriver.PortOpen) return;
  while (length > 0) {
    const size_t run = length < kSendRun ? length : kSendRun;
    size_t sent = run > 1 && ComDriver.SendRuns ? SendRun(bytes, run) : 0;
    if (sent == 0) {
      ComSendChar(*bytes);
      sent = 1;
    }
    bytes += sent;
    length -= sent;
  }
}

void ComInterrupt() {
  const uint16_t base = ComDriver.UartBase;
  const uint8_t cause = pc::PortIn(static_cast<uint16_t>(base + pc::UART_IIR));
  if ((cause & kIirCauseMask) == pc::IIR_RDI) {
    bool stoppedAtFlowByte = false;
    for (;;) {
      const uint8_t byte = pc::PortIn(static_cast<uint16_t>(base + pc::UART_RBR));
      if (ComDriver.XonXoffFlowControl && (byte == kXoff || byte == kXon)) {
        ComDriver.XoffHeld = byte == kXoff;
        stoppedAtFlowByte = true;
        break;
      }
      ComDriver.XoffHeld = false;
      // A full ring drops the newest byte and keeps the 1023 oldest: the head is the main
      // flow's, read here only to see that the slot after the tail is still unread.
      const uint16_t next = static_cast<uint16_t>((ComDriver.RxTail + 1) & kRingMask);
      if (next != ComDriver.RxHead) {
        ComDriver.RxRing[ComDriver.RxTail] = byte;
        ComDriver.RxTail = next;
        // Nearly full: RTS down, and the caller's line holds the rest. What the FIFO still
        // has is read on below.
        if (!ComDriver.RxHeld && RingCount() >= kComRxHoldAt) {
          ComDriver.RxHeld = true;
          const uint16_t mcr = static_cast<uint16_t>(base + pc::UART_MCR);
          pc::PortOut(mcr, static_cast<uint8_t>(pc::PortIn(mcr) & ~pc::MCR_RTS));
        }
      }
      if (!(pc::PortIn(static_cast<uint16_t>(base + pc::UART_LSR)) & pc::LSR_DR)) break;
    }
    if (stoppedAtFlowByte) {
      // Bytes behind a flow-control byte stay in the UART, which keeps its request up; the
      // 8259 reacts only to a rising edge, so it would never ask again. Dropping and raising
      // the receive interrupt enable makes that edge, and the rest comes in the next
      // interrupt.
      pc::PortOut(static_cast<uint16_t>(base + pc::UART_IER), 0x00);
      pc::PortOut(static_cast<uint16_t>(base + pc::UART_IER), pc::IER_ERBFI);
    }
  }
  if (ComDriver.IrqOnSlave != 0) pc::PortOut(pc::Pic8259Pair::kSlaveCommand, pc::OCW2_NON_SPECIFIC_EOI);
  pc::PortOut(pc::Pic8259Pair::kMasterCommand, pc::OCW2_NON_SPECIFIC_EOI);
}
