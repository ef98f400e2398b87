// quorvdoor: the quote wall, started by a BBS for one caller.
#include "app/program_options.h"
#include "app/quote_wall.h"
#include "platform/dos.h"
#include "platform/host/host.h"

namespace {

constexpr ProgramHelp kHelp{
    "quorvdoor", "CONFIG [/L | IRQ]",
    "The quote wall door, started by a BBS for one caller.\n"
    "\n"
    "  CONFIG  the configuration file written by quorvinst\n"
    "  /L      log on locally: the sysop types a name\n"
    "  IRQ     a nonstandard interrupt line 0-15 for the serial port\n"
    "\n"
    "The caller's line is wired from QUORV_COM1..QUORV_COM4 (listen:PORT, fd:N, stdio,\n"
    "device:PATH, connect:HOST:PORT); see quorvdoor(1).\n"};

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  // A message drawn while the door starts is repeated on stderr if the door ends there.
  BeginStartup();
  HostStart(options.Argc(), options.Argv());
  return RunProgram(options.Argc(), options.Argv(), QuoteWallMain);
}
