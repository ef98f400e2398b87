// quorvinst: the configuration editor as a program on the host's terminal.
#include "base/program_options.h"
#include "installer/installer.h"
#include "platform/dos.h"
#include "platform/host/host.h"

namespace {

constexpr ProgramHelp kHelp{
    "quorvinst", "",
    "The configuration editor of quorvdoor: a menu that writes quorv.cfg in the\n"
    "current directory. Keystrokes are read from standard input when it is not a\n"
    "terminal; the end of the input quits without saving.\n"};

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  HostOptions host;
  host.serialPorts = false;  // the installer drives no lines
  host.interruptKeyEnds = true;  // Ctrl-C leaves the editor, nothing saved
  HostStart(options.Argc(), options.Argv(), host);
  return RunProgram(options.Argc(), options.Argv(), InstallerMain);
}
