#include "app/program_options.h"

#include <cstdio>
#include <string_view>

#ifndef QUORV_VERSION
#error "QUORV_VERSION comes from the project's version in CMakeLists.txt"
#endif

std::string ProgramVersion(const char* name) { return std::string(name) + " " + QUORV_VERSION; }

ProgramOptions ReadProgramOptions(int argc, char** argv, const ProgramHelp& help) {
  ProgramOptions result;
  if (argc > 0) result.arguments.push_back(argv[0]);
  bool optionsEnded = false;
  bool wantHelp = false;
  bool wantVersion = false;
  std::string unknown;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (optionsEnded || word.substr(0, 2) != "--") {
      result.arguments.push_back(argv[i]);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help") {
      wantHelp = true;
    } else if (word == "--version") {
      wantVersion = true;
    } else if (unknown.empty()) {
      unknown = word;
    }
  }
  if (wantHelp) {
    std::printf("Usage: %s%s%s\n%s", help.name, *help.usage ? " " : "", help.usage, help.text);
    std::printf("\n  --help     show this text and exit\n  --version  show the version and exit\n");
    result.exitCode = 0;
  } else if (wantVersion) {
    std::printf("%s\n", ProgramVersion(help.name).c_str());
    result.exitCode = 0;
  } else if (!unknown.empty()) {
    std::fprintf(stderr, "%s: unknown option '%s' (see %s --help)\n", help.name, unknown.c_str(), help.name);
    result.exitCode = 1;
  }
  if (result.exitCode >= 0) std::fflush(stdout);
  result.arguments.push_back(nullptr);  // argv's own end marker
  return result;
}
