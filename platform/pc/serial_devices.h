// The PC's standard interrupt controllers and serial ports, attached to the bus by Reset().
#pragma once

namespace pc {

class SerialLine;

// Creates (or re-creates at power-on state) the 8259 pair at 0x20/0x21 and 0xA0/0xA1 and
// four 16550 UARTs at 0x3F8, 0x2F8, 0x3E8, 0x2E8 (IRQ 4, 3, 4, 3), and attaches them.
void InstallSerialDevices();

// Wires the line side of COM port (1-4) to line; nullptr leaves the port wired to nothing
// (no carrier). The line must outlive its use.
void WireSerialPort(int port, SerialLine* line);

}  // namespace pc
