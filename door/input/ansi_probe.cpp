// The ANSI probe: ask the caller's terminal for its cursor position and take an answer that
// starts with ESC as "this terminal speaks ANSI". Timed on the BIOS tick.
#include "base/control_bytes.h"
#include "door/door.h"
#include "door/input/input.h"
#include "door/serial/com.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"

namespace {

// A second is taken as 18 tick changes (the tick runs at about 18.2 a second).
constexpr int16_t kTicksPerSecond = 18;
// Slow modems take longer to carry the request and the answer.
constexpr int32_t kSlowBelowBaud = 2400;
constexpr int16_t kSlowAnswerSeconds = 6;
constexpr int16_t kAnswerSeconds = 3;
constexpr int16_t kSwallowGapSeconds = 1;

// The cursor position request, then four BS, space, BS groups that blank it again on a
// terminal that prints it instead.
constexpr char kProbe[] = "\x1b[6n\b \b\b \b\b \b\b \b";

}  // namespace

int16_t WaitRemoteChar(int16_t seconds) {
  int32_t noted = pc::BiosTicksSinceMidnight();
  int32_t remaining = kTicksPerSecond * seconds;
  for (;;) {
    if (!ComCarrier()) Halt(kExitOk);
    if (ComCharReady()) return static_cast<int16_t>(ComReadChar() & 0xFF);
    int32_t now = pc::BiosTicksSinceMidnight();
    // Every tick change counts, however many passed in one sleep; the wait ends only at a
    // change (a wait of no seconds lasts to the next one).
    if (int32_t changes = pc::TickChangesBetween(noted, now); changes > 0) {
      noted = now;
      remaining -= changes;
      if (remaining <= 0) return -1;
    }
    // Only the answer or the last tick can end this wait: the machine may sleep until either.
    pc::SetWakeDeadline(pc::NanosAtTick(now + (remaining > 0 ? remaining : 1)));
  }
}

bool DetectAnsi() {
  if (!RemoteCaller()) return true;
  // Whatever was typed before the question is no answer to it.
  while (ComCarrier() && ComCharReady()) ComReadChar();
  DoorWrite(Text(std::string_view(kProbe, sizeof kProbe - 1)));
  int16_t first = WaitRemoteChar(DoorState.BaudRate < kSlowBelowBaud ? kSlowAnswerSeconds : kAnswerSeconds);
  if (first != kEsc) return false;
  // Only the first byte decides; the rest of the report is swallowed, never parsed.
  while (ComCarrier()) {
    if (WaitRemoteChar(kSwallowGapSeconds) == -1) break;
  }
  return true;
}
