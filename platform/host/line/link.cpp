#include "platform/host/line/link.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/host/posix_facts.h"

namespace host {
namespace {

// Every live link, so the host's hooks and signal handling can reach them all.
[[gnu::hot]] std::vector<Link*>& Registry() {
  static std::vector<Link*> links;
  return links;
}

// What kind of file a descriptor is (S_IFSOCK, S_IFIFO, ...), 0 when it is none.
mode_t FileType(int fd) {
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 ? info.st_mode & S_IFMT : 0;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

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

// ---- ByteQueue ----------------------------------------------------------------------------------

[[gnu::hot]] size_t ByteQueue::Append(const uint8_t* data, size_t length) {
  length = std::min(length, Room());
  if (length == 0) return 0;
  if (capacity_ - tail_ < length) MoveToFront();
  std::memcpy(bytes_.get() + tail_, data, length);
  tail_ += length;
  return length;
}

[[gnu::hot]] size_t ByteQueue::Take(uint8_t* out, size_t max) {
  size_t n = std::min(max, Size());
  if (n > 0) std::memcpy(out, Data(), n);
  Consume(n);
  return n;
}

[[gnu::hot]] uint8_t* ByteQueue::Space() {
  MoveToFront();
  return bytes_.get() + tail_;
}

[[gnu::hot]] void ByteQueue::Commit(size_t length) { tail_ += std::min(length, capacity_ - tail_); }

[[gnu::hot]] void ByteQueue::MoveToFront() {
  if (head_ == 0) return;
  std::memmove(bytes_.get(), bytes_.get() + head_, Size());
  tail_ -= head_;
  head_ = 0;
}

void ByteQueue::Consume(size_t length) {
  head_ += std::min(length, Size());
  if (head_ == tail_) head_ = tail_ = 0;
}

// ---- Link ---------------------------------------------------------------------------------------

Link::Link() {
  Registry().push_back(this);
  // Room for the usual span at once; a string keeps what it grew to, so a running link
  // allocates nothing.
  up_.reserve(kInputCapacity);
  wire_.reserve(4 * kStageCapacity);
}

void Link::UseCodecs(std::vector<std::unique_ptr<LinkCodec>> codecs) {
  EncodeStaged();
  chain_ = CodecChain(std::move(codecs));
  worstStage_ = chain_.Empty() ? 1 : chain_.MaxEncodedSize(kStageCapacity);
  // Output a codec holds back (an undecided character set) may be let go all at once: room
  // for it beyond the door's share, so none of it is lost.
  if (size_t held = chain_.MaxHeldOutput(); held > 0) {
    output_ = ByteQueue(kOutputCapacity + kControlReserve + held);
  }
  wire_.clear();
  chain_.UseFacts(&facts_);
  chain_.Start(wire_);
  AppendControl();
}

// The derived link has closed its wire by now; one that did not is only hung up here, since
// its wire is gone.
Link::~Link() {
  HangUp();
  auto& links = Registry();
  links.erase(std::remove(links.begin(), links.end(), this), links.end());
}

// No room for a whole stage of door bytes at the codecs' worst (a constant, so no codec is
// asked per byte).
[[gnu::hot]] bool Link::Full() const { return output_.Size() + worstStage_ > kOutputCapacity; }

// Full() kept room for a whole stage at its worst, so the staged bytes all fit.
[[gnu::hot]] void Link::EncodeStaged() {
  if (staged_ == 0) return;
  wire_.clear();
  chain_.Encode(std::span<const uint8_t>(stage_.data(), staged_), wire_);
  staged_ = 0;
  if (!hungUp_) output_.Append(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size());
  wire_.clear();
}

void Link::AppendControl() {
  if (wire_.empty()) return;
  if (!hungUp_) output_.Append(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size());
  wire_.clear();
}

size_t Link::Receive(uint8_t* buffer, size_t max) { return input_.Take(buffer, max); }

[[gnu::hot]] void Link::Transmit(uint8_t byte) {
  if (hungUp_) return;
  if (Full()) {
    // One attempt per stall: a door without flow control writing to a stalled caller must
    // not cost a system call per dropped byte. The host's next flush tries again.
    if (!stalled_) Flush();
    if (Full()) {
      stalled_ = true;
      ++droppedOutput_;
      return;
    }
  }
  if (chain_.Empty()) {
    output_.Append(&byte, 1);
  } else {
    stage_[staged_++] = byte;
    if (staged_ == kStageCapacity) EncodeStaged();
  }
  SendFirstBytes();
}

void Link::SendFirstBytes() {
  // The caller's screen starts as soon as the door writes to it; what follows goes at the
  // host's flushes. Tried once, so a caller who reads nothing costs no call per byte.
  if (firstSent_) return;
  firstSent_ = true;
  Flush();
}

bool Link::Fits(size_t length) const {
  size_t encoded = chain_.Empty() ? staged_ + length : chain_.MaxEncodedSize(staged_ + length);
  // Byte by byte the last byte is still taken while the buffer holds at most this much.
  size_t limit = chain_.Empty() ? kOutputCapacity : kOutputCapacity - worstStage_;
  return output_.Size() <= limit && encoded <= limit - output_.Size();
}

size_t Link::TransmitRoom() {
  if (hungUp_) return std::numeric_limits<size_t>::max();  // everything is discarded
  if (!stalled_ && output_.Size() > kOutputCapacity / 2) Flush();
  if (Full()) return 0;
  size_t spare = kOutputCapacity - output_.Size();
  if (chain_.Empty()) return spare;
  // Whole stages at their worst, less what is staged: a floor Fits confirms.
  size_t stages = (spare - worstStage_) / worstStage_;
  size_t room = stages * kStageCapacity;
  return room > staged_ ? room - staged_ : 0;
}

void Link::TransmitBlock(std::span<const uint8_t> bytes) {
  if (hungUp_) return;
  if (!Fits(bytes.size())) {
    for (uint8_t byte : bytes) Transmit(byte);
    return;
  }
  if (chain_.Empty()) {
    output_.Append(bytes.data(), bytes.size());
  } else {
    EncodeStaged();
    wire_.clear();
    chain_.Encode(bytes, wire_);
    output_.Append(reinterpret_cast<const uint8_t*>(wire_.data()), wire_.size());
    wire_.clear();
  }
  SendFirstBytes();
}

[[gnu::hot]] bool Link::CarrierDetect() { return !hungUp_; }

[[gnu::hot]] bool Link::ClearToSend() {
  if (hungUp_ || !Full()) return true;
  Flush();
  return !Full();
}

[[gnu::hot]] void Link::Pump() {
  if (hungUp_) return;
  if (int64_t at = chain_.ReleaseAt(); at >= 0) {
    if (int64_t now = MonotonicNanos(); now >= at) {
      EncodeStaged();  // answers go out behind what the door already sent
      up_.clear();
      chain_.Release(now, up_, wire_);
      input_.Append(reinterpret_cast<const uint8_t*>(up_.data()), up_.size());
      AppendControl();
    }
  }
  size_t room = input_.Room();
  if (room == 0) return;
  ssize_t n;
  if (chain_.Empty()) {
    // Straight into the input buffer: no copy, and no buffer on the stack on a key's way.
    n = ReadWire(input_.Space(), room);
    if (n > 0) input_.Commit(static_cast<size_t>(n));
  } else {
    n = ReadThroughCodecs(room);
  }
  if (n > 0 || (n < 0 && WouldBlock(errno) && !peerHungUp_)) return;
  HangUp();  // end of file, an error, or nothing left from a far end that has gone
}

ssize_t Link::ReadThroughCodecs(size_t max) {
  uint8_t raw[kInputCapacity];
  ssize_t n = ReadWire(raw, std::min(max, sizeof raw));
  if (n <= 0) return n;
  EncodeStaged();
  up_.clear();
  chain_.Decode(std::span<const uint8_t>(raw, static_cast<size_t>(n)), up_, wire_);
  input_.Append(reinterpret_cast<const uint8_t*>(up_.data()), up_.size());
  AppendControl();
  return n;
}

[[gnu::hot]] bool Link::Flush() {
  EncodeStaged();
  if (hungUp_ || output_.Empty()) return false;
  ssize_t n = WriteWire(output_.Data(), output_.Size());
  if (n > 0) {
    output_.Consume(static_cast<size_t>(n));
    stalled_ = false;
    return true;
  }
  if (n < 0 && !WouldBlock(errno)) HangUp();
  return false;
}

void Link::HangUp() {
  hungUp_ = true;
  staged_ = 0;
  output_.Clear();
}

void Link::DrainForClose() {
  int64_t deadline = MonotonicMillis() + kCloseDrainMillis;
  while (!hungUp_ && (!output_.Empty() || staged_ > 0)) {
    Flush();
    if (hungUp_ || output_.Empty()) return;
    int64_t left = deadline - MonotonicMillis();
    if (left <= 0) return;
    // A caller who has stopped reading gets a short look, not the whole drain.
    if (!AwaitWireRoom(static_cast<int>(std::min<int64_t>(left, kCloseStallMillis)))) return;
  }
}

void Link::Close() {
  if (closed_) return;
  DrainForClose();
  closed_ = true;
  HangUp();
  ReleaseWire();
}

// ---- DescriptorLink -----------------------------------------------------------------------------

DescriptorLink::DescriptorLink(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
  // One look per descriptor: a socket or a terminal is most often both ends.
  mode_t readType = FileType(readFd);
  mode_t writeType = writeFd == readFd ? readType : FileType(writeFd);
  readIsSocket_ = readType == S_IFSOCK;
  writeIsSocket_ = writeType == S_IFSOCK;
  writeIsPipe_ = writeType == S_IFIFO;
}

DescriptorLink::~DescriptorLink() { Close(); }

[[gnu::hot]] ssize_t DescriptorLink::ReadWire(uint8_t* buffer, size_t max) {
  return readIsSocket_ ? recv(readFd_, buffer, max, MSG_DONTWAIT) : read(readFd_, buffer, max);
}

[[gnu::hot]] ssize_t DescriptorLink::WriteWire(const uint8_t* data, size_t length) {
  if (writeIsSocket_) return send(writeFd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (writeIsPipe_) return WriteToPipe(writeFd_, data, length);
  return write(writeFd_, data, length);
}

bool DescriptorLink::AwaitWireRoom(int millis) {
  pollfd entry{writeFd_, POLLOUT, 0};
  int ready = poll(&entry, 1, millis);
  if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
  return !(entry.revents & (POLLERR | POLLHUP | POLLNVAL));
}

size_t DescriptorLink::GetPollFds(pollfd* fds) const {
  if (HungUp()) return 0;
  short readEvents = WantsInput() ? POLLIN : 0;
  short writeEvents = WantsOutput() ? POLLOUT : 0;
  // Once the far end is gone the descriptor would report it on every poll; the pump reads
  // what is left instead.
  int readFd = PeerGone() ? -1 : readFd_;
  if (readFd_ == writeFd_) {
    fds[0] = {readFd, static_cast<short>(readEvents | writeEvents), 0};
    return 1;
  }
  fds[0] = {readFd, readEvents, 0};
  fds[1] = {writeFd_, writeEvents, 0};
  return 2;
}

[[gnu::hot]] void DescriptorLink::NotePollResult(const pollfd* fds, size_t count) {
  for (size_t i = 0; i < count && !HungUp(); ++i) {
    const pollfd& entry = fds[i];
    if (entry.fd < 0) continue;
    if (entry.revents & POLLNVAL) {
      HangUp();
      return;
    }
    if (entry.revents & (POLLHUP | POLLERR)) {
      if (entry.fd == readFd_) {
        NotePeerGone();
      } else {
        HangUp();  // nobody takes the output any more
        return;
      }
    }
    if (entry.revents & POLLOUT) Flush();
  }
}

void DescriptorLink::ReleaseWire() {
  ReleaseFds();
  readFd_ = -1;
  writeFd_ = -1;
}

void DescriptorLink::ReleaseFds() {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
}

// ---- all links ----------------------------------------------------------------------------------

void PumpAllLinks() {
  for (Link* link : Registry()) link->Pump();
}

[[gnu::hot]] bool FlushAllLinks() {
  bool wrote = false;
  for (Link* link : Registry()) wrote |= link->Flush();
  return wrote;
}

// A codec holding bytes until a deadline (a cut character, an undecided character set)
// needs the pump soon after it: the wait ends there rather than at the host's own time.
// codecDue is set when one does.
static int64_t CapAtCodecDeadlines(const std::vector<Link*>& links, int64_t timeoutNanos, bool& codecDue) {
  int64_t now = -1;
  for (const Link* link : links) {
    if (link->HungUp()) continue;
    int64_t at = link->Codecs().ReleaseAt();
    if (at < 0) continue;
    if (now < 0) now = MonotonicNanos();
    codecDue = true;
    timeoutNanos = std::min(timeoutNanos, std::max<int64_t>(at - now, 0));
  }
  return timeoutNanos;
}

bool WaitForLinks(std::span<pollfd> extra, int64_t timeoutNanos) {
  const std::vector<Link*>& links = Registry();
  auto hungUp = [&links] { return std::count_if(links.begin(), links.end(), [](Link* l) { return l->HungUp(); }); };
  auto hungUpBefore = hungUp();
  FlushAllLinks();
  // A line the flush found gone is no longer polled, and nothing else would wake the sleep:
  // the model must see its carrier drop first.
  if (hungUp() != hungUpBefore) {
    for (pollfd& entry : extra) entry.revents = 0;
    return false;
  }
  static std::vector<pollfd> fds;
  static std::vector<size_t> counts;
  fds.resize(links.size() * Link::kMaxPollFds + extra.size());
  counts.resize(links.size());
  size_t used = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    counts[i] = links[i]->GetPollFds(&fds[used]);
    used += counts[i];
  }
  std::copy(extra.begin(), extra.end(), fds.begin() + static_cast<std::ptrdiff_t>(used));
  bool codecDue = false;
  timeoutNanos = CapAtCodecDeadlines(links, timeoutNanos, codecDue);
  timespec timeout{};
  if (timeoutNanos > 0) {
    timeout.tv_sec = static_cast<time_t>(timeoutNanos / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(timeoutNanos % 1'000'000'000);
  }
  // A deadline already passed is a look, never a wait without limit.
  int ready = ppoll(fds.data(), used + extra.size(), &timeout, nullptr);
  for (size_t i = 0; i < extra.size(); ++i) extra[i].revents = ready > 0 ? fds[used + i].revents : 0;
  if (ready <= 0) return ready == 0 && !codecDue;
  size_t offset = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    links[i]->NotePollResult(&fds[offset], counts[i]);
    offset += counts[i];
  }
  return false;
}

void HangUpAllLinks() {
  for (Link* link : Registry()) link->HangUp();
}

void CloseAllLinks() {
  for (Link* link : Registry()) link->Close();
}

}  // namespace host
