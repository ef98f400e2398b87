// A real serial port (or a pseudo-terminal) through termios.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/line/device_link.h"
#include "platform/host/line/wiring.h"

namespace host {

extern const Transport kDeviceTransport{
    .name = "device",
    .form = "device:PATH",
    .targetHoldsCommas = true,
    .parse = [](std::string_view target, Wiring* wiring) {
      if (target.empty()) return false;
      wiring->path = std::string(target);
      return true;
    },
    .describe = [](const Wiring& wiring) { return "device:" + wiring.path; },
    .open = [](const Wiring& wiring, bool (*)(), OpenedLine* opened) {
      std::string error;
      opened->link = OpenDevice(wiring.path, &error);
      return error;
    },
};

namespace {

struct LineSpeed {
  uint32_t rate;
  speed_t code;
};

constexpr LineSpeed kLineSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

const LineSpeed& NearestSpeed(uint32_t rate) {
  const LineSpeed* best = &kLineSpeeds[0];
  for (const LineSpeed& speed : kLineSpeeds) {
    uint32_t distance = speed.rate > rate ? speed.rate - rate : rate - speed.rate;
    uint32_t bestDistance = best->rate > rate ? best->rate - rate : rate - best->rate;
    if (distance < bestDistance) best = &speed;
  }
  return *best;
}

}  // namespace

uint32_t NearestLineSpeed(uint32_t bitsPerSecond) {
  return bitsPerSecond == 0 ? 0 : NearestSpeed(bitsPerSecond).rate;
}

void ApplyLineSettings(const pc::LineSettings& line, termios* settings) {
  if (line.bitsPerSecond != 0) {  // no rate yet: a driver that has not set one
    speed_t code = NearestSpeed(line.bitsPerSecond).code;
    cfsetispeed(settings, code);
    cfsetospeed(settings, code);
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  settings->c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  settings->c_cflag |= kSizes[std::clamp(line.dataBits, uint8_t{5}, uint8_t{8}) - 5];
  // termios has no 1.5: CSTOPB is what a 5-bit line with the two-stop setting sends.
  if (line.stopBits != pc::StopBits::kOne) settings->c_cflag |= CSTOPB;
  switch (line.parity) {
    case pc::Parity::kNone: break;
    case pc::Parity::kOdd: settings->c_cflag |= PARENB | PARODD; break;
    case pc::Parity::kEven: settings->c_cflag |= PARENB; break;
    case pc::Parity::kMark: settings->c_cflag |= PARENB | PARODD | CMSPAR; break;
    case pc::Parity::kSpace: settings->c_cflag |= PARENB | CMSPAR; break;
  }
}

std::unique_ptr<DeviceWire> DeviceWire::Open(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + " (" + std::strerror(errno) + ")";
    return nullptr;
  }
  termios settings{};
  if (!isatty(fd) || tcgetattr(fd, &settings) < 0) {
    *error = path + " is not a serial port";
    close(fd);
    return nullptr;
  }
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~(HUPCL | CRTSCTS);
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);  // XON/XOFF is the door's own business
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &settings) < 0) {
    *error = "cannot set up " + path + " (" + std::strerror(errno) + ")";
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<DeviceWire>(new DeviceWire(fd));
}

std::unique_ptr<Link> OpenDevice(const std::string& path, std::string* error) {
  std::unique_ptr<DeviceWire> wire = DeviceWire::Open(path, error);
  if (!wire) return nullptr;
  return std::make_unique<Link>(std::move(wire));
}

bool DeviceWire::ReadModemLines(int* lines) {
  return Fd() >= 0 && ioctl(Fd(), TIOCMGET, lines) == 0;
}

// Asked only while the link itself has carrier.
bool DeviceWire::CarrierDetect() {
  int lines = 0;
  if (!ReadModemLines(&lines)) return true;  // no modem lines: up while open
  return (lines & TIOCM_CD) != 0;
}

// Asked only while the link is up and has room.
bool DeviceWire::ClearToSend() {
  int lines = 0;
  if (!ReadModemLines(&lines)) return true;
  return (lines & TIOCM_CTS) != 0;
}

void DeviceWire::SetModemControl(bool dtr, bool rts) {
  // The model's UART powers on with DTR and RTS low, but the BBS handed over a live line
  // with them raised; lowering them before the door has raised DTR itself would hang up
  // the caller before the door starts.
  if (dtr) dtrRaisedOnce_ = true;
  if (!dtrRaisedOnce_ || Fd() < 0) return;
  int raise = 0;
  int lower = 0;
  if (dtr != dtr_) (dtr ? raise : lower) |= TIOCM_DTR;
  if (rts != rts_) (rts ? raise : lower) |= TIOCM_RTS;
  dtr_ = dtr;
  rts_ = rts;
  // A line without modem lines refuses these; there is nothing to drive then.
  if (raise) ioctl(Fd(), TIOCMBIS, &raise);
  if (lower) ioctl(Fd(), TIOCMBIC, &lower);
}

void DeviceWire::SetLineSettings(const pc::LineSettings& line) {
  if (Fd() < 0) return;
  if (settingsSet_ && line == settings_) return;
  settingsSet_ = true;
  settings_ = line;
  termios settings{};
  if (tcgetattr(Fd(), &settings) < 0) return;
  ApplyLineSettings(line, &settings);
  tcsetattr(Fd(), TCSANOW, &settings);
}

}  // namespace host
