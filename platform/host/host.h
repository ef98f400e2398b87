// The binding of the PC model to the Linux host: the sysop's terminal (or none), the
// caller's lines, the clock, signals, and the end of the program.
//
// Environment (all optional):
//   QUORV_COM1..QUORV_COM4  what each serial port is wired to (see the link wiring)
//   QUORV_SCREEN            "none": no sysop screen even on a terminal ("auto" or unset: a
//                           screen when standard input and output are both terminals)
//   QUORV_SCREEN_DUMP       a file that receives the final 80x25 screen as UTF-8 text
//   QUORV_VIDEO             "mono": start in monochrome text mode 7 ("color": mode 3)
#pragma once

#include <string>

struct HostOptions {
  // Wire COM1-COM4 from QUORV_COMn (the door); the installer has no serial ports.
  bool serialPorts = true;
  // Ctrl-C typed on the sysop's terminal ends the program as SIGINT does (the installer);
  // otherwise it is a typed key, byte 3, like every control character (the door).
  bool interruptKeyEnds = false;
  // --line WIRING (already checked by the program): the wiring of the port the drop file names.
  std::string line;
  // A BBS started the program (--drop or --line): its terminal is the caller's, never the
  // sysop's. (A DOOR32.SYS read later says the same through the caller-line binding.)
  bool startedByBbs = false;
};

// Sets up everything before the program's entry runs: the PC model at power-on, the console,
// the serial wiring, the sysop's screen and keyboard, the host hooks, signal handling and
// what happens at the end. A bad setting ends the process here with a message on stderr and
// exit code 1, before anything is sent to a caller.
void HostStart(int argc, char** argv, const HostOptions& options = HostOptions());
