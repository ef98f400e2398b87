#include "sysop/wall_log.h"

#include <syslog.h>

#include <cstring>

void LogWallChange(const std::string& line) {
  static bool opened = false;
  if (!opened) {
    ::openlog("quorvsysop", LOG_PID, LOG_USER);
    opened = true;
  }
  ::syslog(LOG_NOTICE, "%s", line.c_str());
}

std::vector<std::string> WallChangeLines(const wall_edit::Outcome& outcome, const char* event, const std::string& who) {
  std::vector<std::string> lines;
  if (!outcome.done) return lines;
  bool removed = std::strcmp(event, "removed") == 0;
  for (const wall_edit::Removal& change : outcome.changed) {
    lines.push_back("wall " + outcome.wallFile + ": " + event + (removed ? " line " : " to line ") +
                    std::to_string(change.line) + " by " + who + ": " + wall_edit::Utf8Of(change.quote));
  }
  for (const std::string& failed : outcome.exportFailures) lines.push_back("wall " + outcome.wallFile + ": " + failed);
  return lines;
}
