// The board: the PC's interrupt controllers and its four serial cards, which card sits at
// which base port, on which IRQ line, and what line each is wired to. The chips themselves
// (uart16550.h, pic8259.h) know nothing of this.
//
//   COM1 0x3F8 IRQ 4    COM2 0x2F8 IRQ 3    COM3 0x3E8 IRQ 4    COM4 0x2E8 IRQ 3
//   8259 pair at 0x20/0x21 (master) and 0xA0/0xA1 (slave, on the master's IR2)
//
// Two cards on one IRQ line drive it together: each card's OUT2 gate makes it a wired OR.
#pragma once

namespace pc {

class Pic8259Pair;
class SerialLine;
class Uart16550;

// Creates (or re-creates at power-on state) the 8259 pair and the four UARTs on their
// standard bases and lines, and attaches them to the bus. Every line is unwired.
void InstallSerialDevices();

// Wires the line side of COM port (1-4) to line; nullptr leaves the port wired to nothing
// (no carrier). The line must outlive its use.
void WireSerialPort(int port, SerialLine* line);

// Moves a card's interrupt output to another IRQ line (its jumper), 0-15; anything else is
// ignored. InstallSerialDevices() puts the standard lines back.
void SetSerialPortIrq(int port, int irq);

// The chips the board installed, for tests and the host; valid after pc::Reset().
Uart16550& SerialPortModel(int port);  // port 1-4
Pic8259Pair& InterruptControllerModel();

}  // namespace pc
