// The programs' exit codes, BBSes log them. A runtime error ends with its DOS error number
// instead (dos.h).
#pragma once

inline constexpr int kExitOk = 0;          // a normal end, --help, --version
inline constexpr int kExitBadUsage = 1;    // a bad option or argument
// A door a BBS started (--drop, --line or a DOOR32.SYS) that could not start; one the sysop
// started ends with kExitOk, the sysop having read why.
inline constexpr int kStartupFailureExit = 1;
// quorvcheck: a check failed (or, with --fields, the door would have stopped).
inline constexpr int kExitCheckFailed = 1;
// quorvsysop: no door (or not the one named) runs, its console is busy, a folder or door was
// not trusted, several doors are the node named and none was chosen, or the door refused
// the console or put it out.
inline constexpr int kExitNoConsole = 1;
// quorvsysop: more than one node or path, or one with --list.
inline constexpr int kExitTooManyArguments = 2;
// quorvsysop wall: nothing changed (a refusal, a wall that cannot be read or written), or a
// change that its removal file could not record.
inline constexpr int kExitWallFailed = 1;
