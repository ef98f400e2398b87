// Where the sysop's changes to the wall are recorded: one line per change. From the shell
// that is syslog (ident quorvsysop, facility user); this one function is the place to send
// them elsewhere.
#pragma once

#include <string>

void LogWallChange(const std::string& line);
