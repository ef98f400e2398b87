// The board's own art: its SAUCE trailer cut, its sequences cleaned, its size measured, the
// pair chosen from the files, and the wall drawn with it on the model PC.
#include "app/wall_art.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/door_settings.h"
#include "app/quote_wall.h"
#include "door/door.h"
#include "door_fixture.h"

namespace {

using namespace std::string_literals;

// A SAUCE record: title, author, and the comment lines it says precede it.
std::string SauceRecord(const std::string& title, const std::string& author, int comments) {
  std::string record(128, '\0');
  record.replace(0, 7, "SAUCE00");
  record.replace(7, 35, (title + std::string(35, ' ')).substr(0, 35));
  record.replace(42, 20, (author + std::string(20, ' ')).substr(0, 20));
  record[104] = static_cast<char>(comments);
  return record;
}

std::string CommentBlock(int lines) { return "COMNT" + std::string(64 * static_cast<size_t>(lines), 'c'); }

struct SauceCase {
  const char* what;
  std::string file;
  std::string body;
  bool present;
};

TEST(SplitSauce, CutsTheTrailerOrTheFirstEndOfFile) {
  const SauceCase cases[] = {
      {"no trailer, no 0x1A: all of it", "ab\r\ncd", "ab\r\ncd", false},
      {"a 0x1A alone ends the art, as TYPE does", "ab\x1a" "SAUCE00 not a record", "ab", false},
      {"SAUCE00 in the art's text is text", "SAUCE00 rules\r\n", "SAUCE00 rules\r\n", false},
      {"a record after a 0x1A", "ab\r\n\x1a" + SauceRecord("T", "A", 0), "ab\r\n", true},
      {"a record with its comment block", "ab\x1a" + CommentBlock(2) + SauceRecord("T", "A", 2), "ab", true},
      {"a record without the 0x1A before it", "ab" + SauceRecord("T", "A", 0), "ab", true},
      // A comment count the block does not match: the record goes, the 0x1A ends the rest.
      {"a comment count without its block", "ab\x1a" "xyz" + SauceRecord("T", "A", 3), "ab", true},
      {"a comment block holding a 0x1A of its own",
       "ab\x1a" "COMNT" + std::string(30, 'c') + "\x1a" + std::string(33, 'c') + SauceRecord("T", "A", 1), "ab", true},
  };
  for (const SauceCase& c : cases) {
    ArtText text = SplitSauce(c.file);
    EXPECT_EQ(std::string(text.Body), c.body) << c.what;
    EXPECT_EQ(text.Sauce.Present, c.present) << c.what;
  }
}

TEST(SplitSauce, TakesTitleAndAuthorWithoutTheirPadding) {
  std::string record = SauceRecord("Quorv Header", "Sam Sysop", 0);
  record[7 + 20] = '\0';  // a NUL-padded title, as some editors write
  ArtText text = SplitSauce("x\x1a" + record);
  EXPECT_EQ(text.Sauce.Title, "Quorv Header");
  EXPECT_EQ(text.Sauce.Author, "Sam Sysop");
}

struct CleanCase {
  const char* what;
  std::string art;
  std::string sent;
  int rows;
  int columns;
  bool ansi = true;
  int topRow = 1;
};

TEST(CleanArt, KeepsColoursAndMovesWithinItsRowsAndDropsTheRest) {
  const std::string full(80, 'X');
  const CleanCase cases[] = {
      {"plain rows pass", "ab\r\ncd\r\n", "ab\r\ncd\r\n", 2, 2},
      {"a bare LF is a line end", "ab\ncd\n", "ab\r\ncd\r\n", 2, 2},
      {"the last row is ended", "ab", "ab\r\n", 1, 2},
      {"an empty last row counts", "a\r\n\r\n", "a\r\n\r\n", 2, 1},
      {"no art", "", "", 0, 0},
      {"colours pass", "\x1b[1;33mX", "\x1b[1;33mX\r\n", 1, 1},
      {"an empty colour is the reset the interpreter reads", "\x1b[mX\x1b[;5m", "\x1b[0mX\x1b[0;5m\r\n", 1, 1},
      {"attributes the interpreter lacks go, 256 colours whole", "\x1b[4;38;5;200;7;31mX", "\x1b[31mX\r\n", 1, 1},
      {"clears go", "\x1b[2J\x1b[KX\x0c", "X\r\n", 1, 1},
      {"scrolls, regions and modes go", "\x1b[1S\x1b[1;5r\x1b[?25lX", "X\r\n", 1, 1},
      {"two-byte escapes go (a terminal reset)", "\x1b" "cX\x1b" "7", "X\r\n", 1, 1},
      {"an unended sequence goes", "ab\x1b[1;3", "ab\r\n", 1, 2},
      {"control bytes go", "a\x07\x08\x00\x7f" "b"s, "ab\r\n", 1, 2},
      {"a tab is blanks to the next stop", "a\tb", "a       b\r\n", 1, 9},
      {"up within its rows, and back down after", "a\r\nb\x1b[Ac", "a\r\nb\x1b[1Ac\x1b[1B\r\n", 2, 2},
      {"up above its first row goes", "\x1b[1Aa", "a\r\n", 1, 1},
      {"down below its last row goes", "a\x1b[3Bb", "ab\r\n", 1, 2},
      {"forward stops at the screen's edge", "\x1b[100Cx", "\x1b[79Cx\x1b[2;1H", 1, 80},
      {"back stops at the first column", "ab\x1b[5Dc", "ab\x1b[2Dc\r\n", 1, 2},
      {"a zero count moves one, as a terminal reads it", "ab\x1b[0Dc", "ab\x1b[1Dc\r\n", 1, 2},
      {"a position on its rows passes, f as H", "a\r\n\x1b[2;3fb", "a\r\n\x1b[2;3Hb\r\n", 2, 3},
      {"a position above its rows goes", "ab\x1b[1;1Hc", "abc\r\n", 1, 3, true, 5},
      {"a position on a footer's rows passes", "ab\x1b[5;1Hc", "ab\x1b[5;1Hc\r\n", 1, 2, true, 5},
      {"save and restore pass", "ab\x1b[s\r\ncd\x1b[uX", "ab\x1b[s\r\ncd\x1b[uX\x1b[1B\r\n", 2, 3},
      {"a full row's end is a position both sides read alike", full + "\r\ny\r\n", full + "\x1b[2;1Hy\r\n", 2, 80},
      {"... counted from the art's first row", full + "\r\n", full + "\x1b[17;1H", 1, 80, true, 16},
      {"without ANSI every sequence goes", "\x1b[1;33mA\x1b[2CB\x1b[1A", "AB\r\n", 1, 2, false},
      {"without ANSI a full row's end is its wrap", full + "\r\ny", full + "y\r\n", 2, 80, false},
      {"CP437 glyphs pass as they are", "\xc9\xcd\xbb\xff", "\xc9\xcd\xbb\xff\r\n", 1, 4},
  };
  for (const CleanCase& c : cases) {
    CleanArtResult result = CleanArt(c.art, c.ansi, c.topRow);
    EXPECT_EQ(result.Bytes, c.sent) << c.what;
    EXPECT_EQ(result.Rows, c.rows) << c.what;
    EXPECT_EQ(result.Columns, c.columns) << c.what;
    EXPECT_EQ(result.Refusal, "") << c.what;
  }
}

TEST(CleanArt, RefusesArtTallerOrWiderThanTheWallCanSpareNamingItsSize) {
  EXPECT_EQ(CleanArt(std::string(81, 'X'), true, 1).Refusal,
            "1 row x 81 columns: a row is wider than 80 columns");
  EXPECT_EQ(CleanArt("\x1b[1;31m" + std::string(80, 'X') + "\x1b[0m\r\n", true, 1).Refusal, "");
  EXPECT_EQ(CleanArt("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n", true, 1).Refusal,
            "8 rows x 1 column: taller than the 7 rows the wall can spare");
  EXPECT_EQ(CleanArt("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", true, 1).Refusal, "");
}

// A start-up folder of its own, with the art files a test writes.
class ArtFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorv-art-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    char here[4096];
    old_ = ::getcwd(here, sizeof here);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ResetDoorSettings();
    ASSERT_EQ(::chdir(old_.c_str()), 0);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string Rows(int n) {
    std::string art;
    for (int i = 1; i <= n; ++i) art += "row " + std::to_string(i) + "\r\n";
    return art;
  }

  std::string dir_, old_;
};

TEST_F(ArtFolder, WithoutFilesTheBuiltInRowsAreDrawnAndNothingIsSaid) {
  WallArt art = LoadWallArt({}, true);
  EXPECT_FALSE(art.Header.Used());
  EXPECT_FALSE(art.Footer.Used());
  EXPECT_EQ(art.Header.Refusal + art.Footer.Refusal, "");
}

TEST_F(ArtFolder, TheHeaderAndFooterTogetherTakeAtMostSevenRows) {
  struct Case {
    int header, footer;  // rows; 0: no file
    bool headerUsed, footerUsed;
  } cases[] = {
      {4, 0, true, false},  // with the built-in 3 end rows: 7
      {5, 0, false, false},
      {0, 6, false, true},  // with the built-in title: 7
      {0, 7, false, false},
      {2, 5, true, true},
      {3, 5, false, false},
  };
  for (const Case& c : cases) {
    ::unlink(kHeaderArtFile);
    ::unlink(kFooterArtFile);
    if (c.header) Write(kHeaderArtFile, Rows(c.header));
    if (c.footer) Write(kFooterArtFile, Rows(c.footer));
    WallArt art = LoadWallArt({}, true);
    std::string what = std::to_string(c.header) + "+" + std::to_string(c.footer);
    EXPECT_EQ(art.Header.Used(), c.headerUsed) << what;
    EXPECT_EQ(art.Footer.Used(), c.footerUsed) << what;
    if (c.header && !c.headerUsed) {
      EXPECT_NE(art.Header.Refusal.find("more than the 7 rows"), std::string::npos) << what;
    }
  }
}

TEST_F(ArtFolder, ACallerWithoutAnsiGetsThePlainTextPartnerOrTheBuiltInRows) {
  Write(kHeaderArtFile, "\x1b[1;31mANSI\r\n");
  EXPECT_FALSE(LoadWallArt({}, false).Header.Used());
  Write("QUORVHDR.ASC", "plain\r\n");  // looked up as the door's names are: letter case aside
  WallArt art = LoadWallArt({}, false);
  ASSERT_TRUE(art.Header.Used());
  EXPECT_EQ(art.Header.Art.Bytes, "plain\r\n");
  EXPECT_EQ(LoadWallArt({}, true).Header.Art.Bytes, "\x1b[1;31mANSI\r\n");
}

TEST_F(ArtFolder, ArtNamedInTheSettingsIsTakenAndAMissingOneIsSaid) {
  Write("top.ans", "named\r\n");
  Write("top.asc", "named plain\r\n");
  settings::ArtSettings named;
  named.Header.Value = dir_ + "/top.ans";
  named.Footer.Value = dir_ + "/gone.ans";
  WallArt art = LoadWallArt(named, true);
  EXPECT_EQ(art.Header.Art.Bytes, "named\r\n");
  EXPECT_FALSE(art.Footer.Used());
  EXPECT_EQ(art.Footer.Refusal, "not found");
  EXPECT_EQ(LoadWallArt(named, false).Header.Art.Bytes, "named plain\r\n");
  EXPECT_EQ(PlainArtPath("/a.b/top"), "/a.b/top.asc");
}

TEST_F(ArtFolder, AFolderOrAHugeFileInTheArtsPlaceIsRefused) {
  ASSERT_EQ(::mkdir(kHeaderArtFile, 0755), 0);
  Write(kFooterArtFile, std::string(kMaxArtFileBytes + 1, 'x'));
  WallArt art = LoadWallArt({}, true);
  EXPECT_EQ(art.Header.Refusal, "not a regular file");
  EXPECT_EQ(art.Footer.Refusal, "larger than 64 KiB");
}

// The wall drawn with art on the model PC, as the sysop's screen shows it.
class WallWithArt : public ArtFolder {
 protected:
  void SetUp() override {
    ArtFolder::SetUp();
    Write("quorv.cfg", "GAP\r\n.\r\nB\r\nS\r\n0\r\n");
    for (Text& q : Quotes) q.Clear();
    Quotes[1] = "first";
    machine_.Reset();
  }
  void TearDown() override {
    ::unlink(kHeaderArtFile);
    ::unlink(kFooterArtFile);
    LoadArt();  // the next wall drawn in this process has none
    ArtFolder::TearDown();
  }
  ProgramEnd Run() {
    machine_.Type("Sam\rn");  // the sysop's name, then no to the question
    return machine_.Run(QuoteWallMain, {"quorvdoor", "quorv.cfg", "/L"});
  }
  doortest::DoorMachine machine_;
};

TEST_F(WallWithArt, TheHeaderAndFooterTakeTheBuiltInRowsPlacesAndTheQuestionFollows) {
  Write(kHeaderArtFile, "\x1b[1;36mTOP ART\r\n\x1b[0;31mline two\r\n\x1a" + SauceRecord("T", "A", 0));
  Write(kFooterArtFile, "bottom\x1b[2J");
  Run();
  EXPECT_EQ(doortest::DoorMachine::Row(1).substr(0, 8), "TOP ART ");
  EXPECT_EQ(doortest::DoorMachine::AttrAt(1, 1), 0x0B);  // bright cyan, as the art says
  EXPECT_EQ(doortest::DoorMachine::Row(2).substr(0, 9), "line two ");
  EXPECT_EQ(doortest::DoorMachine::AttrAt(1, 2), 0x04);
  EXPECT_EQ(doortest::DoorMachine::Row(3).substr(0, 11), "     first ");
  EXPECT_EQ(doortest::DoorMachine::AttrAt(6, 3), 0x0E);  // the quotes' own yellow again
  EXPECT_EQ(doortest::DoorMachine::Row(17).substr(0, 7), "bottom ");
  EXPECT_EQ(doortest::DoorMachine::Row(18), std::string(80, ' '));
  EXPECT_EQ(doortest::DoorMachine::Row(19).substr(0, 47), "Would you like to enter a word of wisdom? (Y/N)");
  EXPECT_EQ(doortest::DoorMachine::AttrAt(1, 19), 0x04);  // the question's red, as without art
}

TEST_F(WallWithArt, ArtThatDoesNotFitLeavesTheBuiltInTitle) {
  Write(kHeaderArtFile, Rows(5));  // 5 and the built-in 3 end rows: 8
  Run();
  EXPECT_NE(doortest::DoorMachine::Row(1).find("THE QUORV BOARD 1.0"), std::string::npos);
  EXPECT_NE(doortest::DoorMachine::Row(16).find("END OF QUOTES"), std::string::npos);
}

}  // namespace
