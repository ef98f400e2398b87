// A Unix socket line: the door connects to a stream socket the BBS listens on and gives it
// by its path (WWIV's "Listen UNIX Socket" mode, `connect:/PATH`); its row.
#include "platform/host/line/unix_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/posix_facts.h"
#include "platform/host/line/descriptor_wire.h"
#include "platform/host/line/wiring.h"

namespace host {
namespace {

// How often a connect kept waiting (the BBS's queue full) looks at stopWaiting again.
constexpr int kRetryMillis = 50;

std::string Failed(const std::string& path, const std::string& reason) {
  return "cannot connect to " + path + " (" + reason + ")";
}

}  // namespace

// ---- the row ------------------------------------------------------------------------------------

extern const Transport kUnixConnectTransport{
    .name = "connect",
    .form = "connect:/PATH",
    .doorOwnsLine = true,  // as a TCP connect: the BBS only relays the caller's bytes
    .targetHoldsCommas = true,
    .targetBegins = "/",
    .parse = [](std::string_view target, Wiring* wiring) {
      if (target.size() < 2) return false;  // "/" alone is no socket
      wiring->path = std::string(target);
      return true;
    },
    .describe = [](const Wiring& wiring) { return "connect:" + wiring.path; },
    .open = [](const Wiring& wiring, bool (*stopWaiting)(), OpenedLine* opened) {
      std::string error;
      opened->link = ConnectUnix(wiring.path, &error, stopWaiting);
      return error;
    },
};

// ---- connecting ---------------------------------------------------------------------------------

std::unique_ptr<Link> ConnectUnix(const std::string& path, std::string* error, bool (*stopWaiting)(),
                                  int timeoutMillis) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating NUL: a cut one would name another socket.
  if (path.size() >= sizeof address.sun_path) {
    *error = Failed(path, "the path is longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes");
    return nullptr;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = Failed(path, std::strerror(errno));
    return nullptr;
  }
  // A Unix socket connects at once or not at all, except while the listener's queue is full
  // (EAGAIN): then it is tried again until the BBS takes it, the time is up or the door is
  // told to stop.
  int64_t deadline = MonotonicMillis() + timeoutMillis;
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    int failure = errno;
    if (failure == EINTR || failure == EAGAIN) {
      if (stopWaiting && stopWaiting()) {
        close(fd);
        *error = "stopped connecting to " + path;
        return nullptr;
      }
      int64_t left = deadline - MonotonicMillis();
      if (left <= 0) {
        close(fd);
        *error = Failed(path, "no answer in " + std::to_string((timeoutMillis + 999) / 1000) + " s");
        return nullptr;
      }
      if (failure == EAGAIN) poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, kRetryMillis)));
      continue;
    }
    close(fd);
    *error = Failed(path, std::strerror(failure));
    return nullptr;
  }
  return LinkOnSocket(fd);
}

}  // namespace host
