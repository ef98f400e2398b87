// The PC the door was written for, as a small software model: an I/O port bus with device
// models behind it, the interrupt flag and vector table, the BIOS data the door reads (timer
// tick, mode-control byte, cursor), text video memory and the keyboard buffer.
//
// Every call from the door layer into the model is an instruction boundary: a pending,
// unmasked interrupt is taken there while interrupts are enabled, and its handler runs on the
// caller's thread. There are no other threads and no locks, exactly as on a single-CPU PC.
//
// The model is bound to the outside world through HostHooks. Without hooks (unit tests) the
// model is closed: nothing arrives unless a test puts it there, and the clock only moves when
// the test moves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pc/text_screen.h"

namespace pc {

// One device on the I/O bus. Ports are absolute addresses; a device may own several.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t Read(uint16_t port) = 0;
  virtual void Write(uint16_t port, uint8_t value) = 0;
  // A string output to one port (REP OUTSB) that the device takes only when it can promise
  // that every byte has the outcome a Write each would have had, with nothing in between
  // that software could see. Returns how many bytes it took: all of them, or 0 when it
  // cannot promise that (the default), and then the caller writes them one at a time.
  virtual size_t WriteString(uint16_t port, std::span<const uint8_t> bytes) {
    (void)port;
    (void)bytes;
    return 0;
  }
};

// The interrupt controller as the CPU sees it: at an instruction boundary with interrupts
// enabled, the CPU asks for the vector of the highest pending, unmasked request (the INTA
// cycle, which also marks it in service); -1 means nothing is pending.
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  virtual int AcknowledgeInterrupt() = 0;
  // What the BIOS's default handler does for an IRQ vector with no handler installed.
  virtual void DefaultEndOfInterrupt(int vector) = 0;
};

// Something whose outside line the model must look at when it pumps (a UART's link).
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Pull what the line has brought in and refresh the modem inputs. Never blocks. A device
  // that takes bytes notes that as activity itself. True when the modem inputs changed (a
  // carrier drop raises no interrupt the door has enabled, yet a waiting door must look at
  // once).
  virtual bool SyncLine() = 0;
};

using InterruptHandler = void (*)();

// No wake deadline: the door's waiting loop has named none.
constexpr int64_t kNoWakeDeadline = -1;
// The door's waiting loop watches no clock at all: only activity ends its wait, and the host
// sleeps as long as it ever does.
constexpr int64_t kUntimedWait = -2;

// Where the door polls, as the host's idle governor is told.
enum class IdlePoint : uint8_t {
  kPoll,         // a poll point
  kKeyTest,      // the poll of a key test (KeystrokeWaiting), after its look outside
  kKeyTestLook,  // a key test about to look outside: the host says whether it must
};

// What the model hands the host's idle governor at every poll point: its counters and the
// wake deadline as the door's waiting loop last named it. Every rule that turns them into
// polling, looking outside or sleeping is the host's; the governor reads the clock itself,
// and only when a decision needs it: a busy door polls between every two port writes.
struct IdleInfo {
  IdlePoint point = IdlePoint::kPoll;
  int polls = 0;  // polls since the door's last activity, this one included
  int64_t wakeDeadline = kNoWakeDeadline;  // nanoseconds of the day, or kUntimedWait
  int deadlineAge = 0;  // polls since the loop named it
  int64_t pollsSinceLook = 0;  // poll points since the model last looked outside
  int64_t pollsSinceKeyTest = 0;  // poll points since the last key test ended
};

// What the model does after asking the idle governor.
enum class IdleOutcome : uint8_t {
  kGoOn,         // keep polling
  kLookOutside,  // pump the lines now (the host looked outside, or slept and woke)
};

// How the model reaches the host. Every member may be null.
struct HostHooks {
  // Move whatever has arrived from outside (keys, line bytes, hang-ups) into the model.
  // Never blocks.
  void (*pump)() = nullptr;
  // The idle governor, asked at every poll point outside interrupt handlers: it may sleep
  // until something arrives from outside (flushing buffered output first). A key test asks
  // it first whether to look outside (kKeyTestLook, which never sleeps, so a handler's key
  // test asks too); without this hook every key test looks.
  IdleOutcome (*idle)(const IdleInfo& info) = nullptr;
  // The door is waiting for input: push buffered output to its destination now.
  void (*flush)() = nullptr;
  // Current time in nanoseconds since local midnight (may exceed one day; taken modulo).
  int64_t (*clock)() = nullptr;
  // Checked at every boundary; a host uses it to act on signals on the main thread.
  void (*boundary)() = nullptr;
  // The PC's speaker sounds the bell (a BEL written to the screen).
  void (*bell)() = nullptr;
};

// Power-on state: bus emptied and standard devices attached, interrupts enabled, vectors
// empty, video memory blank (light grey on black), keyboard buffer empty, clock at test time
// 0 unless hooks give one. Tests call it first.
void Reset();
void SetHostHooks(const HostHooks& hooks);
const HostHooks& GetHostHooks();

// ---- bus -------------------------------------------------------------------------------
// Devices live at ports 0x000-0x3FF; ports from 0x400 up are an empty bus (reads give 0xFF,
// writes go nowhere), and attaching there attaches nothing.
void AttachPorts(uint16_t first, uint16_t count, IoDevice* device);
void AttachInterruptController(InterruptController* controller);
void AttachLineDevice(LineDevice* device);
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
// A string output to one port, for a device that guarantees the run (IoDevice::WriteString):
// all the bytes, or 0 and nothing written. One instruction boundary after the run, as after
// one PortOut.
size_t PortOutString(uint16_t port, std::span<const uint8_t> bytes);

// The CGA's ports and status bits, defined once for the model and its users.
constexpr uint16_t kCgaModeControlPort = 0x3D8;
constexpr uint16_t kCgaStatusPort = 0x3DA;
// Bit 0: the beam is in a horizontal or vertical retrace, so video memory may be touched
// without snow (a single cell write waits for this).
constexpr uint8_t kCgaStatusAnyRetrace = 0x01;
// Bit 3: vertical retrace, long enough to blank the display for a whole block copy.
constexpr uint8_t kCgaStatusVerticalRetrace = 0x08;

// ---- CPU -------------------------------------------------------------------------------
void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI; a pending interrupt is taken at once
bool InterruptsEnabled();
InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);
// An instruction boundary: signals, then pending interrupts. Called by every model entry.
void Boundary();

// ---- clock and BIOS data area ------------------------------------------------------------
// Nanoseconds since local midnight, 0 .. 86400e9-1.
int64_t NanosOfDay();
// Test clock: used whenever no host clock hook is set.
void SetTestClock(int64_t nanosOfDay);
void AdvanceTestClock(int64_t nanos);
// The timer tick word at 0040:006C: 1193182/65536 ticks per second since midnight.
uint16_t BiosTickCount();
// The whole count the tick word is the low half of, 0 .. kBiosTicksPerDay-1. Read it, not the
// word to count ticks across a sleep: the word's wrap at midnight is not a whole turn. Unlike
// the word, reading it keeps the wake deadline: it is for loops that name one on every pass.
// The day of the model's clock holds this many (a real BIOS wraps at 0x1800B0, a little
// short of the rate's own 1573042.7).
constexpr int32_t kBiosTicksPerDay = 1'573'043;
int32_t BiosTicksSinceMidnight();
// Tick changes from the count from to the count to, a midnight between them included.
int32_t TickChangesBetween(int32_t from, int32_t to);
// The time of day (nanoseconds) at which the count becomes tick (taken modulo a day).
int64_t NanosAtTick(int32_t tick);
// The CGA mode-control byte the BIOS keeps at 0040:0065.
uint8_t BiosModeControl();
void SetBiosModeControl(uint8_t value);
// Video mode at power-on (3 colour text, 7 monochrome text).
uint8_t StartupVideoMode();
void SetStartupVideoMode(uint8_t mode);  // before Reset-time users read it

// INT 10h functions 03h and 01h for page 0: cursor shape, start line high, end line low.
uint16_t BiosGetCursorShape();
void BiosSetCursorShape(uint16_t shape);
// The hardware cursor position of page 0, 0-based, as the BIOS keeps it at 0040:0050.
void BiosSetCursorPosition(uint8_t column, uint8_t row);
uint8_t BiosCursorColumn();
uint8_t BiosCursorRow();

// ---- video memory --------------------------------------------------------------------------
// The screen's size: text_screen.h.
// The 4000 bytes of the text screen when segment is the adapter's (0xB800 colour, 0xB000
// when started in mode 7); nullptr for any other segment.
uint8_t* VideoMemory(uint16_t segment);
// The active text screen whatever the adapter.
uint8_t* Screen();
// Bumped on every change of video memory or the cursor, so a host redraws only when needed.
uint64_t ScreenGeneration();
void NoteScreenChanged();
// The BIOS's teletype output of BEL: the speaker beeps (through the host), the screen is left
// as it is.
void SoundBell();

// ---- keyboard ----------------------------------------------------------------------------
// BIOS keystrokes: scan code high byte, character low byte (0 for extended keys).
bool KeystrokeWaiting();    // a poll point
uint16_t ReadKeystroke();   // 0 when none is waiting
bool PushKeystroke(uint16_t keystroke);  // false when the 15-key buffer is full
// No key can ever arrive again from the door's own keyboard (its standard input has ended);
// a console that controls the door may still type.
void SetKeyboardEnded(bool ended);
bool KeyboardEnded();
// Whether a sysop can type now (the host's own keyboard, or a console that controls the
// door); one may come later. True at power-on.
void SetSysopAtKeyboard(bool present);
bool SysopAtKeyboard();

// ---- waiting ----------------------------------------------------------------------------
// The door is doing work (output, a key read, an interrupt, a change of the modem inputs or
// of the keyboard): it is not idle, and any wake deadline is forgotten.
void NoteActivity();
// The door is polling for something: the poll is counted and the host's idle governor asked.
void PollPoint();
// A poll for input (a key test): output waiting behind the model is flushed first, so an
// echo leaves at once, and the lines are looked at unless the host says they just were.
void InputPollPoint();
// Output waiting behind the model (bytes past THR) leaves for its line now.
void FlushLines();
// The door's waiting loop names the time of day (nanoseconds) before which nothing it watches
// can change by the clock alone; input, a modem input change or other activity can still
// end the wait sooner. Forgotten at the next activity or tick read; the host forgets it too
// when polls pass without the loop naming it again (IdleInfo::deadlineAge).
void SetWakeDeadline(int64_t nanosOfDay);
// The same for a loop that watches no clock (kUntimedWait).
void SetUntimedWait();
int64_t WakeDeadline();  // kNoWakeDeadline when none is set
// Nanoseconds from nanosOfDay to the next change of the BIOS tick (at least 1).
int64_t NanosToNextTick(int64_t nanosOfDay);
// deadline - now on the day's clock, which wraps at midnight: in (-half a day, half a day].
int64_t NanosUntil(int64_t deadline, int64_t now);

}  // namespace pc
