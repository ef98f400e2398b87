// The list of running doors quorvsysop prints: a header, then a row per door with its node,
// caller, minutes left, line and what the door's line knows of the caller's terminal
// ("utf8 100x30 xterm-256color"; blank when nothing). Every text a door sent shows as
// ShownText makes it, so no control byte reaches the sysop's terminal.
#pragma once

#include <string>
#include <vector>

#include "platform/host/console/console_protocol.h"

std::string NodeListText(const std::vector<host::console::Summary>& doors);

// A running door as quorvsysop found it: what it said, the process serving its socket (0:
// unknown) and the socket.
struct ListedDoor {
  host::console::Summary summary;
  long pid = 0;
  std::string path;
};

// quorvsysop --list: a line per door, no header, its fields separated by one tab and in this
// order: node, pid, minutes left, the line as the door's log names it, caller, terminal,
// socket. An empty or unknown field is "-", so every line has all seven; no field holds a
// tab or a control byte.
std::string NodeListLines(const std::vector<ListedDoor>& doors);

// The doors one node number matches, numbered from 1 for the sysop to choose from: number,
// pid, caller, line and socket.
std::string DoorChoiceText(const std::vector<ListedDoor>& doors);
