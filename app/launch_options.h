// The launch options of a program's command line (--drop, --line), handed to the door layer
// once the --line value has been checked, the same way for every program that runs the door.
#pragma once

#include <cstdio>
#include <string>

#include "platform/program_options.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/host/line/launch_line.h"

// False after saying on stderr, under program's name, what is wrong with the --line value.
inline bool TakeLaunchOptions(const char* program, const ProgramOptions& options) {
  if (!options.line.empty()) {
    std::string error = host::CheckLineOption(options.line);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      LogEvent(kLogFault, error);
      return false;
    }
  }
  SetLaunchOptions({options.drop, options.line});
  return true;
}
