// The sysop's removals, restores and own quotes: first on the fourteen lines alone, then on a
// real wall file with its history (and an earlier version's removal file) beside it.
#include "sysop/wall_edit.h"
#include "tests/support/temp_folder.h"
#include "wall/wall_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wall_edit::Removal;

// A wall from its lines, top first; the rest of the fourteen empty above them.
WallLines Wall(const std::vector<std::string>& lines) {
  WallLines wall;
  int top = kQuoteCount - static_cast<int>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) wall.line[top + 1 + static_cast<int>(i)] = lines[i];
  return wall;
}

// The wall's quotes, top first, its empty lines written as "-".
std::string Quotes(const WallLines& wall) {
  std::string all;
  for (int k = 1; k <= kQuoteCount; ++k) all += (all.empty() ? "" : " ") + (wall.line[k].Empty() ? std::string("-") : wall.line[k].Str());
  return all;
}

std::string Full() {
  std::string all;
  for (char c = 'a'; c < 'a' + kQuoteCount; ++c) all += (all.empty() ? "" : " ") + std::string(1, c);
  return all;
}

WallLines FullWall() {
  std::vector<std::string> lines;
  for (char c = 'a'; c < 'a' + kQuoteCount; ++c) lines.emplace_back(1, c);
  return Wall(lines);
}

TEST(WallRemoval, RemovedLinesLeaveTheOlderOnesMovedDownAndEmptyLinesOnTop) {
  struct Case {
    std::vector<int> lines;
    std::string after;
  } cases[] = {
      {{1}, "- b c d e f g h i j k l m n"},
      {{14}, "- a b c d e f g h i j k l m"},
      {{5}, "- a b c d f g h i j k l m n"},
      {{12, 3}, "- - a b d e f g h i j k m n"},
      {{3, 3}, "- a b d e f g h i j k l m n"},  // a line named twice is removed once
  };
  for (const Case& c : cases) {
    WallLines wall = FullWall();
    std::vector<Removal> removed;
    std::string why;
    ASSERT_TRUE(wall_edit::ApplyRemoval(wall, c.lines, nullptr, removed, why)) << why;
    EXPECT_EQ(Quotes(wall), c.after) << c.lines[0];
  }
}

TEST(WallRemoval, RefusesBadLinesAndChangesNothing) {
  struct Case {
    std::vector<int> lines;
    std::vector<std::string> expected;
    std::string why;
  } cases[] = {
      {{0}, {}, "line 0 is not on the wall"},
      {{15}, {}, "line 15 is not on the wall"},
      {{13, 2}, {}, "line 2 is empty"},          // one bad line stops the good one too
      {{14}, {"not this"}, "no longer holds"},  // the wall moved since the sysop's list
      {{}, {}, "no line"},
  };
  for (const Case& c : cases) {
    WallLines wall = Wall({"x", "y", "z"});
    std::vector<Text> expected(c.expected.begin(), c.expected.end());
    std::vector<Removal> removed;
    std::string why;
    EXPECT_FALSE(wall_edit::ApplyRemoval(wall, c.lines, c.expected.empty() ? nullptr : &expected, removed, why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(Quotes(wall), "- - - - - - - - - - - x y z");
  }
}

// A text the sysop typed (--expect) may be a typo as well as outdated: the refusal says what
// the line reads, and never that the wall changed.
TEST(WallRemoval, ATypedTextThatDiffersIsAnsweredWithWhatTheLineReads) {
  WallLines wall = Wall({"x", "y", "z\x82"});
  std::vector<Text> expected{Text("zz")};
  std::vector<Removal> removed;
  std::string why;
  EXPECT_FALSE(wall_edit::ApplyRemoval(wall, {14}, &expected, removed, why, wall_edit::ExpectedFrom::kTyped));
  EXPECT_EQ(why, "line 14 reads \"z\u00e9\", not \"zz\"");
  EXPECT_EQ(Quotes(wall), "- - - - - - - - - - - x y z\x82");
  EXPECT_TRUE(wall_edit::ApplyRemoval(wall, {14}, &(expected = {Text("z\x82")}), removed, why,
                                      wall_edit::ExpectedFrom::kTyped))
      << why;
}

TEST(WallRemoval, RecordsTheQuotesThatStayAroundEachRemovedOne) {
  WallLines wall = Wall({"a", "b", "c", "d"});
  std::vector<Removal> removed;
  std::string why;
  ASSERT_TRUE(wall_edit::ApplyRemoval(wall, {12, 13, 11}, nullptr, removed, why));
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0].quote, "a");
  EXPECT_EQ(removed[0].above, "");
  EXPECT_EQ(removed[0].below, "d");
  EXPECT_EQ(removed[2].quote, "c");
  EXPECT_EQ(removed[2].above, "");
  EXPECT_EQ(removed[2].below, "d");
}

// Restore in the order the removal file gives them back: the latest first.
std::string RemoveThenRestore(WallLines wall, const std::vector<int>& lines,
                              void (*between)(WallLines&) = nullptr) {
  std::vector<Removal> removed;
  std::string why;
  EXPECT_TRUE(wall_edit::ApplyRemoval(wall, lines, nullptr, removed, why));
  if (between) between(wall);
  for (size_t i = removed.size(); i-- > 0;) {
    int at = 0;
    if (!wall_edit::ApplyRestore(wall, removed[i], at, why)) return "refused: " + why;
  }
  return Quotes(wall);
}

void SaveOne(WallLines& wall) {
  for (int k = 1; k < kQuoteCount; ++k) wall.line[k] = wall.line[k + 1];
  wall.line[kQuoteCount] = "new";
}

TEST(WallRestore, PutsQuotesBackWhereTheyStood) {
  WallLines partial = Wall({"a", "b", "c", "d", "e"});
  EXPECT_EQ(RemoveThenRestore(partial, {12}), Quotes(partial));
  EXPECT_EQ(RemoveThenRestore(partial, {10}), Quotes(partial));  // the oldest
  EXPECT_EQ(RemoveThenRestore(partial, {14}), Quotes(partial));  // the newest
  EXPECT_EQ(RemoveThenRestore(partial, {11, 12, 14}), Quotes(partial));
  WallLines lone = Wall({"only"});
  EXPECT_EQ(RemoveThenRestore(lone, {14}), Quotes(lone));
  // A full wall has room again once its own quote is back in the place it left.
  EXPECT_EQ(RemoveThenRestore(FullWall(), {7}), Full());
}

TEST(WallRestore, FindsItsPlaceAfterANodeSavedMeanwhile) {
  WallLines wall = Wall({"a", "b", "c"});
  EXPECT_EQ(RemoveThenRestore(wall, {13}, SaveOne), "- - - - - - - - - - a b c new");
}

TEST(WallRestore, RefusesWhenAQuoteWouldBePushedOff) {
  // Removed from a full wall, then a save filled the empty top line.
  EXPECT_EQ(RemoveThenRestore(FullWall(), {7}, SaveOne).rfind("refused: ", 0), 0u);
  WallLines wall = FullWall();
  Removal gone{3, "lost", "not here", "nor here"};  // its neighbours have left the wall
  int at = 0;
  std::string why;
  EXPECT_FALSE(wall_edit::ApplyRestore(wall, gone, at, why));
  EXPECT_EQ(Quotes(wall), Full());
}

TEST(RemovalFile, RestoresTakeBackTheLatestRemovalOfTheirQuote) {
  Removal first{3, "first \x82", "", "after"}, second{9, "second", "before", ""};
  std::string text = wall_edit::RemovalRecord("removed", first, "sam", 0) +
                     "a line a sysop wrote by hand\n" +
                     wall_edit::RemovalRecord("removed", second, "jo", 0);
  std::vector<Removal> pending = wall_edit::PendingRemovals(text);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].quote, "first \x82");
  EXPECT_EQ(pending[0].below, "after");
  EXPECT_EQ(pending[0].line, 3);
  EXPECT_EQ(pending[1].above, "before");
  pending = wall_edit::PendingRemovals(text + wall_edit::RemovalRecord("restored", {5, "second", "", ""}, "sam", 0));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].quote, "first \x82");
}

TEST(RemovalFile, KeepsEveryWallCharacterThroughUtf8) {
  Text all;
  for (int b = 1; b < 256; ++b) {
    if (b != '\r' && b != '\n') all.Append(static_cast<char>(b));
  }
  // The texts the wall can hold are at most 255 bytes; test them in slices.
  for (int at = 0; at < all.Length(); at += 60) {
    Text slice(all.View().substr(static_cast<size_t>(at), 60));
    EXPECT_EQ(wall_edit::Cp437Of(wall_edit::Utf8Of(slice)), slice) << at;
  }
  EXPECT_EQ(wall_edit::Cp437Of("caf\xC3\xA9 \xE2\x82\xAC"), "caf\x82 ?");  // no euro in CP437
}

class WallFile : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) { testsupport::WriteFile(wall_, bytes); }
  static std::string Read(const std::string& path) { return testsupport::ReadFile(path); }
  testsupport::TempFolder folder_{"walledit"};
  const std::string dir_ = folder_.Path();
  const std::string wall_ = folder_ / "shared.dat";
};

TEST_F(WallFile, RemovesThroughALinkAndRestoresFromTheHistory) {
  Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nb\r\nc\r\nd\r\n");
  ::chmod(wall_.c_str(), 0640);
  ASSERT_EQ(::symlink("shared.dat", (dir_ + "/quorv.dat").c_str()), 0);
  std::string before = Read(wall_);
  wall_edit::Outcome out = wall_edit::RemoveQuotes(Text(dir_ + "/quorv.dat"), {12, 13}, nullptr, "sam", 0);
  ASSERT_TRUE(out.done) << out.error;
  EXPECT_EQ(Read(wall_), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nd\r\n");
  struct stat st;
  ASSERT_EQ(::lstat((dir_ + "/quorv.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(wall_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::string removed = Read(wall_ + ".history");
  EXPECT_EQ(removed,
            "removed\t1970-01-01T00:00:00Z\t\t\t\tb\tby=sam\tline=12\tabove=a\tbelow=d\n"
            "removed\t1970-01-01T00:00:00Z\t\t\t\tc\tby=sam\tline=13\tabove=a\tbelow=d\n");
  EXPECT_NE(::access((wall_ + ".removed").c_str(), F_OK), 0) << "the old removal file is no longer written";
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wall_edit::RestoreQuote(Text(dir_ + "/quorv.dat"), "jo", 0).done);
  EXPECT_EQ(Read(wall_), before);
  wall_edit::Outcome none = wall_edit::RestoreQuote(Text(dir_ + "/quorv.dat"), "jo", 0);
  EXPECT_FALSE(none.done);
  EXPECT_NE(none.error.find("no removed quote"), std::string::npos);
}

TEST_F(WallFile, RootChangesTheWallAsItsOwnerAndSoMakesTheHistoryTheirs) {
  // The sysop is often root and the BBS is not: root works there only as the wall's owner,
  // so the history it makes is the owner's and the BBS's user may record in it later.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the wall another owner";
  Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nz\r\n");
  ASSERT_EQ(::chown(wall_.c_str(), 4444, 4445), 0);
  ASSERT_EQ(::chown(dir_.c_str(), 4444, 4445), 0);
  ::chmod(wall_.c_str(), 0640);
  wall_edit::Outcome out = wall_edit::RemoveQuotes(Text(wall_), {14}, nullptr, "root", 0);
  ASSERT_TRUE(out.done) << out.error;
  EXPECT_TRUE(out.warning.empty()) << out.warning;
  struct stat st;
  ASSERT_EQ(::stat((wall_ + ".history").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4444u);
  EXPECT_EQ(st.st_gid, 4445u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(::geteuid(), 0u) << "root again after the change";
  EXPECT_EQ(::getegid(), 0u);
}

// The owner root acts as: the first one other than root along the way to the wall.
TEST_F(WallFile, TheWallsOwnerIsTheFirstOtherThanRootOnTheWayToIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  struct Case {
    const char* what;
    uid_t link, file, folder;  // owners (0: root's)
    bool found;
    uid_t owner;
  } cases[] = {
      {"a link the node's user made", 4444, 0, 0, true, 4444},
      {"root's link to the BBS user's wall", 0, 4445, 0, true, 4445},
      {"root's file in the BBS user's folder", 0, 0, 4446, true, 4446},
      {"root's alone", 0, 0, 0, false, 0},
  };
  ASSERT_EQ(::mkdir((dir_ + "/shared").c_str(), 0755), 0);
  const std::string real = dir_ + "/shared/quorv.dat", link = dir_ + "/quorv.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(real, "a\r\n");
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink("shared/quorv.dat", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link, c.link), 0);
    ASSERT_EQ(::chown(real.c_str(), c.file, c.file), 0);
    ASSERT_EQ(::chown((dir_ + "/shared").c_str(), c.folder, c.folder), 0);
    wall_owner::Owner owner = wall_owner::WallOwner(Text(link));
    EXPECT_EQ(owner.found, c.found);
    if (c.found) {
      EXPECT_EQ(owner.uid, c.owner);
      EXPECT_EQ(owner.name, "uid " + std::to_string(c.owner));  // no passwd entry for these
      wall_owner::ActingAs as{Text(link)};
      EXPECT_EQ(as.Error(), "");
      EXPECT_EQ(::geteuid(), c.owner);
      EXPECT_NE(as.Note().find("as the wall's owner, uid " + std::to_string(c.owner)), std::string::npos);
    }
    EXPECT_EQ(::geteuid(), 0u);
  }
}

// A link where the history (or the old removal file) goes is never followed: not to make a
// file, not to append to one, not to read records from one.
TEST_F(WallFile, AHistoryOrRemovalFileThatIsALinkIsNeitherWrittenNorRead) {
  const std::string elsewhere = dir_ + "/elsewhere.txt";
  struct Case {
    const char* what;
    const char* suffix;
    bool targetThere;
    std::string records;
  } cases[] = {
      {"a dangling link for the history", ".history", false, ""},
      {"a link to another file for the history", ".history", true,
       "removed\t2025-05-02T21:14:03Z\t\t\t\tsecret\tline=14\n"},
      {"a dangling link for the removal file", ".removed", false, ""},
      {"a link to another file for the removal file", ".removed", true,
       "2025-05-02 21:14:03 removed by sam from line 14: secret\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nkeep\r\nspam\r\n");
    ::unlink(elsewhere.c_str());
    ::unlink((wall_ + ".removed").c_str());
    ::unlink((wall_ + ".history").c_str());
    if (c.targetThere) testsupport::WriteFile(elsewhere, c.records);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (wall_ + c.suffix).c_str()), 0);
    wall_edit::Outcome out = wall_edit::RestoreQuote(Text(wall_), "sam", 0);
    EXPECT_FALSE(out.done) << "restored from a file the link named";
    out = wall_edit::RemoveQuotes(Text(wall_), {14}, nullptr, "sam", 0);
    EXPECT_TRUE(out.done) << out.error;
    bool history = std::string(c.suffix) == ".history";
    EXPECT_EQ(out.warning.find("could not be recorded") != std::string::npos, history) << out.warning;
    EXPECT_EQ(::access(elsewhere.c_str(), F_OK) == 0, c.targetThere) << "a file made through the link";
    if (c.targetThere) {
      EXPECT_EQ(Read(elsewhere), c.records);
    }
  }
}

// Who wrote a line goes with it off the wall and back: a removal keeps its origin in the
// history, the restore puts it back with the quote.
TEST_F(WallFile, ARemovedQuoteRestoredKeepsItsAuthor) {
  Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nmine\r\nyours\r\n");
  testsupport::WriteFile(wall_ + ".history",
                         "posted\t2027-01-04T07:00:00Z\tann\tB\t1\tmine\n"
                         "posted\t2027-01-04T08:00:00Z\tbob\tC\t2\tyours\n");
  ASSERT_TRUE(wall_edit::RemoveQuotes(Text(wall_), {13}, nullptr, "sam", 100).done);
  ASSERT_TRUE(wall_edit::RestoreQuote(Text(wall_), "jo", 200).done);
  WallLines wall;
  wall_history::WallOrigins origins;
  ASSERT_EQ(wall_edit::ReadAttributed(Text(wall_), wall, origins), "");
  EXPECT_EQ(wall.line[13], "mine");
  EXPECT_EQ(wall_history::Describe(origins[13]), "ann, B, node 1, 2027-01-04 07:00 UTC");
  EXPECT_EQ(wall_history::Describe(origins[14]), "bob, C, node 2, 2027-01-04 08:00 UTC");
  std::string history = Read(wall_ + ".history");
  EXPECT_NE(history.find("removed\t1970-01-01T00:01:40Z\tann\tB\t1\tmine\tposted=2027-01-04T07:00:00Z\tby=sam\tline=13\tbelow=yours\n"),
            std::string::npos) << history;
  EXPECT_NE(history.find("restored\t1970-01-01T00:03:20Z\tann\tB\t1\tmine\tposted=2027-01-04T07:00:00Z\tby=jo\tline=13\n"),
            std::string::npos) << history;
}

// A removal recorded by an earlier version in quorv.dat.removed can still be restored, once.
TEST_F(WallFile, ARemovalInTheOldRemovalFileIsRestoredOnce) {
  Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nc\r\n");
  testsupport::WriteFile(wall_ + ".removed", "2025-05-02 21:14:03 removed by sam from line 13: b\n  above: a\n  below: c\n");
  wall_edit::Outcome out = wall_edit::RestoreQuote(Text(wall_), "jo", 0);
  ASSERT_TRUE(out.done) << out.error;
  EXPECT_EQ(Read(wall_), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nb\r\nc\r\n");
  EXPECT_FALSE(wall_edit::RestoreQuote(Text(wall_), "jo", 0).done) << "restored twice";
}

// Every quote of one author, only while the sysop's count still holds.
TEST_F(WallFile, RemovesEveryQuoteOfOneAuthorOnlyAsCounted) {
  Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nspam 1\r\nkeep\r\nspam 2\r\nedited\r\n");
  testsupport::WriteFile(wall_ + ".history",
                         "posted\t2027-01-04T07:00:00Z\tSpammer\tB\t1\tspam 1\n"
                         "posted\t2027-01-04T07:01:00Z\tann\tB\t1\tkeep\n"
                         "posted\t2027-01-04T07:02:00Z\tspammer\tB\t2\tspam 2\n"
                         "posted\t2027-01-04T07:03:00Z\tSpammer\tB\t1\tspam 3\n");
  std::string before = Read(wall_);
  wall_edit::Outcome out = wall_edit::RemoveQuotesBy(Text(wall_), "SPAMMER", 3, "sam", 0);
  EXPECT_FALSE(out.done);
  EXPECT_NE(out.error.find("holds 2 quotes by SPAMMER, not 3"), std::string::npos) << out.error;
  EXPECT_EQ(Read(wall_), before);
  EXPECT_FALSE(wall_edit::RemoveQuotesBy(Text(wall_), "nobody", 0, "sam", 0).done);
  out = wall_edit::RemoveQuotesBy(Text(wall_), "SPAMMER", 2, "sam", 0);
  ASSERT_TRUE(out.done) << out.error;
  ASSERT_EQ(out.changed.size(), 2u);
  EXPECT_EQ(out.changed[0].quote, "spam 1");
  EXPECT_EQ(out.changed[1].quote, "spam 2");
  EXPECT_EQ(Read(wall_), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nkeep\r\nedited\r\n");
}

// The sysop's own quote: saved as the newest line, as the configuration's sysop, through the
// history; the quote it pushes off keeps its origin there.
TEST_F(WallFile, TheSysopsQuoteIsPostedAsTheSysop) {
  std::string full;
  for (int k = 1; k <= kQuoteCount; ++k) full += "q" + std::to_string(k) + "\r\n";
  Write(full);
  testsupport::WriteFile(wall_ + ".history", "posted\t2027-01-04T07:00:00Z\tann\tB\t1\tq1\n");
  wall_history::Origin sysop{true, "Sysop", "Quorv BBS", "", ""};
  wall_edit::Outcome out = wall_edit::PostQuote(Text(wall_), Text("hello\x1b[2J all"), sysop, "sam", 100);
  ASSERT_TRUE(out.done) << out.error;
  EXPECT_EQ(Read(wall_).substr(Read(wall_).size() - 19), "q14\r\nhello[2J all\r\n");
  EXPECT_EQ(Read(wall_ + ".history"),
            "posted\t2027-01-04T07:00:00Z\tann\tB\t1\tq1\n"
            "pushed-off\t1970-01-01T00:01:40Z\tann\tB\t1\tq1\tposted=2027-01-04T07:00:00Z\n"
            "posted\t1970-01-01T00:01:40Z\tSysop\tQuorv BBS\t\thello[2J all\tby=sam\n");
  EXPECT_FALSE(wall_edit::PostQuote(Text(wall_), Text("\x01\x02"), sysop, "sam", 100).done) << "an empty quote";
}

TEST_F(WallFile, ARefusalOrAMissingWallWritesNothing) {
  Write("a\r\n");
  std::string before = Read(wall_);
  EXPECT_FALSE(wall_edit::RemoveQuotes(Text(wall_), {5}, nullptr, "sam", 0).done);
  EXPECT_FALSE(wall_edit::RestoreQuote(Text(wall_), "sam", 0).done);
  EXPECT_EQ(Read(wall_), before);  // not even rewritten to fourteen lines
  EXPECT_NE(::access((wall_ + ".removed").c_str(), F_OK), 0);
  EXPECT_NE(::access((wall_ + ".history").c_str(), F_OK), 0);
  wall_edit::Outcome missing = wall_edit::RemoveQuotes(Text(dir_ + "/none.dat"), {1}, nullptr, "sam", 0);
  EXPECT_FALSE(missing.done);
  EXPECT_NE(::access((dir_ + "/none.dat").c_str(), F_OK), 0);
}

// A wall named as the sysop typed it (quorvsysop wall's default quorv.dat) is missing in a
// folder the message names, as the current folder is easily not the door's.
TEST_F(WallFile, AMissingWallIsNamedByItsAbsolutePath) {
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);  // dir_ with any link resolved
  wall_edit::Outcome missing = wall_edit::RemoveQuotes(Text("none.dat"), {1}, nullptr, "sam", 0);
  std::string unreadable = wall_edit::WallUnreadable(Text("none.dat"));
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_EQ(missing.error, "there is no wall at " + std::string(here) + "/none.dat");
  EXPECT_EQ(unreadable, missing.error);
}

}  // namespace

// ---- the web page's copy ---------------------------------------------------------------------

namespace {

// [Export] beside the wall's configuration: after each change, the files hold the wall as the
// change left it, with who wrote each line.
class WallExports : public WallFile {
 protected:
  void SetUp() override {
    Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nmine\r\nyours\r\n");
    testsupport::WriteFile(wall_ + ".history",
                           "posted\t2027-01-04T07:00:00Z\tann\tB\t1\tmine\n"
                           "posted\t2027-01-04T08:00:00Z\tbob\tC\t2\tyours\n");
    testsupport::WriteFile(dir_ + "/quorv.ini", "[Export]\nJson = wall.json\nHtml = wall.html\n");
  }
  // "text by author" for each line of the JSON export, top first.
  std::string Exported() {
    nlohmann::json parsed = nlohmann::json::parse(Read(dir_ + "/wall.json"));
    std::string all;
    for (const auto& line : parsed["lines"]) {
      all += (all.empty() ? "" : ", ") + line["text"].get<std::string>() + " by " +
             (line["author"].is_null() ? std::string("?") : line["author"].get<std::string>());
    }
    return all;
  }
  const wall_history::Origin sysop_{true, "Sysop", "Quorv BBS", "", ""};
};

TEST_F(WallExports, EachChangeRewritesThemWithTheWallAsItLeftIt) {
  struct Case {
    const char* name;
    std::function<wall_edit::Outcome(const Text&)> change;
    const char* exported;
  };
  const Case cases[] = {
      {"remove", [](const Text& w) { return wall_edit::RemoveQuotes(w, {13}, nullptr, "sam", 100); }, "yours by bob"},
      {"delete-by", [](const Text& w) { return wall_edit::RemoveQuotesBy(w, "BOB", 1, "sam", 100); }, "mine by ann"},
      {"restore",
       [](const Text& w) {
         wall_edit::RemoveQuotes(w, {14}, nullptr, "sam", 100);
         return wall_edit::RestoreQuote(w, "sam", 200);
       },
       "mine by ann, yours by bob"},
      {"add", [this](const Text& w) { return wall_edit::PostQuote(w, Text("hello"), sysop_, "sam", 100); },
       "mine by ann, yours by bob, hello by Sysop"},
  };
  for (const Case& c : cases) {
    SetUp();
    wall_edit::Outcome out = c.change(Text(wall_));
    ASSERT_TRUE(out.done) << c.name << ": " << out.error;
    EXPECT_TRUE(out.exportFailures.empty()) << c.name;
    EXPECT_EQ(Exported(), c.exported) << c.name;
    std::string html = Read(dir_ + "/wall.html");
    EXPECT_EQ(html.rfind("<ul class=\"quorv-wall\">", 0), 0u) << c.name << ": " << html;
  }
}

TEST_F(WallExports, AFailedExportIsReportedAndTheChangeStands) {
  testsupport::WriteFile(dir_ + "/quorv.ini", "[Export]\nJson = missing/wall.json\nHtml = wall.html\n");
  wall_edit::Outcome out = wall_edit::RemoveQuotes(Text(wall_), {13}, nullptr, "sam", 100);
  ASSERT_TRUE(out.done) << out.error;
  EXPECT_TRUE(out.warning.empty()) << out.warning;
  ASSERT_EQ(out.exportFailures.size(), 1u);
  EXPECT_EQ(out.exportFailures[0].rfind("JSON export " + dir_ + "/missing/wall.json: ", 0), 0u) << out.exportFailures[0];
  EXPECT_EQ(Read(wall_).substr(Read(wall_).size() - 7), "yours\r\n");
  EXPECT_NE(Read(wall_ + ".history").find("removed\t"), std::string::npos);
  EXPECT_NE(Read(dir_ + "/wall.html").find("yours"), std::string::npos);
}

TEST_F(WallExports, ARefusedChangeWritesNone) {
  EXPECT_FALSE(wall_edit::RemoveQuotes(Text(wall_), {5}, nullptr, "sam", 0).done);
  EXPECT_FALSE(wall_edit::RemoveQuotesBy(Text(wall_), "bob", 2, "sam", 0).done);
  EXPECT_NE(::access((dir_ + "/wall.json").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir_ + "/wall.html").c_str(), F_OK), 0);
}

// --add --config names the configuration, so its settings are the ones beside it.
TEST_F(WallExports, AQuotePostedWithAConfigurationNamedTakesItsSettings) {
  testsupport::TempFolder other("walleditcfg");
  testsupport::WriteFile(other / "quorv.ini", "[Export]\nJson = elsewhere.json\n");
  ASSERT_TRUE(wall_edit::PostQuote(Text(wall_), Text("hi"), sysop_, "sam", 100, other / "quorv.cfg").done);
  EXPECT_NE(Read(other / "elsewhere.json").find("\"hi\""), std::string::npos);
  EXPECT_NE(::access((dir_ + "/wall.json").c_str(), F_OK), 0);
}

}  // namespace
