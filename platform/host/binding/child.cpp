// Child programs: the door hands the terminal (and Ctrl-C) to a shell and takes them back.
// A shell run on the sysop's console takes neither.
#include "platform/host/binding/child.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/binding/terminal.h"
#include "platform/host/console/console_host.h"
#include "platform/host/line/link.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/pc/machine.h"
#include "platform/screen_text.h"

namespace host::binding {

namespace {

// The door's own SIGINT action while a child has the terminal; given back after it.
struct sigaction interruptAction {};
bool interruptSaved = false;

}  // namespace

void BeforeChild() {
  host::FlushAllLinks();
  // The shell runs on the console's terminal: a Ctrl-C there never reaches the door, so a
  // SIGINT is someone asking the door to end, as at any other time.
  if (host::ConsoleTakesShell()) return;
  // The child shares the door's terminal: Ctrl-C in the shell is the shell's business, not
  // a request to end the door.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  interruptSaved = sigaction(SIGINT, &ignore, &interruptAction) == 0;
  if (!Terminal().ScreenActive()) return;
  Terminal().Screen().Stop();
  // The terminal's own screen comes back for the shell: show what the door last wrote above
  // the cursor (the "Type EXIT" line), as the sysop would see it above the prompt on DOS.
  std::vector<std::string> rows = DumpRows(host::ScreenDumpText(pc::Screen()));
  rows.resize(std::min(rows.size(), size_t{pc::BiosCursorRow()} + 1));
  std::string shown = ScreenRowsText(rows, false);
  while (!shown.empty() && shown[0] == '\n') shown.erase(0, 1);
  while (shown.size() > 1 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) shown.pop_back();
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
}

void AfterChild() {
  if (interruptSaved) sigaction(SIGINT, &interruptAction, nullptr);
  interruptSaved = false;
  if (host::ConsoleEndShell()) return;  // the terminal never left
  if (!Terminal().ScreenActive()) return;
  Terminal().Screen().Resume();
  Terminal().Draw(true);
}

}  // namespace host::binding
