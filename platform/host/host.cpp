// The Linux host: the sysop's screen and keyboard (curses, or headless with keys from
// standard input), the caller's links, the clock, signals, child programs and the end.
//
// Everything runs on the main thread. Signal handlers only set flags; the model's boundary
// hook acts on them, so the door ends through its own exit procedure.
#include "platform/host/host.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/console_host.h"
#include "platform/host/idle_policy.h"
#include "platform/host/keymap.h"
#include "platform/host/launch_line.h"
#include "platform/host/link.h"
#include "platform/host/posix_facts.h"
#include "platform/host/terminal_screen.h"
#include "platform/host/wiring.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86400;
// The local UTC offset changes twice a year; looking it up once a minute is plenty.
constexpr time_t kOffsetRefreshSeconds = 60;
// While the door is busy the screen is redrawn at most this often...
constexpr int64_t kBusyDrawNanos = 30'000'000;
// ...and when it waits, at most this often (an echo must show at once).
constexpr int64_t kIdleDrawNanos = 10'000'000;
// Keys read ahead of the BIOS buffer; more stay in the terminal or the pipe.
constexpr size_t kKeyQueueLimit = 64;
constexpr size_t kStdinChunk = 256;
constexpr int kCtrlC = 3;

struct HostState {
  bool started = false;
  bool linksWired = false;
  bool stdioCaller = false;  // a COM port carries the caller on standard input and output
  // A BBS started the door: the terminal is the caller's (no sysop screen, no sysop keys from
  // it) and stderr may reach the caller (nothing is written there).
  bool startedByBbs = false;
  std::string lineOption;  // --line SPEC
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

HostState state;

// Set by the signal handlers, cleared where the main flow acts on them.
volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t hangUpSignal = 0;
volatile sig_atomic_t snapshotSignal = 0;
// A copy of state.linksWired the handler may read.
volatile sig_atomic_t hangUpDropsCarrier = 0;

using host::MonotonicNanos;

std::string programName = "quorv";

// A bad setting stops the door before anything reaches a caller. With the caller on stdio,
// stderr may reach the caller too, so the exit code alone tells.
[[noreturn]] void StartFailure(const std::string& message) {
  if (!state.startedByBbs && !host::AnyPortWiredToStdio()) std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
  std::exit(1);
}

// ---- signals ------------------------------------------------------------------------------

void OnSignal(int signal) {
  if (signal == SIGUSR1) {
    snapshotSignal = 1;
    return;
  }
  if (signal == SIGHUP && hangUpDropsCarrier) {
    // The BBS hung up: the door sees its carrier drop and ends the way it does on a lost call.
    hangUpSignal = 1;
    return;
  }
  terminationSignal = 1;
  RequestTermination();
}

bool SignalPending() { return terminationSignal || hangUpSignal || snapshotSignal; }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal must wake the poll
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  state.interruptAction = action;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// ---- the screen ---------------------------------------------------------------------------

void DrawScreen(bool force) {
  if (!state.screen.Active()) return;
  uint64_t generation = pc::ScreenGeneration();
  if (!force && generation == state.drawnGeneration) return;
  state.screen.Draw(pc::Screen(), pc::BiosCursorColumn(), pc::BiosCursorRow(), pc::BiosGetCursorShape(),
                    force);
  state.drawnGeneration = generation;
  state.lastDrawNanos = MonotonicNanos();
}

// ---- keys ---------------------------------------------------------------------------------

void QueueDecoded() {
  host::ConsoleNoteLocalKeys(state.decoded);
  for (uint16_t key : state.decoded) state.keyQueue.push_back(key);
  state.decoded.clear();
}

void ReadTerminalKeys() {
  int code = 0;
  bool functionKey = false;
  while (state.keyQueue.size() < kKeyQueueLimit) {
    if (!state.screen.ReadKey(code, functionKey)) {
      state.cursesKeys.Idle(state.decoded);
      break;
    }
    if (functionKey && code == KEY_RESIZE) {
      state.screen.NoteResize();
      DrawScreen(true);
      continue;
    }
    // The terminal is raw, so Ctrl-C arrives as a byte, not as SIGINT.
    if (!functionKey && code == kCtrlC && state.interruptKeyEnds) {
      OnSignal(SIGINT);
      continue;
    }
    state.cursesKeys.Feed(code, functionKey, state.decoded);
    QueueDecoded();
  }
  QueueDecoded();
}

// Reads one chunk from standard input when it has something; never blocks (poll first, so
// the descriptor's flags, shared with the parent, are left alone).
void ReadStdinKeys() {
  if (state.stdinEnded || !state.keyQueue.empty()) return;
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return;
  uint8_t chunk[kStdinChunk];
  ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n > 0) {
    state.byteKeys.Feed(chunk, static_cast<size_t>(n), state.decoded);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    state.stdinEnded = true;
    state.byteKeys.End(state.decoded);
  }
  QueueDecoded();
}

void PushQueuedKeys() {
  while (!state.keyQueue.empty() && pc::PushKeystroke(state.keyQueue.front())) state.keyQueue.pop_front();
  if (state.stdinEnded && state.keyQueue.empty()) pc::SetKeyboardEnded(true);
}

// ---- hooks --------------------------------------------------------------------------------

void HookPump() {
  if (state.screen.Active()) ReadTerminalKeys();
  else if (state.stdinKeys) ReadStdinKeys();
  host::ConsolePump(state.keyQueue, kKeyQueueLimit);
  PushQueuedKeys();
  host::PumpAllLinks();
  if (state.screen.Active() && pc::ScreenGeneration() != state.drawnGeneration &&
      MonotonicNanos() - state.lastDrawNanos >= kBusyDrawNanos) {
    DrawScreen(false);
  }
}

void HookFlush() { host::FlushAllLinks(); }

void HookBell() { state.screen.Bell(); }

// Sleeps until something arrives, a signal comes (a resize among them) or timeoutNanos pass.
void HookWait(int64_t timeoutNanos) {
  if (SignalPending()) return;
  int64_t start = MonotonicNanos();
  int64_t deadline = start + timeoutNanos;
  if (state.screen.Active() && pc::ScreenGeneration() != state.drawnGeneration) {
    int64_t sinceDraw = start - state.lastDrawNanos;
    if (sinceDraw >= kIdleDrawNanos) DrawScreen(false);
    else if (kIdleDrawNanos - sinceDraw < timeoutNanos) deadline = start + kIdleDrawNanos - sinceDraw;
  }
  // A slow draw may have used up the wait (the next tick is due now): no sleep at all.
  if (MonotonicNanos() >= deadline) return;
  pollfd keys[1 + host::kConsoleMaxPollFds] = {{-1, POLLIN, 0}};
  // The terminal always; a piped standard input only while its keys are wanted.
  if (state.screen.Active() || (state.stdinKeys && !state.stdinEnded && state.keyQueue.empty())) {
    keys[0].fd = STDIN_FILENO;
  }
  size_t waited = 1 + host::ConsolePollFds(keys + 1);
  host::WaitForLinks(std::span<pollfd>(keys, waited), deadline - MonotonicNanos());
  host::ConsoleAfterWait(state.keyQueue, kKeyQueueLimit);
  // The sysop's terminal went away (with or without a SIGHUP reaching the door): the door
  // ends, rather than spin on a dead descriptor or wait on with no console.
  if (state.screen.Active() && keys[0].fd >= 0 && (keys[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
    OnSignal(SIGTERM);
  }
  // Any signal ends the sleep early: a resize is drawn at the pump that follows, and the
  // policy puts the door back to sleep when nothing came of it.
}

pc::IdleOutcome HookIdle(const pc::IdleInfo& info) {
  if (state.lookOutside) {
    state.lookOutside = false;
    return pc::IdleOutcome::kLookOutside;
  }
  if (!host::IdlePolicy::WantsClock(info.polls)) return pc::IdleOutcome::kGoOn;
  host::IdlePolicy::Step step = state.idle.Next(info, pc::NanosOfDay());
  switch (step.action) {
    case host::IdlePolicy::Action::kPoll:
      return pc::IdleOutcome::kGoOn;
    case host::IdlePolicy::Action::kPump:
      return pc::IdleOutcome::kLookOutside;
    case host::IdlePolicy::Action::kSleep:
      HookWait(step.sleepNanos);
      return pc::IdleOutcome::kLookOutside;
  }
  return pc::IdleOutcome::kGoOn;
}

int64_t HookClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!state.offsetKnown || now.tv_sec - state.offsetCheckedAt >= kOffsetRefreshSeconds ||
      now.tv_sec < state.offsetCheckedAt) {
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    state.utcOffsetSeconds = local.tm_gmtoff;
    state.offsetCheckedAt = now.tv_sec;
    state.offsetKnown = true;
  }
  int64_t seconds = (static_cast<int64_t>(now.tv_sec) + state.utcOffsetSeconds) % kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  return seconds * kNanosPerSecond + now.tv_nsec;
}

void WriteScreenDump();

bool TerminalGone() {
  if (!state.screen.Active()) return false;
  pollfd terminal = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&terminal, 1, 0) > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void HookBoundary() {
  if (snapshotSignal) {
    // The sysop (or a test) asked for the screen as it stands now.
    snapshotSignal = 0;
    WriteScreenDump();
  }
  if (hangUpSignal || terminationSignal) {
    // The door must act on this at once: no poll that follows may sleep to an old deadline.
    pc::NoteActivity();
  }
  if (hangUpSignal) {
    hangUpSignal = 0;
    // A hang-up is the BBS dropping the caller, unless it is the sysop's terminal that went:
    // then nobody is left at the console (a chat would wait for the sysop's Esc for ever).
    if (TerminalGone()) {
      RequestTermination();
      ActOnTerminationRequest();
    } else {
      host::HangUpAllLinks();
      state.lookOutside = true;
    }
  }
  if (terminationSignal) {
    terminationSignal = 0;
    ActOnTerminationRequest();
  }
}

// ---- child programs -----------------------------------------------------------------------

void BeforeChild() {
  host::FlushAllLinks();
  // Ctrl-C in the shell is the shell's business, not a request to end the door.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  if (host::ConsoleTakesShell()) return;  // the shell runs on the console's terminal
  if (!state.screen.Active()) return;
  state.screen.Stop();
  // The terminal's own screen comes back for the shell: show what the door last wrote above
  // the cursor (the "Type EXIT" line), as the sysop would see it above the prompt on DOS.
  std::string dump = host::ScreenDumpText(pc::Screen());
  std::string shown;
  size_t start = 0;
  for (int row = 0; row <= pc::BiosCursorRow() && start < dump.size(); ++row) {
    size_t end = dump.find('\n', start);
    std::string line = dump.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    shown += line + "\n";
    start = end + 1;
  }
  while (!shown.empty() && shown[0] == '\n') shown.erase(0, 1);
  while (shown.size() > 1 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) shown.pop_back();
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
}

void AfterChild() {
  sigaction(SIGINT, &state.interruptAction, nullptr);
  if (host::ConsoleEndShell()) return;  // the terminal never left
  if (!state.screen.Active()) return;
  state.screen.Resume();
  DrawScreen(true);
}

// ---- the end ------------------------------------------------------------------------------

// Written beside the dump and renamed over it, so a reader never sees half a screen. The
// temporary file gets a name of its own that nobody can plant a link under beforehand (the
// dump's folder may be shared with other users).
void WriteScreenDump() {
  if (state.dumpPath.empty()) return;
  std::string text = host::ScreenDumpText(pc::Screen());
  std::string partial = state.dumpPath + ".XXXXXX";
  int fd = ::mkstemp(partial.data());
  bool ok = fd >= 0;
  int error = ok ? 0 : errno;
  if (ok) {
    // The permissions a plain create would give, not mkstemp's private ones.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && std::rename(partial.c_str(), state.dumpPath.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok && fd >= 0) ::unlink(partial.c_str());
  if (!ok && !state.stdioCaller && !state.startedByBbs) {
    std::fprintf(stderr, "%s: cannot write the screen dump to %s: %s\n", programName.c_str(), state.dumpPath.c_str(),
                 std::strerror(error));
  }
}

// The screen's text as the sysop read it: blank rows at either end left out, trailing
// blanks cut, a row filled to its last column joined to the next (a long message wraps).
std::string ScreenMessages() {
  std::string dump = host::ScreenDumpText(pc::Screen());
  std::string shown;
  for (size_t start = 0; start < dump.size();) {
    size_t end = dump.find('\n', start);
    std::string row = dump.substr(start, end - start);
    start = end + 1;
    bool wraps = !row.empty() && row.back() != ' ';
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (shown.empty() && row.empty()) continue;
    shown += row;
    if (!wraps) shown += '\n';
  }
  while (shown.size() > 1 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) shown.pop_back();
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown;
}

void AfterExitHooks(int code, bool runtimeError) {
  if (state.shutDown) return;
  state.shutDown = true;
  state.screen.Stop();
  host::ConsoleRemove();
  host::FlushAllLinks();
  host::CloseAllLinks();
  if (state.ports) {
    for (int port = 1; port <= host::kComPorts; ++port) pc::WireSerialPort(port, nullptr);
    delete state.ports;
    state.ports = nullptr;
  }
  // A BBS forwards a stdio door's stderr to the caller: then the report stays on the screen.
  if (InStartup() && !state.stdioCaller && !state.startedByBbs) {
    // The screen that showed why the program stopped while starting is gone: say it again.
    // (It holds the runtime error's report too.)
    std::fputs(ScreenMessages().c_str(), stderr);
  } else if (runtimeError && !state.stdioCaller && !state.startedByBbs) {
    std::fprintf(stderr, "%s\n", RuntimeErrorReport(code).Str().c_str());
  }
  WriteScreenDump();
}

// The terminal is given back even on an end that bypasses the shutdown hook.
void RestoreTerminalAtExit() {
  state.screen.Stop();
  host::ConsoleRemove();
}

// ---- start-up -----------------------------------------------------------------------------

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

uint8_t VideoModeFromEnvironment() {
  std::string video = EnvOrEmpty("QUORV_VIDEO");
  if (video.empty() || video == "color" || video == "colour") return 3;
  if (video == "mono") return 7;
  StartFailure("QUORV_VIDEO='" + video + "' is not a video mode; use mono or color");
}

bool ScreenWantedFromEnvironment() {
  std::string screen = EnvOrEmpty("QUORV_SCREEN");
  if (screen.empty() || screen == "auto") return true;
  if (screen == "none") return false;
  StartFailure("QUORV_SCREEN='" + screen + "' is not a screen setting; use none or auto");
}

bool StopWaitingForCaller() { return terminationSignal != 0 || hangUpSignal != 0; }

// Where the sysop reads that a listening port waits: stderr, unless that may be the caller's.
void AnnounceWait(const std::string& message) {
  if (state.stdioCaller || state.startedByBbs || (state.ports && state.ports->stdio)) return;
  std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
  std::fflush(stderr);
}

// A BBS started the door: its terminal is the caller's. A sysop screen already drawn there
// (the configured type turned out to be DOOR32) goes, and keys read from it are not the
// sysop's.
void GiveTerminalToCaller() {
  state.startedByBbs = true;
  if (state.screen.Active()) state.screen.Stop();
  state.stdinKeys = false;
  state.keyQueue.clear();
}

// The door's request for its caller's line, once the drop file has named the port.
std::string HookBindCallerLine(const CallerLineRequest& request) {
  if (request.startedByBbs) GiveTerminalToCaller();
  if (!state.ports) return "";  // a program without serial ports
  host::LineChoice choice;
  std::string error = host::ChooseCallerLine(request, state.lineOption, host::ProcessEnvironment, &choice);
  if (!error.empty()) return error;
  if (choice.local || choice.fromEnvironment) return "";  // wired at the start, or no port
  if (choice.wiring.kind == host::WiringKind::kStdio) state.stdioCaller = true;
  pc::WireSerialPort(request.port, nullptr);
  error = host::OpenPortLine(state.ports, request.port, choice.wiring, StopWaitingForCaller, AnnounceWait);
  if (!error.empty()) return "COM" + std::to_string(request.port) + " " + host::DescribeLine(choice) + ": " + error;
  pc::WireSerialPort(request.port, state.ports->Port(request.port));
  state.linksWired = true;
  hangUpDropsCarrier = 1;
  return "";
}

// Builds the caller's links from QUORV_COM1..4 (waiting for listening ports' callers) and
// wires each to its UART. The links live to the end of the process: they are closed in the
// shutdown hook and freed there, never left to a static destructor (which could run after
// the links' registry is gone).
void WireLinks() {
  auto* ports = new host::WiredPorts();
  state.ports = ports;
  std::string error = host::BuildLinks(ports, host::ProcessEnvironment, StopWaitingForCaller, AnnounceWait);
  if (!error.empty()) {
    if (StopWaitingForCaller()) std::exit(0);  // told to stop before any caller came
    StartFailure(error);
  }
  state.stdioCaller = ports->stdio;
  for (int port = 1; port <= host::kComPorts; ++port) {
    host::Link* link = ports->Port(port);
    pc::WireSerialPort(port, link);
    if (link) state.linksWired = true;
  }
}

}  // namespace

void HostStart(int argc, char** argv, const HostOptions& options) {
  if (state.started) return;
  if (argc > 0 && argv[0]) {
    programName = argv[0];
    if (size_t slash = programName.rfind('/'); slash != std::string::npos) programName.erase(0, slash + 1);
  }
  state.started = true;
  state.interruptKeyEnds = options.interruptKeyEnds;
  state.startedByBbs = options.startedByBbs;
  state.lineOption = options.line;
  uint8_t videoMode = VideoModeFromEnvironment();
  bool screenWanted = ScreenWantedFromEnvironment();
  state.dumpPath = EnvOrEmpty("QUORV_SCREEN_DUMP");
  InstallSignalHandlers();

  pc::SetStartupVideoMode(videoMode);
  pc::Reset();
  if (options.serialPorts) {
    WireLinks();
    SetCallerLineBinder(HookBindCallerLine);
  }
  hangUpDropsCarrier = state.linksWired ? 1 : 0;

  std::atexit(RestoreTerminalAtExit);
  bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  bool callersTerminal = state.stdioCaller || state.startedByBbs;
  if (screenWanted && terminal && !callersTerminal) state.screen.Start(videoMode == 7);
  // Without a screen the sysop's keys come from standard input, unless that is the caller's.
  state.stdinKeys = !state.screen.Active() && !callersTerminal;

  pc::HostHooks hooks;
  hooks.pump = HookPump;
  hooks.idle = HookIdle;
  hooks.flush = HookFlush;
  hooks.clock = HookClock;
  hooks.boundary = HookBoundary;
  hooks.bell = HookBell;
  pc::SetHostHooks(hooks);
  ConsoleInit();

  PlatformShutdown shutdown;
  shutdown.afterExitHooks = AfterExitHooks;
  SetPlatformShutdown(shutdown);
  ChildHooks child;
  child.beforeChild = BeforeChild;
  child.afterChild = AfterChild;
  child.runShellElsewhere = host::ConsoleRunShell;
  SetChildHooks(child);
  host::ConsoleHostStart({state.screen.Active(), callersTerminal, StopWaitingForCaller});
  DrawScreen(true);
}
