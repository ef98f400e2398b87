// A link is a byte transport plus an ordered chain of codecs between the wire and the UART
// (telnet now; a caller's character set next). Each codec is a pure state machine over byte
// spans: no descriptors, no clock of its own, testable alone with byte tables.
//
// The chain is ordered from the wire up: codec 0 sees the bytes as they come off the wire,
// the last one hands them to the UART. Bytes from the UART are encoded by the last codec
// first, then down to the wire. An answer a codec sends back towards the caller (telnet's
// negotiation replies) passes only through the codecs below it, nearer the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/line_facts.h"

namespace host {

// Monotonic nanoseconds, as MonotonicNanos gives them; a test hands a link or a codec its own.
using MonotonicClock = std::function<int64_t()>;

class LinkCodec {
 public:
  virtual ~LinkCodec() = default;
  // Where the codec writes what it learns of the caller's terminal (the link's facts, which
  // outlive it); a codec that learns nothing ignores it. Called before Start.
  virtual void UseFacts(LineFacts* facts) { (void)facts; }
  // The link has come up: a greeting to send to the caller (telnet's offers) goes to down.
  virtual void Start(std::string& down) { (void)down; }
  // Bytes from the caller on their way to the UART: decoded bytes are appended to up, and
  // bytes this codec must send back towards the caller to down. A codec never gives up more
  // bytes than it has taken in (the link reads only what its input buffer can hold).
  virtual void Decode(std::span<const uint8_t> in, std::string& up, std::string& down) = 0;
  // Bytes from the UART on their way to the caller, appended to down.
  virtual void Encode(std::span<const uint8_t> in, std::string& down) = 0;
  // Most bytes Encode may append for length bytes in (state carried between calls included,
  // door output held back aside), so the link can promise room before it takes a byte.
  virtual size_t MaxEncodedSize(size_t length) const { return length; }
  // Door output a codec may hold back and then let go at once (on top of one call's own
  // worst), before the codecs below it: the link keeps that much room beyond its buffer.
  virtual size_t MaxHeldOutput() const { return 0; }
  // Bytes held back that a deadline should release (a cut multi-byte sequence, door output
  // waiting for a verdict): when, in monotonic nanoseconds, or -1 for nothing held; and the
  // release itself, input for the UART to up and output for the caller to down.
  virtual int64_t ReleaseAt() const { return -1; }
  virtual void Release(int64_t nowNanos, std::string& up, std::string& down) {
    (void)nowNanos;
    (void)up;
    (void)down;
  }
};

// The codecs of one link in order, with the scratch space that moves bytes between them
// (kept between calls, so a running link allocates nothing).
class CodecChain {
 public:
  CodecChain() = default;
  explicit CodecChain(std::vector<std::unique_ptr<LinkCodec>> codecs);

  bool Empty() const { return codecs_.empty(); }
  size_t Size() const { return codecs_.size(); }
  const LinkCodec& At(size_t index) const { return *codecs_[index]; }

  // Hands every codec the link's facts.
  void UseFacts(LineFacts* facts);
  // Each codec's greeting, encoded by the codecs below it, appended to wire.
  void Start(std::string& wire);
  // Wire bytes in: data for the UART appended to up, answers for the wire to wire.
  void Decode(std::span<const uint8_t> in, std::string& up, std::string& wire);
  // UART bytes out, appended to wire.
  void Encode(std::span<const uint8_t> in, std::string& wire);
  size_t MaxEncodedSize(size_t length) const;
  // Most wire bytes all the codecs' held output can become when let go.
  size_t MaxHeldOutput() const;
  // The earliest deadline of any codec, or -1; and releasing what is due by nowNanos (input
  // through the codecs above the one releasing it, output through those below).
  int64_t ReleaseAt() const;
  void Release(int64_t nowNanos, std::string& up, std::string& wire);

 private:
  // Through stages count-1 down to 0 (the wire side); count 0 passes in unchanged.
  void EncodeThrough(size_t count, std::span<const uint8_t> in, std::string& wire);
  // Through stages first up to the last (the UART side).
  void DecodeFrom(size_t first, std::span<const uint8_t> in, std::string& up,
                  std::string& wire);

  std::vector<std::unique_ptr<LinkCodec>> codecs_;
  std::string encodeA_, encodeB_;  // ping-pong between encoding stages
  std::string decodeA_, decodeB_;  // ping-pong between decoding stages
  std::string answer_;             // one stage's answer on its way down
  std::string released_;
  std::string releasedDown_;
};

inline std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace host
