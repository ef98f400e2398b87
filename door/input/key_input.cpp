// Where the door waits: keys from the caller and the sysop under the carrier, inactivity and
// time limits, and one line of typed text with echo.
#include "base/log.h"
#include "base/time_units.h"
#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr int32_t kInactivityMarkSeconds = 60;
constexpr int kInactivityMarks = 3;


[[noreturn]] void ClosingMessage(const Text& message, bool pause, const char* how) {
  LogNoteEndReason(how);
  // A caller who takes no bytes must not hold the goodbye.
  ComEnding();
  DoorGotoXY(1, kWindowRows);
  DoorSetColor(14, 0);
  DoorWriteLine("");
  DoorWriteLine(message);
  if (pause) Delay(1000);
  Halt(kExitOk);
}


struct Pass {
  int32_t mark = 0;
  int count = 0;
};

constexpr int32_t kHundredthsPerDay = 8'640'000;
// Under a flood the limits are tested at least this often (hundredths of a second).
constexpr int32_t kFloodTestHundredths = 100;

int32_t HundredthsOfDay() {
  uint16_t h, m, s, hs;
  GetTime(h, m, s, hs);
  return ((h * 60 + m) * 60 + s) * 100 + hs;
}

// A key found waiting is returned at once, with no limit tested before it; but keys that come
// so fast the door never finds none waiting still meet the time limit, once a second. The
// flood's second starts at its second key: a key after a look that found none (each typed
// key) reads no clock on its way to the echo.
void FloodTest() {
  if (KeyFlood.Since == kNoFlood) {
    KeyFlood.Since = kFloodStarting;
    return;
  }
  int32_t now = HundredthsOfDay();
  if (KeyFlood.Since == kFloodStarting) {
    KeyFlood.Since = now;
    return;
  }
  int32_t elapsed = now >= KeyFlood.Since ? now - KeyFlood.Since : now + kHundredthsPerDay - KeyFlood.Since;
  if (elapsed < kFloodTestHundredths) return;
  DoorEndIfTimeIsUp();
  KeyFlood.Since = now;
}

void TimerTests(Pass& pass) {
  int32_t now = SecondsOfDay();
  if (ElapsedSeconds(pass.mark, now) > kInactivityMarkSeconds) {
    DrawStatusLine(false);
    pass.mark = SecondsOfDay();
    now = pass.mark;
    if (++pass.count >= kInactivityMarks) ClosingMessage("Keyboard input time has expired!", true, "inactivity");
  }
  DoorEndIfTimeIsUp();
  SetWakeDeadline(KeyWaitDeadline(pass.mark, now));
}

}  // namespace

KeyFloodRecord KeyFlood;

void DoorCarrierLost() { ClosingMessage(kCarrierLostMessage, false, "hang-up"); }

void DoorEndIfCarrierLost() {
  if (RemoteCaller() && !ComCarrier()) DoorCarrierLost();
}

void DoorEndIfTimeIsUp() {
  KeyFlood.Since = kNoFlood;  // tested now: a flood starts again at its next keys
  if (MinutesRemaining() < 1) ClosingMessage("Sorry, your time has expired!", true, "time limit");
}

int32_t DoorSendStalled() {
  // The same limits as at a key wait: a line that takes nothing (an XOFF never released, a
  // caller who stopped reading) counts as a caller who types nothing.
  const int32_t stalled = ComStalledSeconds();
  constexpr int32_t kStallLimit = kInactivityMarks * kInactivityMarkSeconds;
  if (stalled >= kStallLimit) ClosingMessage("Keyboard input time has expired!", true, "inactivity");
  DoorEndIfTimeIsUp();
  return LimitDeadline(kStallLimit - stalled, SecondsOfDay());
}

int32_t SecondsOfDay() {
  uint16_t h, m, s, hs;
  GetTime(h, m, s, hs);
  return h * 3600 + m * 60 + s;
}

int32_t KeyWaitDeadline(int32_t mark, int32_t now) {
  // The next inactivity mark is a second past the mark's minute, as the test above counts.
  return LimitDeadline(kInactivityMarkSeconds + 1 - ElapsedSeconds(mark, now), now);
}

int32_t LimitDeadline(int32_t untilMark, int32_t now) {
  // The mark, or the next whole minute online, when the minutes left (the time limit) change.
  const DoorTime& t = DoorState.StartTime;
  int32_t start = t.Hour * 3600 + t.Minute * 60 + t.Second;
  int32_t untilMinute = 60 - ElapsedSeconds(start, now) % 60;
  int32_t until = untilMark < untilMinute ? untilMark : untilMinute;
  if (until < 0) until = 0;
  return (now + until) % kSecondsPerDay;
}

int32_t ElapsedSeconds(int32_t from, int32_t to) { return to >= from ? to - from : to + kSecondsPerDay - from; }

int16_t MinutesOnline() {
  const DoorTime& t = DoorState.StartTime;
  int32_t start = t.Hour * 3600 + t.Minute * 60 + t.Second;
  return static_cast<int16_t>(ElapsedSeconds(start, SecondsOfDay()) / 60);
}

int16_t MinutesRemaining() { return static_cast<int16_t>(DoorState.MinutesAllowed - MinutesOnline()); }

uint8_t DoorGetKey() {
  for (;;) {
    // The echo of the last key leaves first: before the pass's clock read and the status
    // line's redraw.
    ComFlush();
    Pass pass;
    pass.mark = SecondsOfDay();
    DrawStatusLine(false);
    bool remote = RemoteCaller();
    // What the caller typed before hanging up is read first, as the loop below does: on a
    // modem those bytes came before the carrier dropped.
    if (remote && !ComCarrier() && !ComCharReady()) DoorCarrierLost();
    for (;;) {
      if (KeyPressed()) {
        uint8_t c = HandleLocalKey();
        if (c == 0) break;  // a sysop command: a new pass
        FloodTest();
        return c;
      }
      if (remote && ComCharReady()) {
        FloodTest();
        return static_cast<uint8_t>(ComReadChar());
      }
      // A caller who hangs up while the door waits must not hold the node for minutes.
      if (remote && !ComCarrier()) DoorCarrierLost();
      TimerTests(pass);
    }
  }
}

[[gnu::noinline]] void DoorReadLine(Text& line) {
  Text buffer;
  for (;;) {
    uint8_t c = DoorGetKey();
    if (c == 8) {
      if (!buffer.Empty()) {
        buffer.Truncate(buffer.Length() - 1);
        DoorWrite("\b");
      }
      continue;
    }
    if (c == 13) {
      line = buffer;
      DoorWriteLine("");
      return;
    }
    buffer.Append(static_cast<char>(c));  // past 255 the byte is echoed but not kept
    DoorWrite(ByteText(c));
  }
}
