// The sysop's console bound into the door's host: when the socket opens, what is published
// and when, where the console's keys go, and the sysop's shell run on the console's own
// terminal. The host binding calls these from its pump, wait, child and end paths.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace host {

struct ConsoleHostSettings {
  bool localScreen = false;   // the door draws on its own terminal too
  // Whether stderr may reach the caller (then nothing is said there); asked when a message
  // is due, since a launch by a BBS is known only once the drop file is read.
  bool (*stderrIsCallers)() = nullptr;
  bool (*stopWaiting)() = nullptr;  // a signal asks the door to end
  // The caller's line as the log names it, for the sysop's list; "" (or none): not said.
  const std::string& (*lineName)() = nullptr;
};
void ConsoleHostStart(const ConsoleHostSettings& settings);

// The caller's line took the door's first bytes: a console may be opened from now on. A door
// started by a BBS owes its caller the first screen before anything else, so the socket
// opens after it, or at the door's first wait where nothing is written to a line.
void ConsoleCallerServed();
// From the pump: opens the socket once the program has said which node it is (and the
// caller has had the first bytes), serves the consoles now and then, sends the screen when
// it changed, and queues the controlling console's keys (up to limit keys in queue).
void ConsolePump(std::deque<uint16_t>& queue, size_t limit);
// Before the host's wait: sends any change at once and fills the descriptors to wait on
// (at most kConsoleMaxPollFds). After it: serves what poll reported in them, and nothing
// when it reported nothing (a wake for the caller's key must not wait on the consoles).
constexpr size_t kConsoleMaxPollFds = 10;
size_t ConsolePollFds(pollfd* out);
// The monotonic time by which the consoles need a look although poll reports nothing (a
// connection's hello falls due), or -1: the host's wait ends there at the latest.
int64_t ConsoleWakeAt();
void ConsoleAfterWait(std::span<const pollfd> polled, std::deque<uint16_t>& queue, size_t limit);

// Whether a console now controls the door (its keys count as the sysop's).
bool ConsoleHasController();

// Keys from the door's own terminal or standard input: an Alt-D there keeps the shell local.
void ConsoleNoteLocalKeys(const std::vector<uint16_t>& keys);
// Before a child program: true when the sysop's shell is to run on the controlling console
// (its Alt-D was the last, or the door has no terminal of its own); the terminal then stays.
bool ConsoleTakesShell();
// In place of the shell: asks the console to run it and waits, as for a child, until it
// says the shell ended, goes away or the door is told to end. False when not taken.
bool ConsoleRunShell();
// After the child: true (once) when the shell was the console's.
bool ConsoleEndShell();

// Closes every console and removes the socket; any message about the console that could
// not be shown on a terminal in use goes to stderr now. Safe at every end, more than once.
void ConsoleRemove();

}  // namespace host
