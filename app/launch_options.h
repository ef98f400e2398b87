// The launch options of a program's command line (--drop, --line, --node), handed to the
// door layer once the --line and --node values have been checked, the same way for every
// program that runs the door.
#pragma once

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/program_options.h"
#include "platform/dos.h"
#include "platform/host/line/launch_line.h"

// The highest node a door takes: the door keeps its node number as a 16-bit signed one.
inline constexpr int kMaxNodeNumber = 32767;

// The node --node names, 1 to kMaxNodeNumber; 0 when the text is none.
inline int NodeOption(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  int node = std::stoi(text);
  return node <= kMaxNodeNumber ? node : 0;
}

// False after saying on stderr, under program's name, what is wrong with the --line or
// --node value.
inline bool TakeLaunchOptions(const char* program, const ProgramOptions& options) {
  int node = NodeOption(options.node);
  if (!options.node.empty() && node == 0) {
    std::string error = "--node needs a node number from 1 to " + std::to_string(kMaxNodeNumber) + ", not '" +
                        options.node + "'";
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    LogEvent(kLogFault, error);
    return false;
  }
  // Every log line from here on names the node, a fault before the drop file is read too.
  if (node > 0) LogSetNode(node);
  if (!options.line.empty()) {
    std::string error = host::CheckLineOption(options.line);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      LogEvent(kLogFault, error);
      return false;
    }
  }
  SetLaunchOptions({options.drop, options.line, node});
  return true;
}
