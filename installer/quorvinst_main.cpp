// quorvinst: the configuration editor as a program on the host's terminal.
#include "installer/installer.h"
#include "platform/dos.h"
#include "platform/host/host.h"

int main(int argc, char** argv) {
  HostOptions options;
  options.serialPorts = false;  // the installer drives no lines
  options.interruptKeyEnds = true;  // Ctrl-C leaves the editor, nothing saved
  HostStart(argc, argv, options);
  return RunProgram(argc, argv, InstallerMain);
}
