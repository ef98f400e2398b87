// The AT-class PC's fixed wiring as software on it knows it: where the serial cards sit and
// which interrupt lines they raise, how the bus's IRQ 2 reaches the second controller, the
// vectors the BIOS gives the controllers, and the system timer's rate. The board model
// (serial_devices.*, pic8259.*, machine.*) builds from these and the door's driver relies on
// them, so the two can never disagree.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

inline constexpr int kComPorts = 4;
// COM1-COM4, by index (port - 1).
inline constexpr std::array<uint16_t, kComPorts> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<int, kComPorts> kComStandardIrq = {4, 3, 4, 3};

// Master IRQ 0-7 take vectors from 0x08, slave IRQ 8-15 from 0x70.
inline constexpr uint8_t kMasterVectorBase = 0x08;
inline constexpr uint8_t kSlaveVectorBase = 0x70;
constexpr uint8_t IrqVector(int irq) {
  return static_cast<uint8_t>(irq < 8 ? kMasterVectorBase + irq : kSlaveVectorBase + (irq - 8));
}

// The master's input 2 is the cascade: an AT carries a card on the bus's IRQ 2 pin to the
// slave's input 1, IRQ 9. The line a bus IRQ 0-15 really reaches.
inline constexpr int kCascadeIrq = 2;
constexpr int RoutedIrq(int busIrq) { return busIrq == kCascadeIrq ? 9 : busIrq; }

// The system timer: 1193182 Hz divided by 65536, about 18.2 BIOS ticks a second.
inline constexpr int64_t kTimerClockHz = 1193182;
inline constexpr int64_t kTicksDivisor = 65536;

}  // namespace pc
