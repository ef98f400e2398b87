// The quote wall run whole on the model PC, in a directory of its own.
#include "app/quote_wall.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "door/door.h"
#include "door_fixture.h"
#include "platform/pc/machine.h"

namespace {

using doortest::DoorMachine;

// Runs the whole quote door against real files: each test prepares quorv.dat in a fresh temporary
// directory, queues the caller's keystrokes, runs the program to its end, and compares the file's
// bytes and the 25 screen rows. The working directory is the link between test and door, since
// both use relative names. The wall in memory, Quotes, is global and outlives a run, so it is
// cleared in SetUp and again wherever a test starts over with an empty wall. A saved wall has
// fourteen lines, each ending in CR LF, with the newest quote last.
class QuoteWall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/quorv-wall-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    char here[4096];
    old_ = ::getcwd(here, sizeof here);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    std::ofstream("quorv.cfg", std::ios::binary) << "GAP\r\n.\r\nB\r\nS\r\n0\r\n";
    for (Text& q : Quotes) q.Clear();
    machine_.Reset();
  }
  // Leaves the directory before deleting it, so the process is not left standing in one that no
  // longer exists.
  void TearDown() override {
    ::chdir(old_.c_str());
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The keys are queued before the program starts, so they must answer its questions in order: the
  // caller's name and Enter, then the Y/N answer, then the quote.
  ProgramEnd RunWall(const std::string& keys) {
    machine_.Type(keys);
    return machine_.Run(QuoteWallMain, {"quorvdoor", "quorv.cfg", "/L"});
  }
  static std::string File() {
    std::ifstream in("quorv.dat", std::ios::binary);
    if (!in) return "<none>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Builds the expected file: blank lines, then the given one. The default of 13 makes a full wall
  // of fourteen with a single quote at the bottom.
  static std::string Lines(const std::string& last, int before = 13) {
    std::string s;
    for (int i = 0; i < before; ++i) s += "\r\n";
    return s + last + "\r\n";
  }
  // Rows are joined with line feeds, so a search finds text within one row and does not match
  // across two.
  static std::string Screen() {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += DoorMachine::Row(r) + "\n";
    return all;
  }

  std::string dir_, old_;
  DoorMachine machine_;
};

TEST_F(QuoteWall, ShowsTheWallInItsRowsAndColours) {
  std::ofstream("quorv.dat", std::ios::binary) << "first\r\nsecond\r\n";
  machine_.Type("Sam\r");
  machine_.Run(
      [] {
        DoorInit();
        DoorState.DoorTitle = "Quorv Board 1.0";
        LoadQuotes();
        DoorSetColor(15, 0);
        DoorClearScreen();
        ShowWall();
      },
      {"quorvdoor", "quorv.cfg", "/L"});
  // The exit hook clears only the status rows; the wall stays on rows 1-18.
  std::string row1 = DoorMachine::Row(1);
  // Row strings count from 0 and AttrAt columns from 1: the title starts at index 32, and
  // AttrAt(34, 1) is the T at index 33.
  EXPECT_EQ(row1.substr(0, 32), "  " + std::string(30, '\xCD'));
  EXPECT_EQ(row1.substr(32, 20), "-THE QUORV BOARD 1.0");
  EXPECT_EQ(row1.substr(52, 27), "\xC4" + std::string(26, '\xCD'));
  EXPECT_EQ(DoorMachine::AttrAt(1, 1), 0x0F);
  EXPECT_EQ(DoorMachine::AttrAt(34, 1), 0x04);
  EXPECT_EQ(DoorMachine::Row(2).substr(0, 11), "     first ");
  EXPECT_EQ(DoorMachine::AttrAt(6, 2), 0x0E);
  EXPECT_EQ(DoorMachine::Row(4), std::string(80, ' '));
  EXPECT_EQ(DoorMachine::Row(16).substr(35, 14), "-END OF QUOTES");
  EXPECT_EQ(DoorMachine::Row(16)[78], ' ');  // 78 characters wide
  EXPECT_EQ(DoorMachine::Row(16)[77], '\xCD');
  EXPECT_EQ(DoorMachine::Row(17), std::string(80, ' '));
  EXPECT_NE(DoorMachine::Row(18).substr(23, 5), "     ");
  // 0x9C is the blink bit 0x80, blue background 1 and light red 12.
  EXPECT_EQ(DoorMachine::AttrAt(24, 18), 0x9C);
}

TEST_F(QuoteWall, AnswerNoCreatesNoFile) {
  ProgramEnd end = RunWall("Sam\rn");
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(File(), "<none>");
  EXPECT_NE(Screen().find("Would you like to enter a word of wisdom? (Y/N)NO"), std::string::npos);
}

TEST_F(QuoteWall, AnyKeyButYIsANo) {
  for (const char* answer : {"\r", "N", "1"}) {
    machine_.Reset();
    RunWall(std::string("Sam\r") + answer);
    EXPECT_EQ(File(), "<none>") << answer;
  }
}

TEST_F(QuoteWall, AYesAddsTheQuoteAtTheBottom) {
  // The backspace removes the s of "wis", so "wi" and "se words" join to "wise words".
  ProgramEnd end = RunWall("Sam\rYwis\bse words\r");
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(File(), Lines("wise words"));
  EXPECT_NE(Screen().find("(Y/N)Yes"), std::string::npos);
}

TEST_F(QuoteWall, ShiftsTheWallUpAndDropsLinesPastTheFourteenth) {
  std::string old;
  // Of the twenty lines q1 to q14 are loaded. The new quote pushes q1 off the top, which leaves q2
  // to q14 and the new one.
  for (int i = 1; i <= 20; ++i) old += "q" + std::to_string(i) + "\r\n";
  std::ofstream("quorv.dat", std::ios::binary) << old;
  RunWall("Sam\ryq15 new\r");
  std::string expected;
  for (int i = 2; i <= 14; ++i) expected += "q" + std::to_string(i) + "\r\n";
  EXPECT_EQ(File(), expected + "q15 new\r\n");
}

TEST_F(QuoteWall, CutsANewQuoteAt65Characters) {
  RunWall("Sam\ry" + std::string(65, 'a') + "\r");
  EXPECT_EQ(File(), Lines(std::string(65, 'a')));
  machine_.Reset();
  ::unlink("quorv.dat");
  // With the file gone as well, the second run starts from an empty wall and its result holds no
  // trace of the first quote.
  for (Text& q : Quotes) q.Clear();
  RunWall("Sam\ry" + std::string(70, 'b') + "\r");
  EXPECT_EQ(File(), Lines(std::string(65, 'b')));
}

TEST_F(QuoteWall, AnEmptyQuoteStillRewritesTheWallToFourteenLines) {
  // The line ends in a bare LF and must still be read as a line; it is written back with CR LF. It
  // also stays on top, as an empty quote shifts nothing.
  std::ofstream("quorv.dat", std::ios::binary) << "only\n";
  RunWall("Sam\ry\r");
  EXPECT_EQ(File(), "only\r\n" + Lines("", 12));
}

TEST_F(QuoteWall, KeepsOnlyPrintableBytesOfANewQuote) {
  // The escape and 0x01 are dropped one by one, not as a sequence, so "[2J" survives as text. 0xE1
  // counts as printable.
  RunWall(std::string("Sam\ryA\x1b[2JB\x01 \xE1\r", 15));
  EXPECT_EQ(File(), Lines("A[2JB \xE1"));
}

TEST_F(QuoteWall, AQuoteSavedByAnotherNodeMeanwhileIsKept) {
  std::string empty12;
  for (int i = 0; i < 12; ++i) empty12 += "\r\n";
  std::ofstream("quorv.dat", std::ios::binary) << empty12 + "\r\nold\r\n";
  // No Enter follows "yours", so the door is still waiting for keys when the clock reaches the
  // event below, which supplies it.
  machine_.Type("Sam\ryyours");
  machine_.At(doortest::Clock(12, 0, 5), [empty12] {
    // Another node saves its caller's quote while ours is still typing.
    std::ofstream("quorv.dat.tmp", std::ios::binary) << empty12 + "old\r\ntheirs\r\n";
    ::rename("quorv.dat.tmp", "quorv.dat");
    pc::PushKeystroke(13);
  });
  machine_.Run(QuoteWallMain, {"quorvdoor", "quorv.cfg", "/L"});
  // The save must start from the file as it is now, not as loaded: one blank line is shifted out,
  // hence substr(2), and 11 blanks plus three quotes make fourteen.
  EXPECT_EQ(File(), empty12.substr(2) + "old\r\ntheirs\r\nyours\r\n");
}

TEST_F(QuoteWall, AFailedSaveEndsWithARuntimeErrorAndKeepsTheOldWall) {
  std::ofstream("quorv.dat", std::ios::binary) << "keep me\r\n";
  // A file-size limit makes every write of the new wall fail, as a full disk would.
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the limit raises SIGXFSZ, which would kill the test process by default; ignored, it
  // lets the write fail with an error instead.
  void (*savedHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // The new wall would need 29 bytes: 13 blank lines of two and "x" with its CR LF.
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  ProgramEnd end = RunWall("Sam\ryx\r");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedHandler);
  EXPECT_TRUE(end.runtimeError);
  EXPECT_EQ(end.code, 101);
  EXPECT_NE(Screen().find("Runtime error 101"), std::string::npos) << Screen();
  EXPECT_EQ(File(), "keep me\r\n");
  DIR* d = ::opendir(".");
  int entries = 0;
  while (::readdir(d)) ++entries;
  ::closedir(d);
  // The four are ".", "..", quorv.cfg and quorv.dat.
  EXPECT_EQ(entries, 4) << "no temporary file is left behind";
}

TEST_F(QuoteWall, AWallSharedThroughALinkGetsTheQuoteAndStaysShared) {
  ASSERT_EQ(::mkdir("shared", 0777), 0);
  std::ofstream("shared/quorv.dat", std::ios::binary) << Lines("from node 2");
  ASSERT_EQ(::symlink("shared/quorv.dat", "quorv.dat"), 0);
  RunWall("Sam\ryfrom node 1\r");
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the target even if the link
  // were intact.
  ASSERT_EQ(::lstat("quorv.dat", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the node's link was replaced by a copy";
  std::ifstream in("shared/quorv.dat", std::ios::binary);
  std::stringstream shared;
  shared << in.rdbuf();
  EXPECT_EQ(shared.str(), Lines("from node 2", 12) + "from node 1\r\n");
}

}  // namespace

// quorv.flt beside the wall bars quotes holding its words; without it every quote is saved.
TEST_F(QuoteWall, AFilterFileBesideTheWallKeepsItsWordsOff) {
  struct Case {
    const char* quote;
    bool filtered;
  } cases[] = {
      {"this is BAD news", true},
      {"badminton at noon", false},  // a listed word inside a longer one is no match
      {"Two Words, here", true},     // a phrase, blanks around it in the file ignored
      {"two  words", false},
      {"\x82" "cole", true},         // CP437 capitals fold to their small letters
      {"bad", true},
  };
  ::mkdir("shared", 0755);
  ::symlink("shared/wall.dat", "quorv.dat");
  // The filter lies beside the link's target, not beside the link. The literal is split after \x90
  // because C is a hex digit and would be read as part of the escape.
  std::ofstream("shared/quorv.flt", std::ios::binary) << "bad\r\n  two words \r\n\r\n\x90" "COLE\r\n";
  for (const Case& c : cases) {
    machine_.Reset();
    for (Text& q : Quotes) q.Clear();
    ::unlink("shared/wall.dat");
    // The link dangles at this point, so the save has to create the file at the link's target.
    RunWall(std::string("Sam\ry") + c.quote + "\r");
    bool told = Screen().find("Your quote was not saved: it holds a word this board does not allow.") != std::string::npos;
    EXPECT_EQ(told, c.filtered) << c.quote;
    std::ifstream in("shared/wall.dat", std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    // A barred quote is treated like an empty one: the wall is still written, as fourteen blank
    // lines.
    EXPECT_EQ(saved.str(), c.filtered ? Lines("", 13) : Lines(c.quote)) << c.quote;
  }
  // Without the filter file the door saves whatever it is given.
  ::unlink("shared/quorv.flt");
  machine_.Reset();
  for (Text& q : Quotes) q.Clear();
  ::unlink("shared/wall.dat");
  RunWall("Sam\rythis is bad news\r");
  EXPECT_EQ(File(), Lines("this is bad news"));
}
