// The end: the screen dump, the start-up messages said again on stderr, the links closed and
// the terminal given back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/host/console/console_host.h"
#include "platform/host/core/host_state.h"
#include "platform/host/line/link.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"

namespace host::binding {

namespace {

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

}  // namespace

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
  if (!ok && !StderrIsCallers()) {
    std::fprintf(stderr, "%s: cannot write the screen dump to %s: %s\n", programName.c_str(), state.dumpPath.c_str(),
                 std::strerror(error));
  }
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
  if (InStartup() && !StderrIsCallers()) {
    // The screen that showed why the program stopped while starting is gone: say it again.
    // (It holds the runtime error's report too.)
    std::fputs(ScreenMessages().c_str(), stderr);
  } else if (runtimeError && !StderrIsCallers()) {
    std::fprintf(stderr, "%s\n", RuntimeErrorReport(code).Str().c_str());
  }
  WriteScreenDump();
}

// The terminal is given back even on an end that bypasses the shutdown hook.
void RestoreTerminalAtExit() {
  state.screen.Stop();
  host::ConsoleRemove();
}

}  // namespace host::binding
