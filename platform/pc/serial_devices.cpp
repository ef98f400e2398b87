#include "platform/pc/serial_devices.h"

#include <array>
#include <cassert>
#include <cstdint>

#include "platform/pc/board.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart16550.h"

namespace pc {
namespace {

constexpr int kPorts = kComPorts;
constexpr uint16_t kUartPorts = 8;

struct SerialDevices {
  Pic8259Pair pic;
  std::array<Uart16550, kPorts> uarts;
  std::array<int, kPorts> irq = kComStandardIrq;
};

SerialDevices devices;

// COM1 and COM3 (and COM2 and COM4) share a line; the cards' OUT2 gates make it a wired OR.
void DriveIrqLine(int irq) {
  bool level = false;
  for (int i = 0; i < kPorts; ++i) {
    if (devices.irq[static_cast<size_t>(i)] == irq) level = level || devices.uarts[static_cast<size_t>(i)].IrqOutput();
  }
  devices.pic.SetIrqLine(irq, level);
}

void DrivePortIrq(int index, bool) { DriveIrqLine(devices.irq[static_cast<size_t>(index)]); }

Uart16550& Port(int port) {
  assert(port >= 1 && port <= kPorts);
  return devices.uarts[static_cast<size_t>(port - 1)];
}

}  // namespace

// Lines are unwired by every Reset: the machine forgets the old line devices, and a line
// belonging to a finished test or session must not be reached again. Wire after Reset().
void InstallSerialDevices() {
  devices.pic.Reset();
  devices.irq = kComStandardIrq;
  AttachPorts(Pic8259Pair::kMasterCommand, 2, &devices.pic);
  AttachPorts(Pic8259Pair::kSlaveCommand, 2, &devices.pic);
  AttachInterruptController(&devices.pic);
  for (int i = 0; i < kPorts; ++i) {
    Uart16550& uart = devices.uarts[static_cast<size_t>(i)];
    uart.SetIrqCallback(nullptr);
    uart.AttachLine(nullptr);
    uart.Reset();
    uart.SetIrqCallback(DrivePortIrq, i);
    AttachPorts(kComBase[static_cast<size_t>(i)], kUartPorts, &uart);
    AttachLineDevice(&uart);
  }
}

void WireSerialPort(int port, SerialLine* line) {
  if (port < 1 || port > kPorts) return;
  Port(port).AttachLine(line);
}

Uart16550& SerialPortModel(int port) { return Port(port); }

Pic8259Pair& InterruptControllerModel() { return devices.pic; }

void SetSerialPortIrq(int port, int irq) {
  if (port < 1 || port > kPorts || irq < 0 || irq > 15) return;
  int old = devices.irq[static_cast<size_t>(port - 1)];
  devices.irq[static_cast<size_t>(port - 1)] = irq;
  DriveIrqLine(old);
  DriveIrqLine(irq);
}

}  // namespace pc
