#include "platform/pc/machine.h"

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "base/time_units.h"
#include "platform/pc/board.h"
#include "platform/pc/serial_devices.h"

namespace pc {
namespace {

constexpr int64_t kTickNumerator = kTimerClockHz;
constexpr int64_t kTickDenominator = kTicksDivisor;

// Every device of the model sits below 0x400, so the bus keeps a slot only for those ports
// (8 KB rather than 512 KB for all 65536); a port above reads all ones and takes no write, as
// an empty bus does.
constexpr uint32_t kBusPorts = 0x400;

// CGA status and mode control. Retrace is modelled as always alternating, so a snow guard
// never waits long.
class CgaPorts : public IoDevice {
 public:
  uint8_t Read(uint16_t port) override {
    if (port != kCgaStatusPort) return 0xFF;
    retrace_ = !retrace_;
    return retrace_ ? (kCgaStatusVerticalRetrace | kCgaStatusAnyRetrace) : 0x00;
  }
  void Write(uint16_t port, uint8_t value) override {
    if (port == kCgaModeControlPort) modeControl_ = value;
  }
  uint8_t modeControl_ = 0x29;
  bool retrace_ = false;
};

// The large tables, apart from the rest so that they start all zero and take no room in the
// program file (a single non-zero field would put the whole record in its data).
struct Memory {
  std::array<IoDevice*, kBusPorts> bus{};
  std::array<InterruptHandler, 256> vectors{};
  std::array<uint8_t, kScreenBytes> video{};
};

struct Machine {
  InterruptController* pic = nullptr;
  std::vector<LineDevice*> lines;
  bool interruptsEnabled = true;
  bool inHandler = false;
  HostHooks hooks;

  int64_t testClock = 0;
  uint8_t modeControl = 0x29;  // 80x25 colour text, video on, blink on
  uint8_t startupMode = 3;
  uint16_t cursorShape = 0x0607;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
  uint64_t screenGeneration = 1;

  std::array<uint16_t, 16> keys{};
  int keyHead = 0;
  int keyTail = 0;
  bool keyboardEnded = false;
  bool sysopAtKeyboard = true;

  int pollsSinceActivity = 0;
  int64_t pollSerial = 0;  // poll points outside handlers since the start, never reset
  int64_t pumpedAt = -1;   // pollSerial at the last look outside
  int64_t keyTestAt = 0;   // pollSerial at the end of the last key test
  int64_t wakeDeadline = kNoWakeDeadline;
  int wakeDeadlineSetAt = 0;  // pollsSinceActivity when the deadline was named
  bool inHostCall = false;
  CgaPorts cga;
};

Memory memory;
Machine machine;
// The bus and the vectors are all zero as the program starts, until something is attached:
// the first reset need not write their 10 KB (pages the kernel would then have to give).
bool busAndVectorsClear = true;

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
  machine.pumpedAt = machine.pollSerial;
  {
    HostCall call;
    if (machine.hooks.pump) machine.hooks.pump();
    bool modemInputsChanged = false;
    for (LineDevice* line : machine.lines) modemInputsChanged |= line->SyncLine();
    // A hang-up raises no interrupt the door has enabled; a door asleep at its deadline
    // must still look at its carrier now.
    if (modemInputsChanged) NoteActivity();
  }
}

void DeliverInterrupts() {
  while (machine.interruptsEnabled && !machine.inHandler && machine.pic) {
    int vector = machine.pic->AcknowledgeInterrupt();
    if (vector < 0) return;
    NoteActivity();
    InterruptHandler handler = memory.vectors[static_cast<uint8_t>(vector)];
    // The CPU clears IF on entry; IRET restores it.
    machine.interruptsEnabled = false;
    machine.inHandler = true;
    if (handler) handler();
    else machine.pic->DefaultEndOfInterrupt(vector);
    machine.inHandler = false;
    machine.interruptsEnabled = true;
  }
}

}  // namespace

void Reset() {
  HostHooks hooks = machine.hooks;
  uint8_t startupMode = machine.startupMode;
  // Both records are rebuilt whole, so no field can be missed; the memory's only once
  // something was attached to it (the video is written whole below).
  if (!busAndVectorsClear) {
    memory.~Memory();
    new (&memory) Memory();
  }
  machine.~Machine();
  new (&machine) Machine();
  machine.hooks = hooks;
  machine.startupMode = startupMode;
  for (size_t i = 0; i < memory.video.size(); i += 2) {
    memory.video[i] = ' ';
    memory.video[i + 1] = 0x07;
  }
  if (startupMode == 7) machine.cursorShape = 0x0B0C;
  AttachPorts(kCgaModeControlPort, 1, &machine.cga);
  AttachPorts(kCgaStatusPort, 1, &machine.cga);
  InstallSerialDevices();
}

void SetHostHooks(const HostHooks& hooks) { machine.hooks = hooks; }
const HostHooks& GetHostHooks() { return machine.hooks; }

void AttachPorts(uint16_t first, uint16_t count, IoDevice* device) {
  busAndVectorsClear = false;
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < kBusPorts; ++p) {
    memory.bus[p] = device;
  }
}

void AttachInterruptController(InterruptController* controller) { machine.pic = controller; }
void AttachLineDevice(LineDevice* device) { machine.lines.push_back(device); }

uint8_t PortIn(uint16_t port) {
  PollPoint();
  IoDevice* device = port < kBusPorts ? memory.bus[port] : nullptr;
  // An empty bus reads all ones.
  uint8_t value = device ? device->Read(port) : 0xFF;
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  NoteActivity();
  IoDevice* device = port < kBusPorts ? memory.bus[port] : nullptr;
  if (device) device->Write(port, value);
  Boundary();
}

size_t PortOutString(uint16_t port, std::span<const uint8_t> bytes) {
  IoDevice* device = port < kBusPorts ? memory.bus[port] : nullptr;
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
InterruptHandler GetVector(uint8_t vector) { return memory.vectors[vector]; }
void SetVector(uint8_t vector, InterruptHandler handler) {
  memory.vectors[vector] = handler;
  busAndVectorsClear = false;
}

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

namespace {
// Ticks since midnight. Worked in microseconds: nanoseconds times the tick rate would
// overflow 64 bits.
constexpr int64_t TicksAt(int64_t nanosOfDay) {
  return nanosOfDay / 1000 * kTickNumerator / (kTickDenominator * 1'000'000);
}
static_assert(TicksAt(kNanosPerDay - 1) + 1 == kBiosTicksPerDay);
}  // namespace

uint16_t BiosTickCount() {
  // Whoever reads the tick counts ticks and must see each one: no sleeping past them.
  machine.wakeDeadline = kNoWakeDeadline;
  PollPoint();
  // The tick word is the low half of the BIOS's count of ticks since midnight.
  return static_cast<uint16_t>(TicksAt(NanosOfDay()) & 0xFFFF);
}

int32_t BiosTicksSinceMidnight() {
  PollPoint();
  return static_cast<int32_t>(TicksAt(NanosOfDay()));
}

int32_t TickChangesBetween(int32_t from, int32_t to) {
  int32_t changes = (to - from) % kBiosTicksPerDay;
  return changes < 0 ? changes + kBiosTicksPerDay : changes;
}

int64_t NanosAtTick(int32_t tick) {
  int64_t t = tick % kBiosTicksPerDay;
  if (t < 0) t += kBiosTicksPerDay;
  // The first microsecond at which TicksAt reaches t.
  return (t * kTickDenominator * 1'000'000 + kTickNumerator - 1) / kTickNumerator * 1000;
}

int64_t NanosToNextTick(int64_t nanosOfDay) {
  int64_t nowMicros = nanosOfDay / 1000;
  int64_t nextTickMicros =
      ((TicksAt(nanosOfDay) + 1) * kTickDenominator * 1'000'000 + kTickNumerator - 1) / kTickNumerator;
  int64_t until = (nextTickMicros - nowMicros) * 1000;
  return until > 0 ? until : 1;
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
  return segment == active ? memory.video.data() : nullptr;
}

uint8_t* Screen() { return memory.video.data(); }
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

void SetKeyboardEnded(bool ended) {
  // The end is news a waiting door must act on at once (a logon prompt gives up).
  if (ended != machine.keyboardEnded) NoteActivity();
  machine.keyboardEnded = ended;
}
bool KeyboardEnded() { return machine.keyboardEnded; }

void SetSysopAtKeyboard(bool present) {
  // A sysop gone is news a loop waiting for the sysop alone must act on at once.
  if (present != machine.sysopAtKeyboard) NoteActivity();
  machine.sysopAtKeyboard = present;
}
bool SysopAtKeyboard() { return machine.sysopAtKeyboard; }

void NoteActivity() {
  machine.pollsSinceActivity = 0;
  machine.wakeDeadline = kNoWakeDeadline;
}

namespace {
// The counters the host's idle governor decides by.
IdleInfo IdleCounters(IdlePoint point) {
  return IdleInfo{point,
                  machine.pollsSinceActivity,
                  machine.wakeDeadline,
                  machine.pollsSinceActivity - machine.wakeDeadlineSetAt,
                  machine.pollSerial - machine.pumpedAt,
                  machine.pollSerial - machine.keyTestAt};
}

// Asks the host at a poll point and looks outside when it says so.
void AskHost(IdlePoint point) {
  IdleOutcome outcome;
  {
    HostCall call;
    outcome = machine.hooks.idle(IdleCounters(point));
  }
  if (outcome == IdleOutcome::kLookOutside) Pump();
}

void PollPointOf(IdlePoint point) {
  if (machine.pollsSinceActivity < std::numeric_limits<int>::max()) ++machine.pollsSinceActivity;
  // A handler's port reads belong to delivering what the last look brought, not to the loop.
  if (!machine.inHandler) ++machine.pollSerial;
  // A handler never waits, and a host call must not be re-entered.
  if (machine.hooks.idle && !machine.inHandler && !machine.inHostCall) AskHost(point);
  Boundary();
}
}  // namespace

void PollPoint() { PollPointOf(IdlePoint::kPoll); }

void SetWakeDeadline(int64_t nanosOfDay) {
  machine.wakeDeadline = DayNanos(nanosOfDay);
  machine.wakeDeadlineSetAt = machine.pollsSinceActivity;
}

void SetUntimedWait() {
  machine.wakeDeadline = kUntimedWait;
  machine.wakeDeadlineSetAt = machine.pollsSinceActivity;
}

int64_t NanosUntil(int64_t deadline, int64_t now) {
  int64_t until = (deadline - now) % kNanosPerDay;
  if (until > kNanosPerDay / 2) until -= kNanosPerDay;
  if (until <= -kNanosPerDay / 2) until += kNanosPerDay;
  return until;
}
int64_t WakeDeadline() { return machine.wakeDeadline; }

void FlushLines() {
  if (machine.hooks.flush && !machine.inHostCall) {
    HostCall call;
    machine.hooks.flush();
  }
}

void InputPollPoint() {
  FlushLines();
  // Whether the key test looks outside first is the host's to say; a closed model always looks.
  if (!machine.hooks.idle) Pump();
  else if (!machine.inHostCall) AskHost(IdlePoint::kKeyTestLook);
  PollPointOf(IdlePoint::kKeyTest);
  machine.keyTestAt = machine.pollSerial;
}

}  // namespace pc
