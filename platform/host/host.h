// The binding of the PC model to the Linux host: the sysop's terminal (or none), the
// caller's lines, the clock, signals, and the end of the program.
#pragma once

struct HostOptions {
  // Wire COM1-COM4 from QUORV_COMn (the door); the installer has no serial ports.
  bool serialPorts = true;
};

// Sets up everything before the program's entry runs: the PC model at power-on, the console,
// the serial wiring, the sysop's screen and keyboard, the host hooks, signal handling and
// what happens at the end. A bad wiring value ends the process here with a message on
// stderr, before anything is sent to a caller.
void HostStart(int argc, char** argv, const HostOptions& options = HostOptions());
