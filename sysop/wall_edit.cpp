#include "sysop/wall_edit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos.h"
#include "platform/host/cp437.h"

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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) error = errno;
    return text;
  }
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Appends to the removal file; one made anew gets the wall's group and its read and write
// rights (and, made by root, the wall's owner, as a save keeps it), so every sysop and BBS
// user who may change the wall may record in it. 0 or an errno.
int Append(const std::string& path, const std::string& wallFile, const std::string& text) {
  struct stat before {};
  bool existed = ::stat(path.c_str(), &before) == 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  struct stat wall {}, held {};
  if (!existed && ::stat(wallFile.c_str(), &wall) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
    uid_t owner = ::geteuid() == 0 ? wall.st_uid : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, wall.st_gid) == 0) ::fchmod(fd, wall.st_mode & 0666);
  }
  size_t sent = 0;
  int error = 0;
  while (sent < text.size()) {
    ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0 && errno == EIO) error = EIO;
  if (::close(fd) != 0 && error == 0 && errno == EIO) error = EIO;
  return error;
}

std::string Named(const Text& name) { return Utf8Of(name); }

std::string FileError(const char* doing, const Text& name, int dosError) {
  return std::string("cannot ") + doing + " " + Named(name) + ": " + DosErrorName(dosError);
}

}  // namespace

bool ApplyRemoval(WallLines& wall, std::vector<int> lines, const std::vector<Text>* expected,
                  std::vector<Removal>& removed, std::string& why) {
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
      why = LineText(line) + " no longer holds the quote chosen: the wall has changed since it was listed";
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

std::string RemovalRecord(const char* event, const Removal& removal, const std::string& who, time_t when) {
  bool removed = std::strcmp(event, "removed") == 0;
  std::string record = Stamp(when) + " " + event + " by " + who + (removed ? " from " : " to ") +
                       LineText(removal.line) + ": " + Utf8Of(removal.quote) + "\n";
  if (removed && !removal.above.Empty()) record += kAbove + Utf8Of(removal.above) + "\n";
  if (removed && !removal.below.Empty()) record += kBelow + Utf8Of(removal.below) + "\n";
  return record;
}

std::string Utf8Of(const Text& cp437) { return host::Cp437ToUtf8(cp437.View()); }

Text Cp437Of(const std::string& utf8) { return Text(host::Cp437FromUtf8(utf8)); }

std::string RemovalFileOf(const std::string& wallHostFile) { return wallHostFile + ".removed"; }

Outcome RemoveQuotes(const Text& wallName, const std::vector<int>& lines, const std::vector<Text>* expected,
                     const std::string& who, time_t now) {
  Outcome out;
  if (!WallFileExists(wallName)) {
    out.error = "there is no wall at " + Named(wallName);
    return out;
  }
  std::vector<Removal> removed;
  int error = ChangeWallFile(
      wallName,
      [&](WallLines& wall, const std::string& hostFile) {
        out.wallFile = hostFile;
        return ApplyRemoval(wall, lines, expected, removed, out.error);
      },
      [&](int written) {
        if (written != 0) return;
        std::string records;
        for (const Removal& removal : removed) records += RemovalRecord("removed", removal, who, now);
        std::string file = RemovalFileOf(out.wallFile);
        if (int failed = Append(file, out.wallFile, records); failed != 0) {
          out.warning = "the removal could not be recorded in " + file + " (" + std::strerror(failed) +
                        "); what was removed:\n" + records;
        }
      });
  if (error != 0) {
    out.error = FileError("change", wallName, error);
    return out;
  }
  out.done = out.error.empty();
  if (out.done) out.changed = removed;
  return out;
}

Outcome RestoreQuote(const Text& wallName, const std::string& who, time_t now) {
  Outcome out;
  if (!WallFileExists(wallName)) {
    out.error = "there is no wall at " + Named(wallName);
    return out;
  }
  Removal restored;
  int error = ChangeWallFile(
      wallName,
      [&](WallLines& wall, const std::string& hostFile) {
        out.wallFile = hostFile;
        int readError = 0;
        std::string file = RemovalFileOf(hostFile);
        std::vector<Removal> pending = PendingRemovals(ReadWhole(file, readError));
        if (readError != 0) {
          out.error = "cannot read " + file + ": " + std::strerror(readError);
          return false;
        }
        if (pending.empty()) {
          out.error = "no removed quote is waiting to be restored";
          return false;
        }
        restored = pending.back();
        int placedAt = 0;
        if (!ApplyRestore(wall, restored, placedAt, out.error)) return false;
        restored.line = placedAt;
        return true;
      },
      [&](int written) {
        if (written != 0) return;
        std::string file = RemovalFileOf(out.wallFile);
        if (int failed = Append(file, out.wallFile, RemovalRecord("restored", restored, who, now)); failed != 0) {
          out.warning = "the restore could not be recorded in " + file + " (" + std::strerror(failed) +
                        "): a later restore may put it on the wall again";
        }
      });
  if (error != 0) {
    out.error = FileError("change", wallName, error);
    return out;
  }
  out.done = out.error.empty();
  if (out.done) out.changed = {restored};
  return out;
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
