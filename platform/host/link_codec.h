// One stage of a caller's line between the UART and the wire (telnet, character set): bytes
// from the caller are decoded on their way up to the UART, the door's bytes are encoded on
// their way down to the caller. A stage may hold bytes back for a short time (a cut sequence)
// and says when they must be let go, so the host can sleep in poll(2) until then.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

class LinkCodec {
 public:
  virtual ~LinkCodec();
  // From the caller: decoded bytes to `up` (towards the UART); bytes to send back towards the
  // caller to `down`.
  virtual void Decode(std::span<const uint8_t> in, std::string& up, std::string& down) = 0;
  // From the UART towards the caller.
  virtual void Encode(std::span<const uint8_t> in, std::string& down) = 0;
  virtual void Start(std::string& /*down*/) {}
  // Monotonic nanoseconds when held-back bytes must be released, -1 when none are held.
  virtual int64_t ReleaseAt() const { return -1; }
  virtual void Release(int64_t /*nowNanos*/, std::string& /*up*/) {}
};

}  // namespace host
