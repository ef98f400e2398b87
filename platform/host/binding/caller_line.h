// The caller's line as the binding holds it, and the one rule of who may write to stderr
// (which depends on it). Internal to the host binding.
#pragma once

#include <string>
#include <string_view>

namespace host::binding {

// The program's name, as its messages on stderr begin.
void SetProgramName(const char* argv0);

// A BBS started the program (its terminal is the caller's), and the --line wiring.
void NoteLaunch(bool startedByBbs, const std::string& lineOption);

// Whether stderr may reach the caller (the caller on standard I/O, or a BBS started the
// door): then the door writes nothing there. Every message for stderr asks this, at the
// moment it is due (the drop file may make a BBS's launch known late).
bool StderrIsCallers();
// "program: message" on stderr, unless stderr may be the caller's.
void TellSysop(const std::string& message);
// The door's terminal is the caller's: no sysop screen or keys there.
bool TerminalIsCallers();

// Builds the caller's links from QUORV_COM1..4 (waiting for listening ports' callers) and
// wires each to its UART; the error that stops the door, or "".
std::string WireCallerLinks();
// Whether a port is wired to a line (then a SIGHUP drops the caller's carrier).
bool LinksWired();
// Lets the door layer bind its caller's line, tell a caller why it cannot start, and read
// the line's facts.
void OfferCallerLineToDoor();
// The caller's line as the log names it ("stdio", "fd:6 telnet", "local"); "" until the
// door has bound it.
const std::string& CallerLineName();
// At the end: flushes, gives what was written to the caller's standard output or handed-down
// socket up to kReadMillis to be read, closes and frees the links.
void CloseCallerLinks();

// The start-up notice gets this long to be written to a line that takes nothing...
constexpr int kNoticeMillis = 1000;
// ...and the line's reader this long (in all) to take the door's last bytes before it exits.
constexpr int kReadMillis = 500;
// How often a wait for the reader looks again.
constexpr int kReadLookMillis = 5;

// Writes all of data to fd without ever blocking, waiting up to millis in all for room; false
// when the line did not take it all (or fd is not open). fd's own flags are left as they were.
bool WriteWithin(int fd, std::string_view data, int millis);
// Waits up to millis until what was written to fd has been read (a pipe's or a terminal's
// queue, a socket's unsent bytes are empty). False when it was not, or at once when the
// reader is gone, the line is full (its reader has stopped) or the line cannot tell (a
// regular file; a pseudo-terminal's queue reads empty).
bool AwaitOutputRead(int fd, int millis);

}  // namespace host::binding
