#include "platform/pc/serial_devices.h"

namespace pc {

// Placeholder until the interrupt controllers and UARTs are modelled.
void InstallSerialDevices() {}
void WireSerialPort(int, SerialLine*) {}

}  // namespace pc
