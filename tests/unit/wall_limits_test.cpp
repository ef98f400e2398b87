// The limits' decisions on a wall and a history made up in memory, the clock and the board's
// zone given.
#include "app/wall_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wall_history::Event;
using wall_history::Origin;

Origin By(const std::string& author, const std::string& board = "Quorv BBS") {
  Origin origin;
  origin.known = true;
  origin.author = author;
  origin.board = board;
  return origin;
}

Event Posted(const std::string& time, const Origin& origin, const char* quote = "a quote") {
  Event event;
  event.event = wall_history::kPosted;
  event.time = time;
  event.origin = origin;
  event.quote = Text(quote);
  return event;
}

time_t At(const char* iso) {
  time_t when = 0;
  EXPECT_TRUE(wall_history::ParseIsoTime(iso, when)) << iso;
  return when;
}

const wall_limits::UtcOffset kUtc = [](time_t) { return 0L; };
// Ten hours east: 2027-03-01T15:00Z is already 2 March on the board.
const wall_limits::UtcOffset kTenEast = [](time_t) { return 10L * 3600; };

const wall_limits::Caller kGail{"gail", "Quorv BBS", false};

TEST(WallLimits, EveryLimitOffRefusesNothing) {
  settings::LimitsSettings off;
  WallLines wall;
  wall_history::WallOrigins origins;
  for (int k = 1; k <= kQuoteCount; ++k) {
    wall.line[k] = "same";
    origins[k] = By("gail");
  }
  std::vector<Event> events(20, Posted("2027-03-01T09:00:00Z", By("gail")));
  EXPECT_FALSE(wall_limits::LimitsBeforeTyping(off));
  EXPECT_FALSE(wall_limits::ForQuote(off, kGail, wall, origins, events, "same", At("2027-03-01T10:00:00Z"), kUtc).refused);
}

TEST(WallLimits, PerCallerPerDayCountsTheCallersPostsOfTheBoardsLocalDay) {
  struct Case {
    const char* name;
    int perDay;
    std::vector<Event> events;
    const char* now;
    wall_limits::UtcOffset zone;
    bool refused;
  };
  Event refusedBefore = Posted("2027-03-01T08:00:00Z", By("gail"));
  refusedBefore.event = wall_history::kRefused;
  Event removed = Posted("2027-03-01T08:00:00Z", By("gail"));
  removed.event = wall_history::kRemoved;
  const Case cases[] = {
      {"no post yet", 1, {}, "2027-03-01T10:00:00Z", kUtc, false},
      {"one post today", 1, {Posted("2027-03-01T09:00:00Z", By("gail"))}, "2027-03-01T10:00:00Z", kUtc, true},
      {"one of two today", 2, {Posted("2027-03-01T09:00:00Z", By("gail"))}, "2027-03-01T10:00:00Z", kUtc, false},
      {"two of two today", 2,
       {Posted("2027-03-01T00:00:00Z", By("gail")), Posted("2027-03-01T09:00:00Z", By("gail"))},
       "2027-03-01T23:59:59Z", kUtc, true},
      {"yesterday's post", 1, {Posted("2027-02-28T23:59:59Z", By("gail"))}, "2027-03-01T00:00:00Z", kUtc, false},
      {"the next day", 1, {Posted("2027-03-01T09:00:00Z", By("gail"))}, "2027-03-02T09:00:00Z", kUtc, false},
      // 13:00Z is 23:00 on the board, 15:00Z the next morning there: another day, though
      // the same one in UTC.
      {"the board's midnight between", 1, {Posted("2027-03-01T13:00:00Z", By("gail"))}, "2027-03-01T15:00:00Z",
       kTenEast, false},
      {"the board's same day across UTC's midnight", 1, {Posted("2027-03-01T15:00:00Z", By("gail"))},
       "2027-03-02T12:00:00Z", kTenEast, true},
      {"another caller's post", 1, {Posted("2027-03-01T09:00:00Z", By("bob"))}, "2027-03-01T10:00:00Z", kUtc, false},
      {"the same name on another board", 1, {Posted("2027-03-01T09:00:00Z", By("gail", "Other BBS"))},
       "2027-03-01T10:00:00Z", kUtc, false},
      {"refusals and removals are no posts", 1, {refusedBefore, removed}, "2027-03-01T10:00:00Z", kUtc, false},
      {"a removed post still counts", 1, {Posted("2027-03-01T08:00:00Z", By("gail")), removed},
       "2027-03-01T10:00:00Z", kUtc, true},
  };
  for (const Case& c : cases) {
    settings::LimitsSettings limits;
    limits.PerCallerPerDay.Value = c.perDay;
    WallLines wall;
    wall_history::WallOrigins origins;
    wall_limits::Refusal r = wall_limits::BeforeTyping(limits, kGail, wall, origins, c.events, At(c.now), c.zone);
    EXPECT_EQ(r.refused, c.refused) << c.name;
    if (!r.refused) continue;
    EXPECT_EQ(r.why.rfind("PerCallerPerDay=" + std::to_string(c.perDay) + ": ", 0), 0u) << r.why;
    EXPECT_NE(r.notice.find("today"), std::string::npos) << r.notice;
    EXPECT_LE(r.notice.size(), 79u) << r.notice;
  }
}

TEST(WallLimits, PerCallerOnWallCountsTheLinesHeldAfterTheTopOneLeaves) {
  struct Case {
    const char* name;
    std::vector<int> gailsLines;  // of a full wall; the rest are bob's
    bool refused;
  };
  const Case cases[] = {
      {"none held", {}, false},
      {"one below the limit", {3}, false},
      {"at the limit", {3, 9}, true},
      {"at the limit, the bottom two", {13, 14}, true},
      // Her quote at the top is pushed off by the new one: she still holds two after.
      {"at the limit, one of them the top line", {1, 9}, false},
  };
  for (const Case& c : cases) {
    settings::LimitsSettings limits;
    limits.PerCallerOnWall.Value = 2;
    WallLines wall;
    wall_history::WallOrigins origins;
    for (int k = 1; k <= kQuoteCount; ++k) {
      wall.line[k] = Text("line " + std::to_string(k));
      origins[k] = By("bob");
    }
    for (int k : c.gailsLines) origins[k] = By("gail");
    wall_limits::Refusal r = wall_limits::BeforeTyping(limits, kGail, wall, origins, {}, At("2027-03-01T10:00:00Z"), kUtc);
    EXPECT_EQ(r.refused, c.refused) << c.name;
    if (r.refused) {
      EXPECT_EQ(r.why, "PerCallerOnWall=2: holds 2 lines") << c.name;
    }
  }
  // Lines she holds on a wall whose top is empty: nothing leaves, so two held is the limit;
  // a line of unknown author (a hand edit) is nobody's.
  settings::LimitsSettings limits;
  limits.PerCallerOnWall.Value = 2;
  WallLines wall;
  wall_history::WallOrigins origins;
  wall.line[13] = "mine";
  wall.line[14] = "mine too";
  origins[13] = origins[14] = By("gail");
  origins[1] = By("gail");  // an origin without a line holds nothing
  EXPECT_TRUE(wall_limits::BeforeTyping(limits, kGail, wall, origins, {}, 0, kUtc).refused);
  origins[14] = Origin();
  EXPECT_FALSE(wall_limits::BeforeTyping(limits, kGail, wall, origins, {}, 0, kUtc).refused);
}

TEST(WallLimits, NoRepeatsIgnoresLetterCaseAndRunsOfBlanks) {
  struct Case {
    const char* typed;
    bool refused;
  };
  const Case cases[] = {
      {"Carpe diem, sysop!", true},
      {"carpe DIEM, SYSOP!", true},
      {"  Carpe   diem,  sysop!   ", true},
      {"Carpe diem sysop!", false},   // a comma is no blank
      {"Carpediem, sysop!", false},   // a run of blanks is one, never none
      {"Carpe diem, sysop!!", false},
  };
  settings::LimitsSettings limits;
  limits.NoRepeats.Value = true;
  WallLines wall;
  wall.line[5] = "Carpe diem, sysop!";
  wall_history::WallOrigins origins;
  for (const Case& c : cases) {
    wall_limits::Refusal r = wall_limits::ForQuote(limits, kGail, wall, origins, {}, c.typed, 0, kUtc);
    EXPECT_EQ(r.refused, c.refused) << c.typed;
    if (r.refused) {
      EXPECT_EQ(r.why, "NoRepeats: already on the wall as line 5");
    }
  }
  // Only the quote is compared: an empty line is no repeat of anything.
  EXPECT_FALSE(wall_limits::ForQuote(limits, kGail, WallLines(), origins, {}, " ", 0, kUtc).refused);
}

TEST(WallLimits, ALocalSysopLogonIsExemptOnlyWhenSysopExemptSaysSo) {
  settings::LimitsSettings limits;
  limits.PerCallerPerDay.Value = 1;
  limits.NoRepeats.Value = true;
  WallLines wall;
  wall.line[14] = "again";
  wall_history::WallOrigins origins;
  std::vector<Event> events{Posted("2027-03-01T09:00:00Z", By("Sam", "Quorv BBS"))};
  wall_limits::Caller sysop{"Sam", "Quorv BBS", true};
  const time_t now = At("2027-03-01T10:00:00Z");
  EXPECT_FALSE(wall_limits::ForQuote(limits, sysop, wall, origins, events, "again", now, kUtc).refused);
  limits.SysopExempt.Value = false;
  EXPECT_TRUE(wall_limits::ForQuote(limits, sysop, wall, origins, events, "again", now, kUtc).refused);
  // The same name on a caller's line is never exempt.
  limits.SysopExempt.Value = true;
  sysop.localSysop = false;
  EXPECT_TRUE(wall_limits::ForQuote(limits, sysop, wall, origins, events, "new", now, kUtc).refused);
}

TEST(WallLimits, TheDaysLimitIsToldBeforeTheRepeat) {
  settings::LimitsSettings limits;
  limits.PerCallerPerDay.Value = 1;
  limits.NoRepeats.Value = true;
  WallLines wall;
  wall.line[14] = "again";
  std::vector<Event> events{Posted("2027-03-01T09:00:00Z", By("gail"))};
  wall_limits::Refusal r =
      wall_limits::ForQuote(limits, kGail, wall, {}, events, "again", At("2027-03-01T10:00:00Z"), kUtc);
  EXPECT_EQ(r.why, "PerCallerPerDay=1: 1 posted today");
  EXPECT_EQ(r.notice, "You have left 1 quote today, as many as the wall takes from one caller a day.");
}

}  // namespace
