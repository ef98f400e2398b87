#include "platform/host/console/console_host.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/line_facts.h"
#include "base/posix_facts.h"
#include "platform/host/console/console_server.h"
#include "platform/host/terminal/keymap.h"
#include "platform/pc/machine.h"
#include "platform/session.h"

namespace host {

namespace {

// A console is sent the screen at most this often while the door is busy (as the local
// screen is drawn); a waiting door sends a change at once.
constexpr int64_t kPublishNanos = 10'000'000;
constexpr int64_t kServiceNanos = 10'000'000;

struct ConsoleHostState {
  ConsoleHostSettings settings;
  ConsoleServer* server = nullptr;  // made at first use, never destroyed (ends run it down)
  bool tried = false;
  bool callerServed = false;  // the caller's line has taken bytes
  std::string heldReport;  // why there is no console, for after the terminal is given back
  uint64_t screenGeneration = ~uint64_t{0};
  uint64_t sessionGeneration = ~uint64_t{0};
  // The caller's line facts last sent: a window size or name may come at any time.
  const LineFacts* facts = nullptr;
  uint64_t factsChanges = 0;
  int64_t lastPublish = 0;
  int64_t lastService = 0;
  bool lastAltDFromConsole = false;
  bool shellTaken = false;
  std::vector<uint16_t> keys;
};

ConsoleHostState state;

static_assert(kConsoleMaxPollFds == ConsoleServer::kMaxPollFds);

bool StderrIsCallers() { return !state.settings.stderrIsCallers || state.settings.stderrIsCallers(); }

void Report(const std::string& message) {
  if (StderrIsCallers()) return;  // the caller may be reading stderr
  std::string line = "quorvdoor: no sysop console: " + message + "\n";
  if (state.settings.localScreen) state.heldReport = line;
  else std::fputs(line.c_str(), stderr);
}

// The socket opens once the program has said which node it is, after the caller's first
// bytes or when the door first waits.
void OpenWhenKnown(bool waiting) {
  if (state.tried || !(waiting || state.callerServed)) return;
  bool published = false;
  const SessionSummary& session = PublishedSession(published);
  if (!published) return;
  state.tried = true;
  state.server = new ConsoleServer();
  std::string directory = ConsoleRunDirectory([](const char* name) { return std::getenv(name); },
                                              static_cast<unsigned>(getuid()));
  state.server->SetWallPath(PublishedWallFile());
  std::string error = state.server->Open(directory, session.node);
  if (!error.empty()) Report(error);
}

bool Open() { return state.server && state.server->IsOpen(); }

void PublishIfChanged(bool now) {
  uint64_t screen = pc::ScreenGeneration();
  uint64_t session = SessionGeneration();
  const LineFacts& facts = CallerLineFacts();
  if (screen == state.screenGeneration && session == state.sessionGeneration && &facts == state.facts &&
      facts.Changes() == state.factsChanges) {
    return;
  }
  int64_t at = MonotonicNanos();
  if (!now && at - state.lastPublish < kPublishNanos) return;
  console::Screen shown;
  std::memcpy(shown.cells.data(), pc::Screen(), console::kScreenBytes);
  shown.cursorColumn = pc::BiosCursorColumn();
  shown.cursorRow = pc::BiosCursorRow();
  shown.cursorShape = pc::BiosGetCursorShape();
  shown.monochrome = pc::StartupVideoMode() == 7;
  bool published = false;
  const SessionSummary& s = PublishedSession(published);
  shown.summary.node = static_cast<uint16_t>(s.node);
  shown.summary.minutesLeft = static_cast<int16_t>(s.minutesLeft);
  shown.summary.caller = s.caller;
  shown.summary.line = s.line;
  shown.keyLegend = s.keyLegend;
  shown.summary.terminal = LineFactsText(facts);
  if (state.settings.lineName) shown.summary.lineName = state.settings.lineName();
  state.server->Publish(shown);
  state.screenGeneration = screen;
  state.sessionGeneration = session;
  state.facts = &facts;
  state.factsChanges = facts.Changes();
  state.lastPublish = at;
}

void Serve(std::deque<uint16_t>& queue, size_t limit) {
  state.keys.clear();
  state.server->Service(state.keys);
  state.lastService = MonotonicNanos();
  for (uint16_t key : state.keys) {
    // More than the door can take is dropped rather than held without bound.
    if (queue.size() >= limit) break;
    queue.push_back(key);
    if (key == kKeyAltD) state.lastAltDFromConsole = true;
  }
}

}  // namespace

void ConsoleHostStart(const ConsoleHostSettings& settings) { state.settings = settings; }

void ConsoleCallerServed() { state.callerServed = true; }

void ConsolePump(std::deque<uint16_t>& queue, size_t limit) {
  OpenWhenKnown(false);
  if (!Open()) return;
  if (MonotonicNanos() - state.lastService >= kServiceNanos) Serve(queue, limit);
  PublishIfChanged(false);
}

size_t ConsolePollFds(pollfd* out) {
  OpenWhenKnown(true);
  if (!Open()) return 0;
  PublishIfChanged(true);
  return state.server->PollFds(out);
}

void ConsoleAfterWait(std::span<const pollfd> polled, std::deque<uint16_t>& queue, size_t limit) {
  if (!Open()) return;
  bool reported = false;
  for (const pollfd& fd : polled) reported |= fd.revents != 0;
  // A hello fell due: the silent connection is closed now, not at the pump's next look.
  int64_t due = state.server->NextDeadline();
  reported |= due >= 0 && MonotonicNanos() >= due;
  // A poll that saw nothing is as good as a service: the pump's next one is a full interval
  // away, so a wake for the caller's key does not stop to look for consoles (each look is a
  // system call, and the echo waits behind it).
  if (reported) Serve(queue, limit);
  else state.lastService = MonotonicNanos();
  PublishIfChanged(true);
}

bool ConsoleHasController() { return Open() && state.server->HasController(); }

int64_t ConsoleWakeAt() { return Open() ? state.server->NextDeadline() : -1; }

void ConsoleNoteLocalKeys(const std::vector<uint16_t>& keys) {
  for (uint16_t key : keys) {
    if (key == kKeyAltD) state.lastAltDFromConsole = false;
  }
}

bool ConsoleTakesShell() {
  state.shellTaken = Open() && state.server->HasController() &&
                     (state.lastAltDFromConsole || !state.settings.localScreen);
  return state.shellTaken;
}

bool ConsoleRunShell() {
  if (!state.shellTaken) return false;
  PublishIfChanged(true);
  if (!state.server->StartShell()) return true;  // the console went: the shell is over
  std::vector<uint16_t> ignored;
  // The door waits for the console's shell as for its own child: nothing else runs.
  while (!state.server->ShellOver()) {
    if (state.settings.stopWaiting && state.settings.stopWaiting()) break;
    pollfd fds[ConsoleServer::kMaxPollFds];
    size_t count = state.server->PollFds(fds);
    int timeout = -1;
    if (int64_t due = state.server->NextDeadline(); due >= 0) {
      timeout = static_cast<int>(std::max<int64_t>(0, (due - MonotonicNanos() + 999'999) / 1'000'000));
    }
    if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;
    ignored.clear();
    state.server->Service(ignored);
  }
  return true;
}

bool ConsoleEndShell() {
  bool taken = state.shellTaken;
  state.shellTaken = false;
  return taken;
}

void ConsoleRemove() {
  if (state.server) state.server->Remove();
  // Held while the door's screen was up; the drop file may since have given stderr to the
  // caller (a DOOR32 launch), and then it is never said.
  if (!state.heldReport.empty() && !StderrIsCallers()) std::fputs(state.heldReport.c_str(), stderr);
  state.heldReport.clear();
}

}  // namespace host
