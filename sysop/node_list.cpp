#include "sysop/node_list.h"

#include <cstdio>

#include "platform/host/console/console_client.h"

namespace {

std::string Row(unsigned node, const std::string& caller, const std::string& minutes, const std::string& line,
                const std::string& terminal) {
  char text[512];
  // A row without a terminal ends at its line, with no blanks after it.
  if (terminal.empty()) {
    std::snprintf(text, sizeof text, "%-5u %-30s %9s  %s\n", node, caller.c_str(), minutes.c_str(), line.c_str());
  } else {
    std::snprintf(text, sizeof text, "%-5u %-30s %9s  %-16s %s\n", node, caller.c_str(), minutes.c_str(),
                  line.c_str(), terminal.c_str());
  }
  return text;
}

}  // namespace

std::string NodeListText(const std::vector<host::console::Summary>& doors) {
  using host::console::ShownText;
  char header[128];
  std::snprintf(header, sizeof header, "%-5s %-30s %9s  %-16s %s\n", "Node", "Caller", "Time left", "Line",
                "Terminal");
  std::string text = header;
  for (const host::console::Summary& door : doors) {
    text += Row(door.node, ShownText(door.caller), std::to_string(door.minutesLeft), ShownText(door.line),
                ShownText(door.terminal));
  }
  return text;
}

namespace {

std::string Field(const std::string& text) { return text.empty() ? "-" : text; }

std::string PidText(long pid) { return pid > 0 ? std::to_string(pid) : "-"; }

}  // namespace

std::string NodeListLines(const std::vector<ListedDoor>& doors) {
  using host::console::ShownText;
  std::string text;
  for (const ListedDoor& door : doors) {
    const host::console::Summary& s = door.summary;
    text += std::to_string(s.node) + "\t" + PidText(door.pid) + "\t" + std::to_string(s.minutesLeft) + "\t" +
            Field(ShownText(s.lineName)) + "\t" + Field(ShownText(s.caller)) + "\t" + Field(ShownText(s.terminal)) +
            "\t" + Field(ShownText(door.path)) + "\n";
  }
  return text;
}

std::string DoorChoiceText(const std::vector<ListedDoor>& doors) {
  using host::console::ShownText;
  std::string text;
  for (size_t i = 0; i < doors.size(); ++i) {
    const ListedDoor& door = doors[i];
    char row[512];
    std::snprintf(row, sizeof row, "%3zu  pid %-8s %-30s %-16s %s\n", i + 1, PidText(door.pid).c_str(),
                  Field(ShownText(door.summary.caller)).c_str(), Field(ShownText(door.summary.lineName)).c_str(),
                  ShownText(door.path).c_str());
    text += row;
  }
  return text;
}
