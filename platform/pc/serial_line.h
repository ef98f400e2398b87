// The line side of a UART: whatever is wired to the chip's data and modem pins. The chip
// knows nothing of sockets or terminals; a host link implements this once per kind of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace pc {

enum class Parity : uint8_t {
  kNone,
  kOdd,
  kEven,
  kMark,   // the parity bit is always 1
  kSpace,  // the parity bit is always 0
};

enum class StopBits : uint8_t { kOne, kOneAndHalf, kTwo };

// What the chip's divisor latch and line control mean on the wire.
struct LineSettings {
  uint32_t bitsPerSecond = 0;  // 0: no rate set yet (a divisor latch of 0)
  uint8_t dataBits = 8;        // 5-8
  Parity parity = Parity::kNone;
  StopBits stopBits = StopBits::kOne;
  bool operator==(const LineSettings&) const = default;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Bytes that have arrived from the far end, at most max of them. Never blocks. A line with
  // hardware flow control hands over nothing while the chip holds RTS low; they wait for it.
  virtual size_t Receive(uint8_t* buffer, size_t max) = 0;
  // A byte leaving the chip's transmitter. Never blocks: the line buffers it.
  virtual void Transmit(uint8_t byte) = 0;
  // A run of bytes leaving the transmitter back to back: exactly as many Transmit calls, which
  // is what the default does; a line may take the run in one copy.
  virtual void TransmitBlock(std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes) Transmit(byte);
  }
  // Bytes the line is sure to take now as it takes them when nothing is full: no stall, no
  // flush, nothing dropped. The default line buffers without bound.
  virtual size_t TransmitRoom() { return std::numeric_limits<size_t>::max(); }
  // DCD: the link is up.
  virtual bool CarrierDetect() = 0;
  // CTS: the link can take more now.
  virtual bool ClearToSend() = 0;
  // The chip's output pins and line settings, for lines that have real ones.
  virtual void SetModemControl(bool dtr, bool rts) { (void)dtr; (void)rts; }
  virtual void SetLineSettings(const LineSettings& settings) { (void)settings; }
};

}  // namespace pc
