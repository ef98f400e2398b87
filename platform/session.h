// What the program tells the host about the call in progress, for the sysop's consoles that
// list and watch the running doors: the node, who is on, the minutes left and the line.
#pragma once

#include <cstdint>
#include <string>

struct SessionSummary {
  int node = 0;
  std::string caller;  // as the program keeps it (code page 437)
  int minutesLeft = 0;
  std::string line;    // "COM1 2400", "local"
  bool keyLegend = false;  // the status line shows the sysop-key legend

  bool operator==(const SessionSummary&) const = default;
};

// Records the summary; the host serves its consoles from the first one on.
void PublishSession(const SessionSummary& summary);
// The latest summary; published false until the first.
const SessionSummary& PublishedSession(bool& published);
// Counts the changes, so the host can tell a new summary without comparing.
uint64_t SessionGeneration();

// Where the program's quote wall is, so the sysop's console can list and edit it: a name in
// the program's current folder. The absolute path (the name looked up ignoring case, a link
// not followed) is made only when first asked for, as the console opens after the caller's
// first bytes, before the sysop can start a shell; "" until the program says.
void PublishWallFile(const std::string& name);
const std::string& PublishedWallFile();
