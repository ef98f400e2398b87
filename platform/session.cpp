#include "platform/session.h"

#include <unistd.h>

#include "platform/dos.h"

namespace {
SessionSummary latest;
bool anyPublished = false;
uint64_t generation = 0;
std::string wallName;
std::string wallFile;
bool wallFound = false;
}  // namespace

void PublishSession(const SessionSummary& summary) {
  if (anyPublished && summary == latest) return;
  latest = summary;
  anyPublished = true;
  ++generation;
}

const SessionSummary& PublishedSession(bool& published) {
  published = anyPublished;
  return latest;
}

uint64_t SessionGeneration() { return generation; }

void PublishWallFile(const std::string& name) {
  wallName = name;
  wallFound = false;
}

const std::string& PublishedWallFile() {
  if (!wallFound && !wallName.empty()) {
    wallFound = true;
    char folder[4096];
    if (!::getcwd(folder, sizeof folder)) return wallFile;
    std::string here = folder;
    wallFile = HostPath(here + (here == "/" ? "" : "/") + wallName);
  }
  return wallFile;
}
