#include "platform/pc/machine.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/pc/serial_devices.h"

namespace pc {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerDay = 86400 * kNanosPerSecond;
// The system timer: 1193182 Hz divided by 65536.
constexpr int64_t kTickNumerator = 1193182;
constexpr int64_t kTickDenominator = 65536;
// Polling with nothing happening for this long, and this many times, counts as waiting. The
// time runs from the first poll after the last activity, so work that polls nothing (reading
// a file, being preempted) never looks like waiting; the count keeps a poll or two on either
// side of a long pause from looking like a wait.
constexpr int64_t kSpinNanos = 500'000;
constexpr int kHostSpinPolls = 50;
// The spin's clock starts at this poll: a busy door, which polls a few times between port
// writes, never reads the clock for it.
constexpr int kSpinTimerPolls = 8;
// A busy door's polls look at the clock for the pump once in this many.
constexpr int kPumpCheckPolls = 16;
// Without a host clock (tests) waiting is judged by the number of polls alone.
constexpr int kTestSpinPolls = 1000;
// Longest sleep; the host also wakes at every tick so tick counting stays exact.
constexpr int64_t kMaxSleepNanos = 50'000'000;
// A busy door still looks outside this often.
constexpr int64_t kPumpIntervalNanos = 200'000;

// CGA status (0x3DA) and mode control (0x3D8). Retrace is modelled as always alternating,
// so a snow guard never waits long.
constexpr uint16_t kCgaModeControl = 0x3D8;
constexpr uint16_t kCgaStatus = 0x3DA;
constexpr uint8_t kCgaStatusRetrace = 0x08;
constexpr uint8_t kCgaStatusDisplayEnable = 0x01;

// Every device of the model sits below 0x400, so the bus keeps a slot only for those ports
// (8 KB rather than 512 KB for all 65536); a port above reads all ones and takes no write, as
// an empty bus does.
constexpr uint32_t kBusPorts = 0x400;

class CgaPorts : public IoDevice {
 public:
  uint8_t Read(uint16_t port) override {
    if (port != kCgaStatus) return 0xFF;
    retrace_ = !retrace_;
    return retrace_ ? (kCgaStatusRetrace | kCgaStatusDisplayEnable) : 0x00;
  }
  void Write(uint16_t port, uint8_t value) override {
    if (port == kCgaModeControl) modeControl_ = value;
  }
  uint8_t modeControl_ = 0x29;
  bool retrace_ = false;
};

struct Machine {
  std::array<IoDevice*, kBusPorts> bus{};
  InterruptController* pic = nullptr;
  std::vector<LineDevice*> lines;
  std::array<InterruptHandler, 256> vectors{};
  bool interruptsEnabled = true;
  bool inHandler = false;
  HostHooks hooks;

  int64_t testClock = 0;
  uint8_t modeControl = 0x29;  // 80x25 colour text, video on, blink on
  uint8_t startupMode = 3;
  uint16_t cursorShape = 0x0607;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
  std::array<uint8_t, kScreenBytes> video{};
  uint64_t screenGeneration = 1;

  std::array<uint16_t, 16> keys{};
  int keyHead = 0;
  int keyTail = 0;
  bool keyboardEnded = false;

  int64_t spinStart = 0;
  int64_t lastPump = 0;
  int pollsSinceActivity = 0;
  bool inHostCall = false;
  CgaPorts cga;
};

Machine machine;

// Marks a call out to the host; the mark is cleared however the call ends, a Halt thrown out
// of a signal check included.
class HostCall {
 public:
  HostCall() { machine.inHostCall = true; }
  ~HostCall() { machine.inHostCall = false; }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
};

int64_t Now() {
  if (machine.hooks.clock) return machine.hooks.clock();
  return machine.testClock;
}

int64_t DayNanos(int64_t t) {
  t %= kNanosPerDay;
  return t < 0 ? t + kNanosPerDay : t;
}

void Pump() {
  if (machine.inHostCall) return;
  {
    HostCall call;
    if (machine.hooks.pump) machine.hooks.pump();
    for (LineDevice* line : machine.lines) line->SyncLine();
  }
  machine.lastPump = Now();
}

void DeliverInterrupts() {
  while (machine.interruptsEnabled && !machine.inHandler && machine.pic) {
    int vector = machine.pic->AcknowledgeInterrupt();
    if (vector < 0) return;
    NoteActivity();
    InterruptHandler handler = machine.vectors[static_cast<uint8_t>(vector)];
    // The CPU clears IF on entry; IRET restores it.
    machine.interruptsEnabled = false;
    machine.inHandler = true;
    if (handler) handler();
    else machine.pic->DefaultEndOfInterrupt(vector);
    machine.inHandler = false;
    machine.interruptsEnabled = true;
  }
}

// The door is waiting: sleep in the host until something arrives or the next tick is due.
void Sleep() {
  if (!machine.hooks.wait || machine.inHandler || machine.inHostCall) return;
  // Sleep no further than the next tick, so every tick change is seen.
  // Worked in microseconds: nanoseconds times the tick rate would overflow 64 bits.
  int64_t nowMicros = NanosOfDay() / 1000;
  int64_t tick = nowMicros * kTickNumerator / (kTickDenominator * 1'000'000);
  int64_t nextTickMicros = ((tick + 1) * kTickDenominator * 1'000'000 + kTickNumerator - 1) / kTickNumerator;
  int64_t untilTick = (nextTickMicros - nowMicros) * 1000;
  if (untilTick <= 0) untilTick = 1000;
  int64_t timeout = untilTick < kMaxSleepNanos ? untilTick : kMaxSleepNanos;
  {
    HostCall call;
    machine.hooks.wait(timeout);
  }
  // Still waiting unless the wake brought something (which counts as activity): the next
  // poll sleeps again without a new spin.
  machine.pollsSinceActivity = machine.hooks.clock ? kHostSpinPolls : 1;
  Pump();
  Boundary();
}

}  // namespace

void Reset() {
  HostHooks hooks = machine.hooks;
  uint8_t startupMode = machine.startupMode;
  // The whole record is rebuilt: about 14 KB with the small bus, written once per run, and no
  // field can be missed.
  machine.~Machine();
  new (&machine) Machine();
  machine.hooks = hooks;
  machine.startupMode = startupMode;
  for (size_t i = 0; i < machine.video.size(); i += 2) {
    machine.video[i] = ' ';
    machine.video[i + 1] = 0x07;
  }
  if (startupMode == 7) machine.cursorShape = 0x0B0C;
  AttachPorts(kCgaModeControl, 1, &machine.cga);
  AttachPorts(kCgaStatus, 1, &machine.cga);
  InstallSerialDevices();
}

void SetHostHooks(const HostHooks& hooks) { machine.hooks = hooks; }
const HostHooks& GetHostHooks() { return machine.hooks; }

void AttachPorts(uint16_t first, uint16_t count, IoDevice* device) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < kBusPorts; ++p) {
    machine.bus[p] = device;
  }
}

void AttachInterruptController(InterruptController* controller) { machine.pic = controller; }
void AttachLineDevice(LineDevice* device) { machine.lines.push_back(device); }

uint8_t PortIn(uint16_t port) {
  PollPoint();
  IoDevice* device = port < kBusPorts ? machine.bus[port] : nullptr;
  // An empty bus reads all ones.
  uint8_t value = device ? device->Read(port) : 0xFF;
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  NoteActivity();
  IoDevice* device = port < kBusPorts ? machine.bus[port] : nullptr;
  if (device) device->Write(port, value);
  Boundary();
}

size_t PortOutString(uint16_t port, std::span<const uint8_t> bytes) {
  IoDevice* device = port < kBusPorts ? machine.bus[port] : nullptr;
  if (!device || bytes.empty()) return 0;
  size_t taken = device->WriteString(port, bytes);
  if (taken == 0) return 0;
  NoteActivity();
  Boundary();
  return taken;
}

void DisableInterrupts() { machine.interruptsEnabled = false; }

void EnableInterrupts() {
  machine.interruptsEnabled = true;
  Boundary();
}

bool InterruptsEnabled() { return machine.interruptsEnabled; }
InterruptHandler GetVector(uint8_t vector) { return machine.vectors[vector]; }
void SetVector(uint8_t vector, InterruptHandler handler) { machine.vectors[vector] = handler; }

void Boundary() {
  if (machine.hooks.boundary && !machine.inHandler && !machine.inHostCall) {
    HostCall call;
    machine.hooks.boundary();
  }
  DeliverInterrupts();
}

int64_t NanosOfDay() { return DayNanos(Now()); }

void SetTestClock(int64_t nanosOfDay) { machine.testClock = nanosOfDay; }
void AdvanceTestClock(int64_t nanos) { machine.testClock += nanos; }

uint16_t BiosTickCount() {
  PollPoint();
  // The tick word is the low half of the BIOS's count of ticks since midnight.
  int64_t micros = NanosOfDay() / 1000;
  int64_t ticks = micros * kTickNumerator / (kTickDenominator * 1'000'000);
  return static_cast<uint16_t>(ticks & 0xFFFF);
}

uint8_t BiosModeControl() { return machine.modeControl; }
void SetBiosModeControl(uint8_t value) { machine.modeControl = value; }
uint8_t StartupVideoMode() { return machine.startupMode; }
void SetStartupVideoMode(uint8_t mode) { machine.startupMode = mode; }

uint16_t BiosGetCursorShape() {
  Boundary();
  return machine.cursorShape;
}

void BiosSetCursorShape(uint16_t shape) {
  machine.cursorShape = shape;
  NoteScreenChanged();
  Boundary();
}

void BiosSetCursorPosition(uint8_t column, uint8_t row) {
  if (column == machine.cursorColumn && row == machine.cursorRow) return;
  machine.cursorColumn = column;
  machine.cursorRow = row;
  NoteScreenChanged();
}

uint8_t BiosCursorColumn() { return machine.cursorColumn; }
uint8_t BiosCursorRow() { return machine.cursorRow; }

uint8_t* VideoMemory(uint16_t segment) {
  uint16_t active = machine.startupMode == 7 ? 0xB000 : 0xB800;
  return segment == active ? machine.video.data() : nullptr;
}

uint8_t* Screen() { return machine.video.data(); }
uint64_t ScreenGeneration() { return machine.screenGeneration; }
void NoteScreenChanged() {
  ++machine.screenGeneration;
  NoteActivity();
}

void SoundBell() {
  NoteActivity();
  if (machine.hooks.bell) machine.hooks.bell();
}

bool KeystrokeWaiting() {
  InputPollPoint();
  return machine.keyHead != machine.keyTail;
}

uint16_t ReadKeystroke() {
  Boundary();
  if (machine.keyHead == machine.keyTail) return 0;
  uint16_t key = machine.keys[static_cast<size_t>(machine.keyHead)];
  machine.keyHead = (machine.keyHead + 1) % static_cast<int>(machine.keys.size());
  NoteActivity();
  return key;
}

bool PushKeystroke(uint16_t keystroke) {
  int next = (machine.keyTail + 1) % static_cast<int>(machine.keys.size());
  // The BIOS buffer holds 15 keys; a further key is dropped (the BIOS would beep).
  if (next == machine.keyHead) return false;
  machine.keys[static_cast<size_t>(machine.keyTail)] = keystroke;
  machine.keyTail = next;
  NoteActivity();
  return true;
}

void SetKeyboardEnded(bool ended) { machine.keyboardEnded = ended; }
bool KeyboardEnded() { return machine.keyboardEnded; }

void NoteActivity() { machine.pollsSinceActivity = 0; }

void PollPoint() {
  // Reading the host clock is the dearest part of a poll, and a busy door polls between
  // every two port writes: the clock is read only when a decision needs it.
  int polls = machine.pollsSinceActivity++;
  bool checkPump = (polls % kPumpCheckPolls) == 0;
  bool timingSpin = machine.hooks.clock && polls >= kSpinTimerPolls;
  if (checkPump || timingSpin) {
    int64_t now = Now();
    if (now - machine.lastPump >= kPumpIntervalNanos || now < machine.lastPump) Pump();
    if (polls == kSpinTimerPolls) machine.spinStart = now;
    if (timingSpin && polls >= kHostSpinPolls && now - machine.spinStart >= kSpinNanos) {
      Boundary();
      Sleep();
      return;
    }
  }
  Boundary();
  if (!machine.hooks.clock && polls + 1 >= kTestSpinPolls) Sleep();
}

void InputPollPoint() {
  if (machine.hooks.flush && !machine.inHostCall) {
    HostCall call;
    machine.hooks.flush();
  }
  Pump();
  PollPoint();
}

}  // namespace pc
