#include "platform/session.h"

namespace {
SessionSummary latest;
bool anyPublished = false;
uint64_t generation = 0;
std::string wallFile;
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

void PublishWallFile(const std::string& path) { wallFile = path; }

const std::string& PublishedWallFile() { return wallFile; }
