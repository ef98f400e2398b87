// The caller's line as the binding holds it, and the one rule of who may write to stderr
// (which depends on it). Internal to the host binding.
#pragma once

#include <string>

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
// At the end: flushes, closes and frees the links.
void CloseCallerLinks();

}  // namespace host::binding
