// The wall's history: who put each quote on the wall, from which board and node, when, and
// what became of it. One UTF-8 line per event in quorv.dat.history beside the wall's real
// file, fields separated by tabs:
//
//   EVENT  TIME  AUTHOR  BOARD  NODE  QUOTE  [KEY=VALUE ...]
//
// EVENT is posted, removed, restored, refused, pushed-off (the oldest quote leaving at the top
// when a new one comes in) or imported; TIME is UTC, ISO 8601 (2027-01-04T07:36:31Z); AUTHOR,
// BOARD and NODE are the quote's (empty where not known); QUOTE is the wall's CP437 as UTF-8.
// The KEY=VALUE fields are what goes with an event: posted= (when the quote was first posted,
// on removed, restored and pushed-off), by= (the user who made a sysop's change), line=,
// above= and below= (where a removed quote stood), why= (a refusal's reason). Every CP437
// byte has a glyph of its own, so no field ever holds a tab or a line end.
//
// The wall stays the record of what is on it: a change rewrites the wall first and appends
// its events after, under the same lock, so the history never claims a quote the wall did
// not take; a wall line the history cannot account for by its text is "author unknown".
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "wall/wall_file.h"

namespace wall_history {

// The history beside a wall's real file (links followed).
std::string HistoryFileOf(const std::string& wallHostFile);

// Who put a quote on the wall. known is false for a line the history cannot account for.
struct Origin {
  bool known = false;
  std::string author;  // UTF-8, as the drop file names the caller (alias, else name)
  std::string board;   // the configuration's BBS name
  std::string node;    // the node number, empty when posted from no node (the sysop's tool)
  std::string posted;  // ISO 8601 UTC
  bool imported = false;  // taken from another board's message: shown as author@board
};

struct Event {
  std::string event;
  std::string time;
  Origin origin;  // origin.posted is posted= where given, else time
  Text quote;     // CP437
  std::vector<std::pair<std::string, std::string>> extras;  // in the line's order
  // The value of key=, "" when absent.
  std::string Extra(const std::string& key) const;
};

inline constexpr const char* kPosted = "posted";
inline constexpr const char* kRemoved = "removed";
inline constexpr const char* kRestored = "restored";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kPushedOff = "pushed-off";
inline constexpr const char* kImported = "imported";

// UTC, "2027-01-04T07:36:31Z", and back (also a bare date, "2027-01-04", as its midnight).
std::string IsoTime(time_t when);
bool ParseIsoTime(const std::string& text, time_t& when);

// The line of one event, '\n' ended. Control bytes in the text fields are made blanks.
std::string FormatEvent(const Event& event);
// One line (without its end); false for a line that is not an event (skipped by readers).
bool ParseEvent(const std::string& line, Event& event);
// Every well-formed line of a history's text, oldest first.
std::vector<Event> ParseHistory(const std::string& text);

// Lines 1-14 (index 0 unused).
using WallOrigins = std::array<Origin, kQuoteCount + 1>;
// Who wrote each line of wall by the events: each quote the history put on the wall and did
// not take off again, matched to the wall's lines by text, the newest first; a line no such
// quote matches (a hand edit, a wall older than its history) is not known.
WallOrigins Attribute(const WallLines& wall, const std::vector<Event>& events);

// How much of a history's end its readers look at: the events that put today's fourteen
// lines on the wall are among its last, and a save under the lock never reads years of it.
constexpr size_t kRecentBytes = 1 << 20;
// Reads a history, its last maxBytes only (from the first whole line) when it is longer; a
// missing file is an empty history. A link in its place is never followed. 0 or an errno.
int ReadHistory(const std::string& path, std::string& text, size_t maxBytes = kRecentBytes);
// The events of the last kRecentBytes of the history beside wallHostFile; none when it cannot
// be read (its lines are then "author unknown", never anything worse).
std::vector<Event> RecentEvents(const std::string& wallHostFile);

// Appends records (whole lines) to the history at path with one write, never through a link
// and never past the file-size limit (refused whole, EFBIG). A history made anew gets the
// wall's group and read and write rights (and, made by root, the wall's owner), as the wall's
// rewrite keeps them, so every node's user may append. 0 or an errno.
int AppendHistory(const std::string& path, const std::string& wallHostFile, const std::string& records);

// A new quote shifted in at the bottom of wall (as it stands, before the shift): the
// pushed-off event of line 1 when it holds a quote, then the posted one. origin.posted is
// set from now.
std::string ShiftInRecords(const WallLines& wall, const WallOrigins& origins, const Text& quote, Origin origin,
                           time_t now, const std::vector<std::pair<std::string, std::string>>& extras = {});

// How a line's origin reads for the sysop: "Gail, Quorv BBS, node 3, 2027-01-04 07:36 UTC",
// or "author unknown".
std::string Describe(const Origin& origin);

// The clock the history's times are read from (and the limits' days): the system's, or the
// moment QUORV_TEST_NOW gives in ISO 8601 ("2027-03-01T10:00:00Z"), a hook for tests only.
time_t Now();

}  // namespace wall_history
