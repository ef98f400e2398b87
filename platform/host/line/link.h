// The caller's line on the Linux host: one link per wired COM port, each the line side of a
// UART (pc::SerialLine) on a transport's wire, with the bounded buffers and the non-blocking
// polling the host needs to sleep in poll(2) and to move bytes when it wakes.
//
// A link is the wire (what a transport reads, writes and waits on: the protected virtuals
// below; DescriptorLink for one or two descriptors) plus a chain of codecs (link_codec.h:
// telnet, ...), given by UseCodecs; with none, bytes pass as they are. The transports
// themselves and how a wiring names them are in transport.h.
//
// Buffers are bounded both ways. Input is read only while the input buffer has room; the
// rest waits in the kernel, so a flooding caller costs no memory. Output is only appended by
// Transmit, gathered and encoded a span at a time, and leaves in one write() per Flush; CTS
// is "the output buffer has room" (for the codecs' worst case). Bytes leave exactly as the
// door sent them, in order (what the codecs do aside).
//
// Carrier: DCD is "the link is up". End of file or an error on the line, a hang-up reported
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

#include "platform/host/line/link_codec.h"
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

class Link : public pc::SerialLine {
 public:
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
  ~Link() override;

  // ---- pc::SerialLine ----
  size_t Receive(uint8_t* buffer, size_t max) override;
  void Transmit(uint8_t byte) override;
  // With room for the run (at the codecs' worst), the staged bytes and the run go through
  // the codecs and into the output buffer in one append each; otherwise byte by byte.
  void TransmitBlock(std::span<const uint8_t> bytes) override;
  // Door bytes sure to go in before the buffer counts as full. A buffer more than half full
  // is flushed first, so a long write goes on in runs.
  size_t TransmitRoom() override;
  bool CarrierDetect() override;
  bool ClearToSend() override;

  // ---- host side ----
  // Puts the codecs between the wire and the UART (the first nearest the wire) and sends
  // their greetings. Called once, before the link is used.
  void UseCodecs(std::vector<std::unique_ptr<LinkCodec>> codecs);
  const CodecChain& Codecs() const { return chain_; }
  // What the codecs have learnt of the caller's terminal (line_facts.h); what the wiring
  // knows from the start (a fixed character set) is written before UseCodecs.
  const LineFacts& Facts() const { return facts_; }
  LineFacts& Facts() { return facts_; }
  // Writes the descriptors to wait on and the events wanted now into fds (room for
  // kMaxPollFds); returns how many. A descriptor of -1 is ignored by poll(2). A wire that
  // needs no waking (it has no descriptor) writes none.
  static constexpr size_t kMaxPollFds = 2;
  virtual size_t GetPollFds(pollfd* fds) const = 0;
  // Hands back what poll(2) reported for the entries GetPollFds wrote.
  virtual void NotePollResult(const pollfd* fds, size_t count) = 0;
  // Reads what has arrived into the input buffer (while it has room). Never blocks.
  void Pump();
  // Writes buffered output with one write(); what the line cannot take yet stays. Never blocks.
  // True when bytes went out.
  bool Flush();
  // The line was hung up: DCD drops for good, pending and later output is discarded.
  void HangUp();
  // Sends what output it can within kCloseDrainMillis (giving up once the line has taken
  // nothing for kCloseStallMillis), restores what the link changed on its
  // descriptors and releases them (an inherited socket is closed, never shut down). The link
  // stays registered, hung up, until destroyed. Idempotent.
  void Close();

  bool HungUp() const { return hungUp_; }
  // Door bytes not yet written (counted before encoding while they are gathered).
  size_t PendingOutput() const { return output_.Size() + staged_; }
  size_t PendingInput() const { return input_.Size(); }
  // Door bytes thrown away because the output buffer stayed full.
  uint64_t DroppedOutput() const { return droppedOutput_; }

 protected:
  // Registers the link. Every concrete link's destructor calls Close(), while its wire is
  // still there to drain and release.
  Link();

  // ---- the wire: a transport's own reads, writes and waits ----
  // Like read(2): bytes read, 0 at the end of input, -1 with errno (EAGAIN: nothing yet).
  // Never blocks.
  virtual ssize_t ReadWire(uint8_t* buffer, size_t max) = 0;
  // Like write(2): bytes taken, -1 with errno (EAGAIN: no room yet). Never blocks and never
  // raises a signal.
  virtual ssize_t WriteWire(const uint8_t* data, size_t length) = 0;
  // Waits at most millis for room to write (the drain at Close); false when the wire will
  // take nothing more (timed out, gone).
  virtual bool AwaitWireRoom(int millis) = 0;
  // Restores and lets go of what the transport holds; called once, by Close.
  virtual void ReleaseWire() = 0;

  // What a wire's GetPollFds and NotePollResult go by.
  bool WantsInput() const { return input_.Room() > 0; }
  bool WantsOutput() const { return !output_.Empty() || staged_ > 0; }
  // The far end is gone: the pump reads what is left, then hangs up.
  void NotePeerGone() { peerHungUp_ = true; }
  bool PeerGone() const { return peerHungUp_; }

 private:
  bool Full() const;
  // Whether staging these bytes too keeps the buffer short of full at the codecs' worst.
  bool Fits(size_t length) const;
  void EncodeStaged();
  void SendFirstBytes();
  void AppendControl();  // moves the codecs' answers (in wire_) to the output buffer
  ssize_t ReadThroughCodecs(size_t max);  // as ReadWire, the bytes decoded into the input
  void DrainForClose();

  LineFacts facts_;  // before chain_: the codecs hold a pointer to it
  CodecChain chain_;
  std::array<uint8_t, kStageCapacity> stage_{};
  size_t staged_ = 0;  // door bytes in stage_, waiting for the codecs
  size_t worstStage_ = 1;  // most bytes a full stage can become on the wire
  std::string up_;     // scratch: decoded bytes on their way to the input buffer
  std::string wire_;   // scratch: encoded bytes on their way to the output buffer
  ByteQueue input_{kInputCapacity};
  ByteQueue output_{kOutputCapacity + kControlReserve};
  bool hungUp_ = false;
  bool closed_ = false;
  bool stalled_ = false;     // the buffer is full and the last flush moved nothing
  bool firstSent_ = false;   // the door's first bytes were handed to the wire
  bool peerHungUp_ = false;  // poll saw the far end go; read what is left, then hang up
  uint64_t droppedOutput_ = 0;
};

// A link on one or two descriptors (the same one for a socket). Sockets are read and
// written with per-call non-blocking flags, so a shared descriptor's file flags are never
// touched; other descriptors must already be non-blocking. A write to a pipe whose reader
// has gone is a hang-up, never SIGPIPE.
class DescriptorLink : public Link {
 public:
  ~DescriptorLink() override;
  size_t GetPollFds(pollfd* fds) const override;
  void NotePollResult(const pollfd* fds, size_t count) override;

 protected:
  DescriptorLink(int readFd, int writeFd);
  ssize_t ReadWire(uint8_t* buffer, size_t max) override;
  ssize_t WriteWire(const uint8_t* data, size_t length) override;
  bool AwaitWireRoom(int millis) override;
  void ReleaseWire() override;
  // Releases the descriptors; the default closes them.
  virtual void ReleaseFds();
  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }

 private:
  int readFd_;
  int writeFd_;
  bool readIsSocket_;
  bool writeIsSocket_;
  bool writeIsPipe_;
};

// ---- all links at once (the host's hooks) ----------------------------------------------------

void PumpAllLinks();
// True when any line took bytes.
bool FlushAllLinks();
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
