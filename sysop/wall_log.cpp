#include "sysop/wall_log.h"

#include <syslog.h>

void LogWallChange(const std::string& line) {
  static bool opened = false;
  if (!opened) {
    ::openlog("quorvsysop", LOG_PID, LOG_USER);
    opened = true;
  }
  ::syslog(LOG_NOTICE, "%s", line.c_str());
}
