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
