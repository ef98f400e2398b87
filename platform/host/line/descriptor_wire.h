// The wire of one or two descriptors (the same one for a socket), which sockets, standard
// I/O and serial ports share.
#pragma once

#include <memory>

#include "platform/host/line/link.h"
#include "platform/host/line/wire.h"

namespace host {

// Sockets are read and written with per-call non-blocking flags, so a shared descriptor's
// file flags are never touched; other descriptors must already be non-blocking. A write to
// a pipe whose reader has gone is a hang-up, never SIGPIPE. Release closes the descriptors
// (a socket is closed, never shut down, so an inherited one stays up for the BBS that still
// holds it); a wire that must leave them open overrides it.
class DescriptorWire : public Wire {
 public:
  DescriptorWire(int readFd, int writeFd);

  ssize_t Read(uint8_t* buffer, size_t max) override;
  ssize_t Write(const uint8_t* data, size_t length) override;
  bool AwaitRoom(int millis) override;
  size_t GetPollFds(pollfd* fds, const WireWants& wants) const override;
  WireNews NotePollResult(const pollfd* fds, size_t count) override;
  void Release() override;

  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }

 protected:
  // The descriptors are let go: -1 from now on.
  void Forget() { readFd_ = writeFd_ = -1; }

 private:
  int readFd_;
  int writeFd_;
  bool readIsSocket_;
  bool writeIsSocket_;
  bool writeIsPipe_;
};

// A link on a connected socket: connected out, accepted, or handed down by the BBS.
std::unique_ptr<Link> LinkOnSocket(int fd);

}  // namespace host
