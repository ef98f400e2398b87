// The 8259A programmable interrupt controller, and the cascaded pair of an AT-class PC.
//
// Each chip has eight request inputs (IR0 highest priority, IR7 lowest), a request register
// (IRR), an in-service register (ISR) and a mask register (IMR). Inputs are edge-triggered as
// a PC programs them: a rising input latches its IRR bit; a request withdrawn before it is
// acknowledged is forgotten (the real chip would answer with a spurious IR7; here nothing is
// delivered). A line in service holds back every request of equal or lower priority until
// its end-of-interrupt. The slave's output drives the master's IR2.
//
// Modelled: OCW1 (mask), OCW2 non-specific and specific EOI, OCW3 register select (IRR or
// ISR), an ICW1-ICW4 initialisation sequence (it resets the chip and takes the vector base
// from ICW2; everything else in it is accepted and ignored). Not modelled: rotating
// priorities, special mask mode, poll mode, automatic EOI, level-triggered inputs, 8080 mode.
#pragma once

#include <cstdint>

#include "platform/pc/board.h"
#include "platform/pc/machine.h"

namespace pc {

// Command words, by datasheet name.
constexpr uint8_t ICW1_IC4 = 0x01;    // ICW4 follows
constexpr uint8_t ICW1_SNGL = 0x02;   // single chip: no ICW3
constexpr uint8_t ICW1_INIT = 0x10;   // a write to the command port with this bit is ICW1
constexpr uint8_t OCW3_SELECT = 0x08; // with bit 4 clear: the write is OCW3, not OCW2
constexpr uint8_t OCW3_RIS = 0x01;    // read the in-service register (else the request register)
constexpr uint8_t OCW3_RR = 0x02;     // the RIS bit is valid in this write
constexpr uint8_t OCW2_EOI = 0x20;    // end of interrupt
constexpr uint8_t OCW2_SL = 0x40;     // specific: the level is in bits 0-2
constexpr uint8_t OCW2_NON_SPECIFIC_EOI = OCW2_EOI;

// One 8259A. Offset 0 is the command port (0x20/0xA0), offset 1 the data port (0x21/0xA1).
class Pic8259 {
 public:
  struct Registers {
    uint8_t irr = 0;         // requests latched, not yet acknowledged
    uint8_t isr = 0;         // requests acknowledged, not yet ended
    uint8_t imr = 0xFF;      // masked inputs
    uint8_t inputs = 0;      // present level of each IR input (for edge detection)
    uint8_t vectorBase = 0;  // ICW2: vector of IR0
    bool readIsr = false;    // OCW3: command-port reads return ISR instead of IRR
    int initStep = 0;        // 0 idle; 2, 3, 4: the ICW expected next
    uint8_t icw1 = 0;
  };

  void Reset(uint8_t vectorBase, uint8_t mask);
  uint8_t ReadRegister(int offset);
  void WriteRegister(int offset, uint8_t value);

  // The level of input line (0-7).
  void SetInput(int line, bool level);
  // The line that would interrupt now, or -1: the highest-priority unmasked request that
  // no line of equal or higher priority in service holds back.
  int PendingLine() const;
  // INTA: marks line in service and clears its request.
  void Acknowledge(int line);
  bool InService(int line) const { return (regs_.isr >> line) & 1; }
  void Mask(int line) { regs_.imr = static_cast<uint8_t>(regs_.imr | (1 << line)); }
  void EndOfInterrupt();  // non-specific: the highest-priority line in service
  const Registers& Regs() const { return regs_; }

 private:
  Registers regs_;
};

// The master (0x20/0x21, vectors from 0x08) and slave (0xA0/0xA1, vectors from 0x70),
// slave cascaded on master IR2, as one device on the bus and the CPU's interrupt controller.
class Pic8259Pair : public IoDevice, public InterruptController {
 public:
  static constexpr uint16_t kMasterCommand = 0x20;
  static constexpr uint16_t kMasterData = 0x21;
  static constexpr uint16_t kSlaveCommand = 0xA0;
  static constexpr uint16_t kSlaveData = 0xA1;
  static constexpr int kCascadeLine = kCascadeIrq;

  void Reset();
  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;
  int AcknowledgeInterrupt() override;
  void DefaultEndOfInterrupt(int vector) override;

  // An IRQ line 0-15 from the bus. IRQ 2 is the cascade input on an AT: a card on the bus's
  // IRQ 2 pin reaches the slave's IR1 (IRQ 9), so it is routed there.
  void SetIrqLine(int irq, bool level);

 private:
  // The slave's interrupt output feeds the master's IR2; every slave change calls this.
  void UpdateCascade();

  Pic8259 master_;
  Pic8259 slave_;
};

}  // namespace pc
