#include "base/program_options.h"

#include <cstdio>
#include <string_view>

#include "base/exit_codes.h"

#ifndef QUORV_VERSION
#error "QUORV_VERSION comes from the project's version in CMakeLists.txt"
#endif

std::string ProgramVersion(const char* name) { return std::string(name) + " " + QUORV_VERSION; }

std::string HelpItem(std::string_view label, std::string_view text, size_t column, size_t width) {
  std::string lines = "  " + std::string(label);
  size_t lineStart = 0;
  bool first = true;
  while (!text.empty()) {
    size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    size_t length = lines.size() - lineStart;
    if (!first && length + 1 + word.size() > width) {
      lines += "\n";
      lineStart = lines.size();
      lines.append(column, ' ');
    } else if (first) {
      lines.append(length < column ? column - length : 1, ' ');
    } else {
      lines += ' ';
    }
    lines += word;
    first = false;
  }
  return lines + "\n";
}

ProgramOptions ReadProgramOptions(int argc, char** argv, const ProgramHelp& help) {
  ProgramOptions result;
  if (argc > 0) result.arguments.push_back(argv[0]);
  bool optionsEnded = false;
  bool wantHelp = false;
  bool wantVersion = false;
  std::string error;  // the first wrong option
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (optionsEnded || word.substr(0, 2) != "--") {
      result.arguments.push_back(argv[i]);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "--help") {
      wantHelp = true;
      continue;
    }
    if (word == "--version") {
      wantVersion = true;
      continue;
    }
    if (help.fieldsOption && word == "--fields") {
      result.fields = true;
      continue;
    }
    if (help.listOption && word == "--list") {
      result.list = true;
      continue;
    }
    size_t equals = word.find('=');
    std::string_view name = word.substr(0, equals);
    std::string* target = nullptr;
    if (help.launchOptions && name == "--drop") target = &result.drop;
    if (help.launchOptions && name == "--line") target = &result.line;
    if (help.launchOptions && name == "--log") target = &result.log;
    if (help.fieldsOption && name == "--report") target = &result.report;
    if (help.launchOptions && name == "--node") target = &result.node;
    if (!target) {
      if (error.empty()) error = "unknown option '" + std::string(word) + "'";
      continue;
    }
    std::string_view value;
    bool given = true;
    if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      given = false;
    }
    if ((!given || value.empty()) && error.empty()) {
      error = "option '" + std::string(name) + "' needs a value";
    } else if (!target->empty() && error.empty()) {
      error = "option '" + std::string(name) + "' is given twice";
    }
    *target = std::string(value);
  }
  if (wantHelp) {
    const std::string text = help.makeText ? help.makeText() : std::string(help.text ? help.text : "");
    std::printf("Usage: %s%s%s\n%s", help.name, *help.usage ? " " : "", help.usage, text.c_str());
    std::printf("\n  --help     show this text and exit\n  --version  show the version and exit\n");
    result.exitCode = kExitOk;
  } else if (wantVersion) {
    std::printf("%s\n", ProgramVersion(help.name).c_str());
    result.exitCode = kExitOk;
  } else if (!error.empty()) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", help.name, error.c_str(), help.name);
    result.exitCode = kExitBadUsage;
  }
  if (result.exitCode >= 0) std::fflush(stdout);
  result.arguments.push_back(nullptr);  // argv's own end marker
  return result;
}
