// The Linux host: the sysop's screen and keyboard (curses, or headless with keys from
// standard input), the caller's links, the clock, signals, child programs and the end.
// This file starts it all and reads the environment; each other job is a part with a file
// and a small interface of its own (caller_line, signals, terminal, hooks,
// child, end).
//
// Everything runs on the main thread. Signal handlers only set flags; the model's boundary
// hook acts on them, so the door ends through its own exit procedure.
#include "platform/host/host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/start_marks.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/binding/caller_line.h"
#include "platform/host/binding/child.h"
#include "platform/host/binding/end.h"
#include "platform/host/binding/hooks.h"
#include "platform/host/binding/signals.h"
#include "platform/host/binding/terminal.h"
#include "platform/host/console/console_host.h"
#include "platform/pc/machine.h"

namespace host::binding {

namespace {

// A bad setting stops the door before anything reaches a caller. With the caller on stdio,
// stderr may reach the caller too, so the exit code alone tells.
[[noreturn]] void StartFailure(const std::string& message) {
  LogEvent(kLogFault, message);
  LogNoteEndReason("start-up fault");
  LogSessionEnd(1, false);
  TellSysop(message);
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

void WireLinks() {
  std::string error = WireCallerLinks();
  if (error.empty()) return;
  if (StopRequested()) {  // told to stop before any caller came
    LogNoteEndReason("signal");
    LogSessionEnd(0, false);
    std::exit(0);
  }
  StartFailure(error);
}

bool started = false;

}  // namespace

}  // namespace host::binding

void HostStart(int argc, char** argv, const HostOptions& options) {
  using namespace host::binding;
  if (started) return;
  if (argc > 0 && argv[0]) SetProgramName(argv[0]);
  started = true;
  host::SysopTerminal& terminal = Terminal();
  terminal.SetInterruptKeyEnds(options.interruptKeyEnds);
  NoteLaunch(options.startedByBbs, options.line);
  uint8_t videoMode = VideoModeFromEnvironment();
  bool screenWanted = ScreenWantedFromEnvironment();
  terminal.SetDumpPath(EnvOrEmpty("QUORV_SCREEN_DUMP"));
  InstallSignalHandlers();

  pc::SetStartupVideoMode(videoMode);
  pc::Reset();
  StartMark("model-reset");
  if (options.serialPorts) {
    WireLinks();
    OfferCallerLineToDoor();
  }
  StartMark("links-wired");
  SetHangUpDropsCarrier(LinksWired());

  std::atexit(RestoreTerminalAtExit);
  bool onTerminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  terminal.Start(screenWanted && onTerminal, videoMode == 7, TerminalIsCallers());
  StartMark("screen");

  InstallHostHooks();
  ConsoleInit();

  PlatformShutdown shutdown;
  shutdown.afterExitHooks = AfterExitHooks;
  SetPlatformShutdown(shutdown);
  ChildHooks child;
  child.beforeChild = BeforeChild;
  child.afterChild = AfterChild;
  child.runShellElsewhere = host::ConsoleRunShell;
  SetChildHooks(child);
  host::ConsoleHostStart({terminal.ScreenActive(), StderrIsCallers, StopRequested, CallerLineName});
  terminal.Draw(true);
  StartMark("host-ready");
}
