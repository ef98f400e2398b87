// The caller's line on the Linux host: one link per wired COM port, each the line side of a
// UART (pc::SerialLine) on a transport's wire, with the bounded buffers and the non-blocking
// polling the host needs to sleep in poll(2) and to move bytes when it wakes.
//
// A link owns the wire its transport opened (wire.h: what is read, written and waited on)
// and puts a chain of codecs (link_codec.h: telnet, ...) between it and the UART, given by
// UseCodecs; with none, bytes pass as they are. The transports, which open the wires, and
// how a wiring names them are in transport.h. Time (a codec's deadline, the drain at Close)
// is read from the clock the link is given.
//
// Buffers are bounded both ways. Input is read only while the input buffer has room; the
// rest waits in the kernel, so a flooding caller costs no memory. Output is only appended by
// Transmit, gathered and encoded a span at a time, and leaves in one write() per Flush; CTS
// is "the output buffer has room" (for the codecs' worst case). Bytes leave exactly as the
// door sent them, in order (what the codecs do aside).
//
// RTS: the UART's request to send is the modem's hardware flow control. While the chip holds
// it low (from power-on until the driver opens the port, and whenever the driver's ring is
// nearly full) Receive hands over nothing and the caller's bytes wait in the input buffer and
// the kernel, so type-ahead is never read away at the driver's open and a paste is never
// more than its ring can hold. A link no chip has told anything yet receives.
//
// Carrier: DCD is "the link is up" (and, on a wire with modem lines, the line's own DCD;
// CTS likewise). End of file or an error on the line, a hang-up reported
// by poll, or HangUp() (SIGHUP from the BBS) drop it for good. After a hang-up output is
// discarded and CTS stays true, so a door saying goodbye to nobody never stalls.
//
// Every live link is registered, so the host can pump, wait on, flush, hang up and close
// all of them at once (the *AllLinks functions). No threads: everything runs on the main
// thread, signal handling included (the host calls HangUpAllLinks from there).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/posix_facts.h"
#include "platform/host/line/link_codec.h"
#include "platform/host/line/wire.h"
#include "platform/pc/serial_line.h"

namespace host {

// A fixed-capacity byte queue: append at the back, consume from the front. The storage is
// left unwritten until bytes come (an emptied queue starts again at the front), so a queue
// sized for the worst case costs memory only as far as it is used.
class ByteQueue {
 public:
  explicit ByteQueue(size_t capacity) : bytes_(new uint8_t[capacity]), capacity_(capacity) {}
  size_t Size() const { return tail_ - head_; }
  size_t Room() const { return capacity_ - Size(); }
  bool Empty() const { return head_ == tail_; }
  const uint8_t* Data() const { return bytes_.get() + head_; }
  // Appends what fits; returns how many bytes were taken.
  size_t Append(const uint8_t* data, size_t length);
  // Copies up to max bytes out of the front; returns how many.
  size_t Take(uint8_t* out, size_t max);
  // Where Room() bytes may be written in place (the contents move to the front first), and
  // the count of them then written.
  uint8_t* Space();
  void Commit(size_t length);
  void Consume(size_t length);
  void Clear() { head_ = tail_ = 0; }

 private:
  void MoveToFront();  // the contents slide to the front, so all the room is at the tail

  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_;
  size_t head_ = 0;
  size_t tail_ = 0;
};

class Link final : public pc::SerialLine {
 public:
  // Registers the link on wire, which it owns from now on.
  explicit Link(std::unique_ptr<Wire> wire, MonotonicClock clock = MonotonicNanos);
  // Received bytes held for the UART; more stay in the kernel.
  static constexpr size_t kInputCapacity = 4096;
  // Door output held for the line; CTS drops when it is full.
  static constexpr size_t kOutputCapacity = 16 * 1024;
  // Kept beyond the door's share for the codecs' answers, so a full buffer cannot block them.
  static constexpr size_t kControlReserve = 512;
  // Door bytes gathered before the codecs encode them as one span.
  static constexpr size_t kStageCapacity = 256;
  // Longest a final drain at Close may wait for a slow caller to take the last output.
  static constexpr int kCloseDrainMillis = 2000;
  // ...and how long it waits for a line that takes nothing at all.
  static constexpr int kCloseStallMillis = 250;

  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  // Closes the link (Close), then leaves the registry.
  ~Link() override;

  // ---- pc::SerialLine ----
  size_t Receive(uint8_t* buffer, size_t max) override;
  void Transmit(uint8_t byte) override;
  // With room for the run (Room), the staged bytes and the run go through the codecs and
  // into the output buffer in one append each; otherwise byte by byte.
  void TransmitBlock(std::span<const uint8_t> bytes) override;
  // Door bytes sure to go in before the buffer counts as full (Room). A buffer more than
  // half full is flushed first, so a long write goes on in runs.
  size_t TransmitRoom() override;
  bool CarrierDetect() override;
  bool ClearToSend() override;
  // Only RTS matters to the link itself; a wire with modem lines is driven by both.
  void SetModemControl(bool dtr, bool rts) override;
  void SetLineSettings(const pc::LineSettings& settings) override;

  // ---- host side ----
  // Puts the codecs between the wire and the UART (the first nearest the wire) and sends
  // their greetings. Called once, before the link is used.
  void UseCodecs(std::vector<std::unique_ptr<LinkCodec>> codecs);
  const CodecChain& Codecs() const { return chain_; }
  // What the codecs have learnt of the caller's terminal (line_facts.h); what the wiring
  // knows from the start (a fixed character set) is written before UseCodecs.
  const LineFacts& Facts() const { return facts_; }
  LineFacts& Facts() { return facts_; }
  // Writes the wire's descriptors to wait on and the events wanted now into fds (room for
  // kMaxPollFds); returns how many, none once hung up. A descriptor of -1 is ignored by
  // poll(2). A wire that needs no waking (it has no descriptor) writes none.
  static constexpr size_t kMaxPollFds = Wire::kMaxPollFds;
  size_t GetPollFds(pollfd* fds) const;
  // Hands back what poll(2) reported for the entries GetPollFds wrote.
  void NotePollResult(const pollfd* fds, size_t count);
  // Reads what has arrived into the input buffer (while it has room). Never blocks.
  void Pump();
  // Writes buffered output with one write(); what the line cannot take yet stays. Never blocks.
  // True when bytes went out.
  bool Flush();
  // The same for a door about to look for the caller's next key, except while the door is
  // behind the caller (its ring has held the caller back and the link holds what came since):
  // then the door reads on at once, and its echoes join into one write when it catches up.
  bool FlushAtKeyTest();
  // The line was hung up: DCD drops for good, pending and later output is discarded.
  void HangUp();
  // Sends what output it can within kCloseDrainMillis (giving up once the line has taken
  // nothing for kCloseStallMillis), then releases the wire (which restores what the
  // transport changed; an inherited socket is closed, never shut down). The link stays
  // registered, hung up, until destroyed. Idempotent.
  void Close();

  bool HungUp() const { return hungUp_; }
  // The link's clock: monotonic nanoseconds.
  int64_t Now() const { return clock_(); }
  // Door bytes not yet written (counted before encoding while they are gathered).
  size_t PendingOutput() const { return output_.Size() + staged_; }
  size_t PendingInput() const { return input_.Size(); }
  // Door bytes thrown away because the output buffer stayed full.
  uint64_t DroppedOutput() const { return droppedOutput_; }

 private:
  // Door bytes sure to be taken now, byte by byte or as one run: the one room formula
  // (link.cpp). Full is its zero: not even the stage being filled fits at its worst.
  size_t Room() const;
  bool Full() const { return output_.Size() + worstStage_ > kOutputCapacity; }
  void EncodeStaged();
  void SendFirstBytes();
  void AppendControl();  // moves the codecs' answers (in down_) to the output buffer
  ssize_t ReadThroughCodecs(size_t max);  // as Wire::Read, the bytes decoded into the input
  void DrainForClose();

  std::unique_ptr<Wire> wire_;
  MonotonicClock clock_;
  bool modemLines_;  // the wire's DCD and CTS count too
  LineFacts facts_;  // before chain_: the codecs hold a pointer to it
  CodecChain chain_;
  std::array<uint8_t, kStageCapacity> stage_{};
  size_t staged_ = 0;  // door bytes in stage_, waiting for the codecs
  size_t worstStage_ = 1;  // most bytes a full stage can become on the wire
  std::string up_;     // scratch: decoded bytes on their way to the input buffer
  std::string down_;   // scratch: encoded bytes on their way to the output buffer
  ByteQueue input_{kInputCapacity};
  ByteQueue output_{kOutputCapacity + kControlReserve};
  bool hungUp_ = false;
  bool closed_ = false;
  bool stalled_ = false;     // the buffer is full and the last flush moved nothing
  bool firstSent_ = false;   // the door's first bytes were handed to the wire
  bool peerHungUp_ = false;  // poll saw the far end go; read what is left, then hang up
  bool requestToSend_ = true;  // the chip's RTS: the door takes bytes now
  uint64_t droppedOutput_ = 0;
};

// ---- all links at once (the host's hooks) ----------------------------------------------------

void PumpAllLinks();
// True when any line took bytes.
bool FlushAllLinks();
// Link::FlushAtKeyTest for each: the door is about to look for a key.
bool FlushAllLinksAtKeyTest();
// Flushes, then sleeps in one poll(2) on every link and the extra descriptors until something
// arrives, a link can take output it holds, a signal comes or timeoutNanos have passed (zero
// or negative: only a look); then notes what poll reported (the extra entries' revents are left
// for the caller). A link the flush finds hung up ends the wait before it starts. Reading is
// left to the pump that follows. True when the time ran out with nothing reported and no
// codec's deadline due: then there is nothing to read.
bool WaitForLinks(std::span<pollfd> extra, int64_t timeoutNanos);
void HangUpAllLinks();
void CloseAllLinks();

}  // namespace host
