#include "wall/wall_history.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/cp437.h"
#include "base/local_time.h"
#include "base/posix_facts.h"

namespace wall_history {

namespace {

bool IsDigits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int Number(const std::string& text, size_t from, size_t count) { return std::stoi(text.substr(from, count)); }

// A field as it may stand in a line: no tab or line end can split the line.
std::string Field(const std::string& text) {
  std::string field = text;
  for (char& c : field) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return field;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool SameOrigin(const Origin& a, const Origin& b) {
  return a.known == b.known && a.author == b.author && a.board == b.board && a.node == b.node && a.posted == b.posted;
}

// Whether the event puts its quote on the wall, or takes it off.
bool Puts(const std::string& event) { return event == kPosted || event == kRestored || event == kImported; }
bool Takes(const std::string& event) { return event == kRemoved || event == kPushedOff; }

// Whether fd may grow by bytes under the process's file-size limit: a write past it would end
// the program with SIGXFSZ, or fail after a part of the records.
bool FitsSizeLimit(const struct stat& facts, size_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<rlim_t>(facts.st_size) + bytes <= limit.rlim_cur;
}

}  // namespace

std::string HistoryFileOf(const std::string& wallHostFile) { return wallHostFile + ".history"; }

std::string Event::Extra(const std::string& key) const {
  for (const auto& [name, value] : extras) {
    if (name == key) return value;
  }
  return "";
}

std::string IsoTime(time_t when) {
  std::tm utc = UtcTimeOf(when);
  const int year = utc.tm_year + 1900;
  char text[32];
  if (year < 0 || year > 9999) {
    // No moment a door lives through; strftime writes such a year as it writes it.
    gmtime_r(&when, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }
  // Written digit by digit: a door's save pays for no printf (a window of the C library).
  std::string iso = "0000-00-00T00:00:00Z";
  auto put = [&iso](size_t at, int value, int digits) {
    for (int k = digits - 1; k >= 0; --k, value /= 10) iso[at + static_cast<size_t>(k)] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, utc.tm_mon + 1, 2);
  put(8, utc.tm_mday, 2);
  put(11, utc.tm_hour, 2);
  put(14, utc.tm_min, 2);
  put(17, utc.tm_sec, 2);
  return iso;
}

bool ParseIsoTime(const std::string& text, time_t& when) {
  // YYYY-MM-DD, optionally followed by THH:MM:SS and a Z.
  bool date = IsDigits(text, 0, 4) && text.size() >= 10 && text[4] == '-' && IsDigits(text, 5, 2) && text[7] == '-' &&
              IsDigits(text, 8, 2);
  if (!date) return false;
  struct tm utc {};
  utc.tm_year = Number(text, 0, 4) - 1900;
  utc.tm_mon = Number(text, 5, 2) - 1;
  utc.tm_mday = Number(text, 8, 2);
  if (text.size() > 10) {
    bool clock = text.size() >= 19 && text[10] == 'T' && IsDigits(text, 11, 2) && text[13] == ':' &&
                 IsDigits(text, 14, 2) && text[16] == ':' && IsDigits(text, 17, 2);
    if (!clock || !(text.size() == 19 || (text.size() == 20 && text[19] == 'Z'))) return false;
    utc.tm_hour = Number(text, 11, 2);
    utc.tm_min = Number(text, 14, 2);
    utc.tm_sec = Number(text, 17, 2);
  }
  if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 || utc.tm_min > 59 || utc.tm_sec > 60) {
    return false;
  }
  when = UtcMoment(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return true;
}

std::string FormatEvent(const Event& event) {
  std::string line = Field(event.event) + '\t' + Field(event.time) + '\t' + Field(event.origin.author) + '\t' +
                     Field(event.origin.board) + '\t' + Field(event.origin.node) + '\t' +
                     Field(Cp437ToUtf8(event.quote.View()));
  // The quote's own time goes with an event about a quote already on the wall.
  bool aboutWallQuote = Takes(event.event) || event.event == kRestored;
  if (aboutWallQuote && !event.origin.posted.empty()) line += "\tposted=" + Field(event.origin.posted);
  for (const auto& [key, value] : event.extras) {
    if (key != "posted") line += '\t' + Field(key) + '=' + Field(value);
  }
  return line + '\n';
}

bool ParseEvent(const std::string& line, Event& event) {
  std::vector<std::string> fields = SplitTabs(line);
  if (fields.size() < 6) return false;
  event = Event();
  event.event = fields[0];
  if (event.event.empty() || !std::all_of(event.event.begin(), event.event.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
    return false;
  }
  time_t when = 0;
  if (fields[1].size() != 20 || !ParseIsoTime(fields[1], when)) return false;
  event.time = fields[1];
  event.origin.author = fields[2];
  event.origin.board = fields[3];
  event.origin.node = fields[4];
  if (!event.origin.node.empty() && !IsDigits(event.origin.node, 0, event.origin.node.size())) return false;
  event.origin.known = !event.origin.author.empty() || !event.origin.board.empty();
  event.origin.imported = event.event == kImported;
  event.quote = Text(Cp437FromUtf8(fields[5]));
  for (size_t i = 6; i < fields.size(); ++i) {
    size_t equals = fields[i].find('=');
    if (equals == std::string::npos || equals == 0) continue;
    event.extras.emplace_back(fields[i].substr(0, equals), fields[i].substr(equals + 1));
  }
  bool ownTime = event.event == kPosted || event.event == kImported || event.event == kRefused;
  event.origin.posted = ownTime ? event.time : event.Extra("posted");
  if (!event.origin.known) event.origin.posted.clear();
  return true;
}

std::vector<Event> ParseHistory(const std::string& text) {
  std::vector<Event> events;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its end is one an append did not finish.
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Event event;
    if (ParseEvent(line, event)) events.push_back(std::move(event));
  }
  return events;
}

WallOrigins Attribute(const WallLines& wall, const std::vector<Event>& events) {
  struct Live {
    Text quote;
    Origin origin;
    bool used = false;
  };
  std::vector<Live> live;
  for (const Event& event : events) {
    if (Puts(event.event)) {
      live.push_back({event.quote, event.origin});
    } else if (Takes(event.event)) {
      // The very quote the event names; a quote the history cannot tell apart is left, so a
      // line is never given another quote's author.
      for (size_t i = live.size(); i-- > 0;) {
        if (live[i].quote == event.quote && SameOrigin(live[i].origin, event.origin)) {
          live.erase(live.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }
  WallOrigins origins;
  for (int k = kQuoteCount; k >= 1; --k) {
    if (wall.line[k].Empty()) continue;
    for (size_t i = live.size(); i-- > 0;) {
      if (!live[i].used && live[i].quote == wall.line[k]) {
        live[i].used = true;
        origins[static_cast<size_t>(k)] = live[i].origin;
        break;
      }
    }
  }
  return origins;
}

int ReadHistory(const std::string& path, std::string& text, size_t maxBytes) {
  text.clear();
  // A link in its place is not the history: it is never followed, nor a FIFO waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    return EACCES;
  }
  bool cut = static_cast<uint64_t>(facts.st_size) > maxBytes;
  if (cut && ::lseek(fd, facts.st_size - static_cast<off_t>(maxBytes), SEEK_SET) < 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  int error = ReadToLimit(fd, text, maxBytes);
  ::close(fd);
  if (cut) {
    size_t first = text.find('\n');
    text.erase(0, first == std::string::npos ? text.size() : first + 1);
  }
  return error;
}

std::vector<Event> RecentEvents(const std::string& wallHostFile) {
  std::string text;
  if (ReadHistory(HistoryFileOf(wallHostFile), text) != 0) return {};
  return ParseHistory(text);
}

int AppendHistory(const std::string& path, const std::string& wallHostFile, const std::string& records) {
  // Read too, for its last byte. Made anew (never through a link: O_EXCL), or the regular file already there (a link in
  // its place is refused, not followed).
  bool made = true;
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // One the sysop made writable only: appended to without the look at its last byte.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return errno;
  struct stat wall {}, held {};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    ::close(fd);
    return EACCES;
  }
  if (made && ::stat(wallHostFile.c_str(), &wall) == 0) {
    uid_t owner = ::geteuid() == 0 ? wall.st_uid : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, wall.st_gid) == 0) ::fchmod(fd, wall.st_mode & 0666);
  }
  // An append cut short earlier (a full disk) left a line without its end: these records
  // start on a line of their own, and only that torn line is lost to the readers.
  std::string text = records;
  char last = '\n';
  if (held.st_size > 0 && ::pread(fd, &last, 1, held.st_size - 1) == 1 && last != '\n') text.insert(0, "\n");
  if (!FitsSizeLimit(held, text.size())) {
    ::close(fd);
    return EFBIG;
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

std::string ShiftInRecords(const WallLines& wall, const WallOrigins& origins, const Text& quote, Origin origin,
                           time_t now, const std::vector<std::pair<std::string, std::string>>& extras) {
  std::string records;
  std::string when = IsoTime(now);
  if (!wall.line[1].Empty()) {
    Event off;
    off.event = kPushedOff;
    off.time = when;
    off.origin = origins[1];
    off.quote = wall.line[1];
    records += FormatEvent(off);
  }
  Event posted;
  posted.event = kPosted;
  posted.time = when;
  origin.known = true;
  origin.posted = when;
  posted.origin = origin;
  posted.quote = quote;
  posted.extras = extras;
  return records + FormatEvent(posted);
}

std::string Describe(const Origin& origin) {
  if (!origin.known) return "author unknown";
  std::string text = origin.author.empty() ? "author unknown" : origin.author;
  // A quote of another board is named as the boards' own walls name it.
  if (!origin.board.empty()) text += (origin.imported ? "@" : ", ") + origin.board;
  if (!origin.node.empty()) text += ", node " + origin.node;
  if (origin.posted.size() >= 16) text += ", " + origin.posted.substr(0, 10) + " " + origin.posted.substr(11, 5) + " UTC";
  return text;
}

time_t Now() {
  // The test hook: a run's fixed moment, so a test can visit "tomorrow" ([Limits]' days).
  if (const char* fixed = std::getenv("QUORV_TEST_NOW"); fixed && *fixed) {
    time_t when = 0;
    if (ParseIsoTime(fixed, when)) return when;
  }
  return std::time(nullptr);
}

}  // namespace wall_history
