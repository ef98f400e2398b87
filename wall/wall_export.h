// The wall for the board's web page: its lines as JSON and as an HTML fragment, and the
// history as JSON, from records the wall's readers fill. Pure text in, text out; writing the
// files is export_file.h's, and WriteWallExports puts the two together.
//
// JSON of the wall (WallJson), newest last:
//   {"lines": [{"line": 14, "text": "...", "author": "...", "board": "...",
//               "time": "2025-01-04T07:46:00Z"}, ...]}
// JSON of the history (WallHistoryJson), in the order given (the history's, oldest first):
//   {"history": [{"event": "posted", "time": "...", "author": "...", "board": "...",
//                 "node": 3, "text": "...", "reason": "..."}, ...]}
// Every key is always there; what is not known is null (an empty text, no time, no node), so
// a page tells "unknown" from a missing key by one test. Times are UTC, ISO 8601, seconds.
//
// The HTML fragment (WallHtml), one <li> per line, newest last:
//   <ul class="quorv-wall">
//   <li class="quorv-line"><span class="quorv-text">...</span> <span class="quorv-author">...</span>
//   <span class="quorv-board">...</span> <time class="quorv-time" datetime="...">...</time></li>
//   </ul>
// An author, board or time that is not known is left out of its line. Every text is escaped
// (& < > " '), and every character past ASCII is a numeric reference (&#196;), so the
// fragment reads the same in a page of any character set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wall/wall_file.h"
#include "wall/wall_history.h"

// One line of the wall as the history attributes it.
struct WallExportLine {
  int Line = 0;                 // 1-14, 1 the top (oldest)
  Text Quote;                   // CP437, as quorv.dat holds it
  std::string Author;           // UTF-8, as the history keeps it; empty: not known
  std::string Board;            // UTF-8; empty: not known
  std::optional<int64_t> Time;  // UTC seconds since 1970; none: not known
  bool Imported = false;        // another board's quote: the HTML names it author@board
};

// One event of the history, every text as the history keeps it (UTF-8).
struct WallExportEvent {
  std::string Event;            // the history's word: posted, removed, restored, refused, imported
  std::optional<int64_t> Time;  // UTC seconds since 1970
  std::string Author;           // empty: not known
  std::string Board;
  std::optional<int> Node;
  std::string Quote;
  std::string Reason;           // why a quote was refused or removed; empty: none given
};

// The wall's lines that hold a quote, top (oldest) to bottom, with no attribution yet: what
// the history's reader fills. Empty lines of a wall not yet full are left out.
std::vector<WallExportLine> WallExportLinesOf(const WallLines& wall);
// The same with who wrote each line, as the history's Attribute gives it; a line it cannot
// account for keeps no author, board or time.
std::vector<WallExportLine> WallExportLinesOf(const WallLines& wall, const wall_history::WallOrigins& origins);
// The history's events as the JSON of the history takes them.
std::vector<WallExportEvent> WallExportEventsOf(const std::vector<wall_history::Event>& events);

// The documents above, each ended by a newline. Bad UTF-8 in a text becomes U+FFFD.
std::string WallJson(const std::vector<WallExportLine>& lines);
std::string WallHistoryJson(const std::vector<WallExportEvent>& events);
std::string WallHtml(const std::vector<WallExportLine>& lines);

// A UTC time as ISO 8601 ("2025-01-04T07:46:00Z"); empty when the year is out of 0-9999.
std::string IsoUtcTime(int64_t seconds);

// Where [Export] writes; an empty path is not written.
struct WallExportPaths {
  std::string Json;
  std::string Html;
};

// Rewrites each named export of lines, atomically (ReplaceExportFile). One line per export
// that failed, for the log ("JSON export PATH: why"); empty when all were written.
std::vector<std::string> WriteWallExports(const WallExportPaths& paths, const std::vector<WallExportLine>& lines);

// The [Export] paths in force for the configuration at configPath (quorv.ini beside it; none
// when it is missing). Its warnings are the start-up's and the doctor's to report.
WallExportPaths WallExportsFor(std::string_view configPath);

// After a change of the wall, while its lock is still held (so two nodes' exports land in
// the order of their changes): the wall as written, attributed by the history beside its
// real file wallHostFile as it now stands, into each named export. The failures as
// WriteWallExports gives them; nothing is read when no export is named.
std::vector<std::string> ExportChangedWall(const WallExportPaths& paths, const WallLines& wall,
                                           const std::string& wallHostFile);
