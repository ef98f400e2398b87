// The end: the screen dump, the start-up messages said again on stderr, the links closed and
// the terminal given back.
#include "platform/host/binding/end.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/host/binding/caller_line.h"
#include "platform/host/binding/terminal.h"
#include "platform/host/console/console_host.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/pc/machine.h"
#include "platform/screen_text.h"

namespace host::binding {

namespace {

// The screen's text as the sysop read it: blank rows at either end left out, trailing
// blanks cut, a row filled to its last column joined to the next (a long message wraps).
std::string ScreenMessages() {
  std::string shown = ScreenRowsText(DumpRows(host::ScreenDumpText(pc::Screen())), true);
  shown.erase(0, shown.find_first_not_of('\n'));
  while (shown.size() > 1 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) shown.pop_back();
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown;
}

}  // namespace

void WriteScreenDump() {
  host::SysopTerminal& terminal = Terminal();
  int error = terminal.WriteDump();
  if (error != 0) {
    TellSysop("cannot write the screen dump to " + terminal.DumpPath() + ": " + std::strerror(error));
  }
}

void AfterExitHooks(int code, bool runtimeError) {
  static bool shutDown = false;
  if (shutDown) return;
  shutDown = true;
  Terminal().Screen().Stop();
  host::ConsoleRemove();
  CloseCallerLinks();
  // A BBS forwards a stdio door's stderr to the caller: then the report stays on the screen.
  if (InStartup() && !StderrIsCallers()) {
    // The screen that showed why the program stopped while starting is gone: say it again.
    // (It holds the runtime error's report too.)
    std::fputs(ScreenMessages().c_str(), stderr);
  } else if (runtimeError && !StderrIsCallers()) {
    std::fprintf(stderr, "%s\n", RuntimeErrorReport(code).Str().c_str());
  }
  WriteScreenDump();
}

void RestoreTerminalAtExit() {
  Terminal().Screen().Stop();
  host::ConsoleRemove();
}

}  // namespace host::binding
