// The command line, the configuration file, start-up and the exit hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/setup/setup.h"
#include "door_fixture.h"
#include "platform/console.h"
#include "platform/pc/machine.h"

namespace {

using doortest::DoorMachine;

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorv-config-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    char here[4096];
    old_ = ::getcwd(here, sizeof here) ? here : "/tmp";
    machine_.Reset();
  }
  void TearDown() override {
    ::chdir(old_.c_str());
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Put(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A minimal DOOR.SYS: COM1 at 2400, a named caller.
  void PutDoorSys() {
    std::vector<std::string> lines(38, "");
    lines[0] = "COM1:";
    lines[1] = "2400";
    lines[3] = "1";
    lines[9] = "Jo Caller";
    lines[14] = "10";
    lines[18] = "30";
    lines[19] = "GR";
    std::string body;
    for (const std::string& l : lines) body += l + "\r\n";
    Put("DOOR.SYS", body);
  }
  static std::string Screen() {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += DoorMachine::Row(r) + "\n";
    return all;
  }
  static bool Shows(const std::string& text) { return Screen().find(text) != std::string::npos; }

  ProgramEnd Start(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvdoor");
    return machine_.Run([] { DoorInit(); }, args);
  }

  std::string dir_, old_;
  DoorMachine machine_;
};

TEST_F(ConfigFixture, ReportsEachConfigurationErrorAndEndsWithZero) {
  struct Case {
    std::string config;  // empty: no file
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"", {}, "\xFE ERROR: Config file name not specified on command line!"},
      {"", {"missing.cfg"}, "\xFE ERROR: Unable to open file 'missing.cfg'!"},
      {"GAP\r\n.\r\nB\r\nS\r\nfast\r\n", {"bad.cfg"}, "\xFE Error in configuration file 'bad.cfg'!"},
      {"gap \r\n.\r\nB\r\nS\r\n0\r\n", {"blank.cfg"}, "\xFE Error in configuration--invalid BBS type 'GAP '!"},
      {"DOOR32 \r\n.\r\nB\r\nS\r\n0\r\n", {"blank.cfg"},
       "\xFE Error in configuration--invalid BBS type 'DOOR32 '!"},
  };
  for (const Case& c : cases) {
    machine_.Reset();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    if (!c.config.empty()) Put(c.args[0], c.config);
    ProgramEnd end = Start(c.args);
    EXPECT_EQ(end.code, 0) << c.message;
    EXPECT_TRUE(Shows(c.message)) << c.message << "\n" << Screen();
    EXPECT_EQ(DoorMachine::Row(1).substr(0, 2), "\xFE ") << "the BELs sound, they do not show";
    // The exit hook ran: the status rows are blank and the cursor stands on row 24.
    EXPECT_EQ(DoorMachine::Row(24), std::string(80, ' '));
    EXPECT_EQ(pc::BiosCursorRow(), 23);
  }
}

TEST_F(ConfigFixture, LocalLogonAsksUntilANameIsTyped) {
  std::string cfg = Put("quorv.cfg", "not-a-type\r\nC:\\BBS\r\nThe BBS\r\nSysop\r\n9600\r\n");
  machine_.Type("\r  Ann Other\r");
  ProgramEnd end = Start({cfg, "/l"});
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(DoorState.UserName, "  Ann Other");
  EXPECT_EQ(DoorState.FirstName, "");
  EXPECT_EQ(DoorState.DataPath, "C:\\BBS");  // no backslash added for a local logon
  EXPECT_EQ(DoorState.BbsName, "The BBS");
  EXPECT_EQ(DoorState.SysopName, "Sysop");
  EXPECT_EQ(DoorState.LockedBaud, 9600);
  EXPECT_EQ(DoorState.BaudRate, 0);
  EXPECT_EQ(DoorState.MinutesAllowed, 60);
  EXPECT_EQ(DoorState.IrqNumber, 0);
}

TEST_F(ConfigFixture, LocalLogonPromptEndsWhenNoKeyCanCome) {
  std::string cfg = Put("quorv.cfg", "GAP\r\n\r\n\r\n\r\n0\r\n");
  pc::SetKeyboardEnded(true);
  ProgramEnd end = Start({cfg, "/L"});
  EXPECT_EQ(end.code, 0);
  EXPECT_TRUE(Shows("\xFE Please enter your name: ")) << Screen();
  EXPECT_TRUE(Shows("No keyboard input")) << Screen();
}

TEST_F(ConfigFixture, StartUpPreparesScreenWindowAndStatusLine) {
  std::string cfg = Put("quorv.cfg", "GAP\r\n.\r\nB\r\nS\r\n");
  machine_.Type("Ann Other\r");
  ProgramEnd end = machine_.Run(
      [] {
        DoorInit();
        EXPECT_EQ(WindowTop(), 1);
        EXPECT_EQ(WindowBottom(), 23);
        EXPECT_EQ(WhereX(), 1);
        EXPECT_EQ(WhereY(), 1);
        EXPECT_FALSE(SnowCheck);
        EXPECT_EQ(DoorMachine::Row(1), std::string(80, ' '));
        EXPECT_EQ(DoorMachine::Row(24).substr(1, 10), "Ann Other ");
        EXPECT_EQ(DoorMachine::Row(25).substr(51, 7), "(LOCAL)");
        EXPECT_EQ(DoorState.FirstName, "Ann");
        EXPECT_EQ(DoorState.StartTime.Hour, 12);
        DoorState.StatusLineEnabled = true;
      },
      {"quorvdoor", cfg, "/L"});
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(DoorMachine::Row(24), std::string(80, ' '));  // the exit hook cleared it
}

TEST_F(ConfigFixture, DropFileDirectoryGetsOneTrailingBackslash) {
  PutDoorSys();
  struct Case {
    std::string line2, path;
  } cases[] = {{dir_, dir_ + "\\"}, {dir_ + "\\", dir_ + "\\"}};
  for (const Case& c : cases) {
    machine_.Reset();
    std::string cfg = Put("q.cfg", "gap\r\n" + c.line2 + "\r\nB\r\nS\r\n0\r\n");
    Start({cfg});
    EXPECT_EQ(DoorState.DataPath.Str(), c.path);
  }
}

TEST_F(ConfigFixture, ReportsTheLockedRateAfterTheDropFile) {
  PutDoorSys();
  std::string cfg = Put("q.cfg", "GAP\r\n" + dir_ + "\r\nB\r\nS\r\n\r\n  19200\r\nignored\r\n");
  ProgramEnd end = machine_.Run([] { ReadConfig(); }, {"quorvdoor", cfg});
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(DoorState.LockedBaud, 19200);
  EXPECT_TRUE(Shows("\xFE Serial port locked at: 19200")) << Screen();
}

TEST_F(ConfigFixture, ChecksTheInterruptLineAfterTheDropFile) {
  PutDoorSys();
  std::string cfg = Put("q.cfg", "GAP\r\n" + dir_ + "\r\nB\r\nS\r\n0\r\n");
  struct Case {
    std::string arg;
    bool fails;
    int16_t irq;
  } cases[] = {{"5", false, 5}, {"x", false, 0}, {"15", false, 15}, {"16", true, 0},
               {"-1", true, 0}, {"65541", true, 0}, {"\t5", false, 0}, {"2", false, 2}};
  for (const Case& c : cases) {
    machine_.Reset();
    Start({cfg, c.arg});
    EXPECT_EQ(DoorState.UserName, "Jo Caller") << c.arg;
    EXPECT_EQ(Shows("\xFE ERROR: Invalid Nonstandard IRQ!"), c.fails) << c.arg;
    if (!c.fails) {
      EXPECT_EQ(DoorState.IrqNumber, c.irq) << c.arg;
    }
  }
}

// What the doctor reads to tell a wrong configured type that a --drop file's name hides.
TEST_F(ConfigFixture, RecordsTheConfiguredTypeAndWhetherTheDropNameSetItsPlace) {
  PutDoorSys();
  Put("door32.sys", "0\n-1\n0\nA BBS\n1\nJo Caller\nJo\n10\n30\n1\n2\n");
  Put("caller.dat", "0\n-1\n0\nA BBS\n1\nJo Caller\nJo\n10\n30\n1\n2\n");
  struct Case {
    std::string type, drop;
    bool known;
    const char* fromDropName;
  } cases[] = {
      {"gap", "", true, nullptr},
      {"xyz", dir_ + "/door32.sys", false, "DOOR32"},
      {"", dir_ + "/DOOR32.SYS", false, "DOOR32"},
      {"WWIV", dir_ + "/Door.Sys", true, "GAP"},
      {"DOOR32", dir_ + "/caller.dat", true, nullptr},  // a name that tells no type
      {"GAP", dir_, true, nullptr},                     // a folder
  };
  for (const Case& c : cases) {
    machine_.Reset();
    SetLaunchOptions({c.drop, ""});
    std::string cfg = Put("q.cfg", c.type + "\r\n" + dir_ + "\r\nB\r\nS\r\n0\r\n");
    ProgramEnd end = machine_.Run([] { ReadConfig(); }, {"quorvdoor", cfg});
    SetLaunchOptions({});
    EXPECT_EQ(end.code, 0) << c.type << " " << c.drop << "\n" << Screen();
    EXPECT_TRUE(BbsTypeRead.read) << c.type;
    EXPECT_EQ(BbsTypeRead.configured.Str(), c.type);
    EXPECT_EQ(BbsTypeRead.configuredKnown, c.known) << c.type;
    EXPECT_STREQ(BbsTypeRead.fromDropName, c.fromDropName) << c.type << " " << c.drop;
  }
  // A stop before the first line counts leaves nothing read.
  machine_.Reset();
  std::string bad = Put("bad.cfg", "GAP\r\n.\r\nB\r\nS\r\nfast\r\n");
  machine_.Run([] { ReadConfig(); }, {"quorvdoor", bad});
  EXPECT_FALSE(BbsTypeRead.read);
}

// The words the doctor lists are the ones the door takes: none of them is an invalid type.
TEST_F(ConfigFixture, ListsEveryTypeWordTheDoorTakes) {
  std::string words = BbsTypeWords().Str();
  EXPECT_EQ(words, "GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV or DOOR32");
  for (size_t start = 0; start < words.size();) {
    size_t end = words.find_first_of(", ", start);
    std::string word = words.substr(start, end - start);
    start = end == std::string::npos ? end : words.find_first_not_of(", ", end);
    if (word == "or") continue;
    machine_.Reset();
    std::string cfg = Put("q.cfg", word + "\r\n" + dir_ + "\r\nB\r\nS\r\n0\r\n");
    machine_.Run([] { ReadConfig(); }, {"quorvdoor", cfg});
    EXPECT_FALSE(Shows("invalid BBS type")) << word << "\n" << Screen();
    EXPECT_TRUE(BbsTypeRead.configuredKnown) << word;
  }
}

TEST_F(ConfigFixture, Door32KeywordInAnyCaseReadsDoor32Sys) {
  // As a Linux BBS writes it: lower-case name, LF line ends, the caller on standard I/O.
  Put("door32.sys", "0\n-1\n0\nA BBS\n1\nJo Caller\nJo\n10\n30\n1\n2\n");
  for (const char* keyword : {"DOOR32", "door32", "Door32"}) {
    machine_.Reset();
    std::string cfg = Put("q.cfg", std::string(keyword) + "\r\n" + dir_ + "\r\nB\r\nS\r\n0\r\n");
    ProgramEnd end = machine_.Run([] { ReadConfig(); }, {"quorvdoor", cfg});
    EXPECT_EQ(end.code, 0) << keyword;
    EXPECT_EQ(DoorState.UserName, "Jo Caller") << keyword << "\n" << Screen();
    EXPECT_EQ(DoorState.ComPort, 1) << keyword;
    EXPECT_EQ(DoorState.BaudRate, 38400) << keyword;
    EXPECT_TRUE(Door32Launch.Read) << keyword;
  }
}

TEST_F(ConfigFixture, ATwoLineFileReadsTheDropFileWithEmptyNames) {
  PutDoorSys();
  std::string cfg = Put("q.cfg", "GAP\n" + dir_ + "\n");
  ProgramEnd end = Start({cfg});
  EXPECT_EQ(end.code, 0);
  EXPECT_TRUE(DoorState.BbsName.Empty());
  EXPECT_TRUE(DoorState.SysopName.Empty());
  EXPECT_EQ(DoorState.LockedBaud, 0);
  EXPECT_EQ(DoorState.UserName, "Jo Caller");
}

TEST(UpperText, CapitalisesAsciiLettersOnly) {
  EXPECT_EQ(UpperText("gap /l \x84x").Str(), "GAP /L \x84X");
}

// quorvdoor's command-line check, start-up, its log line and quorvcheck all ask this one rule.
TEST(LocalLogon, IsSlashLInEitherCaseAsTheSecondArgumentOnly) {
  struct Case {
    std::vector<std::string> args;  // after the program's name
    bool local;
  } cases[] = {
      {{"q.cfg", "/L"}, true},       {{"q.cfg", "/l"}, true},          {{"q.cfg", "/L", "more"}, true},
      {{"q.cfg"}, false},            {{"/L"}, false},                  {{"q.cfg", "x", "/L"}, false},
      {{"q.cfg", "/LL"}, false},     {{"q.cfg", "L"}, false},          {{"q.cfg", " /L"}, false},
      {{"q.cfg", "\\L"}, false},     {{"q.cfg", "5"}, false},          {{"q.cfg", ""}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"quorvdoor"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string said = ::testing::PrintToString(c.args);
    EXPECT_EQ(LocalLogonRequested(), c.local) << said;
    if (c.args.size() >= 2) {
      EXPECT_EQ(IsLocalLogonWord(c.args[1]), c.local) << said;
    }
  }
  SetCommandLine(0, nullptr);
}

}  // namespace
