// An in-memory serial line for tests: the far end of a COM port as plain data.
//
//   MemoryLine line;                  // carrier and CTS up, nothing queued
//   pc::WireSerialPort(1, &line);     // after pc::Reset(), which unwires every port
//   line.Queue("hello");              // bytes the caller sends; the UART takes them when
//                                     // the model syncs its lines
//   line.transmitted                  // every byte the UART sent, in order
//   line.carrier = false;             // hang up (seen at the next sync)
//
// It also records the modem-control pins and line settings the UART last reported, and how
// often each was reported. With honoursRts it is a modem with hardware flow control: nothing
// is received while the UART holds RTS low.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/pc/serial_line.h"

class MemoryLine : public pc::SerialLine {
 public:
  std::deque<uint8_t> incoming;       // waiting to be received, oldest first
  std::vector<uint8_t> transmitted;   // sent by the UART, oldest first
  bool carrier = true;                // DCD
  bool clearToSend = true;            // CTS
  bool dtr = false;
  bool rts = false;
  bool honoursRts = false;
  int modemControlReports = 0;
  pc::LineSettings settings;
  int lineSettingsReports = 0;

  void Queue(std::string_view bytes) {
    for (char c : bytes) incoming.push_back(static_cast<uint8_t>(c));
  }
  void Queue(uint8_t byte) { incoming.push_back(byte); }

  size_t Receive(uint8_t* buffer, size_t max) override {
    size_t n = 0;
    if (honoursRts && !rts) return 0;
    while (n < max && !incoming.empty()) {
      buffer[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  void Transmit(uint8_t byte) override { transmitted.push_back(byte); }
  bool CarrierDetect() override { return carrier; }
  bool ClearToSend() override { return clearToSend; }
  void SetModemControl(bool newDtr, bool newRts) override {
    dtr = newDtr;
    rts = newRts;
    ++modemControlReports;
  }
  void SetLineSettings(const pc::LineSettings& newSettings) override {
    settings = newSettings;
    ++lineSettingsReports;
  }
};
