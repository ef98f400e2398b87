// The sysop's changes to the quote wall: remove quotes as if never posted (by line, or every
// quote of one author), put the most recently removed one back where it stood, and post the
// sysop's own. Each change runs under the wall's lock on the wall as it stands, and its
// events go to the wall's history beside it (wall/wall_history.h), where a removal keeps the
// quote, its origin and its place so that it can be restored. The removal file of earlier
// versions (quorv.dat.removed) is still read for what it holds pending, never written.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "wall/wall_file.h"
#include "wall/wall_history.h"

namespace wall_edit {

// A quote taken off the wall, with what stood next to it then (the nearest quotes above and
// below that stayed; empty when none), so a restore finds its place after other changes.
struct Removal {
  int line = 0;
  Text quote;
  Text above;
  Text below;
  wall_history::Origin origin;  // who had posted it, where the history knows
};

// Where the texts a removal expects come from: the list the sysop chose from (a line that
// differs has changed since), or typed by the sysop (it may be mistyped: why says what the
// line reads now).
enum class ExpectedFrom { kListed, kTyped };

// Removes lines (1-14, each once, repeats ignored) from wall: the older lines move down
// and the top gains empty lines. When expected is given it holds the text each line must
// still hold. False with why set, and wall unchanged, when a line is out of range, empty or
// does not hold its expected text.
bool ApplyRemoval(WallLines& wall, std::vector<int> lines, const std::vector<Text>* expected,
                  std::vector<Removal>& removed, std::string& why, ExpectedFrom from = ExpectedFrom::kListed);

// Puts removal back after the quote that stood above it, else before the one that stood
// below it, else as the oldest quote; the lines above it move up. False with why set, and
// wall unchanged, when that would push a quote off the top. placedAt gets its line.
bool ApplyRestore(WallLines& wall, const Removal& removal, int& placedAt, std::string& why);

// The removals a removal file's text (the old quorv.dat.removed) holds that no later restore
// took back, oldest first.
std::vector<Removal> PendingRemovals(const std::string& fileText);
// The same for the old file's text followed by the history's events (the history took over
// from the file, so its events are the later ones).
std::vector<Removal> PendingRemovals(const std::string& oldFileText, const std::vector<wall_history::Event>& history);

// The lines recording one event ("removed" or "restored") in the old removal file's form,
// each ended by a newline.
std::string RemovalRecord(const char* event, const Removal& removal, const std::string& who, time_t when);
// The history's line of one removal or restore, by who at when.
std::string HistoryRecord(const char* event, const Removal& removal, const std::string& who, time_t when);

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
  // Done, but these of [Export]'s files could not be rewritten (one line each, for the log).
  std::vector<std::string> exportFailures;
};

// The removal file of earlier versions beside a wall's real file.
std::string RemovalFileOf(const std::string& wallHostFile);

// The lines of the wall whose author is author (letter case ignored), by the history.
std::vector<int> LinesBy(const wall_history::WallOrigins& origins, const std::string& author);

// "" when the wall wallName names can be read, else why not for the sysop: there is none
// there (named by its absolute path), or it cannot be read.
std::string WallUnreadable(const Text& wallName);

// Run as root, each of these works on the wall as its owner (wall_owner.h). After a change,
// under the wall's lock, each rewrites the [Export] files of quorv.ini beside the wall's
// configuration (ConfigBeside, or configPath where given); a failure is in exportFailures.
// Removes lines from the wall named wallName, by who at now.
Outcome RemoveQuotes(const Text& wallName, const std::vector<int>& lines, const std::vector<Text>* expected,
                     const std::string& who, time_t now, ExpectedFrom from = ExpectedFrom::kListed);
// Restores the most recently removed quote still pending.
Outcome RestoreQuote(const Text& wallName, const std::string& who, time_t now);
// Removes every quote the history gives to author, only while they number expected (as the
// sysop was shown them): one posted or pushed off meanwhile refuses it, nothing changed.
Outcome RemoveQuotesBy(const Text& wallName, const std::string& author, size_t expected, const std::string& who,
                       time_t now);
// Posts quote (CP437, printable bytes kept, cut at 65) as the newest line, as origin (the
// configuration's sysop and board), by who. The oldest quote leaves the top as for a caller's.
// changed holds the posted quote at its line.
Outcome PostQuote(const Text& wallName, const Text& quote, const wall_history::Origin& origin, const std::string& who,
                  time_t now, const std::string& configPath = "");

// The wall wallName names and who wrote each of its lines, by its history: "" or why not.
// Run as root, read as the wall's owner.
std::string ReadAttributed(const Text& wallName, WallLines& wall, wall_history::WallOrigins& origins);

// The sysop as the author of their own quotes: the sysop's name and the BBS name of the
// configuration at configPath (lines 4 and 3 of quorv.cfg). Where it cannot be read, the
// user running this program and no board, with note saying so (UTF-8); else note is "".
wall_history::Origin SysopOrigin(const std::string& configPath, std::string& note);
// The configuration beside the wall as its name gives it (a link not followed): the door's
// start-up folder, where quorv.cfg usually sits.
std::string ConfigBeside(const std::string& wallName);

// The quote wall's real file, links followed, "" when it cannot be told.
std::string WallHostFile(const Text& wallName);

// The name of the user running this program, for the removal file.
std::string CurrentUser();

}  // namespace wall_edit
