// A wire in memory for link tests: the caller's end of a line as plain data, and a clock the
// test moves by hand.
//
//   FakeClock clock;
//   MemoryEnd end;                                  // the caller's side, kept by the test
//   Link link(MemoryWire::On(&end), clock.Source());
//   end.Send("hello");                              // bytes the caller sends
//   link.Flush(); end.TakeFromDoor();               // what reached the caller
//   end.ended = true;                               // the caller hangs up once read
//
// The caller's side may take only so much before it reads (room, as a socket's buffers), take
// output in small pieces (takesPerWrite) or be gone (writes fail as to a closed socket). A
// wait for room with none takes the whole wait on the fake clock, as a caller who reads
// nothing makes poll(2) time out.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/line/link.h"
#include "platform/host/line/wire.h"

namespace host {

struct FakeClock {
  int64_t nanos = 1'000'000'000;
  MonotonicClock Source() {
    return [this] { return nanos; };
  }
  void AdvanceMillis(int64_t millis) { nanos += millis * 1'000'000; }
};

struct MemoryEnd {
  std::deque<uint8_t> toDoor;  // sent by the caller, not yet read by the door
  std::string fromDoor;        // reached the caller, not yet taken by the test
  size_t room = std::numeric_limits<size_t>::max();  // what fromDoor may hold before a read
  size_t takesPerWrite = std::numeric_limits<size_t>::max();
  bool ended = false;     // the caller has gone once toDoor is read
  bool gone = false;      // nobody takes output any more
  bool released = false;  // the link let go of the wire
  int writes = 0;         // write calls that took bytes
  FakeClock* clock = nullptr;  // moved on by a wait for room

  void Send(std::string_view bytes) { toDoor.insert(toDoor.end(), bytes.begin(), bytes.end()); }
  void Send(const std::vector<uint8_t>& bytes) { toDoor.insert(toDoor.end(), bytes.begin(), bytes.end()); }
  std::string TakeFromDoor() { return std::exchange(fromDoor, std::string()); }
  std::vector<uint8_t> TakeBytesFromDoor() {
    std::string taken = TakeFromDoor();
    return {taken.begin(), taken.end()};
  }
};

class MemoryWire final : public Wire {
 public:
  explicit MemoryWire(MemoryEnd* end) : end_(end) {}
  static std::unique_ptr<Wire> On(MemoryEnd* end) { return std::make_unique<MemoryWire>(end); }

  ssize_t Read(uint8_t* buffer, size_t max) override {
    size_t n = 0;
    while (n < max && !end_->toDoor.empty()) {
      buffer[n++] = end_->toDoor.front();
      end_->toDoor.pop_front();
    }
    if (n > 0) return static_cast<ssize_t>(n);
    if (end_->ended) return 0;
    errno = EAGAIN;
    return -1;
  }
  ssize_t Write(const uint8_t* data, size_t length) override {
    if (end_->gone) {
      errno = EPIPE;
      return -1;
    }
    size_t space = end_->room > end_->fromDoor.size() ? end_->room - end_->fromDoor.size() : 0;
    size_t n = std::min({length, end_->takesPerWrite, space});
    if (n == 0) {
      errno = EAGAIN;
      return -1;
    }
    end_->fromDoor.append(reinterpret_cast<const char*>(data), n);
    ++end_->writes;
    return static_cast<ssize_t>(n);
  }
  bool AwaitRoom(int millis) override {
    if (!end_->gone && end_->fromDoor.size() < end_->room) return true;
    if (end_->clock) end_->clock->AdvanceMillis(millis);
    return false;
  }
  void Release() override { end_->released = true; }

 private:
  MemoryEnd* end_;
};

}  // namespace host
