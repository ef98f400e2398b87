// The local time as the C library's localtime_r gives it. Where TZ is not set, the zone is
// the system's, /etc/localtime: the door reads that file itself, once, and looks moments up
// in its table, so a door started for every call pays neither the library's time zone code
// and its stdio (windows of its memory) nor its seven system calls before the first screen.
// Whatever the file leaves to the rules it carries (a moment past its table in a zone with
// summer time), TZ set, and a file that is missing or not a zone file go to localtime_r.
#pragma once

#include <ctime>
#include <string>

// The time of day's clock in whole seconds, as time(nullptr) gives it. time() is chosen by the
// C library when the program is loaded, from code it would otherwise never page in.
std::time_t WallClockSeconds();

// Seconds east of UTC at when.
long LocalUtcOffset(std::time_t when);
// when's local date and time of day: tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec,
// tm_isdst and tm_gmtoff as localtime_r sets them (the day of the week and of the year are
// left 0 where the door's own table answers).
std::tm LocalTimeOf(std::time_t when);

// when's date and time of day in UTC: tm_year, tm_mon, tm_mday, tm_hour, tm_min and tm_sec as
// gmtime_r sets them (the rest left 0). The C library's gmtime_r reads the zone file on its
// first call, UTC though it is.
std::tm UtcTimeOf(std::time_t when);
// The moment of a UTC date (month 1-12) and time of day, as timegm gives it: a day or second
// past its month's or minute's end carries into the next.
std::time_t UtcMoment(int year, int month, int day, int hour, int minute, int second);

// The offset the zone file at path gives at when, true when the file settles it alone: false
// when it cannot be read, is no zone file, counts leap seconds, or leaves when to its rules.
bool ZoneFileOffset(const std::string& path, std::time_t when, long* offset);

