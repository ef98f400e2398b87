// The list of running doors quorvsysop prints: a header, then a row per door with its node,
// caller, minutes left, line and what the door's line knows of the caller's terminal
// ("utf8 100x30 xterm-256color"; blank when nothing). Every text a door sent shows as
// ShownText makes it, so no control byte reaches the sysop's terminal.
#pragma once

#include <string>
#include <vector>

#include "platform/host/console/console_protocol.h"

std::string NodeListText(const std::vector<host::console::Summary>& doors);
