#include "platform/pc/pic8259.h"

#include <cassert>

namespace pc {
namespace {

constexpr int kCommandOffset = 0;
constexpr int kDataOffset = 1;
constexpr int kLines = 8;
// The master's power-on mask as a PC BIOS leaves it: timer (0), keyboard (1), cascade (2)
// and floppy (6) enabled; IRQ 3, 4, 5 and 7 masked until a driver claims them.
constexpr uint8_t kMasterPowerOnMask = 0xB8;
// Nothing on the slave is in use in the model (no clock, mouse, coprocessor or disk), so all
// of its inputs start masked; the cascade stays open on the master.
constexpr uint8_t kSlavePowerOnMask = 0xFF;

uint8_t Bit(int line) { return static_cast<uint8_t>(1u << line); }

}  // namespace

void Pic8259::Reset(uint8_t vectorBase, uint8_t mask) {
  regs_ = Registers{};
  regs_.vectorBase = vectorBase;
  regs_.imr = mask;
}

uint8_t Pic8259::ReadRegister(int offset) {
  if (offset == kDataOffset) return regs_.imr;
  return regs_.readIsr ? regs_.isr : regs_.irr;
}

void Pic8259::WriteRegister(int offset, uint8_t value) {
  if (offset == kCommandOffset) {
    if (value & ICW1_INIT) {
      // ICW1 resets the chip: masks cleared, nothing requested or in service, and an input
      // already high must fall and rise again before it requests.
      uint8_t inputs = regs_.inputs;
      uint8_t vectorBase = regs_.vectorBase;
      regs_ = Registers{};
      regs_.imr = 0;
      regs_.inputs = inputs;
      regs_.irr = 0;
      regs_.vectorBase = vectorBase;
      regs_.icw1 = value;
      regs_.initStep = 2;
      return;
    }
    regs_.initStep = 0;
    if (value & OCW3_SELECT) {
      if (value & OCW3_RR) regs_.readIsr = (value & OCW3_RIS) != 0;
      return;
    }
    if ((value & OCW2_EOI) == 0) return;  // rotation commands: not modelled
    if (value & OCW2_SL) {
      regs_.isr = static_cast<uint8_t>(regs_.isr & ~Bit(value & 7));
    } else {
      EndOfInterrupt();
    }
    return;
  }
  switch (regs_.initStep) {
    case 2:
      regs_.vectorBase = static_cast<uint8_t>(value & 0xF8);
      if (!(regs_.icw1 & ICW1_SNGL)) regs_.initStep = 3;
      else regs_.initStep = (regs_.icw1 & ICW1_IC4) ? 4 : 0;
      return;
    case 3:  // cascade wiring: fixed in this model
      regs_.initStep = (regs_.icw1 & ICW1_IC4) ? 4 : 0;
      return;
    case 4:  // 8086 mode, normal EOI is all the model does
      regs_.initStep = 0;
      return;
    default:
      regs_.imr = value;  // OCW1
      return;
  }
}

void Pic8259::SetInput(int line, bool level) {
  assert(line >= 0 && line < kLines);
  uint8_t bit = Bit(line);
  bool was = (regs_.inputs & bit) != 0;
  if (level && !was) regs_.irr |= bit;
  if (!level) regs_.irr = static_cast<uint8_t>(regs_.irr & ~bit);
  regs_.inputs = static_cast<uint8_t>(level ? (regs_.inputs | bit) : (regs_.inputs & ~bit));
}

int Pic8259::PendingLine() const {
  uint8_t requests = static_cast<uint8_t>(regs_.irr & ~regs_.imr);
  if (requests == 0) return -1;  // the common case, asked at every instruction boundary
  for (int line = 0; line < kLines; ++line) {
    if (regs_.isr & Bit(line)) return -1;
    if (requests & Bit(line)) return line;
  }
  return -1;
}

void Pic8259::Acknowledge(int line) {
  assert(line >= 0 && line < kLines);
  regs_.isr |= Bit(line);
  regs_.irr = static_cast<uint8_t>(regs_.irr & ~Bit(line));
}

void Pic8259::EndOfInterrupt() {
  for (int line = 0; line < kLines; ++line) {
    if (regs_.isr & Bit(line)) {
      regs_.isr = static_cast<uint8_t>(regs_.isr & ~Bit(line));
      return;
    }
  }
}

void Pic8259Pair::Reset() {
  master_.Reset(kMasterVectorBase, kMasterPowerOnMask);
  slave_.Reset(kSlaveVectorBase, kSlavePowerOnMask);
}

uint8_t Pic8259Pair::Read(uint16_t port) {
  switch (port) {
    case kMasterCommand: return master_.ReadRegister(kCommandOffset);
    case kMasterData: return master_.ReadRegister(kDataOffset);
    case kSlaveCommand: return slave_.ReadRegister(kCommandOffset);
    case kSlaveData: return slave_.ReadRegister(kDataOffset);
    default: return 0xFF;
  }
}

void Pic8259Pair::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case kMasterCommand: master_.WriteRegister(kCommandOffset, value); break;
    case kMasterData: master_.WriteRegister(kDataOffset, value); break;
    case kSlaveCommand: slave_.WriteRegister(kCommandOffset, value); break;
    case kSlaveData: slave_.WriteRegister(kDataOffset, value); break;
    default: return;
  }
  UpdateCascade();
}

void Pic8259Pair::SetIrqLine(int irq, bool level) {
  assert(irq >= 0 && irq < 16);
  irq = RoutedIrq(irq);
  if (irq < 8) master_.SetInput(irq, level);
  else slave_.SetInput(irq - 8, level);
  UpdateCascade();
}

void Pic8259Pair::UpdateCascade() {
  master_.SetInput(kCascadeLine, slave_.PendingLine() >= 0);
}

int Pic8259Pair::AcknowledgeInterrupt() {
  int line = master_.PendingLine();
  if (line < 0) return -1;
  master_.Acknowledge(line);
  if (line != kCascadeLine) return master_.Regs().vectorBase + line;
  int slaveLine = slave_.PendingLine();
  // The request went away between the two INTA cycles: the slave answers IR7, spurious,
  // without marking anything in service.
  if (slaveLine < 0) return slave_.Regs().vectorBase + 7;
  slave_.Acknowledge(slaveLine);
  UpdateCascade();
  return slave_.Regs().vectorBase + slaveLine;
}

// The AT BIOS's handler for an IRQ nobody hooked: it masks the line, so a device nobody
// serves cannot interrupt again, and ends the interrupt. A spurious IR7 (not in service)
// is simply returned from.
void Pic8259Pair::DefaultEndOfInterrupt(int vector) {
  int masterLine = vector - master_.Regs().vectorBase;
  int slaveLine = vector - slave_.Regs().vectorBase;
  if (slaveLine >= 0 && slaveLine < kLines) {
    if (slave_.InService(slaveLine)) {
      slave_.Mask(slaveLine);
      slave_.EndOfInterrupt();
    }
    master_.EndOfInterrupt();
  } else if (masterLine >= 0 && masterLine < kLines) {
    if (!master_.InService(masterLine)) return;
    if (masterLine != kCascadeLine) master_.Mask(masterLine);
    master_.EndOfInterrupt();
  }
  UpdateCascade();
}

}  // namespace pc
