#include "sysop/wall_edit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "base/cp437.h"
#include "base/path_text.h"
#include "base/posix_facts.h"
#include "platform/dos.h"
#include "platform/textfile.h"
#include "wall/wall_export.h"
#include "wall/wall_owner.h"

namespace wall_edit {

namespace {

// The nearest quote above (step -1) or below (step 1) line, passing over empty lines and
// the lines being removed.
Text Neighbour(const WallLines& wall, int line, int step, const std::vector<int>& removing) {
  for (int k = line + step; k >= 1 && k <= kQuoteCount; k += step) {
    if (wall.line[k].Empty() || std::find(removing.begin(), removing.end(), k) != removing.end()) continue;
    return wall.line[k];
  }
  return Text();
}

// The 0-based index holding text nearest to index near, or -1.
int FindNearest(const std::vector<Text>& lines, const Text& text, int near) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[static_cast<size_t>(i)] == text && (best < 0 || std::abs(i - near) < std::abs(best - near))) best = i;
  }
  return best;
}

std::string LineText(int line) { return "line " + std::to_string(line); }

constexpr size_t kStampLength = 19;  // YYYY-MM-DD HH:MM:SS

std::string Stamp(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

bool IsStamp(const std::string& line) {
  if (line.size() <= kStampLength || line[kStampLength] != ' ') return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    char c = line[i];
    bool digit = c >= '0' && c <= '9';
    bool separator = i == 4 || i == 7 ? c == '-' : i == 10 ? c == ' ' : i == 13 || i == 16 ? c == ':' : false;
    if (!(i == 4 || i == 7 || i == 10 || i == 13 || i == 16 ? separator : digit)) return false;
  }
  return true;
}

// An event line after its stamp: "<event> by <who> <from|to> line <N>: <quote>".
bool ParseEvent(const std::string& rest, std::string& event, Removal& removal) {
  size_t by = rest.find(" by ");
  size_t at = rest.find(" line ");
  if (by == std::string::npos || at == std::string::npos || at < by) return false;
  event = rest.substr(0, by);
  size_t colon = rest.find(": ", at);
  if (colon == std::string::npos) return false;
  std::string number = rest.substr(at + 6, colon - at - 6);
  if (number.empty() || number.size() > 2 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  removal.line = std::atoi(number.c_str());
  removal.quote = Cp437Of(rest.substr(colon + 2));
  return true;
}

const char kAbove[] = "  above: ";
const char kBelow[] = "  below: ";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string ReadWhole(const std::string& path, int& error) {
  error = 0;
  std::string text;
  // A link in its place is not the removal file: it is never followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) error = errno;
    return text;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = EACCES;
    return text;
  }
  error = ReadToLimit(fd, text, text.max_size());
  ::close(fd);
  return text;
}

std::string Named(const Text& name) { return Utf8Of(name); }

// The name with the folder it is looked up in, so "no wall at quorv.dat" says which folder
// that was (the sysop's, not the door's).
std::string AbsoluteNamed(const Text& name) {
  std::string named = Named(name);
  if (named.empty() || named[0] == '/') return named;
  std::string folder = CurrentFolder();
  if (folder.empty()) return named;
  return (folder == "/" ? folder : folder + "/") + named;
}

std::string FileError(const char* doing, const Text& name, int dosError) {
  return std::string("cannot ") + doing + " " + Named(name) + ": " + DosErrorName(dosError);
}

}  // namespace

std::string WallUnreadable(const Text& wallName) {
  WallLines wall;
  bool opened = false;
  int error = ReadWallFile(wallName, wall, &opened);
  if (error == 0) return "";
  if (!opened && (error == kDosFileNotFound || error == kDosPathNotFound)) return "there is no wall at " + AbsoluteNamed(wallName);
  return FileError("read", wallName, error);
}

namespace {

// Why a change of the wall cannot begin: root cannot act as its owner, or the wall cannot be
// read; "" when it can.
std::string CannotChange(const Text& wallName, const wall_owner::ActingAs& as) {
  if (!as.Error().empty()) return as.Error();
  std::string why = WallUnreadable(wallName);
  return why.empty() ? why : why + as.Note();
}

}  // namespace

bool ApplyRemoval(WallLines& wall, std::vector<int> lines, const std::vector<Text>* expected,
                  std::vector<Removal>& removed, std::string& why, ExpectedFrom from) {
  removed.clear();
  if (lines.empty()) {
    why = "no line named";
    return false;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    int line = lines[i];
    if (line < 1 || line > kQuoteCount) {
      why = LineText(line) + " is not on the wall (1-" + std::to_string(kQuoteCount) + ")";
      return false;
    }
    if (wall.line[line].Empty()) {
      why = LineText(line) + " is empty";
      return false;
    }
    if (expected && i < expected->size() && !((*expected)[i] == wall.line[line])) {
      // A text the sysop typed may be mistyped as well as outdated: say what the line holds.
      why = from == ExpectedFrom::kTyped
                ? LineText(line) + " reads \"" + Utf8Of(wall.line[line]) + "\", not \"" + Utf8Of((*expected)[i]) + "\""
                : LineText(line) + " no longer holds the quote chosen: the wall has changed since it was listed";
      return false;
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (int line : lines) {
    removed.push_back({line, wall.line[line], Neighbour(wall, line, -1, lines), Neighbour(wall, line, 1, lines)});
  }
  std::vector<Text> kept;
  for (int k = 1; k <= kQuoteCount; ++k) {
    if (!std::binary_search(lines.begin(), lines.end(), k)) kept.push_back(wall.line[k]);
  }
  int top = kQuoteCount - static_cast<int>(kept.size());
  for (int k = 1; k <= kQuoteCount; ++k) wall.line[k] = k <= top ? Text() : kept[static_cast<size_t>(k - top - 1)];
  return true;
}

bool ApplyRestore(WallLines& wall, const Removal& removal, int& placedAt, std::string& why) {
  std::vector<Text> lines(wall.line + 1, wall.line + kQuoteCount + 1);
  int at = -1;  // the 0-based index the quote goes before
  if (!removal.above.Empty()) {
    int found = FindNearest(lines, removal.above, removal.line - 2);
    if (found >= 0) at = found + 1;
  }
  if (at < 0 && !removal.below.Empty()) at = FindNearest(lines, removal.below, removal.line - 1);
  if (at < 0) {
    // What stood around it is gone: it is older than every quote still on the wall.
    at = 0;
    while (at < kQuoteCount && lines[static_cast<size_t>(at)].Empty()) ++at;
  }
  lines.insert(lines.begin() + at, removal.quote);
  if (!lines.front().Empty()) {
    why = at == 0 ? "there is no room above line 1 for it: the wall is full"
                  : "restoring it would push the quote on line 1 off the wall";
    return false;
  }
  lines.erase(lines.begin());
  for (int k = 1; k <= kQuoteCount; ++k) wall.line[k] = lines[static_cast<size_t>(k - 1)];
  placedAt = at;
  return true;
}

std::vector<Removal> PendingRemovals(const std::string& fileText) {
  std::vector<Removal> pending;
  bool lastWasRemoval = false;
  size_t start = 0;
  while (start < fileText.size()) {
    size_t end = fileText.find('\n', start);
    if (end == std::string::npos) end = fileText.size();
    std::string line = fileText.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lastWasRemoval && StartsWith(line, kAbove)) {
      pending.back().above = Cp437Of(line.substr(sizeof kAbove - 1));
      continue;
    }
    if (lastWasRemoval && StartsWith(line, kBelow)) {
      pending.back().below = Cp437Of(line.substr(sizeof kBelow - 1));
      continue;
    }
    lastWasRemoval = false;
    std::string event;
    Removal removal;
    if (!IsStamp(line) || !ParseEvent(line.substr(kStampLength + 1), event, removal)) continue;
    if (event == "removed") {
      pending.push_back(removal);
      lastWasRemoval = true;
    } else if (event == "restored") {
      // Takes back the latest removal of that quote.
      for (size_t i = pending.size(); i-- > 0;) {
        if (pending[i].quote == removal.quote) {
          pending.erase(pending.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }
  return pending;
}

std::vector<Removal> PendingRemovals(const std::string& oldFileText, const std::vector<wall_history::Event>& history) {
  std::vector<Removal> pending = PendingRemovals(oldFileText);
  for (const wall_history::Event& event : history) {
    if (event.event == wall_history::kRemoved) {
      Removal removal;
      std::string line = event.Extra("line");
      removal.line = line.size() == 1 || line.size() == 2 ? std::atoi(line.c_str()) : 0;
      removal.quote = event.quote;
      removal.above = Cp437Of(event.Extra("above"));
      removal.below = Cp437Of(event.Extra("below"));
      removal.origin = event.origin;
      pending.push_back(removal);
    } else if (event.event == wall_history::kRestored) {
      // Takes back the latest removal of that quote.
      for (size_t i = pending.size(); i-- > 0;) {
        if (pending[i].quote == event.quote) {
          pending.erase(pending.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }
  return pending;
}

std::string HistoryRecord(const char* event, const Removal& removal, const std::string& who, time_t when) {
  wall_history::Event record;
  record.event = event;
  record.time = wall_history::IsoTime(when);
  record.origin = removal.origin;
  record.quote = removal.quote;
  record.extras = {{"by", who}, {"line", std::to_string(removal.line)}};
  if (std::strcmp(event, wall_history::kRemoved) == 0) {
    if (!removal.above.Empty()) record.extras.emplace_back("above", Utf8Of(removal.above));
    if (!removal.below.Empty()) record.extras.emplace_back("below", Utf8Of(removal.below));
  }
  return wall_history::FormatEvent(record);
}

std::string RemovalRecord(const char* event, const Removal& removal, const std::string& who, time_t when) {
  bool removed = std::strcmp(event, "removed") == 0;
  std::string record = Stamp(when) + " " + event + " by " + who + (removed ? " from " : " to ") +
                       LineText(removal.line) + ": " + Utf8Of(removal.quote) + "\n";
  if (removed && !removal.above.Empty()) record += kAbove + Utf8Of(removal.above) + "\n";
  if (removed && !removal.below.Empty()) record += kBelow + Utf8Of(removal.below) + "\n";
  return record;
}

std::string Utf8Of(const Text& cp437) { return Cp437ToUtf8(cp437.View()); }

Text Cp437Of(const std::string& utf8) { return Text(Cp437FromUtf8(utf8)); }

std::string RemovalFileOf(const std::string& wallHostFile) { return wallHostFile + ".removed"; }

namespace {

// The wall as just written into [Export]'s files, under its lock.
void ExportChanged(Outcome& out, const WallLines& written, const std::string& configPath) {
  out.exportFailures = ExportChangedWall(WallExportsFor(configPath), written, out.wallFile);
}

// The history's records of the removals, or the warning that they could not be kept.
void RecordRemovals(Outcome& out, const std::vector<Removal>& removed, const std::string& who, time_t now) {
  std::string records;
  for (const Removal& removal : removed) records += HistoryRecord(wall_history::kRemoved, removal, who, now);
  std::string file = wall_history::HistoryFileOf(out.wallFile);
  if (int failed = wall_history::AppendHistory(file, out.wallFile, records); failed != 0) {
    out.warning = "the removal could not be recorded in " + file + " (" + std::strerror(failed) +
                  "); what was removed:\n" + records;
  }
}

// Removes lines (chosen by pick from the wall as it stands and who wrote it) under the lock.
Outcome RemoveChosen(const Text& wallName, const std::function<bool(const WallLines&, const wall_history::WallOrigins&,
                                                                      std::vector<int>&, std::string&)>& pick,
                     const std::vector<Text>* expected, const std::string& who, time_t now, ExpectedFrom from) {
  Outcome out;
  wall_owner::ActingAs as(wallName);
  if (std::string why = CannotChange(wallName, as); !why.empty()) {
    out.error = why;
    return out;
  }
  std::vector<Removal> removed;
  WallLines changed;
  int error = ChangeWallFile(
      wallName,
      [&](WallLines& wall, const std::string& hostFile) {
        out.wallFile = hostFile;
        wall_history::WallOrigins origins = wall_history::Attribute(wall, wall_history::RecentEvents(hostFile));
        std::vector<int> lines;
        if (!pick(wall, origins, lines, out.error)) return false;
        if (!ApplyRemoval(wall, lines, expected, removed, out.error, from)) return false;
        for (Removal& removal : removed) removal.origin = origins[static_cast<size_t>(removal.line)];
        changed = wall;
        return true;
      },
      [&](int written) {
        if (written != 0) return;
        RecordRemovals(out, removed, who, now);
        ExportChanged(out, changed, ConfigBeside(wallName.Str()));
      });
  if (error != 0) {
    out.error = FileError("change", wallName, error) + as.Note();
    return out;
  }
  out.done = out.error.empty();
  if (out.done) out.changed = removed;
  return out;
}

}  // namespace

Outcome RemoveQuotes(const Text& wallName, const std::vector<int>& lines, const std::vector<Text>* expected,
                     const std::string& who, time_t now, ExpectedFrom from) {
  auto pick = [&lines](const WallLines&, const wall_history::WallOrigins&, std::vector<int>& chosen, std::string&) {
    chosen = lines;
    return true;
  };
  return RemoveChosen(wallName, pick, expected, who, now, from);
}

Outcome RemoveQuotesBy(const Text& wallName, const std::string& author, size_t expected, const std::string& who,
                       time_t now) {
  auto pick = [&](const WallLines&, const wall_history::WallOrigins& origins, std::vector<int>& chosen, std::string& why) {
    chosen = LinesBy(origins, author);
    if (chosen.empty()) {
      why = "the wall holds no quote by " + author;
      return false;
    }
    if (chosen.size() != expected) {
      why = "the wall holds " + std::to_string(chosen.size()) + (chosen.size() == 1 ? " quote" : " quotes") + " by " + author + ", not " +
            std::to_string(expected) + ": it has changed since it was listed";
      return false;
    }
    return true;
  };
  return RemoveChosen(wallName, pick, nullptr, who, now, ExpectedFrom::kListed);
}

Outcome RestoreQuote(const Text& wallName, const std::string& who, time_t now) {
  Outcome out;
  wall_owner::ActingAs as(wallName);
  if (std::string why = CannotChange(wallName, as); !why.empty()) {
    out.error = why;
    return out;
  }
  Removal restored;
  WallLines changed;
  int error = ChangeWallFile(
      wallName,
      [&](WallLines& wall, const std::string& hostFile) {
        out.wallFile = hostFile;
        int readError = 0;
        std::string old = RemovalFileOf(hostFile);
        std::string oldText = ReadWhole(old, readError);
        if (readError != 0) {
          out.error = "cannot read " + old + ": " + std::strerror(readError);
          return false;
        }
        std::string history = wall_history::HistoryFileOf(hostFile), historyText;
        if (int failed = wall_history::ReadHistory(history, historyText); failed != 0) {
          out.error = "cannot read " + history + ": " + std::strerror(failed);
          return false;
        }
        std::vector<Removal> pending = PendingRemovals(oldText, wall_history::ParseHistory(historyText));
        if (pending.empty()) {
          out.error = "no removed quote is waiting to be restored";
          return false;
        }
        restored = pending.back();
        int placedAt = 0;
        if (!ApplyRestore(wall, restored, placedAt, out.error)) return false;
        restored.line = placedAt;
        changed = wall;
        return true;
      },
      [&](int written) {
        if (written != 0) return;
        std::string file = wall_history::HistoryFileOf(out.wallFile);
        std::string record = HistoryRecord(wall_history::kRestored, restored, who, now);
        if (int failed = wall_history::AppendHistory(file, out.wallFile, record); failed != 0) {
          out.warning = "the restore could not be recorded in " + file + " (" + std::strerror(failed) +
                        "): a later restore may put it on the wall again";
        }
        ExportChanged(out, changed, ConfigBeside(wallName.Str()));
      });
  if (error != 0) {
    out.error = FileError("change", wallName, error) + as.Note();
    return out;
  }
  out.done = out.error.empty();
  if (out.done) out.changed = {restored};
  return out;
}

Outcome PostQuote(const Text& wallName, const Text& quote, const wall_history::Origin& origin, const std::string& who,
                  time_t now, const std::string& configPath) {
  Outcome out;
  // As a caller's: printable bytes only (a control byte would reach every later caller's
  // terminal), cut at the wall's width.
  Text kept;
  for (int i = 0; i < quote.Length(); ++i) {
    uint8_t c = quote[i];
    if ((c >= 32 && c <= 126) || c >= 128) kept.Append(static_cast<char>(c));
  }
  kept.Truncate(kQuoteLength);
  if (kept.Empty()) {
    out.error = "the quote is empty";
    return out;
  }
  wall_owner::ActingAs as(wallName);
  if (!as.Error().empty()) {
    out.error = as.Error();
    return out;
  }
  std::string records;
  WallLines changed;
  int error = ChangeWallFile(
      wallName,
      [&](WallLines& wall, const std::string& hostFile) {
        out.wallFile = hostFile;
        wall_history::WallOrigins origins = wall_history::Attribute(wall, wall_history::RecentEvents(hostFile));
        records = wall_history::ShiftInRecords(wall, origins, kept, origin, now, {{"by", who}});
        for (int k = 1; k < kQuoteCount; ++k) wall.line[k] = wall.line[k + 1];
        wall.line[kQuoteCount] = kept;
        changed = wall;
        return true;
      },
      [&](int written) {
        if (written != 0) return;
        std::string file = wall_history::HistoryFileOf(out.wallFile);
        if (int failed = wall_history::AppendHistory(file, out.wallFile, records); failed != 0) {
          out.warning = "the quote is on the wall, but could not be recorded in " + file + " (" + std::strerror(failed) +
                        "): its author shows as unknown";
        }
        ExportChanged(out, changed, configPath.empty() ? ConfigBeside(wallName.Str()) : configPath);
      });
  if (error != 0) {
    out.error = FileError("change", wallName, error) + as.Note();
    return out;
  }
  out.done = true;
  Removal posted;
  posted.line = kQuoteCount;
  posted.quote = kept;
  posted.origin = origin;
  out.changed = {posted};
  return out;
}

wall_history::Origin SysopOrigin(const std::string& configPath, std::string& note) {
  note.clear();
  wall_history::Origin origin;
  origin.known = true;
  TextFile config;
  if (configPath.size() <= static_cast<size_t>(Text::kCapacity) && config.OpenRead(Text(configPath)) == 0) {
    Text line[5];
    for (Text& text : line) config.ReadLine(text);
    config.Close();
    origin.board = Utf8Of(line[2]);
    origin.author = Utf8Of(line[3]);
  }
  if (origin.author.empty()) {
    origin.author = CurrentUser();
    origin.board.clear();
    note = "no sysop's name in " + configPath + ": posted as " + origin.author;
  }
  return origin;
}

std::string ConfigBeside(const std::string& wallName) {
  size_t slash = wallName.rfind('/');
  return (slash == std::string::npos ? std::string() : wallName.substr(0, slash + 1)) + "quorv.cfg";
}

std::string WallHostFile(const Text& wallName) {
  std::string path;
  if (ResolveLinks(wallName, path) != 0) return "";
  return path;
}

std::string ReadAttributed(const Text& wallName, WallLines& wall, wall_history::WallOrigins& origins) {
  wall = WallLines();
  origins = wall_history::WallOrigins();
  wall_owner::ActingAs as(wallName);
  std::string why = as.Error();
  if (why.empty()) why = WallUnreadable(wallName);
  if (why.empty() && ReadWallFile(wallName, wall) != 0) why = WallUnreadable(wallName);
  if (!why.empty()) return why + as.Note();
  std::string hostFile = WallHostFile(wallName);
  if (!hostFile.empty()) origins = wall_history::Attribute(wall, wall_history::RecentEvents(hostFile));
  return "";
}

std::vector<int> LinesBy(const wall_history::WallOrigins& origins, const std::string& author) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<int> lines;
  for (int k = 1; k <= kQuoteCount; ++k) {
    const wall_history::Origin& origin = origins[static_cast<size_t>(k)];
    if (origin.known && !author.empty() && lower(origin.author) == lower(author)) lines.push_back(k);
  }
  return lines;
}

std::string CurrentUser() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  uid_t uid = ::getuid();
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name[0]) return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace wall_edit
