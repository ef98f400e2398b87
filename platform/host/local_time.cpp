#include "platform/host/local_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr char kSystemZone[] = "/etc/localtime";
constexpr size_t kHeaderBytes = 44;
constexpr size_t kLargestZoneFile = 256 * 1024;

struct LocalType {
  long offset = 0;
  bool summer = false;
};

// A zone file's table (RFC 8536), and its closing rule where that is a fixed offset.
struct Zone {
  bool usable = false;
  std::vector<int64_t> transitions;
  std::vector<uint8_t> typeAfter;  // the local type from each transition on
  std::vector<LocalType> types;
  bool hasRule = false;     // a rule takes over after the last transition...
  bool ruleFixed = false;   // ...and it is one offset all year
  long ruleOffset = 0;
};

uint32_t Big32(const std::string& data, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 8 | static_cast<uint8_t>(data[at + 3]);
}

int64_t Big64(const std::string& data, size_t at) {
  return static_cast<int64_t>(static_cast<uint64_t>(Big32(data, at)) << 32 | Big32(data, at + 4));
}

bool ReadWhole(const std::string& path, std::string* data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data->size() + static_cast<size_t>(n) > kLargestZoneFile) {
      ::close(fd);
      return n == 0;
    }
    data->append(buffer, static_cast<size_t>(n));
  }
}

// A POSIX TZ rule of one offset all year ("UTC0", "<+03>-3", "JST-9"): its offset east of UTC.
// False for a rule with summer time, or anything else.
bool FixedRuleOffset(std::string_view rule, long* offset) {
  size_t i = 0;
  if (!rule.empty() && rule[0] == '<') {
    i = rule.find('>');
    if (i == std::string_view::npos) return false;
    ++i;
  } else {
    while (i < rule.size() && ((rule[i] >= 'A' && rule[i] <= 'Z') || (rule[i] >= 'a' && rule[i] <= 'z'))) ++i;
  }
  if (i < 3) return false;
  int sign = 1;
  if (i < rule.size() && (rule[i] == '+' || rule[i] == '-')) sign = rule[i++] == '-' ? -1 : 1;
  long parts[3] = {0, 0, 0};
  for (int part = 0; part < 3; ++part) {
    size_t start = i;
    while (i < rule.size() && rule[i] >= '0' && rule[i] <= '9' && i - start < 3) parts[part] = parts[part] * 10 + (rule[i++] - '0');
    if (i == start) return false;
    if (i == rule.size() || rule[i] != ':' || part == 2) break;
    ++i;
  }
  if (i != rule.size() || parts[0] > 24 || parts[1] > 59 || parts[2] > 59) return false;
  // The rule counts hours west of Greenwich.
  *offset = -sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

Zone ParseZone(const std::string& data) {
  Zone zone;
  // The counts: UT/local indicators, standard/wall indicators, leap seconds, transitions,
  // local types, designation characters.
  auto header = [&](size_t at, uint32_t counts[6]) {
    if (data.size() < at + kHeaderBytes || data.compare(at, 4, "TZif") != 0) return false;
    for (int k = 0; k < 6; ++k) counts[k] = Big32(data, at + 20 + 4 * static_cast<size_t>(k));
    return counts[4] > 0 && counts[3] <= 100000 && counts[4] <= 256 && counts[5] <= 100000 && counts[2] <= 100000;
  };
  auto blockBytes = [](const uint32_t c[6], size_t timeBytes) {
    return size_t{c[3]} * timeBytes + c[3] + size_t{c[4]} * 6 + c[5] + size_t{c[2]} * (timeBytes + 4) + c[1] + c[0];
  };
  uint32_t counts[6];
  if (!header(0, counts)) return zone;
  const bool wide = data[4] >= '2';
  size_t at = kHeaderBytes;
  size_t timeBytes = 4;
  if (wide) {
    at += blockBytes(counts, 4);
    if (!header(at, counts)) return zone;
    at += kHeaderBytes;
    timeBytes = 8;
  }
  // A table that counts leap seconds runs on another clock than the door's.
  if (counts[2] != 0 || data.size() < at + blockBytes(counts, timeBytes)) return zone;
  for (uint32_t k = 0; k < counts[3]; ++k) {
    size_t place = at + k * timeBytes;
    int64_t when = wide ? Big64(data, place) : static_cast<int32_t>(Big32(data, place));
    if (!zone.transitions.empty() && when <= zone.transitions.back()) return zone;
    zone.transitions.push_back(when);
  }
  at += size_t{counts[3]} * timeBytes;
  for (uint32_t k = 0; k < counts[3]; ++k) {
    uint8_t type = static_cast<uint8_t>(data[at + k]);
    if (type >= counts[4]) return zone;
    zone.typeAfter.push_back(type);
  }
  at += counts[3];
  for (uint32_t k = 0; k < counts[4]; ++k) {
    size_t place = at + size_t{k} * 6;
    zone.types.push_back({static_cast<int32_t>(Big32(data, place)), data[place + 4] != 0});
  }
  at += blockBytes(counts, timeBytes) - size_t{counts[3]} * (timeBytes + 1);
  if (wide && at < data.size() && data[at] == '\n') {
    size_t end = data.find('\n', at + 1);
    if (end == std::string::npos) return zone;
    std::string_view rule(data.data() + at + 1, end - at - 1);
    zone.hasRule = true;
    zone.ruleFixed = FixedRuleOffset(rule, &zone.ruleOffset);
  }
  zone.usable = true;
  return zone;
}

// What the C library makes of a moment in the table: before the first transition (or with
// none) the first standard type; from the last on, the rule where the file has one.
bool Lookup(const Zone& zone, std::time_t when, LocalType* local) {
  if (!zone.usable) return false;
  if (zone.transitions.empty() || when < zone.transitions.front()) {
    auto standard = std::find_if(zone.types.begin(), zone.types.end(), [](const LocalType& t) { return !t.summer; });
    *local = standard == zone.types.end() ? zone.types.front() : *standard;
    return true;
  }
  if (when >= zone.transitions.back() && zone.hasRule) {
    if (!zone.ruleFixed) return false;
    *local = {zone.ruleOffset, false};
    return true;
  }
  size_t k = static_cast<size_t>(std::upper_bound(zone.transitions.begin(), zone.transitions.end(), when) -
                                 zone.transitions.begin()) - 1;
  *local = zone.types[zone.typeAfter[k]];
  return true;
}

// The system's zone, read at first use; none where TZ names one (the library's to read).
const Zone* SystemZone() {
  if (std::getenv("TZ")) return nullptr;
  static const Zone zone = [] {
    std::string data;
    return ReadWhole(kSystemZone, &data) ? ParseZone(data) : Zone();
  }();
  return &zone;
}

bool SystemLocalType(std::time_t when, LocalType* local) {
  const Zone* zone = SystemZone();
  return zone && Lookup(*zone, when, local);
}

// Days since 1970-01-01 as a proleptic Gregorian date (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

std::time_t WallClockSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

bool ZoneFileOffset(const std::string& path, std::time_t when, long* offset) {
  std::string data;
  LocalType local;
  if (!ReadWhole(path, &data) || !Lookup(ParseZone(data), when, &local)) return false;
  *offset = local.offset;
  return true;
}

long LocalUtcOffset(std::time_t when) {
  LocalType local;
  if (SystemLocalType(when, &local)) return local.offset;
  std::tm fields{};
  ::localtime_r(&when, &fields);
  return fields.tm_gmtoff;
}

std::tm LocalTimeOf(std::time_t when) {
  std::tm fields{};
  LocalType local;
  if (!SystemLocalType(when, &local)) {
    ::localtime_r(&when, &fields);
    return fields;
  }
  const int64_t seconds = static_cast<int64_t>(when) + local.offset;
  int64_t days = seconds / 86400;
  int64_t ofDay = seconds % 86400;
  if (ofDay < 0) {
    ofDay += 86400;
    --days;
  }
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int yearDay = kDaysBefore[month - 1] + day - 1 + (leap && month > 2 ? 1 : 0);
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = static_cast<int>(ofDay / 3600);
  fields.tm_min = static_cast<int>(ofDay / 60 % 60);
  fields.tm_sec = static_cast<int>(ofDay % 60);
  fields.tm_yday = yearDay;
  fields.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  fields.tm_isdst = local.summer ? 1 : 0;
  fields.tm_gmtoff = local.offset;
  return fields;
}
