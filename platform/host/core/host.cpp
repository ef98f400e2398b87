// The Linux host: the sysop's screen and keyboard (curses, or headless with keys from
// standard input), the caller's links, the clock, signals, child programs and the end.
// This file starts it all and reads the environment; the other jobs have a file each
// (host_signals, host_terminal, host_hooks, host_child, host_end; host_state.h holds what
// they share).
//
// Everything runs on the main thread. Signal handlers only set flags; the model's boundary
// hook acts on them, so the door ends through its own exit procedure.
#include "platform/host/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/line_facts.h"
#include "platform/host/console/console_host.h"
#include "platform/host/core/host_state.h"
#include "platform/host/line/launch_line.h"
#include "platform/host/line/link.h"
#include "platform/host/line/wiring.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"
#include "platform/start_marks.h"

namespace host::binding {

HostState state;

std::string programName = "quorv";

bool StderrIsCallers() {
  // Before the links are built the environment's wiring tells.
  return state.stdioCaller || state.startedByBbs || (state.ports && state.ports->stdio) ||
         (!state.ports && host::AnyPortWiredToStdio());
}

namespace {

// A bad setting stops the door before anything reaches a caller. With the caller on stdio,
// stderr may reach the caller too, so the exit code alone tells.
[[noreturn]] void StartFailure(const std::string& message) {
  LogEvent(kLogFault, message);
  if (!StderrIsCallers()) std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
  std::exit(1);
}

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
  if (StderrIsCallers()) return;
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

const char* CharsetName(host::LineCharset charset) {
  switch (charset) {
    case host::LineCharset::kUtf8: return "utf8";
    case host::LineCharset::kAuto: return "auto";
    default: return "cp437";
  }
}

// The line as the log names it: "stdio charset=cp437", "fd:5 raw charset=utf8", "local".
std::string LoggedLine(const host::LineChoice& choice) {
  std::string line = "line=" + LogQuoted(host::DescribeLine(choice));
  if (!choice.local && choice.wiring.transport) {
    line += std::string(" charset=") + CharsetName(choice.wiring.options.charset);
  }
  return line;
}

// One line to a descriptor the caller is on; a descriptor that is not open is left alone.
void SayOnDescriptor(int fd, std::string_view text) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return;
  std::string line = std::string(text) + "\r\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}

// A door that cannot start tells its caller on the line the launch names. A BBS launch puts
// its caller on COM1 whatever port the drop file named, or before any drop file was read.
void HookNotifyCaller(const CallerLineRequest& request, std::string_view text) {
  CallerLineRequest asked = request;
  if (asked.port < 1 || asked.port > host::kComPorts) asked.port = 1;
  host::LineChoice choice;
  if (!host::ChooseCallerLine(asked, state.lineOption, host::ProcessEnvironment, &choice).empty()) return;
  if (choice.local) return;
  // Plain ASCII needs no codec: the same bytes on a raw, telnet, CP437 or UTF-8 line.
  if (choice.wiring.OnStandardStreams()) SayOnDescriptor(STDOUT_FILENO, text);
  if (choice.wiring.transport && choice.wiring.transport->name == "fd") SayOnDescriptor(choice.wiring.fd, text);
}
// The COM port of the caller's line (1-4) once the door has bound it; 0: none (a local
// caller, or not bound yet).
int callerPort = 0;

const LineFacts* HookCallerLineFacts() { return state.ports ? state.ports->Facts(callerPort) : nullptr; }

// The door's request for its caller's line, once the drop file has named the port.
std::string HookBindCallerLine(const CallerLineRequest& request) {
  if (request.startedByBbs) GiveTerminalToCaller();
  if (!state.ports) return "";  // a program without serial ports
  host::LineChoice choice;
  callerPort = 0;
  std::string error = host::ChooseCallerLine(request, state.lineOption, host::ProcessEnvironment, &choice);
  if (!error.empty()) return error;
  LogNoteLine(LoggedLine(choice));
  if (!choice.local) callerPort = request.port;
  if (choice.local || choice.fromEnvironment) return "";  // wired at the start, or no port
  if (choice.wiring.OnStandardStreams()) state.stdioCaller = true;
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

}  // namespace host::binding

void HostStart(int argc, char** argv, const HostOptions& options) {
  using namespace host::binding;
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
  StartMark("model-reset");
  if (options.serialPorts) {
    WireLinks();
    SetCallerLineBinder(HookBindCallerLine);
    SetCallerNotifier(HookNotifyCaller);
    SetLineFactsSource(HookCallerLineFacts);
  }
  StartMark("links-wired");
  hangUpDropsCarrier = state.linksWired ? 1 : 0;

  std::atexit(RestoreTerminalAtExit);
  bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  bool callersTerminal = state.stdioCaller || state.startedByBbs;
  if (screenWanted && terminal && !callersTerminal) state.screen.Start(videoMode == 7);
  // Without a screen the sysop's keys come from standard input, unless that is the caller's.
  state.stdinKeys = !state.screen.Active() && !callersTerminal;
  StartMark("screen");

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
  host::ConsoleHostStart({state.screen.Active(), StderrIsCallers, StopWaitingForCaller});
  DrawScreen(true);
  StartMark("host-ready");
}
