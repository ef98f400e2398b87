// The installer run as a program on a model PC: a scripted keyboard that ends when the
// script does, the screen read from video memory, and a fresh temporary directory per test
// for "quorv.cfg".
#include "installer/installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/power_on.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kEnterKey = 0x1C0D;

// The keys not yet in the BIOS buffer; it holds 15, so the rest go in as the program takes
// them. When none are left the keyboard has ended, as stdin at end of file.
std::deque<uint16_t> pendingKeys;

void RefillKeyboard() {
  while (!pendingKeys.empty() && pc::PushKeystroke(pendingKeys.front())) pendingKeys.pop_front();
  if (pendingKeys.empty()) pc::SetKeyboardEnded(true);
}

struct EndSeen {
  bool ended = false;
  int code = -1;
  bool runtimeError = false;
};
EndSeen endSeen;

void NoteEnd(int code, bool runtimeError) { endSeen = {true, code, runtimeError}; }

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvinst_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previousDir_ = fs::current_path();
    fs::current_path(dir_);

    testsupport::PowerOnConsole();
    pc::HostHooks hooks;
    hooks.pump = &RefillKeyboard;
    pc::SetHostHooks(hooks);
    PlatformShutdown shutdown;
    shutdown.afterExitHooks = &NoteEnd;
    SetPlatformShutdown(shutdown);
    ExitProc = nullptr;
    pendingKeys.clear();
    endSeen = EndSeen{};
    ConfigItems = ConfigItemsRecord{};
    QuitRequested = false;
    SaveRequested = false;
  }

  void TearDown() override {
    SetPlatformShutdown(PlatformShutdown{});
    pc::SetHostHooks(pc::HostHooks{});
    fs::current_path(previousDir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A clean machine and directory for the next case of a table.
  void StartAfresh() {
    TearDown();
    SetUp();
  }

  // Runs the installer with keys typed: "\n" is Enter. Returns the exit code.
  int Run(const std::string& keys) {
    for (char c : keys) pendingKeys.push_back(c == '\n' ? kEnterKey : static_cast<uint8_t>(c));
    char name[] = "quorvinst";
    char* argv[] = {name, nullptr};
    int code = RunProgram(1, argv, &InstallerMain);
    EXPECT_TRUE(endSeen.ended);
    return code;
  }

  // A screen row (1-based) as its 80 characters, trailing blanks removed.
  static std::string Row(int row) {
    std::string s;
    const uint8_t* screen = pc::Screen();
    for (int c = 0; c < pc::kScreenColumns; ++c) {
      s += static_cast<char>(screen[((row - 1) * pc::kScreenColumns + c) * 2]);
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  static std::string ScreenText() {
    std::string s;
    for (int row = 1; row <= pc::kScreenRows; ++row) s += Row(row) + "\n";
    return s;
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
  fs::path previousDir_;
};

// ---- the menu ------------------------------------------------------------------------------

TEST_F(InstallerTest, FirstRunShowsTheMenuWithEmptyItemsAndRateZero) {
  EXPECT_EQ(Run("7\n"), 0);
  EXPECT_EQ(Row(1), "***********************************");
  EXPECT_EQ(Row(2), "*  Installation for Quorv Board   *");
  EXPECT_EQ(Row(3), "***********************************");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "1. BBS Door Type :");
  EXPECT_EQ(Row(6), "2. Path to Door Data files :");
  EXPECT_EQ(Row(7), "3. BBS name :");
  EXPECT_EQ(Row(8), "4. Sysop's Name :");
  EXPECT_EQ(Row(9), "5. Lock Baud at :0");
  EXPECT_EQ(Row(10), "6. Quit and Save :");
  EXPECT_EQ(Row(11), "7. Quit without Saving");
  EXPECT_EQ(Row(12), "");
  EXPECT_EQ(Row(13), "Your Selection :7");
  EXPECT_FALSE(fs::exists(dir_ / "quorv.cfg"));
}

TEST_F(InstallerTest, MenuShowsTypedAndLoadedItemsWithItsOwnSpacingAfterTheColons) {
  struct Case {
    const char* what;
    const char* file;  // quorv.cfg before the run; null: none
    const char* keys;
    const char* rows[5];  // menu rows 5 to 9
  };
  const Case cases[] = {
      {"typed items", nullptr, "1\nGAP\n2\nC:\\BBS\n3\nThe Wall\n4\nJo Sysop\n5\n-3\n7\n",
       {"1. BBS Door Type : GAP", "2. Path to Door Data files : C:\\BBS", "3. BBS name : The Wall",
        "4. Sysop's Name :Jo Sysop", "5. Lock Baud at :-3"}},
      {"loaded items", "TRIBBS\nC:\\TRI\\\nTri Board\nTri Sysop\n115200\n", "7\n",
       {"1. BBS Door Type : TRIBBS", "2. Path to Door Data files : C:\\TRI\\", "3. BBS name : Tri Board",
        "4. Sysop's Name :Tri Sysop", "5. Lock Baud at :115200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAfresh();
    if (c.file != nullptr) WriteFile("quorv.cfg", c.file);
    Run(c.keys);
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(Row(row), c.rows[row - 5]);
  }
}

TEST_F(InstallerTest, ScreenIsClearedBeforeEachMenu) {
  // The menu after a choice stands alone: no prompt of the earlier choice is left below it.
  Run("1\nSF\n7\n");
  EXPECT_EQ(Row(1), "***********************************");
  EXPECT_EQ(Row(13), "Your Selection :7");
  EXPECT_EQ(ScreenText().find("Door Data file type"), std::string::npos);
}

struct PromptCase {
  const char* choice;
  std::vector<std::string> rows;  // from row 15, after the selection row and a blank row
};

TEST_F(InstallerTest, EachItemChoiceAsksWithItsOwnPrompt) {
  const PromptCase cases[] = {
      {"1",
       {"PCB for PCBoard    GAP for Door.sys   SF for SpitFire   RBBS for RBBS",
        "WC for WildCat!   TRIBBS For TriBBS  or WWIV or WWIV.",
        "DOOR32 for Door32.sys (Mystic, Synchronet, ENiGMA, WWIV 5, Maximus NG)", "Door Data file type :x"}},
      {"2", {"Path to the door data file(s) :x"}},
      {"3", {"BBS name :x"}},
      {"4", {"Sysop's name :x"}},
      {"5", {"Locked baud rate (0 if none):x"}},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.choice);
    StartAfresh();
    // The answer is left unfinished, so the prompt stays on the screen as the program ends.
    Run(std::string(c.choice) + "\nx");
    EXPECT_EQ(Row(13), std::string("Your Selection :") + c.choice);
    EXPECT_EQ(Row(14), "");
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(Row(15 + static_cast<int>(i)), c.rows[i]);
    EXPECT_FALSE(fs::exists("quorv.cfg"));
  }
}

// ---- choices -------------------------------------------------------------------------------

TEST_F(InstallerTest, ChoiceSixWritesTheFiveItemsAsCrLfLines) {
  EXPECT_EQ(Run("1\ngap\n2\nC:\\BBS\\DOORS\n3\nThe Quorv BBS\n4\nJohn Doe\n5\n38400\n6\n"), 0);
  EXPECT_EQ(ReadFile("quorv.cfg"), "gap\r\nC:\\BBS\\DOORS\r\nThe Quorv BBS\r\nJohn Doe\r\n38400\r\n");
  // The temporary file of the save is gone.
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"quorv.cfg"});
}

TEST_F(InstallerTest, ChoiceSixStraightAwayWritesFourEmptyLinesAndZero) {
  EXPECT_EQ(Run("6\n"), 0);
  EXPECT_EQ(ReadFile("quorv.cfg"), "\r\n\r\n\r\n\r\n0\r\n");
}

TEST_F(InstallerTest, ChoiceSevenCreatesNoFile) {
  EXPECT_EQ(Run("1\nGAP\n5\n9600\n7\n"), 0);
  EXPECT_FALSE(fs::exists("quorv.cfg"));
  EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(InstallerTest, ChoiceSevenLeavesAnExistingFileAsItWas) {
  const std::string original = "wc\n\\data\nOld BBS\nOld Sysop\n2400\ntrailing words\n";
  WriteFile("quorv.cfg", original);
  EXPECT_EQ(Run("1\nGAP\n7\n"), 0);
  EXPECT_EQ(ReadFile("quorv.cfg"), original);
}

TEST_F(InstallerTest, ChoicesThatAreNotExactlyOneDigitAreIgnored) {
  for (const char* choice : {"6 ", " 6", "06", "66", "", "8", "0", "q"}) {
    SCOPED_TRACE(std::string("'") + choice + "'");
    StartAfresh();
    // Without a valid 6 the end of input quits, so a file would prove the choice was taken.
    EXPECT_EQ(Run(std::string(choice) + "\n"), 0);
    EXPECT_FALSE(fs::exists("quorv.cfg"));
    // The menu came back for another selection after the ignored one.
    EXPECT_EQ(Row(1), "***********************************");
    EXPECT_EQ(Row(13), "Your Selection :");
  }
}

TEST_F(InstallerTest, SixTypedAtTheRatePromptIsARateAndTheMenuComesBack) {
  Run("5\n6\n6\n");
  EXPECT_EQ(ReadFile("quorv.cfg"), "\r\n\r\n\r\n\r\n6\r\n");
}

TEST_F(InstallerTest, TextItemsAreStoredExactlyAsTyped) {
  // No upper-casing, no trailing backslash, blanks kept, backspace edits.
  Run("1\nTriBbs \n2\n/bbs/doors/\n3\n  \n4\nAx\bl\n6\n");
  EXPECT_EQ(ReadFile("quorv.cfg"), "TriBbs \r\n/bbs/doors/\r\n  \r\nAl\r\n0\r\n");
}

TEST_F(InstallerTest, RetypingAnItemReplacesIt) {
  Run("3\nFirst\n3\nSecond\n6\n");
  EXPECT_EQ(ReadFile("quorv.cfg"), "\r\n\r\nSecond\r\n\r\n0\r\n");
}

struct RateCase {
  const char* typed;
  const char* saved;
};

TEST_F(InstallerTest, LockedRateEntriesConvertOrBecomeZero) {
  const RateCase cases[] = {
      {"9600", "9600"},       {"38400", "38400"},   {"57600", "57600"},  {"115200", "115200"},
      {"  2400", "2400"},     {"+1200", "1200"},    {"-1", "-1"},        {"$FF", "255"},
      {"$ff", "255"},         {"0", "0"},           {"96OO", "0"},       {"fast", "0"},
      {"", "0"},              {"9600 ", "0"},       {"$", "0"},          {"-", "0"},
      {"99999999999", "0"},   {"2147483648", "0"},  {"2147483647", "2147483647"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.typed + "'");
    StartAfresh();
    // A rate typed over an earlier one: an unusable entry really gives 0, not the old value.
    Run(std::string("5\n4800\n5\n") + c.typed + "\n6\n");
    EXPECT_EQ(ReadFile("quorv.cfg"), std::string("\r\n\r\n\r\n\r\n") + c.saved + "\r\n");
  }
}

TEST_F(InstallerTest, MenuShowsTheConvertedRate) {
  Run("5\n$10\n7\n");
  EXPECT_EQ(Row(9), "5. Lock Baud at :16");
}

// ---- end of input --------------------------------------------------------------------------

TEST_F(InstallerTest, EndOfInputActsAsChoiceSeven) {
  const char* scripts[] = {
      "",                // nothing at all
      "1\nGAP\n",        // at the selection prompt
      "1\nGAP",          // in the middle of an answer
      "5\n",             // at an item's prompt
      "1\nGAP\n6",       // a 6 that was never entered
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    StartAfresh();
    EXPECT_EQ(Run(script), 0);
    EXPECT_FALSE(endSeen.runtimeError);
    EXPECT_TRUE(DirectoryEntries().empty());
  }
}

TEST_F(InstallerTest, EndOfInputLeavesAnExistingFileAsItWas) {
  WriteFile("quorv.cfg", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n9600\r\n");
  EXPECT_EQ(Run("5\n0\n3\nNew"), 0);
  EXPECT_EQ(ReadFile("quorv.cfg"), "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n9600\r\n");
}

// ---- loading -------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string file;
  std::string savedAgain;
};

TEST_F(InstallerTest, LoadsAnExistingFileAndSavesItBackInTheFiveLineForm) {
  const LoadCase cases[] = {
      {"its own format", "PCB\r\nC:\\PCB\r\nThe Board\r\nSysop Name\r\n19200\r\n",
       "PCB\r\nC:\\PCB\r\nThe Board\r\nSysop Name\r\n19200\r\n"},
      {"written by hand: LF line ends, extra lines after the fifth",
       "gap\n/bbs/data\nMy BBS\nMe\n  57600  words after it\nextra line\nand another\n",
       "gap\r\n/bbs/data\r\nMy BBS\r\nMe\r\n57600\r\n"},
      {"the rate on a later line after an empty fifth line", "SF\r\n\r\nB\r\nS\r\n\r\n\r\n2400\r\n",
       "SF\r\n\r\nB\r\nS\r\n2400\r\n"},
      {"only two lines", "WWIV\r\nC:\\WWIV\r\n", "WWIV\r\nC:\\WWIV\r\n\r\n\r\n0\r\n"},
      {"an empty file", "", "\r\n\r\n\r\n\r\n0\r\n"},
      {"a Ctrl-Z before the end", "RBBS\r\nD\r\n\x1AN\r\nS\r\n1\r\n", "RBBS\r\nD\r\n\r\n\r\n0\r\n"},
      {"a hexadecimal rate", "WC\nD\nN\nS\n$4B00\n", "WC\r\nD\r\nN\r\nS\r\n19200\r\n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartAfresh();
    WriteFile("quorv.cfg", c.file);
    EXPECT_EQ(Run("6\n"), 0);
    EXPECT_EQ(ReadFile("quorv.cfg"), c.savedAgain);
  }
}

TEST_F(InstallerTest, ALongLineIsCutTo255CharactersAndTheRestPassedOver) {
  WriteFile("quorv.cfg", "GAP\n" + std::string(300, 'p') + "\nN\nS\n300\n");
  Run("6\n");
  EXPECT_EQ(ReadFile("quorv.cfg"), "GAP\r\n" + std::string(255, 'p') + "\r\nN\r\nS\r\n300\r\n");
}

TEST_F(InstallerTest, AFifthItemThatIsNotANumberEndsWithRuntimeError106) {
  for (const char* rate : {"fast", "9600x", "99999999999"}) {
    SCOPED_TRACE(rate);
    StartAfresh();
    const std::string original = std::string("GAP\r\nC:\\BBS\r\nN\r\nS\r\n") + rate + "\r\n";
    WriteFile("quorv.cfg", original);
    // Keys that would save if the menu were ever reached.
    EXPECT_EQ(Run("1\nPCB\n6\n"), 106);
    EXPECT_TRUE(endSeen.runtimeError);
    EXPECT_EQ(ReadFile("quorv.cfg"), original);
    // It ended at once: no menu was shown, the error report is on the screen.
    EXPECT_EQ(ScreenText().find("Installation for Quorv Board"), std::string::npos);
    EXPECT_NE(ScreenText().find("Runtime error 106"), std::string::npos);
  }
}

TEST_F(InstallerTest, AConfigFileThatCannotBeOpenedCountsAsNoFile) {
  // A directory by the name cannot be opened for reading, so the items start empty; the
  // save then cannot replace it and ends with a runtime error, leaving it and nothing else.
  fs::create_directory("quorv.cfg");
  EXPECT_EQ(Run("3\nBoard\n6\n"), kDosAccessDenied);
  EXPECT_TRUE(endSeen.runtimeError);
  EXPECT_TRUE(fs::is_directory("quorv.cfg"));
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"quorv.cfg"});
  EXPECT_NE(ScreenText().find("5. Lock Baud at :0"), std::string::npos);
}

// ---- failed saves --------------------------------------------------------------------------

TEST_F(InstallerTest, ASaveIntoARemovedDirectoryEndsWithARuntimeError) {
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(dir_ / "gone");
  int code = Run("1\nGAP\n6\n");
  fs::current_path(dir_);
  EXPECT_TRUE(endSeen.runtimeError);
  EXPECT_NE(code, 0);
  EXPECT_NE(ScreenText().find("Runtime error " + std::to_string(code)), std::string::npos);
  EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(InstallerTest, AFailedWriteLeavesThePreviousFileWhole) {
  const std::string original = "GAP\r\nC:\\BBS\r\nOld\r\nSysop\r\n9600\r\n";
  WriteFile("quorv.cfg", original);
  // A file size limit below the new file's size makes the write itself fail.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int code = Run("3\n" + std::string(100, 'n') + "\n6\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_TRUE(endSeen.runtimeError);
  EXPECT_EQ(code, kDosDiskWriteError);
  EXPECT_EQ(ReadFile("quorv.cfg"), original);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"quorv.cfg"});
}

TEST_F(InstallerTest, ASymlinkedConfigFileIsSavedThroughTheLinkAndStaysALink) {
  // One configuration for several node folders, each holding a link to it.
  fs::create_directory("shared");
  WriteFile("shared/quorv.cfg", "GAP\r\n/bbs\r\nOld\r\nSysop\r\n0\r\n");
  fs::create_symlink("shared/quorv.cfg", "quorv.cfg");
  EXPECT_EQ(Run("3\nNew\n6\n"), 0);
  EXPECT_TRUE(fs::is_symlink("quorv.cfg"));
  EXPECT_EQ(ReadFile("shared/quorv.cfg"), "GAP\r\n/bbs\r\nNew\r\nSysop\r\n0\r\n");
  EXPECT_EQ(fs::directory_iterator("shared")->path().filename(), "quorv.cfg");
}

}  // namespace
