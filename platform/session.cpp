#include "platform/session.h"

#include "platform/dos.h"

namespace {
SessionSummary latest;
bool anyPublished = false;
uint64_t generation = 0;
std::string wallFolder;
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

void PublishWallFile(const std::string& folder, const std::string& name) {
  wallFolder = folder;
  wallName = name;
  wallFound = false;
}

const std::string& PublishedWallFile() {
  if (!wallFound && !wallName.empty()) {
    wallFile = HostPath(wallFolder + (wallFolder == "/" ? "" : "/") + wallName);
    wallFound = true;
  }
  return wallFile;
}
