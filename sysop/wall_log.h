// Where the sysop's changes to the wall are recorded: one line per change. From the shell
// and the console alike that is syslog (ident quorvsysop, facility user); this one function
// is the place to send them elsewhere.
#pragma once

#include <string>
#include <vector>

#include "sysop/wall_edit.h"

void LogWallChange(const std::string& line);

// The lines recording a change done (event "removed" or "restored"), one per quote:
// "wall FILE: removed line N by WHO: QUOTE", then one per export that failed after it
// ("wall FILE: JSON export PATH: why"). None when nothing changed.
std::vector<std::string> WallChangeLines(const wall_edit::Outcome& outcome, const char* event, const std::string& who);
