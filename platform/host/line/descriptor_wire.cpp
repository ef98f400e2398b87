#include "platform/host/line/descriptor_wire.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace host {
namespace {

// What kind of file a descriptor is (S_IFSOCK, S_IFIFO, ...), 0 when it is none.
mode_t FileType(int fd) {
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the door without
// its exit procedure. Hold the signal back for the write and swallow the one it caused; the
// error still reports the hang-up.
ssize_t WriteToPipe(int fd, const uint8_t* data, size_t length) {
  sigset_t pipeOnly;
  sigset_t previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  ssize_t n = write(fd, data, length);
  int error = errno;
  if (n < 0 && error == EPIPE && !alreadyPending) {
    timespec zero{};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace

DescriptorWire::DescriptorWire(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
  // One look per descriptor: a socket or a terminal is most often both ends.
  mode_t readType = FileType(readFd);
  mode_t writeType = writeFd == readFd ? readType : FileType(writeFd);
  readIsSocket_ = readType == S_IFSOCK;
  writeIsSocket_ = writeType == S_IFSOCK;
  writeIsPipe_ = writeType == S_IFIFO;
}

ssize_t DescriptorWire::Read(uint8_t* buffer, size_t max) {
  return readIsSocket_ ? recv(readFd_, buffer, max, MSG_DONTWAIT) : read(readFd_, buffer, max);
}

ssize_t DescriptorWire::Write(const uint8_t* data, size_t length) {
  if (writeIsSocket_) return send(writeFd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (writeIsPipe_) return WriteToPipe(writeFd_, data, length);
  return write(writeFd_, data, length);
}

bool DescriptorWire::AwaitRoom(int millis) {
  pollfd entry{writeFd_, POLLOUT, 0};
  int ready = poll(&entry, 1, millis);
  if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
  return !(entry.revents & (POLLERR | POLLHUP | POLLNVAL));
}

size_t DescriptorWire::GetPollFds(pollfd* fds, const WireWants& wants) const {
  short readEvents = wants.input ? POLLIN : 0;
  short writeEvents = wants.output ? POLLOUT : 0;
  // Once the far end is gone the descriptor would report it on every poll; the pump reads
  // what is left instead.
  int readFd = wants.peerGone ? -1 : readFd_;
  if (readFd_ == writeFd_) {
    fds[0] = {readFd, static_cast<short>(readEvents | writeEvents), 0};
    return 1;
  }
  fds[0] = {readFd, readEvents, 0};
  fds[1] = {writeFd_, writeEvents, 0};
  return 2;
}

WireNews DescriptorWire::NotePollResult(const pollfd* fds, size_t count) {
  WireNews news;
  for (size_t i = 0; i < count; ++i) {
    const pollfd& entry = fds[i];
    if (entry.fd < 0) continue;
    if (entry.revents & POLLNVAL) {
      news.gone = true;
      return news;
    }
    if (entry.revents & (POLLHUP | POLLERR)) {
      if (entry.fd != readFd_) {
        news.gone = true;  // nobody takes the output any more
        return news;
      }
      news.peerGone = true;
    }
    if (entry.revents & POLLOUT) news.writable = true;
  }
  return news;
}

void DescriptorWire::Release() {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  Forget();
}

std::unique_ptr<Link> LinkOnSocket(int fd) {
  return std::make_unique<Link>(std::make_unique<DescriptorWire>(fd, fd));
}

}  // namespace host
