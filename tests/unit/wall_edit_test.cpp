// The sysop's removals and restores: first on the fourteen lines alone, then on a real wall
// file with its removal file beside it.
#include "sysop/wall_edit.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

TEST_F(WallFile, RemovesThroughALinkAndRestoresFromTheRemovalFile) {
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
  std::string removed = Read(wall_ + ".removed");
  EXPECT_NE(removed.find(" removed by sam from line 12: b\n"), std::string::npos) << removed;
  EXPECT_NE(removed.find(" removed by sam from line 13: c\n"), std::string::npos) << removed;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wall_edit::RestoreQuote(Text(dir_ + "/quorv.dat"), "jo", 0).done);
  EXPECT_EQ(Read(wall_), before);
  wall_edit::Outcome none = wall_edit::RestoreQuote(Text(dir_ + "/quorv.dat"), "jo", 0);
  EXPECT_FALSE(none.done);
  EXPECT_NE(none.error.find("no removed quote"), std::string::npos);
}

TEST_F(WallFile, ARemovalFileRootMakesBelongsToTheWallsOwner) {
  // The sysop is often root and the BBS is not: a removal file root made for itself would
  // keep the BBS's user (a later removal from its console) from recording in it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the wall another owner";
  Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nz\r\n");
  ASSERT_EQ(::chown(wall_.c_str(), 4444, 4445), 0);
  ::chmod(wall_.c_str(), 0640);
  ASSERT_TRUE(wall_edit::RemoveQuotes(Text(wall_), {14}, nullptr, "root", 0).done);
  struct stat st;
  ASSERT_EQ(::stat((wall_ + ".removed").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4444u);
  EXPECT_EQ(st.st_gid, 4445u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WallFile, ARefusalOrAMissingWallWritesNothing) {
  Write("a\r\n");
  std::string before = Read(wall_);
  EXPECT_FALSE(wall_edit::RemoveQuotes(Text(wall_), {5}, nullptr, "sam", 0).done);
  EXPECT_FALSE(wall_edit::RestoreQuote(Text(wall_), "sam", 0).done);
  EXPECT_EQ(Read(wall_), before);  // not even rewritten to fourteen lines
  EXPECT_NE(::access((wall_ + ".removed").c_str(), F_OK), 0);
  wall_edit::Outcome missing = wall_edit::RemoveQuotes(Text(dir_ + "/none.dat"), {1}, nullptr, "sam", 0);
  EXPECT_FALSE(missing.done);
  EXPECT_NE(::access((dir_ + "/none.dat").c_str(), F_OK), 0);
}

}  // namespace
