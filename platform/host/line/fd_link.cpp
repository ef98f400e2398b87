#include "platform/host/line/fd_link.h"

#include <fcntl.h>

#include <climits>

#include "base/posix_facts.h"
#include "platform/host/line/descriptor_wire.h"
#include "platform/host/line/wiring.h"

namespace host {

extern const Transport kFdTransport{
    .name = "fd",
    .form = "fd:N",
    .doorOwnsLine = true,
    .handedDown = true,
    .parse = [](std::string_view target, Wiring* wiring) {
      long number = 0;
      if (!ParseDecimal(target, INT_MAX, &number)) return false;
      wiring->fd = static_cast<int>(number);
      return true;
    },
    .describe = [](const Wiring& wiring) { return "fd:" + std::to_string(wiring.fd); },
    .open = [](const Wiring& wiring, bool (*)(), OpenedLine* opened) -> std::string {
      std::string error = HandedDownSocketError(wiring.fd);
      if (!error.empty()) return error;
      // Not for the sysop's shell; the BBS's own descriptor is untouched.
      fcntl(wiring.fd, F_SETFD, fcntl(wiring.fd, F_GETFD) | FD_CLOEXEC);
      opened->link = LinkOnSocket(wiring.fd);
      return "";
    },
};

std::string HandedDownSocketError(int fd) {
  std::string name = "descriptor " + std::to_string(fd);
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return name + " is not open";
  if (!IsSocket(fd)) return name + " is not a socket";
  return "";
}

}  // namespace host
