// The text drop-file readers: DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS, SFDOORS.DAT, CHAIN.TXT
// and TRIBBS.SYS, each read by its table of lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "door/setup/setup.h"
#include "drop_fixture.h"

namespace {

using droptest::Lines;
using droptest::Table;

class TextReaders : public droptest::DropDir {};

// ---- DOOR.SYS -----------------------------------------------------------------------------

std::vector<std::string> DoorSys() {
  return Table(40, {{1, "COM2:"},        {2, "19200"},    {3, "8"},          {4, "3"},
                    {10, "Jane Caller"}, {11, "Oslo, NO"}, {12, "555-0100"}, {15, "110"},
                    {19, "45"},          {20, "GR"},       {36, "Janie"},    {38, "Y"}});
}

TEST_F(TextReaders, DoorSysTakesEachFieldFromItsLine) {
  PutLines("door.sys", DoorSys());
  ASSERT_TRUE(Read(ReadDoorSys)) << Message();
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.BaudRate, 19200);
  EXPECT_EQ(DoorState.NodeNumber, 3);
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.CallerCity, "Oslo, NO");
  EXPECT_EQ(DoorState.CallerPhone, "555-0100");
  EXPECT_EQ(DoorState.SecurityLevel, 110);
  EXPECT_EQ(DoorState.MinutesAllowed, 45);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.UserAlias, "Janie");
  EXPECT_TRUE(DoorState.ErrorCorrecting);
}

TEST_F(TextReaders, DoorSysWithPortZeroDoesNotLookAtTheRateLine) {
  auto lines = DoorSys();
  lines[0] = "COM0:";
  lines[1] = "not a number";  // would fail a number read
  PutLines("door.sys", lines);
  ASSERT_TRUE(Read(ReadDoorSys)) << Message();
  EXPECT_EQ(DoorState.ComPort, 0);
  EXPECT_EQ(DoorState.BaudRate, 0);
  EXPECT_EQ(DoorState.NodeNumber, 3);
}

TEST_F(TextReaders, DoorSysPortNameWithoutADigitIsLocal) {
  auto lines = DoorSys();
  lines[0] = "COMX:";
  PutLines("door.sys", lines);
  ASSERT_TRUE(Read(ReadDoorSys));
  EXPECT_EQ(DoorState.ComPort, 0);
  EXPECT_EQ(DoorState.BaudRate, 0);
}

TEST_F(TextReaders, DoorSysGraphicsAndErrorCorrectionNeedTheExactWords) {
  struct Case {
    const char* graphics;
    const char* correcting;
    bool ansi;
  } cases[] = {{"GR ", "Y ", false}, {"gr", "y", false}, {"NG", "N", false}, {"GR", "", true}};
  for (const Case& c : cases) {
    Fresh();
    DoorState.ErrorCorrecting = true;  // a line other than "Y" leaves it as it was
    auto lines = DoorSys();
    lines[19] = c.graphics;
    lines[37] = c.correcting;
    PutLines("door.sys", lines);
    ASSERT_TRUE(Read(ReadDoorSys));
    EXPECT_EQ(DoorState.AnsiEnabled, c.ansi) << c.graphics;
    EXPECT_TRUE(DoorState.ErrorCorrecting) << c.correcting;
  }
}

TEST_F(TextReaders, DoorSysOfTwentyLinesIsNotAFailure) {
  auto lines = DoorSys();
  lines.resize(20);
  PutLines("door.sys", lines);
  ASSERT_TRUE(Read(ReadDoorSys)) << Message();
  EXPECT_EQ(DoorState.UserAlias, "");
  EXPECT_FALSE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.MinutesAllowed, 45);
}

TEST_F(TextReaders, DoorSysEmptyNumberLineTakesTheNextLineAndShiftsTheTable) {
  auto lines = DoorSys();
  lines[3] = "";  // node line empty: the node comes from line 5
  lines[4] = "7";
  PutLines("door.sys", lines);
  EXPECT_FALSE(Read(ReadDoorSys));
  EXPECT_EQ(DoorState.NodeNumber, 7);
  // Every later line is read one further down: the minutes' number read lands on "GR".
  EXPECT_EQ(DoorState.UserName, "Oslo, NO");
  EXPECT_EQ(DoorState.CallerCity, "555-0100");
  EXPECT_EQ(Message(), "\xFE ERROR: Could not read from file: " + ShownFile("DOOR.SYS"));
}

TEST_F(TextReaders, DoorSysSecurityLineWithLettersEndsWithTheReadingMessage) {
  auto lines = DoorSys();
  lines[14] = "high";
  PutLines("door.sys", lines);
  EXPECT_FALSE(Read(ReadDoorSys));
  EXPECT_EQ(Message(), "\xFE ERROR: Could not read from file: " + ShownFile("DOOR.SYS"));
  EXPECT_EQ(DoorState.UserName, "Jane Caller");  // read before the failure
  EXPECT_EQ(DoorState.SecurityLevel, 0);
  EXPECT_EQ(DoorState.MinutesAllowed, 0);
  EXPECT_FALSE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.UserAlias, "");
  EXPECT_FALSE(DoorState.ErrorCorrecting);
}

TEST_F(TextReaders, DoorSysReadsLfOnlyAndMixedLineEnds) {
  Put("door.sys", Lines(DoorSys(), "\n"));
  ASSERT_TRUE(Read(ReadDoorSys)) << Message();
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.UserAlias, "Janie");
  EXPECT_TRUE(DoorState.ErrorCorrecting);
}

TEST_F(TextReaders, DoorSysIsFoundWhateverTheCaseOfItsNameOnDisk) {
  for (const char* name : {"DOOR.SYS", "Door.Sys", "door.sys"}) {
    Fresh();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    PutLines(name, DoorSys());
    EXPECT_TRUE(Read(ReadDoorSys)) << name << ": " << Message();
    EXPECT_EQ(DoorState.UserName, "Jane Caller") << name;
  }
}

TEST_F(TextReaders, MissingDropFileIsReportedWithThePathAsGiven) {
  struct Case {
    void (*reader)();
    const char* name;
  } cases[] = {{ReadDoorSys, "DOOR.SYS"},       {ReadDorinfo, "DORINFO1.DEF"},
               {ReadCallinfo, "CALLINFO.BBS"},  {ReadSfdoors, "SFDOORS.DAT"},
               {ReadChain, "CHAIN.TXT"},        {ReadTribbs, "TRIBBS.SYS"},
               {ReadPcboard, "PCBOARD.SYS"}};
  for (const Case& c : cases) {
    machine.Reset();
    DoorState.DataPath = Text(dir + "/sub\\");
    EXPECT_FALSE(Read(c.reader));
    EXPECT_EQ(Message(), "\xFE ERROR: " + ShownFile(c.name) + " not found!");
    EXPECT_EQ(Shown(), dir + "/sub/");
  }
}

TEST_F(TextReaders, ADropFileThatCannotBeOpenedForWritingSaysWhyNotThatItIsMissing) {
  const std::string message =
      "\xFE ERROR opening file:  " + dir + "/DOOR.SYS! (File access denied: the door needs a file it can read and write)";
  // A directory of the drop file's name opens for nobody, root included.
  ASSERT_EQ(::mkdir(PathOf("door.sys").c_str(), 0777), 0);
  EXPECT_FALSE(Read(ReadDoorSys));
  EXPECT_EQ(Message(), message);
  if (::geteuid() == 0) return;  // root writes read-only files
  std::filesystem::remove_all(PathOf("door.sys"));
  PutLines("door.sys", DoorSys());
  ASSERT_EQ(::chmod(PathOf("door.sys").c_str(), 0444), 0);
  Fresh();
  EXPECT_FALSE(Read(ReadDoorSys));
  EXPECT_EQ(Message(), message);
}

// ---- DORINFO1.DEF -------------------------------------------------------------------------

std::vector<std::string> Dorinfo() {
  return {"My BBS", "SYSOP", "NAME", "COM2:", "2400 BAUD,N,8,1", "0", "JANE",
          "CALLER", "OSLO, NO", "1", "20", "30"};
}

TEST_F(TextReaders, DorinfoJoinsTheNameAndLeavesPhoneNodeAndCorrectionAlone) {
  PutLines("dorinfo1.def", Dorinfo());
  ASSERT_TRUE(Read(ReadDorinfo)) << Message();
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.BaudRate, 2400);
  EXPECT_EQ(DoorState.UserName, "JANE CALLER");
  EXPECT_EQ(DoorState.UserAlias, "JANE CALLER");
  EXPECT_EQ(DoorState.CallerCity, "OSLO, NO");
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.SecurityLevel, 20);
  EXPECT_EQ(DoorState.MinutesAllowed, 30);
  EXPECT_EQ(DoorState.CallerPhone, "");
  EXPECT_EQ(DoorState.NodeNumber, 1);
  EXPECT_FALSE(DoorState.ErrorCorrecting);
}

TEST_F(TextReaders, DorinfoWithAnEmptyLastNameIsTheFirstNameAlone) {
  // WWIV writes the alias as the first name and leaves the last name empty.
  struct Case {
    const char* first;
    const char* last;
    const char* name;
  } cases[] = {
      {"QUORVCALLER", "", "QUORVCALLER"},
      {"JANE", "CALLER", "JANE CALLER"},
      {"JANE", " ", "JANE  "},  // a blank last name is the BBS's, kept as written
      {"", "CALLER", " CALLER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.last);
    Fresh();
    auto lines = Dorinfo();
    lines[6] = c.first;
    lines[7] = c.last;
    lines[9] = "0";
    PutLines("dorinfo1.def", lines);
    ASSERT_TRUE(Read(ReadDorinfo)) << Message();
    EXPECT_EQ(DoorState.UserName, c.name);
    EXPECT_EQ(DoorState.UserAlias, c.name);
    EXPECT_EQ(DoorState.CallerCity, "OSLO, NO");  // the lines after it are where they were
    EXPECT_FALSE(DoorState.AnsiEnabled);
  }
}

TEST_F(TextReaders, DorinfoRateGluedToLettersFailsAfterTheLastLine) {
  auto lines = Dorinfo();
  lines[4] = "2400BAUD,N,8,1";
  PutLines("dorinfo1.def", lines);
  EXPECT_FALSE(Read(ReadDorinfo));
  EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + ShownFile("DORINFO1.DEF"));
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.BaudRate, 0);
  EXPECT_EQ(DoorState.SecurityLevel, 0);
  EXPECT_EQ(DoorState.MinutesAllowed, 0);
}

// ---- CALLINFO.BBS -------------------------------------------------------------------------

std::vector<std::string> Callinfo() {
  return Table(36, {{1, "Jane Caller"},  {2, "3"},         {3, "Oslo, NO"},
                    {4, "50"},           {5, "25"},        {6, "COLOR"},
                    {17, "555-0100"},    {29, "COM2"},     {33, "MNP/V42bis"},
                    {35, "4"}});
}

TEST_F(TextReaders, CallinfoTakesEachFieldFromItsLine) {
  PutLines("callinfo.bbs", Callinfo());
  ASSERT_TRUE(Read(ReadCallinfo)) << Message();
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.UserAlias, "Jane Caller");
  EXPECT_EQ(DoorState.BaudRate, 9600);
  EXPECT_EQ(DoorState.CallerCity, "Oslo, NO");
  EXPECT_EQ(DoorState.SecurityLevel, 50);
  EXPECT_EQ(DoorState.MinutesAllowed, 25);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.CallerPhone, "555-0100");
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_TRUE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.NodeNumber, 4);
}

TEST_F(TextReaders, CallinfoSpeedCodeSetsTheRateByTheFormatsTable) {
  struct Case {
    const char* line;
    int32_t rate;
  } cases[] = {
      {"0", 2400},  {"1", 300},   {"2", 1200},  {"3", 9600},     {"4", 19200}, {"5", 0},
      {"7", 1234},  {"", 2400},   {"x", 2400},  {"3 ", 2400},    {" 3", 9600}, {"-1", 1234},
      {"65539", 9600},  // compared in its low 16 bits
      {"\t3", 2400},   // only blanks are skipped before a number
  };
  for (const Case& c : cases) {
    Fresh();
    DoorState.BaudRate = 1234;  // an unknown code leaves it
    auto lines = Callinfo();
    lines[1] = c.line;
    PutLines("callinfo.bbs", lines);
    ASSERT_TRUE(Read(ReadCallinfo)) << c.line;  // the speed line never fails the file
    EXPECT_EQ(DoorState.BaudRate, c.rate) << '"' << c.line << '"';
  }
}

TEST_F(TextReaders, CallinfoNormalConnectionLeavesErrorCorrectionAsItWas) {
  struct Case {
    const char* line;
    bool correcting;
  } cases[] = {{"Normal Connection", false}, {"Normal Connection ", true}, {"", true}, {"normal connection", true}};
  for (const Case& c : cases) {
    Fresh();
    auto lines = Callinfo();
    lines[32] = c.line;
    lines[5] = "color";
    PutLines("callinfo.bbs", lines);
    ASSERT_TRUE(Read(ReadCallinfo));
    EXPECT_EQ(DoorState.ErrorCorrecting, c.correcting) << '"' << c.line << '"';
    EXPECT_FALSE(DoorState.AnsiEnabled);
  }
}

TEST_F(TextReaders, CallinfoOfThirtyLinesSetsCorrectionAndNodeZero) {
  auto lines = Callinfo();
  lines.resize(30);
  lines[28] = "COM0";
  PutLines("callinfo.bbs", lines);
  ASSERT_TRUE(Read(ReadCallinfo)) << Message();
  EXPECT_TRUE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.NodeNumber, 0);
  EXPECT_EQ(DoorState.ComPort, 0);
  EXPECT_EQ(DoorState.BaudRate, 9600);  // the speed code still gives the rate
}

TEST_F(TextReaders, CallinfoFailedReadEndsWithTheMessageWithAnExclamationMark) {
  auto lines = Callinfo();
  lines[3] = "fifty";
  PutLines("callinfo.bbs", lines);
  EXPECT_FALSE(Read(ReadCallinfo));
  EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "CALLINFO.BBS!");
  EXPECT_TRUE(DoorState.ErrorCorrecting);  // the empty line 33 is not "Normal Connection"
  EXPECT_EQ(DoorState.NodeNumber, 0);
}

// ---- SFDOORS.DAT --------------------------------------------------------------------------

std::vector<std::string> Sfdoors() {
  return Table(25, {{1, "7"},    {2, "Jane Caller"}, {5, "14400"}, {6, "2"},  {7, "33"},
                    {10, "TRUE"}, {11, "60"},        {21, "TRUE"}, {24, "5"}});
}

TEST_F(TextReaders, SfdoorsTakesEachFieldFromItsLine) {
  PutLines("sfdoors.dat", Sfdoors());
  ASSERT_TRUE(Read(ReadSfdoors)) << Message();
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.UserAlias, "Jane Caller");
  EXPECT_EQ(DoorState.BaudRate, 14400);
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.MinutesAllowed, 33);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.SecurityLevel, 60);
  EXPECT_TRUE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.NodeNumber, 5);
  EXPECT_EQ(DoorState.CallerCity, "");
}

TEST_F(TextReaders, SfdoorsFlagsNeedExactlyTrue) {
  auto lines = Sfdoors();
  lines[9] = "True";
  lines[20] = "TRUE ";
  PutLines("sfdoors.dat", lines);
  ASSERT_TRUE(Read(ReadSfdoors));
  EXPECT_FALSE(DoorState.AnsiEnabled);
  EXPECT_FALSE(DoorState.ErrorCorrecting);
}

TEST_F(TextReaders, SfdoorsLettersOnTheSecurityLineZeroTheRestAndFail) {
  auto lines = Sfdoors();
  lines[10] = "sixty";
  PutLines("sfdoors.dat", lines);
  EXPECT_FALSE(Read(ReadSfdoors));
  EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "SFDOORS.DAT!");
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.SecurityLevel, 0);
  EXPECT_EQ(DoorState.NodeNumber, 0);
  EXPECT_FALSE(DoorState.ErrorCorrecting);
}

// ---- CHAIN.TXT ----------------------------------------------------------------------------

std::vector<std::string> Chain(const std::string& seconds = "1800") {
  return Table(31, {{1, "12"},    {2, "HANDLE"}, {3, "Jane Caller"}, {11, "90"},
                    {14, "1"},    {16, seconds}, {20, "2400"},       {21, "1"}});
}

TEST_F(TextReaders, ChainTakesEachFieldFromItsLine) {
  PutLines("CHAIN.TXT", Chain());
  ASSERT_TRUE(Read(ReadChain)) << Message();
  EXPECT_EQ(DoorState.UserAlias, "HANDLE");
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.SecurityLevel, 90);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.MinutesAllowed, 30);
  EXPECT_EQ(DoorState.BaudRate, 2400);
  EXPECT_EQ(DoorState.ComPort, 1);
  EXPECT_EQ(DoorState.NodeNumber, 1);
  EXPECT_FALSE(DoorState.ErrorCorrecting);
}

TEST_F(TextReaders, ChainTimeLeftInSecondsBecomesWholeMinutes) {
  struct Case {
    const char* seconds;
    int16_t minutes;
  } cases[] = {
      {"3599", 59},        {"3600", 60},        {"59", 0},          {"32767", 546},
      {"   2259.58", 37},  {"3600.00", 60},     {"100000", 1666},   {"3000000", 32767},
      {"-120", -2},        {"-3000000", -32768}, {"0.00", 0},
  };
  for (const Case& c : cases) {
    Fresh();
    PutLines("CHAIN.TXT", Chain(c.seconds));
    ASSERT_TRUE(Read(ReadChain)) << c.seconds << ": " << Message();
    EXPECT_EQ(DoorState.MinutesAllowed, c.minutes) << c.seconds;
    EXPECT_EQ(DoorState.BaudRate, 2400) << c.seconds;
  }
}

TEST_F(TextReaders, ChainTimeLeftThatIsNotANumberFailsTheRead) {
  for (const char* seconds : {"12.", ".5", "1.2.3", "12.a", "ten"}) {
    Fresh();
    PutLines("CHAIN.TXT", Chain(seconds));
    EXPECT_FALSE(Read(ReadChain)) << seconds;
    EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "CHAIN.TXT!") << seconds;
    EXPECT_EQ(DoorState.MinutesAllowed, 0);
    EXPECT_EQ(DoorState.BaudRate, 0);
    EXPECT_EQ(DoorState.ComPort, 0);
  }
}

TEST_F(TextReaders, ChainRateOfALogonAtWwivsKeyboardIsALocalLogon) {
  struct Case {
    const char* rate;
    int32_t baud;
  } cases[] = {
      {"KB", 0}, {"  KB  ", 0}, {"0", 0}, {"2400", 2400}, {"38400", 38400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Fresh();
    auto lines = Chain();
    lines[19] = c.rate;
    lines[20] = "0";
    PutLines("CHAIN.TXT", lines);
    ASSERT_TRUE(Read(ReadChain)) << Message();
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.ComPort, 0);
    EXPECT_EQ(DoorState.MinutesAllowed, 30);
  }
}

TEST_F(TextReaders, ChainRateInOtherWordsStillFailsTheRead) {
  for (const char* rate : {"kb", "KBD", "KB2400", "LOCAL", "2400x"}) {
    Fresh();
    auto lines = Chain();
    lines[19] = rate;
    PutLines("CHAIN.TXT", lines);
    EXPECT_FALSE(Read(ReadChain)) << rate;
    EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "CHAIN.TXT!") << rate;
  }
}

TEST_F(TextReaders, ChainOfFifteenLinesIsNotAFailure) {
  auto lines = Chain();
  lines.resize(15);
  lines[13] = "1 ";
  PutLines("chain.txt", lines);  // a lower-case name on disk is found too
  ASSERT_TRUE(Read(ReadChain)) << Message();
  EXPECT_FALSE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.MinutesAllowed, 0);
  EXPECT_EQ(DoorState.BaudRate, 0);
  EXPECT_EQ(DoorState.ComPort, 0);
}

// ---- TRIBBS.SYS ---------------------------------------------------------------------------

std::vector<std::string> Tribbs() {
  return Table(19, {{1, "12"},  {2, "Jane Caller"}, {4, "40"},  {6, "Y"},  {7, "50"},
                    {11, "2"},  {12, "2"},          {13, "9600"}, {16, "Y"}, {19, "HANDLE"}});
}

TEST_F(TextReaders, TribbsTakesEachFieldFromItsLine) {
  PutLines("TRIBBS.SYS", Tribbs());
  ASSERT_TRUE(Read(ReadTribbs)) << Message();
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.SecurityLevel, 40);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.MinutesAllowed, 50);
  EXPECT_EQ(DoorState.NodeNumber, 2);
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.BaudRate, 9600);
  EXPECT_TRUE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.UserAlias, "HANDLE");
}

TEST_F(TextReaders, TribbsOfEighteenLinesWithSmallLettersIsNotAFailure) {
  auto lines = Tribbs();
  lines.resize(18);
  lines[5] = "y";
  lines[15] = "y";
  PutLines("TriBBS.sys", lines);
  ASSERT_TRUE(Read(ReadTribbs)) << Message();
  EXPECT_FALSE(DoorState.AnsiEnabled);
  EXPECT_FALSE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.UserAlias, "");
}

TEST_F(TextReaders, TribbsFailedReadNamesTheFileInCapitals) {
  auto lines = Tribbs();
  lines[12] = "fast";
  PutLines("tribbs.sys", lines);
  EXPECT_FALSE(Read(ReadTribbs));
  EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "TRIBBS.SYS!");
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.UserAlias, "");
}

}  // namespace

// ---- Every reader's time left -------------------------------------------------------------

// A time left beyond 16 bits stays the longest time: wrapped, 40000 minutes was negative,
// 65536 was zero and 99999 ended the door at once.
TEST_F(TextReaders, TimeLeftBeyondSixteenBitsIsKeptAtTheLongestTime) {
  struct Reader {
    const char* file;
    void (*read)();
    std::vector<std::string> (*lines)();
    int minutesLine;  // 1-based
  } readers[] = {
      {"door.sys", ReadDoorSys, DoorSys, 19},       {"dorinfo1.def", ReadDorinfo, Dorinfo, 12},
      {"callinfo.bbs", ReadCallinfo, Callinfo, 5},  {"sfdoors.dat", ReadSfdoors, Sfdoors, 7},
      {"tribbs.sys", ReadTribbs, Tribbs, 7},
  };
  struct Value {
    const char* line;
    int16_t minutes;
  } values[] = {
      {"40000", 32767}, {"65536", 32767}, {"99999", 32767}, {"2000000000", 32767},
      {"32767", 32767}, {"45", 45},       {"-5", -5},       {"-40000", -32768},
  };
  for (const Reader& r : readers) {
    for (const Value& v : values) {
      SCOPED_TRACE(std::string(r.file) + " " + v.line);
      Fresh();
      auto lines = r.lines();
      lines[static_cast<size_t>(r.minutesLine - 1)] = v.line;
      PutLines(r.file, lines);
      ASSERT_TRUE(Read(r.read)) << Message();
      EXPECT_EQ(DoorState.MinutesAllowed, v.minutes);
    }
  }
}
