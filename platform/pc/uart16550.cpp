#include "platform/pc/uart16550.h"

#include <algorithm>
#include <cassert>
#include <climits>

#include "base/time_units.h"

namespace pc {
namespace {

constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
// The port as a BIOS or a MODE command typically leaves it: 9600 bits per second, 8 data
// bits, no parity, 1 stop bit. (The chip's own reset leaves the divisor undefined.)
constexpr uint16_t kPowerOnDivisor = 12;
constexpr uint8_t kPowerOnLineControl = LCR_WLS_8;

}  // namespace

LineSettings DecodeLineSettings(uint16_t divisor, uint8_t lineControl) {
  LineSettings settings;
  settings.bitsPerSecond = divisor == 0 ? 0 : UART_CLOCK_RATE / divisor;
  settings.dataBits = static_cast<uint8_t>(5 + (lineControl & LCR_WLS_MASK));
  if (lineControl & LCR_STB) {
    // The chip sends one and a half stop bits with 5-bit words.
    settings.stopBits = settings.dataBits == 5 ? StopBits::kOneAndHalf : StopBits::kTwo;
  }
  if (lineControl & LCR_PEN) {
    const bool even = (lineControl & LCR_EPS) != 0;
    if (lineControl & LCR_SPAR) {
      settings.parity = even ? Parity::kSpace : Parity::kMark;
    } else {
      settings.parity = even ? Parity::kEven : Parity::kOdd;
    }
  }
  return settings;
}

void Uart16550::Reset() {
  regs_ = Registers{};
  regs_.ier = 0;
  regs_.fcr = 0;  // FIFO off: 16450 mode
  regs_.lcr = kPowerOnLineControl;
  regs_.mcr = 0;  // DTR, RTS and OUT2 low
  regs_.scr = 0;
  regs_.divisor = kPowerOnDivisor;
  regs_.rxTrigger = 1;
  regs_.thrPending = false;
  receiverBusyUntil_ = INT64_MIN / 2;
  toldModemControl_ = 0xFF;
  settingsTold_ = false;
  RefreshModemInputs();
  regs_.msr = static_cast<uint8_t>(regs_.msr & ~MSR_DELTAS);
  UpdateIrq();
}

void Uart16550::AttachLine(SerialLine* line) {
  line_ = line;
  toldModemControl_ = 0xFF;
  settingsTold_ = false;
  TellModemControl();
  TellLineSettings();
  RefreshModemInputs();
  UpdateIrq();
}

uint8_t Uart16550::ReadRegister(int offset) {
  const bool dlab = (regs_.lcr & LCR_DLAB) != 0;
  if (dlab && offset == UART_DLL) return static_cast<uint8_t>(regs_.divisor & 0xFF);
  if (dlab && offset == UART_DLM) return static_cast<uint8_t>(regs_.divisor >> 8);

  switch (offset) {
    case UART_RBR: {
      if (regs_.rxCount == 0) return 0;  // the old byte would still be latched; 0 is as good
      uint8_t value = regs_.rxFifo[static_cast<size_t>(regs_.rxHead)];
      regs_.rxHead = (regs_.rxHead + 1) % kFifoSize;
      --regs_.rxCount;
      regs_.timeoutPending = false;
      // What is already waiting at the line follows at once, so a handler that reads while
      // data is ready empties a whole burst in one interrupt.
      if (regs_.rxCount == 0) PullFromLine();
      UpdateIrq();
      return value;
    }
    case UART_IER: return regs_.ier;
    case UART_IIR: {
      uint8_t value = regs_.iir;
      // Reading the identification acknowledges a THR-empty interrupt it reports.
      if ((value & IIR_ID_MASK) == IIR_THRI) {
        regs_.thrPending = false;
        UpdateIrq();
      }
      return value;
    }
    case UART_LCR: return regs_.lcr;
    case UART_MCR: return regs_.mcr;
    case UART_LSR: {
      uint8_t value = LSR_THRE | LSR_TEMT;
      if (regs_.rxCount > 0) value |= LSR_DR;
      return value;
    }
    case UART_MSR: {
      uint8_t value = regs_.msr;
      regs_.msr = static_cast<uint8_t>(regs_.msr & ~MSR_DELTAS);
      UpdateIrq();
      return value;
    }
    case UART_SCR: return regs_.scr;
    default: return 0xFF;
  }
}

void Uart16550::WriteRegister(int offset, uint8_t value) {
  const bool dlab = (regs_.lcr & LCR_DLAB) != 0;
  if (dlab && offset == UART_DLL) {
    regs_.divisor = static_cast<uint16_t>((regs_.divisor & 0xFF00) | value);
    return;
  }
  if (dlab && offset == UART_DLM) {
    regs_.divisor = static_cast<uint16_t>((regs_.divisor & 0x00FF) | (value << 8));
    return;
  }

  switch (offset) {
    case UART_THR:
      if (line_) line_->Transmit(value);
      // The byte left at once, so THR is empty again and a THR-empty interrupt is due.
      regs_.thrPending = true;
      break;
    case UART_IER: {
      uint8_t old = regs_.ier;
      regs_.ier = static_cast<uint8_t>(value & 0x0F);
      // Enabling the THR-empty interrupt while THR is empty raises it at once.
      if ((regs_.ier & IER_ETBEI) && !(old & IER_ETBEI)) regs_.thrPending = true;
      break;
    }
    case UART_FCR: {
      bool enable = (value & FCR_ENABLE_FIFO) != 0;
      // Switching between 16450 and FIFO mode empties the FIFO, as does the clear bit.
      if (enable != FifoEnabled() || (enable && (value & FCR_CLEAR_RCVR))) ClearRxFifo();
      // With bit 0 clear the other bits are not written.
      regs_.fcr = enable ? static_cast<uint8_t>(value & (FCR_ENABLE_FIFO | FCR_DMA_MODE |
                                                          FCR_TRIGGER_MASK))
                         : 0;
      regs_.rxTrigger = enable ? kTriggerLevels[value >> 6] : 1;
      break;
    }
    case UART_LCR:
      regs_.lcr = value;
      // The divisor takes effect once DLAB closes the latch again.
      if (!(regs_.lcr & LCR_DLAB)) TellLineSettings();
      break;
    case UART_MCR:
      regs_.mcr = static_cast<uint8_t>(value & MCR_WRITABLE);
      TellModemControl();
      break;
    case UART_LSR:
    case UART_MSR:
      return;  // read-only here (factory test writes are not modelled)
    case UART_SCR:
      regs_.scr = value;
      return;
    default:
      return;
  }
  UpdateIrq();
}

size_t Uart16550::WriteString(uint16_t port, std::span<const uint8_t> bytes) {
  if ((port & 7) != UART_THR || bytes.empty() || !line_) return 0;
  if ((regs_.lcr & LCR_DLAB) || (regs_.ier & IER_ETBEI) || !(regs_.iir & IIR_NO_INT) || regs_.irq) return 0;
  if ((regs_.msr & (MSR_DCD | MSR_CTS)) != (MSR_DCD | MSR_CTS)) return 0;
  if (line_->TransmitRoom() < bytes.size()) return 0;
  line_->TransmitBlock(bytes);
  regs_.thrPending = true;
  UpdateIrq();
  return bytes.size();
}

bool Uart16550::SyncLine() {
  bool modemInputsChanged = RefreshModemInputs();
  PullFromLine();
  // PullFromLine asked for all the room there is; with fewer bytes than the trigger level
  // (at most 14 of 16) the line had nothing more, so the receiver has gone quiet.
  regs_.timeoutPending =
      FifoEnabled() && regs_.rxCount > 0 && regs_.rxCount < regs_.rxTrigger;
  UpdateIrq();
  return modemInputsChanged;
}

void Uart16550::UpdateIrq() {
  uint8_t id = IIR_NO_INT;
  const bool receiveEnabled = (regs_.ier & IER_ERBFI) != 0;
  // Errors never happen on a modelled line, so IIR_RLSI is never the cause.
  if (receiveEnabled && regs_.rxCount >= regs_.rxTrigger) {
    id = IIR_RDI;
  } else if (receiveEnabled && FifoEnabled() && regs_.timeoutPending && regs_.rxCount > 0) {
    id = IIR_CTI;
  } else if ((regs_.ier & IER_ETBEI) && regs_.thrPending) {
    id = IIR_THRI;
  } else if ((regs_.ier & IER_EDSSI) && (regs_.msr & MSR_DELTAS)) {
    id = IIR_MSI;
  }
  regs_.iir = static_cast<uint8_t>(id | (FifoEnabled() ? IIR_FIFO_ENABLED : 0));
  bool irq = !(id & IIR_NO_INT) && (regs_.mcr & MCR_OUT2);
  if (irq != regs_.irq) {
    regs_.irq = irq;
    if (irqCallback_) irqCallback_(irqTag_, irq);
  }
}

void Uart16550::PullFromLine() {
  if (!line_) return;
  int64_t room = std::min<int64_t>(RxCapacity() - regs_.rxCount, ReceiveAllowance());
  if (room <= 0) return;
  uint8_t buffer[kFifoSize];
  size_t got = line_->Receive(buffer, static_cast<size_t>(room));
  assert(got <= static_cast<size_t>(room));
  for (size_t i = 0; i < got && regs_.rxCount < RxCapacity(); ++i) {
    int slot = (regs_.rxHead + regs_.rxCount) % kFifoSize;
    regs_.rxFifo[static_cast<size_t>(slot)] = buffer[i];
    ++regs_.rxCount;
  }
  receiverBusyUntil_ += static_cast<int64_t>(got) * CharacterNanos();
  // A byte taken from the line is news for the door, whatever took it (a pump, a read of
  // RBR) and whether or not an interrupt follows: the idle governor is asked after a pump and
  // before the boundary that delivers the interrupt, and the byte has left the socket, so a
  // sleep then would wait for something that has already come.
  if (got > 0) NoteActivity();
}

int64_t Uart16550::CharacterNanos() const {
  // A start bit, 5-8 data bits, the parity bit, one or two stop bits.
  int64_t bits = 1 + 5 + (regs_.lcr & LCR_WLS_MASK) + ((regs_.lcr & LCR_PEN) ? 1 : 0) + ((regs_.lcr & LCR_STB) ? 2 : 1);
  int64_t divisor = regs_.divisor == 0 ? 1 : regs_.divisor;
  return std::min(bits * divisor * kNanosPerSecond / UART_CLOCK_RATE, kNanosPerSecond / kFloorBytesPerSecond);
}

int64_t Uart16550::ReceiveAllowance() {
  int64_t now = NanosOfDay();
  int64_t character = CharacterNanos();
  int64_t earliest = now - kBurstBytes * character;
  // Before the first byte, after a pause, or across midnight: a whole burst is allowed.
  if (receiverBusyUntil_ < earliest || receiverBusyUntil_ > now) receiverBusyUntil_ = earliest;
  return (now - receiverBusyUntil_) / character;
}

bool Uart16550::RefreshModemInputs() {
  uint8_t inputs = 0;
  if (line_) {
    inputs |= MSR_DSR;
    if (line_->CarrierDetect()) inputs |= MSR_DCD;
    if (line_->ClearToSend()) inputs |= MSR_CTS;
  }
  uint8_t old = regs_.msr;
  uint8_t deltas = static_cast<uint8_t>(old & MSR_DELTAS);
  if ((old ^ inputs) & MSR_CTS) deltas |= MSR_DCTS;
  if ((old ^ inputs) & MSR_DSR) deltas |= MSR_DDSR;
  if ((old ^ inputs) & MSR_DCD) deltas |= MSR_DDCD;
  regs_.msr = static_cast<uint8_t>(inputs | deltas);
  return ((old ^ inputs) & (MSR_CTS | MSR_DSR | MSR_DCD)) != 0;
}

void Uart16550::ClearRxFifo() {
  regs_.rxHead = 0;
  regs_.rxCount = 0;
  regs_.timeoutPending = false;
}

void Uart16550::TellModemControl() {
  uint8_t pins = static_cast<uint8_t>(regs_.mcr & (MCR_DTR | MCR_RTS));
  if (!line_ || pins == toldModemControl_) return;
  toldModemControl_ = pins;
  line_->SetModemControl((pins & MCR_DTR) != 0, (pins & MCR_RTS) != 0);
}

void Uart16550::TellLineSettings() {
  if (!line_) return;
  LineSettings settings = DecodeLineSettings(regs_.divisor, regs_.lcr);
  if (settingsTold_ && settings == toldSettings_) return;
  settingsTold_ = true;
  toldSettings_ = settings;
  line_->SetLineSettings(settings);
}

}  // namespace pc
