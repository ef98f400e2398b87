// What a transport gives a link: the wire its bytes travel on. A link (link.h) owns one and
// knows nothing else of the transport; each transport's file makes its wire (a descriptor's,
// descriptor_wire.h; a serial port's, device_link.h; a test's memory, memory_wire.h).
//
// Every call is non-blocking except AwaitRoom, which the final drain at Close uses.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/pc/serial_line.h"

namespace host {

// What the link wants from the wire now, for the descriptors a wire asks poll(2) to watch.
struct WireWants {
  bool input = false;     // the input buffer has room
  bool output = false;    // output is waiting
  bool peerGone = false;  // the far end is gone: only what is left is read, by the pump
};

// What poll(2) told the wire, for the link to act on.
struct WireNews {
  bool gone = false;      // nobody takes output any more (or the descriptor is no more)
  bool peerGone = false;  // the far end has gone: read what is left, then hang up
  bool writable = false;  // there is room to write
};

class Wire {
 public:
  virtual ~Wire() = default;

  // Like read(2): bytes read, 0 at the end of input, -1 with errno (EAGAIN: nothing yet).
  virtual ssize_t Read(uint8_t* buffer, size_t max) = 0;
  // Like write(2): bytes taken, -1 with errno (EAGAIN: no room yet). Never raises a signal.
  virtual ssize_t Write(const uint8_t* data, size_t length) = 0;
  // Waits at most millis for room to write; false when the wire will take nothing more
  // (timed out, gone).
  virtual bool AwaitRoom(int millis) = 0;
  // The descriptors to wait on and the events wanted into fds (room for kMaxPollFds);
  // returns how many. A descriptor of -1 is ignored by poll(2); a wire that is no
  // descriptor writes none and is pumped at the host's own times.
  static constexpr size_t kMaxPollFds = 2;
  virtual size_t GetPollFds(pollfd* fds, const WireWants& wants) const {
    (void)fds;
    (void)wants;
    return 0;
  }
  // What poll(2) reported for the entries GetPollFds wrote.
  virtual WireNews NotePollResult(const pollfd* fds, size_t count) {
    (void)fds;
    (void)count;
    return {};
  }
  // Restores and lets go of what the transport holds; called once, by the link's Close.
  virtual void Release() = 0;

  // A wire with modem lines (a serial port) says so once, and then its DCD and CTS count
  // beside the link's own and the UART's DTR, RTS and line settings reach it.
  virtual bool HasModemLines() const { return false; }
  virtual bool CarrierDetect() { return true; }
  virtual bool ClearToSend() { return true; }
  virtual void SetModemControl(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  virtual void SetLineSettings(const pc::LineSettings& settings) { (void)settings; }
};

}  // namespace host
