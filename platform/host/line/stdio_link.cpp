// The caller on standard input and output (or any two descriptors handed over).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/posix_facts.h"
#include "platform/host/line/stdio_link.h"
#include "platform/host/line/wiring.h"

namespace host {

extern const Transport kStdioTransport{
    .name = "stdio",
    .form = "stdio",
    .standardStreams = true,
    .namesRaw = false,
    .parse = [](std::string_view target, Wiring*) { return target.empty(); },
    .describe = [](const Wiring&) { return std::string("stdio"); },
    .open = [](const Wiring&, bool (*)(), OpenedLine* opened) {
      opened->link = std::make_unique<Link>(std::make_unique<StdioWire>(STDIN_FILENO, STDOUT_FILENO));
      return std::string();
    },
};

StdioWire::StdioWire(int readFd, int writeFd) : DescriptorWire(readFd, writeFd) {
  // Sockets are used with per-call flags; anything else must not block the door. Both
  // descriptors may share one open file (a terminal): note both before changing either.
  int readFlags = IsSocket(readFd) ? -1 : fcntl(readFd, F_GETFL);
  int writeFlags = IsSocket(writeFd) ? -1 : fcntl(writeFd, F_GETFL);
  if (readFlags >= 0) fcntl(readFd, F_SETFL, readFlags | O_NONBLOCK);
  if (writeFlags >= 0) fcntl(writeFd, F_SETFL, writeFlags | O_NONBLOCK);
  savedReadFlags_ = readFlags;
  savedWriteFlags_ = writeFlags;
  if (isatty(readFd) && tcgetattr(readFd, &savedTermios_) == 0) {
    // A caller at a terminal: every byte as typed, nothing echoed or turned into a signal,
    // the door's CR LF passed as sent.
    termios raw = savedTermios_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restoreTermios_ = tcsetattr(readFd, TCSANOW, &raw) == 0;
  }
}

// The descriptors stay open: they are the process's own standard streams.
void StdioWire::Release() {
  if (ReadFd() < 0) return;
  if (restoreTermios_) tcsetattr(ReadFd(), TCSANOW, &savedTermios_);
  if (savedWriteFlags_ >= 0) fcntl(WriteFd(), F_SETFL, savedWriteFlags_);
  if (savedReadFlags_ >= 0) fcntl(ReadFd(), F_SETFL, savedReadFlags_);
  Forget();
}

}  // namespace host
