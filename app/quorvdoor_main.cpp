// quorvdoor: the quote wall, started by a BBS for one caller.

#include "app/launch_options.h"
#include "app/quote_wall.h"
#include "base/log.h"
#include "base/program_options.h"
#include "base/start_marks.h"
#include "door/door.h"
#include "platform/dos.h"
#include "platform/host/host.h"
#include "platform/host/line/launch_line.h"

#include <cstdio>
#include <string>

namespace {

// The transports come from the line's own table, so the help names every one there is.
std::string HelpText() {
  return "The quote wall door, started by a BBS for one caller.\n"
         "\n"
         "  CONFIG         the configuration file written by quorvinst\n"
         "  /L             log on locally: the sysop types a name\n"
         "  IRQ            a nonstandard interrupt line 0-15 for the serial port\n"
         "  --drop PATH    the drop file (its name tells its type: DOOR32.SYS, DOOR.SYS,\n"
         "                 DORINFOn.DEF, CHAIN.TXT, ...) or the folder holding it\n" +
         HelpItem("--line WIRING", "the caller's line for the drop file's port: " + host::LineOptionForms() +
                                       " (the DOOR32.SYS handle), each optionally followed by options: "
                                       ",raw or ,telnet; ,cp437, ,utf8 or ,auto") +
         HelpItem("--log PATH", "append the door's log to this file (else QUORV_LOG, else syslog)") +
         HelpItem("--node N", "the node's number (1-32767) for the log, the console socket and quorvsysop, "
                              "in place of the drop file's (CHAIN.TXT and DORINFO1.DEF have none, so every "
                              "node is node 1 without it)") +
         "\n"
         "Without --line the line comes from QUORV_COM1..QUORV_COM4, then from the drop\n"
         "file: a door started by a BBS (--drop, --line or a DOOR32.SYS) has its caller on\n"
         "standard input and output unless DOOR32.SYS hands it a socket. Only a door\n"
         "started without --drop and --line takes its terminal for the sysop's; see\n"
         "quorvdoor(1).\n";
}

// "/L" asks for the sysop at the keyboard, --drop and --line say a BBS has put a caller on the
// terminal: together nobody would ever type the name. A mistake on the command line, said as
// a wrong option is.
std::string LocalLogonConflict(ProgramOptions& options) {
  if (options.Argc() < 3) return "";  // argv[0], CONFIG, then the second argument
  if (!IsLocalLogonWord(options.Argv()[2])) return "";
  if (!options.drop.empty()) return "/L and --drop cannot be used together";
  if (!options.line.empty()) return "/L and --line cannot be used together";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  StartMark("main");
  const ProgramHelp help{"quorvdoor", "CONFIG [/L | IRQ] [--drop PATH] [--line WIRING] [--log PATH]\n                 [--node N]", nullptr, true,
                         false, HelpText};
  ProgramOptions options = ReadProgramOptions(argc, argv, help);
  if (options.exitCode >= 0) return options.exitCode;
  LogConfigure(LogSettingsFromEnvironment(options.log));
  // From here every end of the door is an end line in the log, a refused command line's too.
  LogSessionBegin("version=" + ProgramVersion("quorvdoor").substr(sizeof "quorvdoor"));
  if (std::string conflict = LocalLogonConflict(options); !conflict.empty()) {
    std::fprintf(stderr, "quorvdoor: %s\n", conflict.c_str());
    LogEvent(kLogFault, conflict);
    LogNoteEndReason("start-up fault");
    LogSessionEnd(kExitBadUsage, false);
    return kExitBadUsage;
  }
  if (!TakeLaunchOptions("quorvdoor", options)) {
    LogNoteEndReason("start-up fault");
    LogSessionEnd(kExitBadUsage, false);
    return kExitBadUsage;
  }
  HostOptions hostOptions;
  hostOptions.line = options.line;
  hostOptions.startedByBbs = !options.drop.empty() || !options.line.empty();
  // A message drawn while the door starts is repeated on stderr if the door ends there.
  BeginStartup();
  HostStart(options.Argc(), options.Argv(), hostOptions);
  return RunProgram(options.Argc(), options.Argv(), QuoteWallMain);
}
