#include "base/local_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/posix_facts.h"
#include "base/time_units.h"

namespace {

constexpr char kSystemZone[] = "/etc/localtime";
constexpr size_t kHeaderBytes = 44;
constexpr size_t kLargestZoneFile = 256 * 1024;

struct LocalType {
  long offset = 0;
  bool summer = false;
};

// A zone file (RFC 8536) as read, and where its table lies in it; the closing rule where it is
// a fixed offset.
struct Zone {
  std::string data;
  bool usable = false;
  bool wide = false;         // 64-bit transition times
  size_t times = 0;          // where the transition times start
  size_t typeIndexes = 0;    // the local type from each transition on
  size_t types = 0;          // the local types, six bytes each
  uint32_t transitions = 0;
  uint32_t typeCount = 0;
  bool hasRule = false;      // a rule takes over after the last transition...
  bool ruleFixed = false;    // ...and it is one offset all year
  long ruleOffset = 0;
};

uint32_t Big32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(data[at + i]);
  return value;
}

int64_t TransitionTime(const Zone& zone, uint32_t k) {
  if (!zone.wide) return static_cast<int32_t>(Big32(zone.data, zone.times + size_t{k} * 4));
  size_t at = zone.times + size_t{k} * 8;
  return static_cast<int64_t>(static_cast<uint64_t>(Big32(zone.data, at)) << 32 | Big32(zone.data, at + 4));
}

LocalType TypeAt(const Zone& zone, uint32_t type) {
  size_t at = zone.types + size_t{type} * 6;
  return {static_cast<int32_t>(Big32(zone.data, at)), zone.data[at + 4] != 0};
}

bool ReadWhole(const std::string& path, std::string* data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = ReadToLimit(fd, *data, kLargestZoneFile + 1) == 0 && data->size() <= kLargestZoneFile;
  ::close(fd);
  return read;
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
  long seconds = 0;
  for (long unit = 3600; unit > 0; unit /= 60) {
    long part = 0;
    size_t start = i;
    while (i < rule.size() && rule[i] >= '0' && rule[i] <= '9' && i - start < 3) part = part * 10 + (rule[i++] - '0');
    if (i == start || part > (unit == 3600 ? 24 : 59)) return false;
    seconds += part * unit;
    if (i == rule.size() || rule[i] != ':' || unit == 1) break;
    ++i;
  }
  if (i != rule.size()) return false;
  // The rule counts hours west of Greenwich.
  *offset = -sign * seconds;
  return true;
}

Zone ParseZone(std::string data) {
  Zone zone;
  zone.data = std::move(data);
  const std::string& d = zone.data;
  // The counts: UT/local indicators, standard/wall indicators, leap seconds, transitions,
  // local types, designation characters.
  uint32_t c[6];
  auto header = [&](size_t at) {
    if (d.size() < at + kHeaderBytes || d.compare(at, 4, "TZif") != 0) return false;
    for (size_t k = 0; k < 6; ++k) c[k] = Big32(d, at + 20 + 4 * k);
    return c[4] > 0 && c[4] <= 256 && c[3] < 100000 && c[5] < 100000 && c[2] < 100000;
  };
  auto blockBytes = [&](size_t timeBytes) {
    return size_t{c[3]} * (timeBytes + 1) + size_t{c[4]} * 6 + c[5] + size_t{c[2]} * (timeBytes + 4) + c[1] + c[0];
  };
  if (!header(0)) return zone;
  zone.wide = d[4] >= '2';
  size_t at = kHeaderBytes;
  if (zone.wide) {
    at += blockBytes(4);
    if (!header(at)) return zone;
    at += kHeaderBytes;
  }
  const size_t timeBytes = zone.wide ? 8 : 4;
  // A table that counts leap seconds runs on another clock than the door's.
  if (c[2] != 0 || d.size() < at + blockBytes(timeBytes)) return zone;
  zone.times = at;
  zone.typeIndexes = at + size_t{c[3]} * timeBytes;
  zone.types = zone.typeIndexes + c[3];
  zone.transitions = c[3];
  zone.typeCount = c[4];
  for (uint32_t k = 0; k < c[3]; ++k) {
    if (static_cast<uint8_t>(d[zone.typeIndexes + k]) >= c[4]) return zone;
    if (k > 0 && TransitionTime(zone, k) <= TransitionTime(zone, k - 1)) return zone;
  }
  at += blockBytes(timeBytes);
  if (zone.wide && at < d.size() && d[at] == '\n') {
    size_t end = d.find('\n', at + 1);
    if (end == std::string::npos) return zone;
    zone.hasRule = true;
    zone.ruleFixed = FixedRuleOffset(std::string_view(d).substr(at + 1, end - at - 1), &zone.ruleOffset);
  }
  zone.usable = true;
  return zone;
}

// What the C library makes of a moment in the table: before the first transition (or with
// none) the first standard type; from the last on, the rule where the file has one.
bool Lookup(const Zone& zone, std::time_t when, LocalType* local) {
  if (!zone.usable) return false;
  if (zone.transitions == 0 || when < TransitionTime(zone, 0)) {
    uint32_t type = 0;
    while (type < zone.typeCount && TypeAt(zone, type).summer) ++type;
    *local = TypeAt(zone, type < zone.typeCount ? type : 0);
    return true;
  }
  if (when >= TransitionTime(zone, zone.transitions - 1) && zone.hasRule) {
    if (!zone.ruleFixed) return false;
    *local = {zone.ruleOffset, false};
    return true;
  }
  // The last transition at or before when.
  uint32_t low = 0, high = zone.transitions;
  while (high - low > 1) {
    uint32_t middle = low + (high - low) / 2;
    if (TransitionTime(zone, middle) <= when) low = middle;
    else high = middle;
  }
  *local = TypeAt(zone, static_cast<uint8_t>(zone.data[zone.typeIndexes + low]));
  return true;
}

// The system's zone, read at first use; none where TZ names one (the library's to read).
const Zone* SystemZone() {
  if (std::getenv("TZ")) return nullptr;
  static const Zone zone = [] {
    std::string data;
    return ReadWhole(kSystemZone, &data) ? ParseZone(std::move(data)) : Zone();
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

// The reverse: days since 1970-01-01 of a proleptic Gregorian date (days_from_civil); a day
// past the month's end counts on into the next month.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The calendar fields of seconds since 1970 counted in some zone's local time.
void FillFields(int64_t seconds, std::tm* fields) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t ofDay = seconds % kSecondsPerDay;
  if (ofDay < 0) {
    ofDay += kSecondsPerDay;
    --days;
  }
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  fields->tm_year = year - 1900;
  fields->tm_mon = month - 1;
  fields->tm_mday = day;
  fields->tm_hour = static_cast<int>(ofDay / 3600);
  fields->tm_min = static_cast<int>(ofDay / 60 % 60);
  fields->tm_sec = static_cast<int>(ofDay % 60);
}

}  // namespace

std::tm UtcTimeOf(std::time_t when) {
  std::tm fields{};
  FillFields(static_cast<int64_t>(when), &fields);
  return fields;
}

std::time_t UtcMoment(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::time_t>(DaysFromCivil(year, month, day) * kSecondsPerDay + int64_t{hour} * 3600 +
                                  int64_t{minute} * 60 + second);
}

std::time_t WallClockSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

bool ZoneFileOffset(const std::string& path, std::time_t when, long* offset) {
  std::string data;
  LocalType local;
  if (!ReadWhole(path, &data) || !Lookup(ParseZone(std::move(data)), when, &local)) return false;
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
  FillFields(static_cast<int64_t>(when) + local.offset, &fields);
  fields.tm_isdst = local.summer ? 1 : 0;
  fields.tm_gmtoff = local.offset;
  return fields;
}

