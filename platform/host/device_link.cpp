// A real serial port (or a pseudo-terminal) through termios.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/link.h"

namespace host {
namespace {

constexpr uint32_t kUartClock = 115200;  // 1.8432 MHz / 16: the rate of divisor 1

// Line control register bits.
constexpr uint8_t kLcrWordLength = 0x03;  // 5-8 data bits
constexpr uint8_t kLcrStopBits = 0x04;    // two stop bits (1.5 with 5 data bits)
constexpr uint8_t kLcrParity = 0x08;      // parity enable
constexpr uint8_t kLcrEvenParity = 0x10;  // even parity select
constexpr uint8_t kLcrStickParity = 0x20; // parity bit fixed: mark when odd, space when even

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

const LineSpeed& NearestSpeed(uint16_t divisor) {
  uint32_t rate = kUartClock / divisor;
  const LineSpeed* best = &kLineSpeeds[0];
  for (const LineSpeed& speed : kLineSpeeds) {
    uint32_t distance = speed.rate > rate ? speed.rate - rate : rate - speed.rate;
    uint32_t bestDistance = best->rate > rate ? best->rate - rate : rate - best->rate;
    if (distance < bestDistance) best = &speed;
  }
  return *best;
}

}  // namespace

uint32_t NearestLineSpeed(uint16_t divisor) {
  return divisor == 0 ? 0 : NearestSpeed(divisor).rate;
}

void ApplyLineFormat(uint16_t divisor, uint8_t lineControl, termios* settings) {
  if (divisor != 0) {  // a latch of 0 is a driver that has not set a rate yet
    speed_t code = NearestSpeed(divisor).code;
    cfsetispeed(settings, code);
    cfsetospeed(settings, code);
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  settings->c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  settings->c_cflag |= kSizes[lineControl & kLcrWordLength];
  if (lineControl & kLcrStopBits) settings->c_cflag |= CSTOPB;
  if (lineControl & kLcrParity) {
    settings->c_cflag |= PARENB;
    if (!(lineControl & kLcrEvenParity)) settings->c_cflag |= PARODD;
    if (lineControl & kLcrStickParity) settings->c_cflag |= CMSPAR;
  }
}

std::unique_ptr<DeviceLink> DeviceLink::Open(const std::string& path, LinkProtocol protocol,
                                             std::string* error) {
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
  return std::unique_ptr<DeviceLink>(new DeviceLink(fd, protocol));
}

// The port keeps the door's settings and DTR after close, as the UART would.
DeviceLink::~DeviceLink() { Close(); }

bool DeviceLink::ReadModemLines(int* lines) {
  return Fd() >= 0 && ioctl(Fd(), TIOCMGET, lines) == 0;
}

bool DeviceLink::CarrierDetect() {
  if (!Link::CarrierDetect()) return false;
  int lines = 0;
  if (!ReadModemLines(&lines)) return true;  // no modem lines: up while open
  return (lines & TIOCM_CD) != 0;
}

bool DeviceLink::ClearToSend() {
  if (!Link::ClearToSend()) return false;
  if (HungUp()) return true;
  int lines = 0;
  if (!ReadModemLines(&lines)) return true;
  return (lines & TIOCM_CTS) != 0;
}

void DeviceLink::SetModemControl(bool dtr, bool rts) {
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

void DeviceLink::SetLineFormat(uint16_t divisor, uint8_t lineControl) {
  if (Fd() < 0) return;
  // Only the format bits matter; DLAB and break come and go while the driver programs.
  lineControl &= kLcrWordLength | kLcrStopBits | kLcrParity | kLcrEvenParity | kLcrStickParity;
  if (formatSet_ && divisor == divisor_ && lineControl == lineControl_) return;
  formatSet_ = true;
  divisor_ = divisor;
  lineControl_ = lineControl;
  termios settings{};
  if (tcgetattr(Fd(), &settings) < 0) return;
  ApplyLineFormat(divisor, lineControl, &settings);
  tcsetattr(Fd(), TCSANOW, &settings);
}

}  // namespace host
