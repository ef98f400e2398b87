// The sysop's changes to the quote wall: remove quotes as if never posted, and put the most
// recently removed one back where it stood. Each change runs under the wall's lock on the
// wall as it stands, and every removal is kept in the removal file beside the wall
// (quorv.dat.removed, UTF-8 text, one event a line) so it can be read and restored.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/wall_file.h"

namespace wall_edit {

// A quote taken off the wall, with what stood next to it then (the nearest quotes above and
// below that stayed; empty when none), so a restore finds its place after other changes.
struct Removal {
  int line = 0;
  Text quote;
  Text above;
  Text below;
};

// Removes lines (1-14, each once, repeats ignored) from wall: the older lines move down
// and the top gains empty lines. When expected is given it holds the text each line must
// still hold (the list the sysop chose from). False with why set, and wall unchanged, when
// a line is out of range, empty or no longer holds its expected text.
bool ApplyRemoval(WallLines& wall, std::vector<int> lines, const std::vector<Text>* expected,
                  std::vector<Removal>& removed, std::string& why);

// Puts removal back after the quote that stood above it, else before the one that stood
// below it, else as the oldest quote; the lines above it move up. False with why set, and
// wall unchanged, when that would push a quote off the top. placedAt gets its line.
bool ApplyRestore(WallLines& wall, const Removal& removal, int& placedAt, std::string& why);

// The removals a removal file's text holds that no later restore took back, oldest first.
std::vector<Removal> PendingRemovals(const std::string& fileText);

// The lines recording one event ("removed" or "restored"), each ended by a newline.
std::string RemovalRecord(const char* event, const Removal& removal, const std::string& who, time_t when);

// CP437 as UTF-8 (the PC's glyphs) and back; a character code page 437 lacks is '?'.
std::string Utf8Of(const Text& cp437);
Text Cp437Of(const std::string& utf8);

// What a change did, for the sysop and the log.
struct Outcome {
  bool done = false;
  std::string error;  // why nothing changed (UTF-8), when !done
  std::string warning;  // done, but something went with it wrong (UTF-8)
  std::vector<Removal> changed;  // the removed quotes, or the restored one at its new line
  std::string wallFile;  // the real file, links followed
};

// The removal file beside a wall's real file.
std::string RemovalFileOf(const std::string& wallHostFile);

// Removes lines from the wall named wallName, by who at now.
Outcome RemoveQuotes(const Text& wallName, const std::vector<int>& lines, const std::vector<Text>* expected,
                     const std::string& who, time_t now);
// Restores the most recently removed quote still pending.
Outcome RestoreQuote(const Text& wallName, const std::string& who, time_t now);

// The name of the user running this program, for the removal file.
std::string CurrentUser();

}  // namespace wall_edit
