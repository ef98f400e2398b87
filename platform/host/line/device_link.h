// A real serial port (or a pseudo-terminal) through termios.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/line/descriptor_wire.h"
#include "platform/host/line/link.h"
#include "platform/pc/serial_line.h"

namespace host {

// A real serial port's wire, through termios. Opened with O_NOCTTY|O_NONBLOCK in raw mode with
// CLOCAL set (the door reads DCD itself and decides what a lost carrier means; the kernel
// must not hang the port up under it) and HUPCL clear (closing leaves DTR raised, as the
// door's close does). The UART's line settings become the speed and format; DTR and RTS
// drive the modem lines; DCD and CTS are read from them. A line without modem lines (a
// pseudo-terminal) has carrier while open and not hung up, and CTS whenever it has room.
// The port keeps the door's settings and DTR after it is released, as the UART would.
class DeviceWire final : public DescriptorWire {
 public:
  // nullptr with *error set when the port cannot be opened or set up.
  static std::unique_ptr<DeviceWire> Open(const std::string& path, std::string* error);

  bool HasModemLines() const override { return true; }
  bool CarrierDetect() override;
  bool ClearToSend() override;
  void SetModemControl(bool dtr, bool rts) override;
  void SetLineSettings(const pc::LineSettings& settings) override;

  int Fd() const { return ReadFd(); }

 private:
  explicit DeviceWire(int fd) : DescriptorWire(fd, fd) {}
  // The modem input lines, or false when the line has none.
  bool ReadModemLines(int* lines);

  bool dtrRaisedOnce_ = false;
  bool dtr_ = true;  // as the kernel leaves them on open
  bool rts_ = true;
  pc::LineSettings settings_;
  bool settingsSet_ = false;
};

// A link on the serial port at path; nullptr with *error set as DeviceWire::Open says.
std::unique_ptr<Link> OpenDevice(const std::string& path, std::string* error);

// The termios speed nearest to bitsPerSecond; 0 for 0.
uint32_t NearestLineSpeed(uint32_t bitsPerSecond);
// Sets the speed (unless none is set) and the format (data bits, stop bits, parity) of line
// in settings; other flags are left as they are.
void ApplyLineSettings(const pc::LineSettings& line, termios* settings);

}  // namespace host
