// What the host binding's files share: the one HostState record, the flags the signal
// handlers set, and the functions one job's file offers another. Internal to platform/host;
// nothing outside it includes this.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/host/core/idle_policy.h"
#include "platform/host/terminal/keymap.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/host/line/wiring.h"
#include "platform/pc/machine.h"

namespace host::binding {

// Keys read ahead of the BIOS buffer; more stay in the terminal or the pipe.
constexpr size_t kKeyQueueLimit = 64;

struct HostState {
  bool started = false;
  bool linksWired = false;
  bool stdioCaller = false;  // a COM port carries the caller on standard input and output
  // A BBS started the door: the terminal is the caller's (no sysop screen, no sysop keys from
  // it) and stderr may reach the caller (nothing is written there).
  bool startedByBbs = false;
  std::string lineOption;  // --line WIRING
  host::TerminalScreen screen;
  host::CursesKeyDecoder cursesKeys;
  // Headless sysop keys from standard input (when it is not the caller's line).
  bool stdinKeys = false;
  bool stdinEnded = false;
  host::ByteKeyDecoder byteKeys;
  std::deque<uint16_t> keyQueue;
  std::vector<uint16_t> decoded;
  uint64_t drawnGeneration = 0;
  int64_t lastDrawNanos = 0;
  std::string dumpPath;
  int64_t utcOffsetSeconds = 0;
  time_t offsetCheckedAt = 0;
  bool offsetKnown = false;
  bool shutDown = false;
  bool interruptKeyEnds = false;  // Ctrl-C from the terminal is SIGINT, not byte 3
  host::WiredPorts* ports = nullptr;  // the caller's lines; freed at the end
  host::IdlePolicy idle;
  // Something changed that the model learns only by pumping (the BBS's hang-up): the next
  // poll looks outside instead of sleeping.
  bool lookOutside = false;
  struct sigaction interruptAction {};
};

extern HostState state;

// Set by the signal handlers, cleared where the main flow acts on them.
extern volatile sig_atomic_t terminationSignal;
extern volatile sig_atomic_t hangUpSignal;
extern volatile sig_atomic_t snapshotSignal;
// A copy of state.linksWired the handler may read.
extern volatile sig_atomic_t hangUpDropsCarrier;

extern std::string programName;

// Whether stderr may reach the caller (the caller on standard I/O, or a BBS started the
// door): then the door writes nothing there. Every message for stderr asks this, at the
// moment it is due (the drop file may make a BBS's launch known late). host.cpp.
bool StderrIsCallers();

// host_signals.cpp
void OnSignal(int signal);
bool SignalPending();
void InstallSignalHandlers();

// host_terminal.cpp
void DrawScreen(bool force);
void ReadTerminalKeys();
void ReadStdinKeys();
void PushQueuedKeys();

// host_hooks.cpp
void HookPump();
void HookFlush();
void HookBell();
pc::IdleOutcome HookIdle(const pc::IdleInfo& info);
int64_t HookClock();
void HookBoundary();

// host_child.cpp
void BeforeChild();
void AfterChild();

// host_end.cpp
void WriteScreenDump();
void AfterExitHooks(int code, bool runtimeError);
void RestoreTerminalAtExit();

}  // namespace host::binding
