// The door's own reading of a zone file must give what the C library gives for the same zone:
// checked against localtime_r with TZ naming each file, over moments of a century that cross
// summer-time changes, zones an hour, half an hour and 45 minutes off, and a zone whose
// summer time is behind its standard time.
#include "base/local_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

#include "tests/support/temp_folder.h"

namespace {

constexpr char kZoneFolder[] = "/usr/share/zoneinfo/";

// Sets TZ for a test and puts back what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    if (value) ::setenv("TZ", value, 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ~ScopedTz() {
    if (hadOld_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(ZoneFile, GivesTheCLibrarysOffsetInEveryZone) {
  const char* zones[] = {"UTC",           "Europe/London",   "America/New_York", "Australia/Lord_Howe",
                         "Asia/Kolkata",  "Asia/Kathmandu",  "Pacific/Chatham",  "Europe/Dublin",
                         "America/Sao_Paulo", "Africa/Casablanca", "Asia/Tokyo", "Pacific/Kiritimati"};
  int compared = 0;
  for (const char* name : zones) {
    std::string path = std::string(kZoneFolder) + name;
    if (::access(path.c_str(), R_OK) != 0) continue;
    ScopedTz tz((":" + path).c_str());
    // 1970 to 2070 in steps of a little over nine days, and the hours around each step.
    for (std::time_t when = 0; when < 3155760000; when += 800000 + 3607) {
      std::tm expected{};
      ::localtime_r(&when, &expected);
      long offset = 0;
      if (!ZoneFileOffset(path, when, &offset)) continue;  // left to the file's rules
      ASSERT_EQ(offset, expected.tm_gmtoff) << name << " at " << when;
      ++compared;
    }
  }
  if (compared == 0) GTEST_SKIP() << "no zone files in " << kZoneFolder;
  // Within their tables (to 2037) every zone is settled by the file alone.
  EXPECT_GT(compared, 3000);
}

TEST(ZoneFile, RefusesWhatIsNoZoneFile) {
  testsupport::TempFolder folder{"zone"};
  const std::string cases[][2] = {
      {"missing", ""},
      {"empty", ""},
      {"text", "TZif is not enough\n"},
      {"short", std::string("TZif2") + std::string(30, '\0')},
  };
  for (const auto& c : cases) {
    std::string path = folder / c[0];
    if (c[0] != "missing") testsupport::WriteFile(path, c[1]);
    long offset = 12345;
    EXPECT_FALSE(ZoneFileOffset(path, 0, &offset)) << c[0];
    EXPECT_EQ(offset, 12345) << c[0];
  }
}

// The system's zone (TZ unset) as the library reads it: the same fields, by the door's own
// table where the file settles them.
TEST(LocalTime, ReadsAsLocaltimeWithTheSystemsZone) {
  ScopedTz tz(nullptr);
  for (std::time_t when = -86400 * 400; when < 2200000000; when += 86400 * 3 + 3599) {
    std::tm expected{};
    ::localtime_r(&when, &expected);
    std::tm got = LocalTimeOf(when);
    ASSERT_EQ(got.tm_year, expected.tm_year) << when;
    ASSERT_EQ(got.tm_mon, expected.tm_mon) << when;
    ASSERT_EQ(got.tm_mday, expected.tm_mday) << when;
    ASSERT_EQ(got.tm_hour, expected.tm_hour) << when;
    ASSERT_EQ(got.tm_min, expected.tm_min) << when;
    ASSERT_EQ(got.tm_sec, expected.tm_sec) << when;
    ASSERT_EQ(got.tm_isdst, expected.tm_isdst) << when;
    ASSERT_EQ(got.tm_gmtoff, expected.tm_gmtoff) << when;
    ASSERT_EQ(LocalUtcOffset(when), expected.tm_gmtoff) << when;
  }
}

// TZ set is the library's to read, whatever the system's zone is.
TEST(LocalTime, FollowsTzWhenItIsSet) {
  std::string path = std::string(kZoneFolder) + "Asia/Kolkata";
  if (::access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  ScopedTz tz((":" + path).c_str());
  EXPECT_EQ(LocalUtcOffset(1714566896), 5 * 3600 + 30 * 60);
  EXPECT_EQ(LocalTimeOf(1714566896).tm_hour, 18);  // 12:34:56 UTC
}

// The door's UTC calendar gives what gmtime_r and timegm give, over moments from before 1970
// to past 2100 (leap days, the century rules, the last second of a year), and timegm's carry
// of a day past its month's end.
TEST(UtcTime, ReadsAndMakesMomentsAsTheCLibraryDoes) {
  for (int64_t when = -2'208'988'800; when < 4'200'000'000; when += 86'400 * 7 + 3'599) {
    const std::time_t moment = static_cast<std::time_t>(when);
    std::tm theirs{};
    ASSERT_NE(::gmtime_r(&moment, &theirs), nullptr);
    const std::tm ours = UtcTimeOf(moment);
    ASSERT_EQ(std::make_tuple(ours.tm_year, ours.tm_mon, ours.tm_mday, ours.tm_hour, ours.tm_min, ours.tm_sec),
              std::make_tuple(theirs.tm_year, theirs.tm_mon, theirs.tm_mday, theirs.tm_hour, theirs.tm_min, theirs.tm_sec))
        << when;
    EXPECT_EQ(UtcMoment(ours.tm_year + 1900, ours.tm_mon + 1, ours.tm_mday, ours.tm_hour, ours.tm_min, ours.tm_sec),
              moment);
  }
  struct Case {
    int year, month, day, hour, minute, second;
  };
  for (const Case& c : {Case{2024, 2, 29, 23, 59, 59}, Case{2100, 2, 29, 0, 0, 0}, Case{2027, 4, 31, 12, 0, 0},
                        Case{2000, 12, 31, 23, 59, 60}, Case{1969, 12, 31, 23, 59, 59}}) {
    std::tm fields{};
    fields.tm_year = c.year - 1900;
    fields.tm_mon = c.month - 1;
    fields.tm_mday = c.day;
    fields.tm_hour = c.hour;
    fields.tm_min = c.minute;
    fields.tm_sec = c.second;
    EXPECT_EQ(UtcMoment(c.year, c.month, c.day, c.hour, c.minute, c.second), ::timegm(&fields))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

}  // namespace
