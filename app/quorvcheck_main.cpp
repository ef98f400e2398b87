// quorvcheck: reads a configuration file and the drop file it names exactly as the door
// does at start-up, and prints what the door would then know, one Field=value line per
// field of DoorState. Nothing else of a start-up happens: no port is opened, the screen is
// not cleared, no caller is talked to. Where the door would stop, its message is printed
// instead and the exit code is 1.
//
// With "/L" the door would ask the sysop for a name; the first line of standard input is
// typed at that prompt.
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/launch_options.h"
#include "platform/program_options.h"
#include "door/door.h"
#include "door/setup/setup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/line/launch_line.h"
#include "platform/pc/machine.h"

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
void PrintConsole() {
  const uint8_t* screen = pc::Screen();
  std::string all;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    std::string text;
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      text += static_cast<char>(screen[(row * pc::kScreenColumns + column) * 2]);
    }
    bool wraps = text.back() != ' ' && text.back() != '\0';
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    all += text;
    if (!wraps) all += '\n';
  }
  while (!all.empty() && all.back() == '\n') all.pop_back();
  std::string shown;
  for (char c : all) {
    if (c != '\a') shown += c;
  }
  Print(shown);
  Print("\n");
}

constexpr ProgramHelp kHelp{
    "quorvcheck", "CONFIG [/L | IRQ] [--drop PATH] [--line WIRING]",
    "Reads a configuration file and the drop file it names as quorvdoor does at start-up and\n"
    "prints what the door would know about the caller, one Field=value line each (exit 0);\n"
    "where the door would stop, prints its message instead (exit 1).\n"
    "\n"
    "  CONFIG  the configuration file written by quorvinst\n"
    "  /L      local logon: the first line of standard input is the sysop's name\n"
    "  IRQ     a nonstandard interrupt line 0-15\n"
    "  --drop PATH, --line WIRING  as quorvdoor takes them\n"
    "\n"
    "Line= tells the caller's line the door would use (stdio, fd:5 raw, stdio utf8,\n"
    "unwired, local ...); LineWarning= what it would take on a guess (an unknown\n"
    "charset name).\n",
    true};

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  pc::Reset();
  ConsoleInit();
  SetCommandLine(options.Argc(), options.Argv());
  if (!TakeLaunchOptions("quorvcheck", options)) return 1;
  if (ParamCount() >= 2 && UpperText(ParamStr(2)) == "/L") TypeFromStandardInput();

  int code = 0;
  try {
    DoorReadCallerData();
    PrintDoorState();
    host::LineChoice line;
    std::string error = host::ChooseCallerLine(DoorCallerLineRequest(), options.line, host::ProcessEnvironment, &line);
    PrintBytes("Line", error.empty() ? host::DescribeLine(line) : "error: " + error);
    if (error.empty() && !line.wiring.warning.empty()) PrintBytes("LineWarning", line.wiring.warning);
    if (!error.empty()) code = 1;  // the door would stop there
  } catch (const ProgramEnd& end) {
    // Every stop inside the door's start-up is a failure of the files it was given.
    if (end.runtimeError) {
      ConsoleWriteLine(RuntimeErrorReport(end.code));
    }
    PrintConsole();
    code = 1;
  }
  std::fflush(stdout);
  return code;
}
