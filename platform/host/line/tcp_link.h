// TCP lines: connecting out, and the listening socket that waits for one caller. Either
// gives a link on the connected socket's wire (LinkOnSocket, descriptor_wire.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/host/line/link.h"
#include "platform/host/line/transport.h"

namespace host {

// A bound, listening TCP socket waiting for one caller.
class TcpListener : public CallerWait {
 public:
  ~TcpListener() override;
  // Binds address (numeric or a name) and port (0 = any free port) and listens.
  // nullptr with *error set when that fails.
  static std::unique_ptr<TcpListener> Open(const std::string& address, uint16_t port,
                                           std::string* error);
  uint16_t BoundPort() const { return port_; }
  // "127.0.0.1:2323", "[::1]:2323".
  std::string BoundAddress() const override;
  // Waits for one caller and stops listening. A signal interrupting the wait ends it when
  // stopWaiting (may be null) says so; nullptr with *error set on failure.
  std::unique_ptr<Link> Accept(bool (*stopWaiting)(), std::string* error) override;

 private:
  TcpListener(int fd, std::string address, uint16_t port)
      : fd_(fd), address_(std::move(address)), port_(port) {}
  int fd_;
  std::string address_;
  uint16_t port_;
};

// Connects to host:port (at start-up), giving up after timeoutMillis or as soon as
// stopWaiting (may be null; asked several times a second) says so. nullptr with *error set
// on failure.
constexpr int kConnectTimeoutMillis = 15000;
std::unique_ptr<Link> ConnectTcp(const std::string& host, uint16_t port, std::string* error,
                                 bool (*stopWaiting)() = nullptr, int timeoutMillis = kConnectTimeoutMillis);

}  // namespace host
