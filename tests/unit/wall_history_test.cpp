// The wall's history: its line format written and read back, the lines readers pass over, who
// wrote each wall line by its text (hand edits included), and the file's appends.
#include "wall/wall_history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

using wall_history::Event;
using wall_history::Origin;

Origin By(const std::string& author, const std::string& board, const std::string& node, const std::string& posted) {
  return {true, author, board, node, posted};
}

Event Make(const char* kind, const std::string& time, const Origin& origin, const std::string& quote,
           std::vector<std::pair<std::string, std::string>> extras = {}) {
  Event event;
  event.event = kind;
  event.time = time;
  event.origin = origin;
  event.quote = Text(quote);
  event.extras = std::move(extras);
  return event;
}

const char kT1[] = "2027-01-04T07:36:31Z";
const char kT2[] = "2027-01-04T08:00:00Z";
const char kT3[] = "2027-01-05T09:10:11Z";

TEST(WallHistoryLine, IsWrittenAsDocumentedAndReadBack) {
  struct Case {
    Event event;
    std::string line;
  } cases[] = {
      {Make("posted", kT1, By("Gail", "Quorv BBS", "3", kT1), "Carpe diem."),
       "posted\t2027-01-04T07:36:31Z\tGail\tQuorv BBS\t3\tCarpe diem.\n"},
      // A removal keeps the quote's own origin, when it was posted and where it stood.
      {Make("removed", kT2, By("Gail", "Quorv BBS", "3", kT1), "Carpe diem.",
            {{"by", "sam"}, {"line", "9"}, {"above", "a b"}, {"below", "c"}}),
       "removed\t2027-01-04T08:00:00Z\tGail\tQuorv BBS\t3\tCarpe diem.\tposted=2027-01-04T07:36:31Z\tby=sam\tline=9\tabove=a b\tbelow=c\n"},
      {Make("refused", kT2, By("Bob", "Quorv BBS", "2", kT2), "say noir", {{"why", "holds \"noir\" from quorv.flt"}}),
       "refused\t2027-01-04T08:00:00Z\tBob\tQuorv BBS\t2\tsay noir\twhy=holds \"noir\" from quorv.flt\n"},
      // A quote the history could not account for is pushed off with no origin.
      {Make("pushed-off", kT2, Origin(), "hand made"), "pushed-off\t2027-01-04T08:00:00Z\t\t\t\thand made\n"},
      // The quote's CP437 as UTF-8 both ways, its control bytes' glyphs included: no field holds a tab.
      {Make("posted", kT1, By("Ren\xC3\xA9", "B\xC2\xA3", "", kT1), "caf\x82 \xCD\t\x01"),
       "posted\t2027-01-04T07:36:31Z\tRen\xC3\xA9\tB\xC2\xA3\t\tcaf\xC3\xA9 \xE2\x95\x90\xE2\x97\x8B\xE2\x98\xBA\n"},
  };
  for (const Case& c : cases) {
    std::string line = wall_history::FormatEvent(c.event);
    EXPECT_EQ(line, c.line);
    Event back;
    ASSERT_TRUE(wall_history::ParseEvent(line.substr(0, line.size() - 1), back)) << line;
    EXPECT_EQ(back.event, c.event.event);
    EXPECT_EQ(back.time, c.event.time);
    EXPECT_EQ(back.quote, c.event.quote) << line;
    EXPECT_EQ(back.origin.author, c.event.origin.author);
    EXPECT_EQ(back.origin.board, c.event.origin.board);
    EXPECT_EQ(back.origin.node, c.event.origin.node);
    EXPECT_EQ(back.origin.posted, c.event.origin.posted) << line;
    EXPECT_EQ(back.origin.known, c.event.origin.known);
    for (const auto& [key, value] : c.event.extras) EXPECT_EQ(back.Extra(key), value);
  }
}

TEST(WallHistoryLine, ControlBytesInANameCannotSplitTheLine) {
  std::string line = wall_history::FormatEvent(Make("posted", kT1, By("a\tb\nc", "x\ry", "1", kT1), "q", {{"why", "1\t2"}}));
  EXPECT_EQ(line, "posted\t2027-01-04T07:36:31Z\ta b c\tx y\t1\tq\twhy=1 2\n");
}

TEST(WallHistoryLine, ReadersPassOverLinesThatAreNoEvent) {
  std::string good = "posted\t2027-01-04T07:36:31Z\tGail\tB\t3\tkept\n";
  const char* bad[] = {
      "posted\t2027-01-04T07:36:31Z\tGail\tB\t3",             // no quote field
      "posted\t2027-01-04 07:36:31\tGail\tB\t3\tq",           // not the ISO time
      "posted\t2027-13-04T07:36:31Z\tGail\tB\t3\tq",          // no such month
      "posted\t2027-01-04T07:36:31Z\tGail\tB\tthree\tq",      // a node that is no number
      "Posted\t2027-01-04T07:36:31Z\tGail\tB\t3\tq",          // not an event word
      "2025-05-02 21:14:03 removed by sam from line 9: q",   // the old removal file's lines
      "",
  };
  std::string text;
  for (const char* line : bad) text += std::string(line) + "\n" + good;
  text += "posted\t2027-01-04T07:36:31Z\tGail\tB\t3\ttorn";  // an append that never ended
  std::vector<Event> events = wall_history::ParseHistory(text);
  ASSERT_EQ(events.size(), std::size(bad));
  for (const Event& event : events) EXPECT_EQ(event.quote, "kept");
}

TEST(WallHistoryTime, IsUtcIso8601BothWays) {
  struct Case {
    const char* text;
    bool ok;
    time_t when;
  } cases[] = {
      {"2027-01-04T07:36:31Z", true, 1799048191},
      {"2027-01-04T07:36:31", true, 1799048191},
      {"2027-01-04", true, 1799020800},
      {"1970-01-01T00:00:00Z", true, 0},
      {"2027-01-04T07:36", false, 0},
      {"2027-1-4", false, 0},
      {"2027-01-04X07:36:31Z", false, 0},
      {"2027-01-04T07:36:31+01", false, 0},
      {"yesterday", false, 0},
  };
  for (const Case& c : cases) {
    time_t when = -1;
    EXPECT_EQ(wall_history::ParseIsoTime(c.text, when), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(when, c.when) << c.text;
    }
  }
  EXPECT_EQ(wall_history::IsoTime(1799048191), "2027-01-04T07:36:31Z");
  // As strftime writes the C locale's UTC stamp, over two centuries, and read back the same.
  for (time_t moment = -2'208'988'800; moment < 4'200'000'000; moment += 86'400 * 11 + 3'607) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char theirs[32];
    std::strftime(theirs, sizeof theirs, "%Y-%m-%dT%H:%M:%SZ", &utc);
    ASSERT_EQ(wall_history::IsoTime(moment), theirs);
    time_t back = 0;
    ASSERT_TRUE(wall_history::ParseIsoTime(theirs, back)) << theirs;
    ASSERT_EQ(back, moment) << theirs;
  }
}

// A wall from its lines, top first; the rest of the fourteen empty above them.
WallLines Wall(const std::vector<std::string>& lines) {
  WallLines wall;
  int top = kQuoteCount - static_cast<int>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) wall.line[top + 1 + static_cast<int>(i)] = lines[i];
  return wall;
}

// Each wall line's author as the history gives it, top first ("?" unknown, "-" empty).
std::string Authors(const WallLines& wall, const std::vector<Event>& events) {
  wall_history::WallOrigins origins = wall_history::Attribute(wall, events);
  std::string all;
  for (int k = 1; k <= kQuoteCount; ++k) {
    if (wall.line[k].Empty()) continue;
    all += (all.empty() ? "" : " ") + (origins[static_cast<size_t>(k)].known ? origins[static_cast<size_t>(k)].author : "?");
  }
  return all;
}

TEST(WallHistoryAuthors, FollowTheQuotesByTextAndNeverGuess) {
  Origin ann = By("ann", "B", "1", kT1), bob = By("bob", "B", "2", kT2), cy = By("cy", "C", "", kT3);
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> wall;
    std::string authors;
  } cases[] = {
      {"each quote its own author", {Make("posted", kT1, ann, "one"), Make("posted", kT2, bob, "two")}, {"one", "two"}, "ann bob"},
      {"a wall older than its history", {}, {"old", "older"}, "? ?"},
      {"a line changed by hand is unknown, the others keep theirs",
       {Make("posted", kT1, ann, "one"), Make("posted", kT2, bob, "two")}, {"one", "two edited"}, "ann ?"},
      {"lines moved by hand keep their authors",
       {Make("posted", kT1, ann, "one"), Make("posted", kT2, bob, "two")}, {"two", "one"}, "bob ann"},
      {"the same text twice: the newer line the newer post",
       {Make("posted", kT1, ann, "same"), Make("posted", kT2, bob, "same")}, {"same", "same"}, "ann bob"},
      {"the same text posted twice, once removed: the one left keeps its author",
       {Make("posted", kT1, ann, "same"), Make("posted", kT2, bob, "same"), Make("removed", kT3, bob, "same")},
       {"same"}, "ann"},
      {"a removed quote restored keeps its author",
       {Make("posted", kT1, ann, "one"), Make("removed", kT2, ann, "one"), Make("restored", kT3, ann, "one")}, {"one"}, "ann"},
      {"a pushed-off quote typed back by hand is not its old author's",
       {Make("posted", kT1, ann, "one"), Make("pushed-off", kT2, ann, "one")}, {"one"}, "?"},
      {"a removed quote typed back by hand is not its old author's",
       {Make("posted", kT1, ann, "one"), Make("removed", kT2, ann, "one")}, {"one"}, "?"},
      {"a refusal puts nothing on the wall", {Make("refused", kT1, ann, "one")}, {"one"}, "?"},
      {"the sysop's and an imported quote",
       {Make("posted", kT1, cy, "mine"), Make("imported", kT2, bob, "theirs")}, {"mine", "theirs"}, "cy bob"},
  };
  for (const Case& c : cases) EXPECT_EQ(Authors(Wall(c.wall), c.events), c.authors) << c.what;
}

TEST(WallHistoryShift, RecordsTheQuotePushedOffWithItsOriginThenThePost) {
  WallLines full;
  for (int k = 1; k <= kQuoteCount; ++k) full.line[k] = Text(std::string(1, static_cast<char>('a' + k - 1)));
  std::vector<Event> events = {Make("posted", kT1, By("ann", "B", "1", kT1), "a")};
  std::string records = wall_history::ShiftInRecords(full, wall_history::Attribute(full, events), Text("new"),
                                                     By("bob", "B", "2", ""), 1799020800);
  EXPECT_EQ(records,
            "pushed-off\t2027-01-04T00:00:00Z\tann\tB\t1\ta\tposted=2027-01-04T07:36:31Z\n"
            "posted\t2027-01-04T00:00:00Z\tbob\tB\t2\tnew\n");
  // With room on the wall nothing leaves it.
  WallLines room = Wall({"x"});
  EXPECT_EQ(wall_history::ShiftInRecords(room, {}, Text("new"), By("bob", "B", "2", ""), 0),
            "posted\t1970-01-01T00:00:00Z\tbob\tB\t2\tnew\n");
}

TEST(WallHistoryShift, DescribesAnOriginForTheSysop) {
  EXPECT_EQ(wall_history::Describe(By("Gail", "Quorv BBS", "3", kT1)), "Gail, Quorv BBS, node 3, 2027-01-04 07:36 UTC");
  EXPECT_EQ(wall_history::Describe(By("Sysop", "Quorv BBS", "", kT1)), "Sysop, Quorv BBS, 2027-01-04 07:36 UTC");
  EXPECT_EQ(wall_history::Describe(Origin()), "author unknown");
  // Another board's quote, as the history's imported event gives it.
  const std::vector<wall_history::Event> imported =
      wall_history::ParseHistory("imported\t2027-01-04T07:36:00Z\tBob\tBoard B\t\ttheirs\tmsgid=2:999/2.1 1\n");
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(wall_history::Describe(imported[0].origin), "Bob@Board B, 2027-01-04 07:36 UTC");
}

class WallHistoryFile : public ::testing::Test {
 protected:
  testsupport::TempFolder folder_{"history"};
  const std::string wall_ = folder_ / "quorv.dat";
  const std::string history_ = folder_ / "quorv.dat.history";
};

TEST_F(WallHistoryFile, AppendsWholeLinesAndMendsATornOne) {
  testsupport::WriteFile(wall_, "");
  ASSERT_EQ(wall_history::AppendHistory(history_, wall_, "a\n"), 0);
  testsupport::WriteFile(history_, testsupport::ReadFile(history_) + "torn");
  ASSERT_EQ(wall_history::AppendHistory(history_, wall_, "b\n"), 0);
  EXPECT_EQ(testsupport::ReadFile(history_), "a\ntorn\nb\n");
}

TEST_F(WallHistoryFile, TakesTheWallsGroupAndRightsWhenMade) {
  testsupport::WriteFile(wall_, "");
  ASSERT_EQ(::chmod(wall_.c_str(), 0640), 0);
  mode_t old = ::umask(022);
  ASSERT_EQ(wall_history::AppendHistory(history_, wall_, "a\n"), 0);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(history_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(WallHistoryFile, ALinkInItsPlaceIsNeitherWrittenNorRead) {
  const std::string elsewhere = folder_ / "elsewhere";
  testsupport::WriteFile(elsewhere, "posted\t2027-01-04T07:36:31Z\tmallory\tB\t1\tq\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), history_.c_str()), 0);
  EXPECT_NE(wall_history::AppendHistory(history_, wall_, "a\n"), 0);
  std::string text;
  EXPECT_NE(wall_history::ReadHistory(history_, text), 0);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(wall_history::RecentEvents(wall_).empty());
  EXPECT_EQ(testsupport::ReadFile(elsewhere), "posted\t2027-01-04T07:36:31Z\tmallory\tB\t1\tq\n");
}

TEST_F(WallHistoryFile, ARecordThatWouldPassTheFileSizeLimitIsNotWrittenAtAll) {
  testsupport::WriteFile(history_, "0123456789\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  int error = wall_history::AppendHistory(history_, wall_, "a long record\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(testsupport::ReadFile(history_), "0123456789\n");
}

TEST_F(WallHistoryFile, ReadsOnlyTheLastWholeLinesOfALongHistory) {
  testsupport::WriteFile(history_, "first line\nsecond\nthird\n");
  std::string text;
  ASSERT_EQ(wall_history::ReadHistory(history_, text, 10), 0);
  EXPECT_EQ(text, "third\n");
  ASSERT_EQ(wall_history::ReadHistory(folder_ / "none", text), 0);
  EXPECT_EQ(text, "");
}

}  // namespace
