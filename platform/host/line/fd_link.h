// A socket the BBS opened and handed down by its number (`fd:N`); its row. The door uses it
// as its own until the end, then closes it, never shutting it down, so the connection stays
// up for the BBS that still holds it. A DOOR32.SYS handle becomes this line too: "door32"
// in --line and a comm type 2 drop file are written as fd:N by launch_line.cpp.
#pragma once

#include <string>

namespace host {

// Why descriptor fd cannot carry a caller as a handed-down socket ("descriptor 5 is not a
// socket"), or "" when it can: what fd:N's open checks, and what a start-up notice to such a
// line checks before it writes.
std::string HandedDownSocketError(int fd);

}  // namespace host
