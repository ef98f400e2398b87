// TCP lines: listening for one caller and connecting out; their rows.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/posix_facts.h"
#include "platform/host/line/descriptor_wire.h"
#include "platform/host/line/tcp_link.h"
#include "platform/host/line/wiring.h"

namespace host {
namespace {

std::string Endpoint(const std::string& host, uint16_t port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// How often a connect in progress looks at stopWaiting.
constexpr int kConnectSliceMillis = 100;

// Echoes leave at once rather than waiting behind Nagle's algorithm.
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

struct AddressList {
  addrinfo* first = nullptr;
  ~AddressList() {
    if (first) freeaddrinfo(first);
  }
};

// Resolves host and port; empty string on success, else the reason.
std::string Resolve(const std::string& host, uint16_t port, int flags, AddressList* list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  std::string service = std::to_string(port);
  int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list->first);
  if (status != 0) return gai_strerror(status);
  return "";
}

// A non-blocking connect(2) waited for in short slices, so a signal or stopWaiting ends it
// within a slice and an unanswered connect ends at timeoutMillis. -1 with errno set (and
// *stopped when stopWaiting said so) on failure.
int ConnectSocket(int fd, const sockaddr* address, socklen_t length, int timeoutMillis,
                  bool (*stopWaiting)(), bool* stopped) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, address, length) == 0) return 0;
  if (errno != EINTR && errno != EINPROGRESS) return -1;
  int64_t deadline = MonotonicMillis() + timeoutMillis;
  for (;;) {
    if (stopWaiting && stopWaiting()) {
      *stopped = true;
      errno = EINTR;
      return -1;
    }
    int64_t left = deadline - MonotonicMillis();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd entry{fd, POLLOUT, 0};
    int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, kConnectSliceMillis)));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
}

std::string DescribeEndpoint(const Wiring& wiring) {
  return std::string(wiring.transport->name) + ":" + wiring.address + ":" + std::to_string(wiring.port);
}

}  // namespace

// ---- the rows -----------------------------------------------------------------------------------

extern const Transport kListenTransport{
    .name = "listen",
    .form = "listen:[ADDRESS:]PORT",
    .telnetByDefault = true,  // who dials in is a telnet client
    .doorOwnsLine = true,
    .parse = [](std::string_view target, Wiring* wiring) {
      return ParseEndpoint(target, true, 0, &wiring->address, &wiring->port);
    },
    .describe = DescribeEndpoint,
    .open = [](const Wiring& wiring, bool (*)(), OpenedLine* opened) {
      std::string error;
      opened->wait = TcpListener::Open(wiring.address, wiring.port, &error);
      return error;
    },
};

extern const Transport kConnectTransport{
    .name = "connect",
    .form = "connect:HOST:PORT",
    .doorOwnsLine = true,
    .parse = [](std::string_view target, Wiring* wiring) {
      return ParseEndpoint(target, false, 1, &wiring->address, &wiring->port);
    },
    .describe = DescribeEndpoint,
    .open = [](const Wiring& wiring, bool (*stopWaiting)(), OpenedLine* opened) {
      std::string error;
      opened->link = ConnectTcp(wiring.address, wiring.port, &error, stopWaiting);
      return error;
    },
};

// ---- TcpListener --------------------------------------------------------------------------------

TcpListener::~TcpListener() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<TcpListener> TcpListener::Open(const std::string& address, uint16_t port,
                                               std::string* error) {
  AddressList list;
  std::string reason = Resolve(address, port, AI_PASSIVE, &list);
  int fd = -1;
  for (addrinfo* entry = list.first; entry && fd < 0; entry = entry->ai_next) {
    fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    // A door restarted at once must not find its port still held by the last call.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, entry->ai_addr, entry->ai_addrlen) < 0 || listen(fd, 1) < 0) {
      reason = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    *error = "cannot listen on " + Endpoint(address, port) + " (" + reason + ")";
    return nullptr;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, service,
              sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  return std::unique_ptr<TcpListener>(
      new TcpListener(fd, host, static_cast<uint16_t>(std::atoi(service))));
}

std::string TcpListener::BoundAddress() const { return Endpoint(address_, port_); }

std::unique_ptr<Link> TcpListener::Accept(bool (*stopWaiting)(), std::string* error) {
  for (;;) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      // One caller per door: nobody else may queue up behind this one.
      close(fd_);
      fd_ = -1;
      NoDelay(fd);
      return LinkOnSocket(fd);
    }
    if (errno == ECONNABORTED) continue;
    if (errno == EINTR) {
      if (stopWaiting && stopWaiting()) {
        *error = "stopped waiting for a caller on " + BoundAddress();
        return nullptr;
      }
      continue;
    }
    *error = "cannot accept a caller on " + BoundAddress() + " (" + std::strerror(errno) + ")";
    return nullptr;
  }
}

std::unique_ptr<Link> ConnectTcp(const std::string& host, uint16_t port, std::string* error,
                                 bool (*stopWaiting)(), int timeoutMillis) {
  AddressList list;
  std::string reason = Resolve(host, port, 0, &list);
  int64_t deadline = MonotonicMillis() + timeoutMillis;
  for (addrinfo* entry = list.first; entry; entry = entry->ai_next) {
    int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    bool stopped = false;
    int left = static_cast<int>(std::max<int64_t>(0, deadline - MonotonicMillis()));
    if (ConnectSocket(fd, entry->ai_addr, entry->ai_addrlen, left, stopWaiting, &stopped) < 0) {
      int failure = errno;
      close(fd);
      if (stopped) {
        *error = "stopped connecting to " + Endpoint(host, port);
        return nullptr;
      }
      reason = failure == ETIMEDOUT ? "no answer in " + std::to_string((timeoutMillis + 999) / 1000) + " s"
                                    : std::strerror(failure);
      continue;
    }
    NoDelay(fd);
    return LinkOnSocket(fd);
  }
  *error = "cannot connect to " + Endpoint(host, port) + " (" + reason + ")";
  return nullptr;
}

}  // namespace host
