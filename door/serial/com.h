// The UART driver: one 8250/16450/16550 on COM1-COM4 programmed through its I/O ports and
// the 8259 interrupt controllers. Reception by interrupt into a 1024-byte ring, polled
// transmission with CTS and XON/XOFF flow control, carrier detect.
//
// The ring holds the caller back with RTS: the handler drops RTS once kComRxHoldAt bytes wait
// in it and ComReadChar raises it again at kComRxResumeAt, so a modem (or a host line) that
// honours RTS never sends more than the ring holds, and a long paste arrives whole.
#pragma once

#include <cstddef>
#include <cstdint>

void ComOpen(int16_t port);
void ComClose();
void ComSetParams(int32_t rate, int16_t dataBits, int16_t parity, int16_t stopBits);
void ComSetBaud(int32_t rate);
void ComSetLine(int16_t dataBits, int16_t parity, int16_t stopBits);
void ComSetFifo(int16_t level);
bool ComCharReady();
int16_t ComReadChar();
void ComSendChar(uint8_t byte);
// Bytes sent in order with exactly the outcome of ComSendChar for each. While the line is
// ready (carrier, CTS, no XOFF held, nothing pending) a run goes to the UART as one string
// output; interrupts are taken between runs.
void ComSendBlock(const uint8_t* bytes, size_t length);
bool ComCarrier();
// What was sent leaves for the line now, not at the next wait: an echo must not wait behind
// slow local work such as a status line redraw.
void ComFlush();
void ComInterrupt();
// The door is ending: from now on every send wait together lasts at most kComEndingTicks, so
// a line that takes nothing cannot hold the end (goodbye text, the colour reset).
void ComEnding();
// Seconds the line has been unable to take a byte, counted only while a send waits.
int32_t ComStalledSeconds();

constexpr int kComEndingTicks = 9;  // about half a second
// Bytes waiting in the ring at which RTS drops, and at which it rises again. Above the hold,
// what the UART's FIFO still holds (16 bytes) fits with room to spare.
constexpr int kComRxHoldAt = 768;
constexpr int kComRxResumeAt = 256;

struct ComDriverState {
  bool PortOpen = false;
  uint16_t UartBase = 0;
  uint16_t IrqVector = 0;
  uint16_t IrqMask = 0;
  uint16_t PicPort = 0;
  uint16_t IrqOnSlave = 0;
  void (*SavedComVector)() = nullptr;
  uint8_t RxRing[1024] = {};
  uint16_t RxTail = 0;
  uint16_t RxHead = 0;
  bool CtsFlowControl = true;
  bool XonXoffFlowControl = true;
  bool XoffHeld = false;
  // RTS is down because the ring is nearly full.
  bool RxHeld = false;
  // Called after tick changes of a send wait while the door is not ending; the door ends
  // itself from here when its time or inactivity limit has passed. Returns the second of the
  // day by which it must be asked again (the wait may sleep until then), or -1 for "at the
  // next tick". Null: no limits.
  int32_t (*SendStalled)() = nullptr;
  // Tick changes spent waiting since the line last took a byte.
  uint32_t StalledTicks = 0;
  // Ticks the ending may still spend waiting; negative while the door is not ending.
  int EndingTicks = -1;
  // ComSendBlock may hand runs to the UART whole; false sends every byte by ComSendChar.
  bool SendRuns = true;
};
extern ComDriverState ComDriver;
