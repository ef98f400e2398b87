// quorvcheck: the sysop's doctor. Given the command line a BBS will start the door with, run
// from the door's start-up folder, it checks everything the door would meet (configuration,
// drop file, wall, line, terminal, console, log) and prints one line per check, passed or
// failed with what to do; the exit code is 0 only when every check passed. Nothing of a
// start-up happens: no port is kept open, the screen is not cleared, no caller is talked to.
//
// --fields prints instead what the door would know, one Field=value line per field of
// DoorState, and the line; where the door would stop, its message (exit 1).
//
// With "/L" the door would ask the sysop for a name; the first line of standard input is
// typed at that prompt.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch_options.h"
#include "app/quote_wall.h"
#include "platform/program_options.h"
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/console/console_server.h"
#include "platform/host/line/launch_line.h"
#include "platform/host/line/transport.h"
#include "platform/host/cp437.h"
#include "platform/host/posix_facts.h"
#include "platform/log.h"
#include "platform/textfile.h"
#include "platform/pc/machine.h"
#include "platform/screen_text.h"

namespace {

// ---- the sysop's keyboard: one line of standard input -----------------------------------

std::string typedKeys;
size_t typedNext = 0;

void FeedTypedKeys() {
  while (typedNext < typedKeys.size() &&
         pc::PushKeystroke(static_cast<uint8_t>(typedKeys[typedNext]))) {
    ++typedNext;
  }
  if (typedNext == typedKeys.size()) pc::SetKeyboardEnded(true);
}

void TypeFromStandardInput() {
  // One line from stdio: the C++ streams would bring their whole locale machinery in.
  std::string line;
  bool gotLine = false;
  for (int c; (c = std::getchar()) != EOF;) {
    gotLine = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (gotLine) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    typedKeys = line + '\r';  // Enter
  }
  pc::HostHooks hooks = pc::GetHostHooks();
  hooks.pump = FeedTypedKeys;
  pc::SetHostHooks(hooks);
}

// ---- output -----------------------------------------------------------------------------

void Print(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void PrintBytes(const char* field, std::string_view value) {
  Print(field);
  Print("=");
  Print(value);
  Print("\n");
}
void PrintText(const char* field, const Text& value) { PrintBytes(field, value.View()); }
void PrintNumber(const char* field, int64_t value) { PrintBytes(field, std::to_string(value)); }
void PrintFlag(const char* field, bool value) { PrintBytes(field, value ? "true" : "false"); }

// One Field=value line for each field of the record, by the value's type.
struct FieldPrinter {
  void operator()(const char* field, const Text& value) const { PrintText(field, value); }
  void operator()(const char* field, bool value) const { PrintFlag(field, value); }
  void operator()(const char* field, std::integral auto value) const {
    PrintNumber(field, int64_t{value});
  }
  void operator()(const char* field, const DoorTime& t) const {
    PrintBytes(field, std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" +
                          std::to_string(t.Second));
  }
};

void PrintDoorState() {
  ForEachDoorStateField(DoorState, FieldPrinter{});
  // The line a DOOR32.SYS names, which the launch binds COM1 to; other drop files name none.
  if (Door32Launch.Read) {
    PrintNumber("Door32CommType", int64_t{Door32Launch.CommType});
    PrintNumber("Door32Handle", int64_t{Door32Launch.Handle});
  }
}

// What the door wrote on its local console: the screen's rows from the top, a row filled
// to its last column joined to the next (a long message wraps), trailing blanks and empty
// rows at the end left out. BEL sounds and leaves nothing on the screen.
std::string ConsoleText() {
  const uint8_t* screen = pc::Screen();
  std::vector<std::string> rows;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    std::string& text = rows.emplace_back();
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      text += static_cast<char>(screen[(row * pc::kScreenColumns + column) * 2]);
    }
  }
  std::string all = ScreenRowsText(rows, true);
  while (!all.empty() && all.back() == '\n') all.pop_back();
  std::string shown;
  for (char c : all) {
    if (c != '\a') shown += c;
  }
  return shown;
}

void PrintConsole() {
  Print(ConsoleText());
  Print("\n");
}

// ---- the checks ---------------------------------------------------------------------------

int failedChecks = 0;
// How long a connect: target has to answer.
constexpr int64_t kLineAnswerNanos = 3'000'000'000;
bool utf8Output = false;

// One check's line: its mark, what was looked at and found, and on a failure what to do.
void Report(bool passed, const std::string& what, const std::string& fix = "") {
  if (!passed) ++failedChecks;
  std::string line = passed ? (utf8Output ? "\u2713 " : "ok   ") : (utf8Output ? "\u2717 " : "FAIL ");
  line += what;
  if (!passed && !fix.empty()) line += "\n      fix: " + fix;
  Print(line + "\n");
}

// A text of the door's (code page 437) as this terminal shows it.
std::string Shown(std::string_view cp437) { return host::Cp437ForTerminal(cp437, utf8Output); }

std::string CurrentFolder() {
  char folder[4096];
  return ::getcwd(folder, sizeof folder) ? std::string(folder) : std::string(".");
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder = CurrentFolder();
  return folder + (folder == "/" ? "" : "/") + path;
}

void CheckConfigurationFile(const char* config) {
  std::FILE* file = std::fopen(config, "rb");
  if (!file) {
    Report(false, std::string("configuration ") + Absolute(config) + ": " + std::strerror(errno),
           "give the quorv.cfg that quorvinst wrote, as the BBS will (a relative name is taken from "
           "the start-up folder, here " + CurrentFolder() + ")");
    return;
  }
  std::fclose(file);
  Report(true, std::string("configuration ") + Absolute(config) + " can be read");
}

// The door's own start-up reading: the configuration's lines, the drop file, the interrupt
// line. A stop there is reported with the door's own message.
bool CheckStartup(bool localLogon) {
  try {
    DoorReadCallerData();
  } catch (const ProgramEnd& end) {
    if (end.runtimeError) ConsoleWriteLine(RuntimeErrorReport(end.code));
    std::string message = ConsoleText();
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    Report(false, "the door would stop at start: " + Shown(message),
           "correct what the message names (the configuration's lines are: BBS type, drop file "
           "folder, BBS name, sysop name, locked rate; see quorvinst)");
    return false;
  }
  if (localLogon) {
    Report(true, "local logon: the sysop types the name (no drop file is read)");
  } else {
    Report(true, "drop file " + Absolute(Shown(DropFileRead.View())) + " (" + DropFileKind + ") read: caller " +
                     Shown(DoorState.UserName.View()) + ", node " + std::to_string(DoorState.NodeNumber) + ", " +
                     std::to_string(DoorState.MinutesAllowed) + " minutes");
  }
  return true;
}

void CheckWall() {
  std::string hostFile;
  int error = ResolveLinks(kQuoteFile, hostFile);
  std::string here = Absolute(HostPath(kQuoteFile));
  std::string shown = here;
  if (error == 0 && Absolute(hostFile) != here) shown += " (a link to " + Absolute(hostFile) + ")";
  std::string problem = CheckQuoteWall();
  if (!problem.empty()) {
    Report(false, problem,
           "start the door in a folder its user may write (the BBS's start-up folder), or give that "
           "user the right to write the wall and its folder");
    return;
  }
  struct stat info {};
  bool exists = error == 0 && ::stat(hostFile.c_str(), &info) == 0;
  Report(true, "wall " + shown + (exists ? " can be read and written" : " will be made at the first quote"));
}

// Whether the line can be opened now: a handed-down descriptor that is open and a socket, a
// connect: target that answers, a port to listen on that is free, a device that opens.
void CheckLine(const ProgramOptions& options) {
  host::LineChoice line;
  std::string error = host::ChooseCallerLine(DoorCallerLineRequest(), options.line, host::ProcessEnvironment, &line);
  if (!error.empty()) {
    Report(false, "line: " + error, "give --line a wiring quorvdoor --help lists");
    return;
  }
  std::string described = host::DescribeLine(line);
  if (line.local || !line.wiring.transport) {
    Report(true, "line " + described + ": the caller is at the sysop's keyboard");
    return;
  }
  if (!line.wiring.warning.empty()) described += " (" + line.wiring.warning + ")";
  if (line.wiring.OnStandardStreams()) {
    Report(true, "line " + described + ": the caller is on the door's standard input and output");
    return;
  }
  // A target that takes its time to answer is given a few seconds, as a caller would be.
  static int64_t giveUpAt;
  giveUpAt = host::MonotonicNanos() + kLineAnswerNanos;
  host::OpenedLine opened;
  error = line.wiring.transport->open(line.wiring, [] { return host::MonotonicNanos() > giveUpAt; }, &opened);
  if (!error.empty()) {
    bool handed = line.wiring.transport->handedDown;
    Report(false, "line " + described + " cannot be opened now: " + error,
           handed ? "the BBS hands this descriptor down only when it starts the door: run quorvcheck "
                    "as the BBS's door with the same options to check it"
                  : "check the address, port or device, and that nothing else holds it");
    return;
  }
  Report(true, "line " + described + " can be opened now");
}

void CheckTerminal() {
  if (StartedByBbs()) {
    Report(true, "terminal: the caller's (started as a BBS starts it): no sysop screen or keys there, nothing "
                 "on stderr; watch it with quorvsysop");
  } else {
    Report(true, "terminal: the sysop's (started by hand, without --drop or --line): whoever types there has "
                 "the sysop's keys; a BBS must start the door with --drop");
  }
}

void CheckConsole() {
  std::string folder = host::ConsoleRunDirectory([](const char* name) { return std::getenv(name); }, ::geteuid());
  std::string socket = folder + "/node" + std::to_string(DoorState.NodeNumber) + ".sock";
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    std::string parent = folder.substr(0, folder.find_last_of('/'));
    if (parent.empty()) parent = "/";
    bool canMake = ::access(parent.c_str(), W_OK | X_OK) == 0;
    Report(canMake, "console: " + folder + (canMake ? " will be made (0700); socket " + socket
                                                     : " cannot be made: " + parent + " is not writable"),
           "set QUORV_RUN_DIR to a folder the door's user owns");
    return;
  }
  std::string problem = host::CheckConsoleRunDirectory(folder, ::geteuid());
  Report(problem.empty(), "console: " + folder + (problem.empty() ? ", socket " + socket : ": " + problem),
         "remove the folder (the door makes it again, 0700) or set QUORV_RUN_DIR to one the door's user owns");
}

void CheckLog(const ProgramOptions& options) {
  LogSettings settings = LogSettingsFromEnvironment(options.log);
  std::string problem = CheckLogWritable(settings);
  Report(problem.empty(), "log: " + DescribeLogDestination(settings) + (problem.empty() ? "" : ": " + problem),
         "give --log (or QUORV_LOG) a file the door's user may append to, or, for syslog, have a "
         "syslog daemon (systemd-journald, rsyslog) listen on /dev/log");
}

constexpr ProgramHelp kHelp{
    "quorvcheck", "CONFIG [/L | IRQ] [--drop PATH] [--line WIRING] [--log PATH]\n                  [--fields]",
    "Checks a door's set-up: run it from the door's start-up folder with the options\n"
    "the BBS will give quorvdoor. One line per check (configuration, drop file, the\n"
    "wall's folder and rights, the line, the terminal, the console, the log), passed\n"
    "or failed with what to do; exit 0 only when every check passed, else 1.\n"
    "\n"
    "  CONFIG    the configuration file written by quorvinst\n"
    "  /L        local logon: the first line of standard input is the sysop's name\n"
    "  IRQ       a nonstandard interrupt line 0-15\n"
    "  --drop PATH, --line WIRING, --log PATH  as quorvdoor takes them\n"
    "  --fields  print what the door would know about the caller instead, one\n"
    "            Field=value line each (exit 0), or where the door would stop, its\n"
    "            message (exit 1); Line= is the caller's line the door would use\n"
    "            (stdio, fd:5 raw, stdio utf8, unwired, local ...), LineWarning= what\n"
    "            it would take on a guess (an unknown charset name)\n",
    true, true};

int FieldDump(const ProgramOptions& options) {
  int code = kExitOk;
  try {
    DoorReadCallerData();
    PrintDoorState();
    host::LineChoice line;
    std::string error = host::ChooseCallerLine(DoorCallerLineRequest(), options.line, host::ProcessEnvironment, &line);
    PrintBytes("Line", error.empty() ? host::DescribeLine(line) : "error: " + error);
    if (error.empty() && !line.wiring.warning.empty()) PrintBytes("LineWarning", line.wiring.warning);
    if (!error.empty()) code = kExitCheckFailed;  // the door would stop there
  } catch (const ProgramEnd& end) {
    // Every stop inside the door's start-up is a failure of the files it was given.
    if (end.runtimeError) {
      ConsoleWriteLine(RuntimeErrorReport(end.code));
    }
    PrintConsole();
    code = kExitCheckFailed;
  }
  return code;
}

int Doctor(const ProgramOptions& options, bool localLogon) {
  utf8Output = host::LocaleIsUtf8();
  CheckConfigurationFile(ParamStr(1).Str().c_str());
  bool started = failedChecks == 0 && CheckStartup(localLogon);
  CheckWall();
  if (started) CheckLine(options);
  CheckTerminal();
  CheckConsole();
  CheckLog(options);
  Print(failedChecks == 0 ? "All checks passed.\n" : std::to_string(failedChecks) + (failedChecks == 1 ? " check" : " checks") + " failed.\n");
  return failedChecks == 0 ? kExitOk : kExitCheckFailed;
}

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  pc::Reset();
  ConsoleInit();
  SetCommandLine(options.Argc(), options.Argv());
  if (!TakeLaunchOptions("quorvcheck", options)) return kExitBadUsage;
  bool localLogon = ParamCount() >= 2 && UpperText(ParamStr(2)) == "/L";
  if (localLogon) TypeFromStandardInput();
  int code = options.fields ? FieldDump(options) : Doctor(options, localLogon);
  std::fflush(stdout);
  return code;
}
