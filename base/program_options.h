// The options every program takes before its own arguments: --help and --version, and an
// error for any other "--" word. Arguments that are not options (the door's CONFIG, /L, an
// interrupt line) are passed on in their order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ProgramHelp {
  const char* name;   // the program's name as the sysop types it
  const char* usage;  // the arguments after the name, for example "CONFIG [/L | IRQ]"
  const char* text;   // what the program does and its arguments, one or more lines
  // The launch options a BBS gives the door (--drop PATH, --line WIRING, --log PATH, --node N)
  // are taken.
  bool launchOptions = false;
  // quorvcheck's own are taken: --fields (the whole record instead of the checks) and
  // --report FILE (the output to FILE, for a doctor a BBS runs in the door's place).
  bool fieldsOption = false;
  // In place of text where it is put together (the door names its transports): made only
  // when --help asks, so a door started for a call builds no text it never shows.
  std::string (*makeText)() = nullptr;
  // --list (quorvsysop: the running doors as plain lines, never attaching) is taken.
  bool listOption = false;
};

struct ProgramOptions {
  // What is left for the program, as main's own argc and argv: argv[0], then every
  // argument that is not an option, then a null pointer.
  std::vector<char*> arguments;
  int Argc() const { return static_cast<int>(arguments.size()) - 1; }
  char** Argv() { return arguments.data(); }
  // -1: run the program with arguments; otherwise exit at once with this code (--help and
  // --version printed to stdout give 0, a bad option reported on stderr gives 1).
  int exitCode = -1;
  // --drop PATH, --line WIRING, --log PATH and --node N (empty when not given; the node's
  // number is checked by the program, which says what is wrong with it).
  std::string drop;
  std::string line;
  bool fields = false;
  bool list = false;
  std::string log;
  std::string report;
  std::string node;
};

// Reads the options of a command line. "--help" or "--version" anywhere wins over
// everything else; "--" alone ends the options, so a later argument starting with "--" is
// the program's own. Options may stand before or after the program's arguments; one that
// takes a value is written "--drop PATH" or "--drop=PATH".
ProgramOptions ReadProgramOptions(int argc, char** argv, const ProgramHelp& help);

// One item of help text built at run time: "  LABEL  text..." with the text wrapped at width
// and its later lines indented to column, each line ending in a newline.
std::string HelpItem(std::string_view label, std::string_view text, size_t column = 17,
                     size_t width = 80);

// "NAME VERSION": the one version of every program, from the build.
std::string ProgramVersion(const char* name);
