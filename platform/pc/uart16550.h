// The 16550A UART: its bus side (eight registers) and its pins.
//
// Eight registers at base+0..7: the divisor latch shares offsets 0 and 1 while DLAB is set;
// with the FIFO off (FCR bit 0 clear) the chip behaves as a 16450 with a one-byte receive
// buffer. The receive FIFO holds 16 bytes with trigger levels 1, 4, 8 and 14. The
// transmitter never holds a byte: a write to THR leaves at once through the line (which
// buffers it), so THR and the shift register always read empty. The interrupt output
// reaches the bus only while OUT2 is set, as on a PC's serial card.
//
// The line side is a SerialLine. Bytes are taken from it when the model pumps (SyncLine),
// only as many as fit, and again whenever a read of RBR empties the FIFO, so that one
// interrupt drains a burst that is already waiting. Every byte taken is activity for the
// model's idle count. The character time-out is modelled as "data below the trigger level
// and nothing more waiting at the line" when the line is synced. DCD and CTS follow the
// line; DSR is up whenever a line is wired (the modem is there); RI never rings. A port
// wired to nothing has no carrier, no CTS and receives nothing.
//
// Bytes come no faster than the line's rate allows (one character time each, from the divisor
// and the word format), with a burst of up to kBurstBytes after a pause: a flood then costs
// the door no more than a real UART at that rate would, and an interrupt handler that reads
// while data is ready always comes to an end. A network line has no rate of its own, so the
// pace is never below kFloorBytesPerSecond: a paste still arrives at once, and the handler
// still leaves the door most of its time.
//
// Not modelled: loopback mode, break, parity/framing/overrun errors (a line never loses a
// byte), the transmit FIFO, DMA mode bits, the 16550's FIFO-error bit.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/serial_line.h"

namespace pc {

// Register offsets from the base port.
constexpr int UART_RBR = 0;  // receive buffer (read, DLAB clear)
constexpr int UART_THR = 0;  // transmit holding (write, DLAB clear)
constexpr int UART_DLL = 0;  // divisor latch low (DLAB set)
constexpr int UART_IER = 1;  // interrupt enable (DLAB clear)
constexpr int UART_DLM = 1;  // divisor latch high (DLAB set)
constexpr int UART_IIR = 2;  // interrupt identification (read)
constexpr int UART_FCR = 2;  // FIFO control (write)
constexpr int UART_LCR = 3;  // line control
constexpr int UART_MCR = 4;  // modem control
constexpr int UART_LSR = 5;  // line status
constexpr int UART_MSR = 6;  // modem status
constexpr int UART_SCR = 7;  // scratch

// Interrupt enable.
constexpr uint8_t IER_ERBFI = 0x01;  // received data available (and character time-out)
constexpr uint8_t IER_ETBEI = 0x02;  // transmit holding register empty
constexpr uint8_t IER_ELSI = 0x04;   // receiver line status
constexpr uint8_t IER_EDSSI = 0x08;  // modem status

// Interrupt identification (low nibble), highest priority first.
constexpr uint8_t IIR_NO_INT = 0x01;  // nothing pending
constexpr uint8_t IIR_RLSI = 0x06;    // receiver line status
constexpr uint8_t IIR_RDI = 0x04;     // received data at the trigger level
constexpr uint8_t IIR_CTI = 0x0C;     // character time-out (FIFO mode only)
constexpr uint8_t IIR_THRI = 0x02;    // transmit holding register empty
constexpr uint8_t IIR_MSI = 0x00;     // modem status changed
constexpr uint8_t IIR_ID_MASK = 0x0F;
constexpr uint8_t IIR_FIFO_ENABLED = 0xC0;  // both bits set while the FIFO is on

// FIFO control.
constexpr uint8_t FCR_ENABLE_FIFO = 0x01;
constexpr uint8_t FCR_CLEAR_RCVR = 0x02;
constexpr uint8_t FCR_CLEAR_XMIT = 0x04;
constexpr uint8_t FCR_DMA_MODE = 0x08;
constexpr uint8_t FCR_TRIGGER_MASK = 0xC0;  // receive trigger level:
constexpr uint8_t FCR_TRIGGER_1 = 0x00;     //   an interrupt for every byte
constexpr uint8_t FCR_TRIGGER_4 = 0x40;     //   at 4 bytes
constexpr uint8_t FCR_TRIGGER_8 = 0x80;     //   at 8 bytes
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;    //   at 14 bytes

// Line control.
constexpr uint8_t LCR_WLS_MASK = 0x03;  // word length: 5 + value bits
constexpr uint8_t LCR_WLS_5 = 0x00;     // 5 data bits
constexpr uint8_t LCR_WLS_8 = 0x03;     // 8 data bits
constexpr uint8_t LCR_STB = 0x04;       // two stop bits (1.5 with 5-bit words)
constexpr uint8_t LCR_PEN = 0x08;       // parity enable
constexpr uint8_t LCR_EPS = 0x10;       // even parity
constexpr uint8_t LCR_SPAR = 0x20;      // stick parity
constexpr uint8_t LCR_SBRK = 0x40;      // set break
constexpr uint8_t LCR_DLAB = 0x80;      // divisor latch access

// Modem control.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // on a PC: gates the interrupt output onto the bus
constexpr uint8_t MCR_LOOP = 0x10;
constexpr uint8_t MCR_WRITABLE = 0x1F;

// Line status.
constexpr uint8_t LSR_DR = 0x01;    // data ready
constexpr uint8_t LSR_OE = 0x02;    // overrun error
constexpr uint8_t LSR_PE = 0x04;    // parity error
constexpr uint8_t LSR_FE = 0x08;    // framing error
constexpr uint8_t LSR_BI = 0x10;    // break interrupt
constexpr uint8_t LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty
constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;

// Modem status.
constexpr uint8_t MSR_DCTS = 0x01;  // CTS changed since last read
constexpr uint8_t MSR_DDSR = 0x02;  // DSR changed since last read
constexpr uint8_t MSR_TERI = 0x04;  // RI ended
constexpr uint8_t MSR_DDCD = 0x08;  // DCD changed since last read
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;
constexpr uint8_t MSR_DELTAS = MSR_DCTS | MSR_DDSR | MSR_TERI | MSR_DDCD;

// The PC's 1.8432 MHz crystal divided by 16: the rate in bits per second of divisor 1.
constexpr uint32_t UART_CLOCK_RATE = 115200;

// What a divisor latch and a line control value mean on the wire. DLAB and break are not
// line settings and are ignored.
LineSettings DecodeLineSettings(uint16_t divisor, uint8_t lineControl);

class Uart16550 : public IoDevice, public LineDevice {
 public:
  static constexpr int kFifoSize = 16;
  // Bytes a pause lets through at once (what the line holds for the chip).
  static constexpr int64_t kBurstBytes = 4096;
  static constexpr int64_t kFloorBytesPerSecond = 1 << 20;

  struct Registers {
    uint8_t ier = 0;
    uint8_t iir = IIR_NO_INT;  // derived: UpdateIrq
    uint8_t fcr = 0;           // as last written (bits 1-2 self-clear)
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t msr = 0;
    uint8_t scr = 0;
    uint16_t divisor = 0;
    std::array<uint8_t, kFifoSize> rxFifo{};
    int rxHead = 0;   // oldest byte
    int rxCount = 0;  // bytes held; at most 1 while the FIFO is off
    int rxTrigger = 1;
    bool timeoutPending = false;  // character time-out indication
    bool thrPending = false;      // THR-empty interrupt not yet acknowledged
    bool irq = false;             // derived: the interrupt output after the OUT2 gate
  };

  // Power-on state. The line and IRQ callback stay attached.
  void Reset();

  // The bus: the low three address bits select the register.
  uint8_t Read(uint16_t port) override { return ReadRegister(port & 7); }
  void Write(uint16_t port, uint8_t value) override { WriteRegister(port & 7, value); }
  uint8_t ReadRegister(int offset);
  void WriteRegister(int offset, uint8_t value);
  // Bytes written to THR back to back, taken only when each byte's outcome is sure: DLAB
  // clear, a line wired with DCD and CTS up as the modem status shows them, no interrupt
  // cause pending and the THR-empty interrupt disabled (so no byte of the run could raise
  // one), and room at the line for the whole run. Then the line gets the run at once and the
  // chip ends as after the last single write; otherwise nothing is written and 0 returned.
  size_t WriteString(uint16_t port, std::span<const uint8_t> bytes) override;

  // Wires the line side (nullptr: nothing). The line is told the present modem control and
  // line settings at once, and the modem inputs are refreshed.
  void AttachLine(SerialLine* line);
  SerialLine* Line() const { return line_; }
  // The interrupt output pin (already gated by OUT2): callback(tag, level) on every change.
  // A plain function: it runs on the way of every byte to the door.
  using IrqCallback = void (*)(int tag, bool level);
  void SetIrqCallback(IrqCallback callback, int tag = 0) {
    irqCallback_ = callback;
    irqTag_ = tag;
  }
  bool IrqOutput() const { return regs_.irq; }

  bool SyncLine() override;
  const Registers& Regs() const { return regs_; }

 private:
  // The one recompute: interrupt identification and the IRQ output from the state.
  void UpdateIrq();
  void PullFromLine();
  bool RefreshModemInputs();  // true when an input changed
  void ClearRxFifo();
  void TellModemControl();
  void TellLineSettings();
  bool FifoEnabled() const { return (regs_.fcr & FCR_ENABLE_FIFO) != 0; }
  int RxCapacity() const { return FifoEnabled() ? kFifoSize : 1; }
  int64_t CharacterNanos() const;
  // Bytes the line's rate allows now (at most kBurstBytes).
  int64_t ReceiveAllowance();

  Registers regs_;
  SerialLine* line_ = nullptr;
  IrqCallback irqCallback_ = nullptr;
  int irqTag_ = 0;
  // What the line was last told, so it hears each change once.
  uint8_t toldModemControl_ = 0xFF;
  LineSettings toldSettings_;
  bool settingsTold_ = false;
  // Model time up to which the receiver has been busy with bytes already taken.
  int64_t receiverBusyUntil_ = INT64_MIN / 2;
};

}  // namespace pc
