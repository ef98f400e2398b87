#include "platform/host/line/link.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/posix_facts.h"
#include "base/time_units.h"

namespace host {
namespace {

// Every live link, so the host's hooks and signal handling can reach them all.
std::vector<Link*>& Registry() {
  static std::vector<Link*> links;
  return links;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// ---- ByteQueue ----------------------------------------------------------------------------------

size_t ByteQueue::Append(const uint8_t* data, size_t length) {
  length = std::min(length, Room());
  if (length == 0) return 0;
  if (capacity_ - tail_ < length) MoveToFront();
  std::memcpy(bytes_.get() + tail_, data, length);
  tail_ += length;
  return length;
}

size_t ByteQueue::Take(uint8_t* out, size_t max) {
  size_t n = std::min(max, Size());
  if (n > 0) std::memcpy(out, Data(), n);
  Consume(n);
  return n;
}

uint8_t* ByteQueue::Space() {
  MoveToFront();
  return bytes_.get() + tail_;
}

void ByteQueue::Commit(size_t length) { tail_ += std::min(length, capacity_ - tail_); }

void ByteQueue::MoveToFront() {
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

Link::Link(std::unique_ptr<Wire> wire, MonotonicClock clock)
    : wire_(std::move(wire)), clock_(std::move(clock)), modemLines_(wire_->HasModemLines()) {
  Registry().push_back(this);
  // Room for the usual span at once; a string keeps what it grew to, so a running link
  // allocates nothing.
  up_.reserve(kInputCapacity);
  down_.reserve(4 * kStageCapacity);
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
  down_.clear();
  chain_.UseFacts(&facts_);
  chain_.Start(down_);
  AppendControl();
}

Link::~Link() {
  Close();
  auto& links = Registry();
  links.erase(std::remove(links.begin(), links.end(), this), links.end());
}

// Door bytes are staged (one at a time without codecs) and a stage is encoded whole once it
// is full, to at most worstStage_ bytes (a constant, so no codec is asked per byte). A byte
// is taken while the stage being filled fits at its worst; the room is then what is left of
// that stage and one more stage for each further worst case the buffer has room for. A run
// that fits it, encoded at once, takes no more than its stages would.
size_t Link::Room() const {
  if (Full()) return 0;
  size_t spare = kOutputCapacity - output_.Size();
  size_t stage = chain_.Empty() ? 1 : kStageCapacity;
  return (stage - staged_) + (spare - worstStage_) / worstStage_ * stage;
}

// Full() kept room for a whole stage at its worst, so the staged bytes all fit.
void Link::EncodeStaged() {
  if (staged_ == 0) return;
  down_.clear();
  chain_.Encode(std::span<const uint8_t>(stage_.data(), staged_), down_);
  staged_ = 0;
  if (!hungUp_) output_.Append(reinterpret_cast<const uint8_t*>(down_.data()), down_.size());
  down_.clear();
}

void Link::AppendControl() {
  if (down_.empty()) return;
  if (!hungUp_) output_.Append(reinterpret_cast<const uint8_t*>(down_.data()), down_.size());
  down_.clear();
}

size_t Link::Receive(uint8_t* buffer, size_t max) {
  return requestToSend_ ? input_.Take(buffer, max) : 0;
}

void Link::SetModemControl(bool dtr, bool rts) {
  requestToSend_ = rts;
  wire_->SetModemControl(dtr, rts);
}

void Link::SetLineSettings(const pc::LineSettings& settings) { wire_->SetLineSettings(settings); }

void Link::Transmit(uint8_t byte) {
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

size_t Link::TransmitRoom() {
  if (hungUp_) return std::numeric_limits<size_t>::max();  // everything is discarded
  if (!stalled_ && output_.Size() > kOutputCapacity / 2) Flush();
  return Room();
}

void Link::TransmitBlock(std::span<const uint8_t> bytes) {
  if (hungUp_) return;
  if (bytes.size() > Room()) {
    for (uint8_t byte : bytes) Transmit(byte);
    return;
  }
  if (chain_.Empty()) {
    output_.Append(bytes.data(), bytes.size());
  } else {
    EncodeStaged();
    down_.clear();
    chain_.Encode(bytes, down_);
    output_.Append(reinterpret_cast<const uint8_t*>(down_.data()), down_.size());
    down_.clear();
  }
  SendFirstBytes();
}

// What the caller sent before hanging up still comes first, as a modem's last characters
// come before its carrier drops: the carrier goes once the UART has taken them.
// A wire with modem lines has its own carrier too.
bool Link::CarrierDetect() {
  if (hungUp_ && input_.Empty()) return false;
  return !modemLines_ || wire_->CarrierDetect();
}

bool Link::ClearToSend() {
  if (hungUp_) return true;
  if (Full()) {
    Flush();
    if (Full()) return false;  // a flush that hung up emptied the buffer
  }
  return hungUp_ || !modemLines_ || wire_->ClearToSend();
}

void Link::Pump() {
  if (hungUp_) return;
  if (int64_t at = chain_.ReleaseAt(); at >= 0) {
    if (int64_t now = clock_(); now >= at) {
      EncodeStaged();  // answers go out behind what the door already sent
      up_.clear();
      chain_.Release(now, up_, down_);
      input_.Append(reinterpret_cast<const uint8_t*>(up_.data()), up_.size());
      AppendControl();
    }
  }
  size_t room = input_.Room();
  if (room == 0) return;
  ssize_t n;
  if (chain_.Empty()) {
    // Straight into the input buffer: no copy, and no buffer on the stack on a key's way.
    n = wire_->Read(input_.Space(), room);
    if (n > 0) input_.Commit(static_cast<size_t>(n));
  } else {
    n = ReadThroughCodecs(room);
  }
  if (n > 0 || (n < 0 && WouldBlock(errno) && !peerHungUp_)) return;
  HangUp();  // end of file, an error, or nothing left from a far end that has gone
}

ssize_t Link::ReadThroughCodecs(size_t max) {
  uint8_t raw[kInputCapacity];
  ssize_t n = wire_->Read(raw, std::min(max, sizeof raw));
  if (n <= 0) return n;
  EncodeStaged();
  up_.clear();
  chain_.Decode(std::span<const uint8_t>(raw, static_cast<size_t>(n)), up_, down_);
  input_.Append(reinterpret_cast<const uint8_t*>(up_.data()), up_.size());
  AppendControl();
  return n;
}

bool Link::Flush() {
  EncodeStaged();
  if (hungUp_ || output_.Empty()) return false;
  ssize_t n = wire_->Write(output_.Data(), output_.Size());
  if (n > 0) {
    output_.Consume(static_cast<size_t>(n));
    stalled_ = false;
    return true;
  }
  if (n < 0 && !WouldBlock(errno)) HangUp();
  return false;
}

bool Link::FlushAtKeyTest() {
  // Bounded: what the door echoes of a ring's worth of keys is far less than the buffer, and
  // a full buffer is written by the transmit itself.
  if (!requestToSend_ && !input_.Empty()) return false;
  return Flush();
}

void Link::HangUp() {
  hungUp_ = true;
  staged_ = 0;
  output_.Clear();
}

void Link::DrainForClose() {
  int64_t deadline = clock_() / 1'000'000 + kCloseDrainMillis;
  while (!hungUp_ && (!output_.Empty() || staged_ > 0)) {
    Flush();
    if (hungUp_ || output_.Empty()) return;
    int64_t left = deadline - clock_() / 1'000'000;
    if (left <= 0) return;
    // A caller who has stopped reading gets a short look, not the whole drain.
    if (!wire_->AwaitRoom(static_cast<int>(std::min<int64_t>(left, kCloseStallMillis)))) return;
  }
}

void Link::Close() {
  if (closed_) return;
  DrainForClose();
  closed_ = true;
  HangUp();
  input_.Clear();  // nobody reads a closed line: its carrier is gone with it
  wire_->Release();
}

size_t Link::GetPollFds(pollfd* fds) const {
  if (hungUp_) return 0;
  WireWants wants{.input = input_.Room() > 0, .output = !output_.Empty() || staged_ > 0, .peerGone = peerHungUp_};
  return wire_->GetPollFds(fds, wants);
}

void Link::NotePollResult(const pollfd* fds, size_t count) {
  if (hungUp_ || count == 0) return;
  WireNews news = wire_->NotePollResult(fds, count);
  if (news.gone) {
    HangUp();
    return;
  }
  if (news.peerGone) peerHungUp_ = true;  // the pump reads what is left, then hangs up
  if (news.writable) Flush();
}

// ---- all links ----------------------------------------------------------------------------------

void PumpAllLinks() {
  for (Link* link : Registry()) link->Pump();
}

bool FlushAllLinks() {
  bool wrote = false;
  for (Link* link : Registry()) wrote |= link->Flush();
  return wrote;
}

bool FlushAllLinksAtKeyTest() {
  bool wrote = false;
  for (Link* link : Registry()) wrote |= link->FlushAtKeyTest();
  return wrote;
}

// A codec holding bytes until a deadline (a cut character, an undecided character set)
// needs the pump soon after it: the wait ends there rather than at the host's own time.
// codecDue is set when one does.
static int64_t CapAtCodecDeadlines(const std::vector<Link*>& links, int64_t timeoutNanos, bool& codecDue) {
  for (const Link* link : links) {
    if (link->HungUp()) continue;
    int64_t at = link->Codecs().ReleaseAt();
    if (at < 0) continue;
    int64_t now = link->Now();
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
    timeout.tv_sec = static_cast<time_t>(timeoutNanos / kNanosPerSecond);
    timeout.tv_nsec = static_cast<long>(timeoutNanos % kNanosPerSecond);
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
