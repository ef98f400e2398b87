// The caller's line on the Linux host: one link per wired COM port, each the line side of a
// UART (pc::SerialLine) on a descriptor, with the bounded buffers and the non-blocking
// polling the host needs to sleep in poll(2) and to move bytes when it wakes.
//
// A link is this byte transport plus a chain of codecs (link_codec.h: telnet, ...), given by
// UseCodecs; with none, bytes pass as they are.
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
#include <termios.h>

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

// A fixed-capacity byte queue: append at the back, consume from the front.
class ByteQueue {
 public:
  explicit ByteQueue(size_t capacity) : bytes_(capacity) {}
  size_t Size() const { return tail_ - head_; }
  size_t Room() const { return bytes_.size() - Size(); }
  bool Empty() const { return head_ == tail_; }
  const uint8_t* Data() const { return bytes_.data() + head_; }
  // Appends what fits; returns how many bytes were taken.
  size_t Append(const uint8_t* data, size_t length);
  // Copies up to max bytes out of the front; returns how many.
  size_t Take(uint8_t* out, size_t max);
  void Consume(size_t length);
  void Clear() { head_ = tail_ = 0; }

 private:
  std::vector<uint8_t> bytes_;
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
  // Writes the descriptors to wait on and the events wanted now into fds (room for
  // kMaxPollFds); returns how many. A descriptor of -1 is ignored by poll(2).
  static constexpr size_t kMaxPollFds = 2;
  size_t GetPollFds(pollfd* fds) const;
  // Hands back what poll(2) reported for the entries GetPollFds wrote.
  void NotePollResult(const pollfd* fds, size_t count);
  // Reads what has arrived into the input buffer (while it has room). Never blocks.
  void Pump();
  // Writes buffered output with one write(); what the line cannot take yet stays. Never blocks.
  void Flush();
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
  // readFd and writeFd may be the same. Sockets are read and written with per-call
  // non-blocking flags, so a shared descriptor's file flags are never touched; other
  // descriptors must already be non-blocking.
  Link(int readFd, int writeFd);
  // Releases the descriptors; the default closes them.
  virtual void ReleaseFds();
  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }

 private:
  bool Full() const;
  // Whether staging these bytes too keeps the buffer short of full at the codecs' worst.
  bool Fits(size_t length) const;
  void EncodeStaged();
  void AppendControl();  // moves the codecs' answers (in wire_) to the output buffer
  void DrainForClose();

  int readFd_;
  int writeFd_;
  bool readIsSocket_;
  bool writeIsSocket_;
  bool writeIsPipe_;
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
  bool peerHungUp_ = false;  // poll saw the far end go; read what is left, then hang up
  uint64_t droppedOutput_ = 0;
};

// ---- the kinds of link ----------------------------------------------------------------------

// A connected socket. It is closed at the end, never shut down, so an inherited one (fd:N)
// stays up for the BBS that still holds it.
class SocketLink : public Link {
 public:
  explicit SocketLink(int fd);
  ~SocketLink() override;
};

// A bound, listening TCP socket waiting for one caller.
class TcpListener {
 public:
  ~TcpListener();
  // Binds address (numeric or a name) and port (0 = any free port) and listens.
  // nullptr with *error set when that fails.
  static std::unique_ptr<TcpListener> Open(const std::string& address, uint16_t port,
                                           std::string* error);
  uint16_t BoundPort() const { return port_; }
  // "127.0.0.1:2323", "[::1]:2323".
  std::string BoundAddress() const;
  // Waits for one caller and stops listening. A signal interrupting the wait ends it when
  // stopWaiting (may be null) says so; nullptr with *error set on failure.
  std::unique_ptr<Link> Accept(bool (*stopWaiting)(), std::string* error);

 private:
  TcpListener(int fd, std::string address, uint16_t port)
      : fd_(fd), address_(std::move(address)), port_(port) {}
  int fd_;
  std::string address_;
  uint16_t port_;
};

// Connects to host:port (at start-up), giving up after timeoutMillis or as soon as
// stopWaiting (may be null; asked several times a second) says so. nullptr with *error set
// on failure.
constexpr int kConnectTimeoutMillis = 15000;
std::unique_ptr<Link> ConnectTcp(const std::string& host, uint16_t port, std::string* error,
                                 bool (*stopWaiting)() = nullptr, int timeoutMillis = kConnectTimeoutMillis);

// The caller on two descriptors, normally standard input and output. Non-socket descriptors
// are made non-blocking and a terminal on input is put in raw mode (every byte at once, no
// echo, no signals, no output processing); both are restored at Close. The descriptors
// themselves stay open. End of input is a hang-up.
class StdioLink : public Link {
 public:
  StdioLink(int readFd, int writeFd);
  ~StdioLink() override;

 protected:
  void ReleaseFds() override;

 private:
  int savedReadFlags_ = -1;
  int savedWriteFlags_ = -1;
  bool restoreTermios_ = false;
  termios savedTermios_{};
};

// A real serial port through termios. Opened with O_NOCTTY|O_NONBLOCK in raw mode with
// CLOCAL set (the door reads DCD itself and decides what a lost carrier means; the kernel
// must not hang the port up under it) and HUPCL clear (closing leaves DTR raised, as the
// door's close does). The UART's line settings become the speed and format; DTR and RTS
// drive the modem lines; DCD and CTS are read from them. A line without modem lines (a
// pseudo-terminal) has carrier while open and not hung up, and CTS whenever it has room.
class DeviceLink : public Link {
 public:
  // nullptr with *error set when the port cannot be opened or set up.
  static std::unique_ptr<DeviceLink> Open(const std::string& path, std::string* error);
  ~DeviceLink() override;

  bool CarrierDetect() override;
  bool ClearToSend() override;
  void SetModemControl(bool dtr, bool rts) override;
  void SetLineSettings(const pc::LineSettings& settings) override;

  int Fd() const { return ReadFd(); }

 private:
  explicit DeviceLink(int fd) : Link(fd, fd) {}
  // The modem input lines, or false when the line has none.
  bool ReadModemLines(int* lines);

  bool dtrRaisedOnce_ = false;
  bool dtr_ = true;  // as the kernel leaves them on open
  bool rts_ = true;
  pc::LineSettings settings_;
  bool settingsSet_ = false;
};

// The termios speed nearest to bitsPerSecond; 0 for 0.
uint32_t NearestLineSpeed(uint32_t bitsPerSecond);
// Sets the speed (unless none is set) and the format (data bits, stop bits, parity) of line
// in settings; other flags are left as they are.
void ApplyLineSettings(const pc::LineSettings& line, termios* settings);

// ---- all links at once (the host's hooks) ----------------------------------------------------

void PumpAllLinks();
void FlushAllLinks();
// Flushes, then sleeps in one poll(2) on every link and the extra descriptors until something
// arrives, a link can take output it holds, a signal comes or timeoutNanos have passed (zero
// or negative: only a look); then notes what poll reported (the extra entries' revents are left
// for the caller). A link the flush finds hung up ends the wait before it starts. Reading is
// left to the pump that follows.
void WaitForLinks(std::span<pollfd> extra, int64_t timeoutNanos);
void HangUpAllLinks();
void CloseAllLinks();

}  // namespace host
