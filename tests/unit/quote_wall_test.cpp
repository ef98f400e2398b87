// The quote wall run whole on the model PC, in a directory of its own.
#include "app/quote_wall.h"
#include "wall/wall_filter.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "base/log.h"
#include "door/door.h"
#include "door_fixture.h"
#include "memory_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"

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

// Another program holds the wall's lock while a caller saves: the wait ends by itself after
// 10 s on the door's clock with runtime error 5, the caller told and the log saying why; a
// lock let go in time lets the quote in; a hang-up or a signal while it waits ends the door
// at once, as at a key wait. The wall is unchanged by every end but the save.
TEST_F(QuoteWall, ASaveWaitingForAnotherProgramsLockEndsByItself) {
  enum class Meanwhile { kNothing, kLetGo, kHangUp, kSignal };
  struct Case {
    const char* what;
    Meanwhile meanwhile;
    bool remote;
    int code;
    bool runtimeError;
    const char* screen;  // what the sysop's screen shows at the end
    bool saved;
    int64_t endedBefore;  // the door's clock at the end is before this
  } cases[] = {
      {"held for good", Meanwhile::kNothing, false, 5, true, "The wall is busy just now: your quote could not be saved.",
       false, doortest::Clock(12, 0, 12)},
      {"held for good, a remote caller", Meanwhile::kNothing, true, 5, true, "Runtime error 5: File access denied (quorv.dat).",
       false, doortest::Clock(12, 0, 12)},
      {"let go after 3 s", Meanwhile::kLetGo, false, 0, false, "(Y/N)Yes", true, doortest::Clock(12, 0, 5)},
      {"the caller hangs up", Meanwhile::kHangUp, true, 0, false, "Loss of Carrier Detected!  Returning to BBS!", false,
       doortest::Clock(12, 0, 5)},
      {"a signal", Meanwhile::kSignal, false, 0, false, "(Y/N)Yes", false, doortest::Clock(12, 0, 5)},
  };
  const std::string old = Lines("keep me");
  std::string door = "COM1:\r\n38400\r\n\r\n1\r\n";
  for (int k = 5; k <= 38; ++k) door += k == 10 ? "Jo Caller\r\n" : k == 19 ? "30\r\n" : k == 20 ? "GR\r\n" : "\r\n";
  std::ofstream("DOOR.SYS", std::ios::binary) << door;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.Reset();
    for (Text& q : Quotes) q.Clear();
    std::ofstream("quorv.dat", std::ios::binary) << old;
    ::unlink("door.log");
    LogReset();
    LogSettings log;
    log.file = dir_ + "/door.log";
    LogConfigure(log);
    MemoryLine line;
    if (c.remote) pc::WireSerialPort(1, &line);
    // Another open of the file: its lock is another program's to this process's save.
    int holder = ::open("quorv.dat", O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const int64_t at = doortest::Clock(12, 0, 3);
    if (c.meanwhile == Meanwhile::kLetGo) machine_.At(at, [&holder] { ::close(std::exchange(holder, -1)); });
    if (c.meanwhile == Meanwhile::kHangUp) machine_.At(at, [&line] { line.carrier = false; });
    if (c.meanwhile == Meanwhile::kSignal) machine_.At(at, [] { RequestTermination(); });
    ProgramEnd end{-1, false};
    if (c.remote) {
      line.Queue("ywise words\r");
      end = machine_.Run(QuoteWallMain, {"quorvdoor", "quorv.cfg"});
    } else {
      end = RunWall("Sam\rywise words\r");
    }
    int64_t endedAt = pc::NanosOfDay();
    if (holder >= 0) ::close(holder);
    LogReset();
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.runtimeError, c.runtimeError);
    EXPECT_NE(Screen().find(c.screen), std::string::npos) << Screen();
    EXPECT_EQ(File(), c.saved ? Lines("keep me", 12) + "wise words\r\n" : old);
    EXPECT_LT(endedAt, c.endedBefore);
    std::ifstream in("door.log");
    std::stringstream logged;
    logged << in.rdbuf();
    bool toldWhy = logged.str().find("is held locked by another program (waited 10 s): wise words") != std::string::npos;
    EXPECT_EQ(toldWhy, c.runtimeError) << logged.str();
    if (c.runtimeError) {
      EXPECT_GE(endedAt, doortest::Clock(12, 0, 10)) << "gave up before the bound";
      if (c.remote) {
        std::string sent(line.transmitted.begin(), line.transmitted.end());
        EXPECT_NE(sent.find("The wall is busy just now: your quote could not be saved."), std::string::npos);
      }
    }
  }
  ::unlink("DOOR.SYS");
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

// The refused quote's log line names the word and the quote as text, as every line does: the
// wall's CP437 bytes (0x9B is a C1 control in the log's UTF-8) never reach the log raw.
TEST_F(QuoteWall, ARefusedQuoteIsLoggedAsTextNotAsCodePageBytes) {
  std::ofstream("quorv.flt", std::ios::binary) << "\x90" "COLE\r\n";
  LogSettings settings;
  settings.file = dir_ + "/door.log";
  LogConfigure(settings);
  RunWall("Sam\ry" "\x9B" "5 \x82" "cole\r");
  LogReset();
  std::ifstream in(settings.file, std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("fault quote not saved: it holds \"\xC3\x89" "COLE\" from quorv.flt: \xC2\xA2" "5 \xC3\xA9" "cole\n"),
            std::string::npos)
      << log.str();
}

namespace {
std::string LogText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}
}  // namespace

// A refused quote's notice stays on the screen until the caller presses a key, as the closed
// wall's does: the caller who walked away meets the inactivity limit, not an instant end.
TEST_F(QuoteWall, ARefusedQuoteWaitsForAKeyUnderTheInactivityLimit) {
  struct Case {
    const char* what;
    bool keyPressed;  // at 12:01:00
    const char* lastWords;
    int64_t endedFrom, endedBefore;
  } cases[] = {
      {"a key", true, "Press any key to return.", doortest::Clock(12, 1, 0), doortest::Clock(12, 1, 2)},
      {"no key", false, "Keyboard input time has expired!", doortest::Clock(12, 3, 0), doortest::Clock(12, 3, 10)},
  };
  std::ofstream("quorv.flt", std::ios::binary) << "bad\r\n";
  const std::string log = dir_ + "/door.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.Reset();
    for (Text& q : Quotes) q.Clear();
    ::unlink(log.c_str());
    LogReset();
    LogSettings settings;
    settings.file = log;
    LogConfigure(settings);
    if (c.keyPressed) machine_.TypeAt(doortest::Clock(12, 1, 0), doortest::Key('x'));
    ProgramEnd end = RunWall("Sam\rythis is bad\r");
    int64_t endedAt = pc::NanosOfDay();
    LogReset();
    EXPECT_EQ(end.code, 0);
    EXPECT_GE(endedAt, c.endedFrom);
    EXPECT_LT(endedAt, c.endedBefore);
    std::string screen = Screen();
    size_t refused = screen.find(kQuoteRefusedText);
    ASSERT_NE(refused, std::string::npos) << screen;
    EXPECT_NE(screen.find(c.lastWords, refused), std::string::npos) << screen;
    EXPECT_EQ(File(), Lines("", 13));
    EXPECT_NE(LogText(log).find("end how=\"quote refused\""), std::string::npos) << LogText(log);
  }
}

// The session's lines say where the wall is and, once a quote is saved, which quote it was
// (as text: the wall's CP437 é is UTF-8 in the log).
TEST_F(QuoteWall, TheLogNamesTheWallsFolderAndTheSavedQuote) {
  LogSettings settings;
  settings.file = dir_ + "/door.log";
  LogConfigure(settings);
  RunWall("Sam\ryCaf\x82 \"noir\"\r");
  LogReset();
  std::string log = LogText(settings.file);
  EXPECT_NE(log.find("start version="), std::string::npos) << log;
  EXPECT_NE(log.find(" folder=\"" + dir_ + "\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("end how=\"quote saved\" minutes=0 exit=0 author=\"Sam\" quote=\"Caf\xC3\xA9 \\\"noir\\\"\"\n"), std::string::npos)
      << log;
  EXPECT_EQ(File(), Lines("Caf\x82 \"noir\""));
}

namespace {

// The history's lines after their time: what the door recorded, in order.
std::string HistoryEvents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line, all;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t'), next = line.find('\t', tab + 1);
    all += line.substr(0, tab) + line.substr(next) + "\n";
  }
  return all;
}

// Each save goes to the history beside the real wall, under its lock once the wall is
// written: the caller's quote with its author, board and node, the quote it pushed off with
// the origin it had, and a refusal with why.
TEST_F(QuoteWall, TheHistoryBesideTheSharedWallRecordsWhoPostedWhatAndWhatLeft) {
  ASSERT_EQ(::mkdir("shared", 0777), 0);
  std::string full;
  for (int k = 1; k <= kQuoteCount; ++k) full += "old " + std::to_string(k) + "\r\n";
  std::ofstream("shared/quorv.dat", std::ios::binary) << full;
  ASSERT_EQ(::symlink("shared/quorv.dat", "quorv.dat"), 0);
  RunWall("Sam\ryfirst\r");
  machine_.Reset();
  RunWall("Sam\rysecond\r");
  std::ofstream("shared/quorv.flt", std::ios::binary) << "noir\r\n";
  machine_.Reset();
  RunWall("Sam\rysay NOIR\r");
  EXPECT_EQ(HistoryEvents("shared/quorv.dat.history"),
            "pushed-off\t\t\t\told 1\n"
            "posted\tSam\tB\t1\tfirst\n"
            "pushed-off\t\t\t\told 2\n"
            "posted\tSam\tB\t1\tsecond\n"
            "refused\tSam\tB\t1\tsay NOIR\twhy=holds \"noir\" from quorv.flt\n");
  EXPECT_NE(::access("quorv.dat.history", F_OK), 0) << "the history went beside the node's link";
}

// The wall is the record: a history that cannot take the events costs the quote its author in
// the sysop's list, never the quote, and the log says so.
TEST_F(QuoteWall, AHistoryThatCannotBeWrittenNeverCostsTheQuote) {
  LogReset();
  LogSettings settings;
  settings.file = dir_ + "/door.log";
  LogConfigure(settings);
  ASSERT_EQ(::mkdir("quorv.dat.history", 0755), 0);
  ProgramEnd end = RunWall("Sam\rykept anyway\r");
  LogReset();
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(File(), Lines("kept anyway"));
  std::string log = LogText(settings.file);
  EXPECT_NE(log.find("fault the wall's history " + dir_ + "/quorv.dat.history cannot be written"), std::string::npos) << log;
  EXPECT_NE(log.find("how=\"quote saved\""), std::string::npos) << log;
}

// quorv.ini's settings live for the run that read them: a run without the file puts every
// default back for the tests that draw the wall without a run.
class QuoteWallSettings : public QuoteWall {
 protected:
  void TearDown() override {
    ::unsetenv("QUORV_TEST_NOW");
    ::unlink("quorv.ini");
    machine_.Reset();
    RunWall("Sam\rn");
    QuoteWall::TearDown();
  }
  static void Ini(const std::string& text) { std::ofstream("quorv.ini", std::ios::binary) << text; }
  static std::string LastHistoryEvent() {
    std::string events = HistoryEvents("quorv.dat.history");
    size_t end = events.rfind('\n', events.size() - 2);
    return end == std::string::npos ? events : events.substr(end + 1);
  }
  // The row (1-25) that holds text, or 0.
  static int RowOf(const std::string& text) {
    for (int r = 1; r <= 25; ++r) {
      if (DoorMachine::Row(r).find(text) != std::string::npos) return r;
    }
    return 0;
  }
  ProgramEnd RunAt(const char* when, const std::string& keys) {
    ::setenv("QUORV_TEST_NOW", when, 1);
    machine_.Reset();
    for (Text& q : Quotes) q.Clear();
    return RunWall(keys);
  }
};

// A caller who has left the day's quotes is told so in place of the question, before typing,
// in the colour of the 65-character notice, and saves nothing; the next day they may post.
TEST_F(QuoteWallSettings, PerCallerPerDayTellsTheCallerInsteadOfTheQuestion) {
  Ini("[Limits]\nPerCallerPerDay=1\nSysopExempt=no\n");
  RunAt("2027-03-01T12:00:00Z", "Sam\ryfirst\r");
  ASSERT_EQ(File(), Lines("first"));

  ProgramEnd end = RunAt("2027-03-01T12:30:00Z", "Sam\rx");
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(File(), Lines("first"));
  std::string notice = "You have left 1 quote today, as many as the wall takes from one caller a day.";
  int row = RowOf(notice);
  ASSERT_NE(row, 0) << Screen();
  EXPECT_EQ(DoorMachine::AttrAt(1, row), 0x0B);
  EXPECT_EQ(DoorMachine::Row(row + 1).substr(0, 24), "Press any key to return.");
  EXPECT_EQ(Screen().find("word of wisdom"), std::string::npos) << Screen();
  EXPECT_EQ(LastHistoryEvent(), "refused\tSam\tB\t1\t\twhy=PerCallerPerDay=1: 1 posted today\n");

  RunAt("2027-03-02T12:00:00Z", "Sam\rysecond\r");
  EXPECT_EQ(File(), Lines("first", 12) + "second\r\n");

  // The sysop at the board's keyboard is exempt unless quorv.ini says otherwise.
  Ini("[Limits]\nPerCallerPerDay=1\n");
  RunAt("2027-03-02T13:00:00Z", "Sam\rythird\r");
  EXPECT_EQ(File().substr(File().size() - 7), "third\r\n");
}

// A quote already on the wall, letter case and blanks aside, is refused at saving time under
// the lock: the wall stays as it was, the history says why, the caller reads it.
TEST_F(QuoteWallSettings, NoRepeatsRefusesAQuoteOnTheWallAlready) {
  Ini("[Limits]\nNoRepeats=yes\nSysopExempt=no\n");
  std::ofstream("quorv.dat", std::ios::binary) << Lines("Hello there");
  RunWall("Sam\ryhello   THERE \rx");
  EXPECT_EQ(File(), Lines("Hello there"));
  int row = RowOf("That quote is on the wall already.");
  ASSERT_NE(row, 0) << Screen();
  EXPECT_EQ(DoorMachine::AttrAt(1, row), 0x0B);
  EXPECT_EQ(DoorMachine::Row(row + 1).substr(0, 24), "Press any key to return.");
  EXPECT_EQ(LastHistoryEvent(), "refused\tSam\tB\t1\thello   THERE \twhy=NoRepeats: already on the wall as line 14\n");

  RunAt("2027-03-01T12:00:00Z", "Sam\ryhello there, again\r");
  EXPECT_EQ(File(), Lines("Hello there", 12) + "hello there, again\r\n");
}

// Each quote's author follows it in the board's colour where the row leaves room; a quote is
// never cut for it, and a line the history cannot account for shows none.
TEST_F(QuoteWallSettings, ShowAuthorsPutsEachAuthorBesideTheQuoteWhereItFits) {
  const std::string longQuote(65, 'q');
  RunWall("Samuel Sysopson\ry" + longQuote + "\r");
  machine_.Reset();
  RunWall("Samuel Sysopson\ryhi\r");
  machine_.Reset();
  RunWall("Samuel Sysopson\ryedited later\r");
  std::string wall = File();
  wall.replace(wall.find("edited later"), 12, "edited by hand");
  std::ofstream("quorv.dat", std::ios::binary) << wall;

  Ini("[Wall]\nShowAuthors=yes\nAuthorColour=12\n");
  machine_.Reset();
  RunWall("Samuel Sysopson\rn");
  EXPECT_EQ(DoorMachine::Row(13), "     " + longQuote + std::string(10, ' '));
  EXPECT_EQ(DoorMachine::Row(14).substr(0, 26), "     hi  Samuel Sysopson  ");
  EXPECT_EQ(DoorMachine::AttrAt(6, 14), 0x0E);
  EXPECT_EQ(DoorMachine::AttrAt(10, 14), 0x0C);
  EXPECT_EQ(DoorMachine::Row(15).substr(0, 21), "     edited by hand  ");
  EXPECT_EQ(DoorMachine::Row(15).substr(21), std::string(59, ' '));
  EXPECT_EQ(DoorMachine::AttrAt(6, 15), 0x0E);
}

}  // namespace
