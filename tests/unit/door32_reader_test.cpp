// DOOR32.SYS as the BBSes that write it really do: each producer's layout, the line ends and
// letter cases of Linux, and the files the reading rules turn away.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/setup/setup.h"
#include "drop_fixture.h"

namespace {

using droptest::Lines;

class Door32Reader : public droptest::DropDir {};

// The eleven lines in their order.
struct Door32 {
  std::string commType, handle, rate, bbsId, record, realName, alias, security, minutes,
      emulation, node;
  std::vector<std::string> Lines() const {
    return {commType, handle, rate, bbsId, record, realName, alias, security, minutes, emulation, node};
  }
};

// What the door should know after reading one.
struct Expected {
  int16_t commType;
  int32_t handle;
  int32_t rate;
  int16_t security;
  int16_t minutes;
  bool ansi;
  int16_t node;
};

struct ProducerCase {
  const char* what;
  const char* fileName;
  const char* lineEnd;
  Door32 file;
  Expected expected;
};

TEST_F(Door32Reader, ProducersLayoutsReadIntoTheCallersFields) {
  const ProducerCase cases[] = {
      {"Synchronet, standard-I/O door, native (LF)", "door32.sys", "\n",
       {"0", "-1", "38400", "Synchronet 3.20a", "12", "Jane Caller", "Janie", "90", "45", "1", "3"},
       {0, -1, 38400, 90, 45, true, 3}},
      {"Synchronet, socket door", "DOOR32.SYS", "\r\n",
       {"2", "7", "115200", "Synchronet 3.20a", "12", "Jane Caller", "Janie", "90", "45", "1", "3"},
       {2, 7, 115200, 90, 45, true, 3}},
      {"ENiGMA, fixed comm fields and time", "door32.sys", "\r\n",
       {"2", "-1", "38400", "ENiGMA 1/2 v0.0.14", "1", "Jane Caller", "Janie", "10", "546", "1", "1"},
       {2, -1, 38400, 10, 546, true, 1}},
      // WWIV gives seconds where minutes belong: 253 minutes written as 15180.
      {"WWIV 5, remote, seconds in line 9", "door32.sys", "\r\n",
       {"0", "11", "38400", "WWIV 5.9.0", "5", "Jane Caller", "Janie", "30", "15180", "1", "2"},
       {0, 11, 38400, 30, 253, true, 2}},
      {"WWIV 5, a day in seconds, beyond 16 bits", "door32.sys", "\r\n",
       {"0", "0", "38400", "WWIV 5.7", "5", "Jane Caller", "Janie", "30", "86400", "0", "2"},
       {0, 0, 38400, 30, 1440, false, 2}},
      {"EleBBS, Windows handle and unlimited time", "Door32.Sys", "\r\n",
       {"2", "1234", "57600", "EleBBS", "3", "Jane Caller", "Janie", "255", "32699", "2", "4"},
       {2, 1234, 57600, 255, 32699, true, 4}},
      {"serial port known by its handle", "DOOR32.SYS", "\r\n",
       {"1", "3", "19200", "A BBS", "3", "Jane Caller", "Janie", "20", "30", "0", "1"},
       {1, 3, 19200, 20, 30, false, 1}},
  };
  for (const ProducerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    Put(c.fileName, Lines(c.file.Lines(), c.lineEnd));
    ASSERT_TRUE(Read(ReadDoor32Sys)) << Message();
    EXPECT_TRUE(Door32Launch.Read);
    EXPECT_EQ(Door32Launch.CommType, c.expected.commType);
    EXPECT_EQ(Door32Launch.Handle, c.expected.handle);
    EXPECT_EQ(DoorState.ComPort, 1);  // every comm type is the caller on COM1
    EXPECT_EQ(DoorState.BaudRate, c.expected.rate);
    EXPECT_EQ(DoorState.UserName, "Jane Caller");
    EXPECT_EQ(DoorState.UserAlias, "Janie");
    EXPECT_EQ(DoorState.SecurityLevel, c.expected.security);
    EXPECT_EQ(DoorState.MinutesAllowed, c.expected.minutes);
    EXPECT_EQ(DoorState.AnsiEnabled, c.expected.ansi);
    EXPECT_EQ(DoorState.NodeNumber, c.expected.node);
    // What the format does not carry keeps its start-up value.
    EXPECT_EQ(DoorState.CallerCity, "");
    EXPECT_EQ(DoorState.CallerPhone, "");
    EXPECT_FALSE(DoorState.ErrorCorrecting);
  }
}

Door32 Typical() {
  return {"2", "5", "38400", "A BBS 1.0", "1", "Jane Caller", "Janie", "50", "60", "1", "2"};
}

TEST_F(Door32Reader, FieldValuesAtTheirEdges) {
  struct Case {
    const char* what;
    int line;  // 1-based, of Typical()
    const char* value;
    int32_t rate;
    int16_t minutes;
    bool ansi;
  } cases[] = {
      // A remote caller whose BBS gives no rate still is one.
      {"rate 0", 3, "0", 38400, 60, true},
      {"negative rate", 3, "-1", 38400, 60, true},
      {"rate beyond 16 bits kept", 3, "115200", 115200, 60, true},
      {"minutes at the top of 16 bits", 9, "32767", 38400, 32767, true},
      {"huge minutes saturate", 9, "2000000000", 38400, 32767, true},
      {"hugely negative minutes saturate", 9, "-2000000000", 38400, -32768, true},
      {"ASCII", 10, "0", 38400, 60, false},
      {"Avatar", 10, "2", 38400, 60, true},
      {"RIP", 10, "3", 38400, 60, true},
      {"max graphics", 10, "4", 38400, 60, true},
      {"emulation with blanks around it", 10, "  1 ", 38400, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::vector<std::string> lines = Typical().Lines();
    lines[static_cast<size_t>(c.line - 1)] = c.value;
    PutLines("door32.sys", lines);
    ASSERT_TRUE(Read(ReadDoor32Sys)) << Message();
    EXPECT_EQ(DoorState.BaudRate, c.rate);
    EXPECT_EQ(DoorState.MinutesAllowed, c.minutes);
    EXPECT_EQ(DoorState.AnsiEnabled, c.ansi);
  }
}

TEST_F(Door32Reader, OnlyAFileThatNamesWwivOnLineFourGivesSecondsOnLineNine) {
  struct Case {
    const char* bbsId;
    const char* timeLeft;
    int16_t minutes;
  } cases[] = {
      {"WWIV 5.9.0", "15180", 253},
      {"WWIV 5.9.0", "3659", 60},  // whole minutes, the seconds past them dropped
      {"WWIV 5.9.0", "59", 0},
      {"WWIV 5.9.0", "0", 0},
      {"wwiv 5.9.0", "3600", 60},
      {"  WWIV", "3600", 60},
      {"WWIV/5.9", "3600", 60},
      {"WWIV 5.9.0", "2000000000", 32767},  // the clamps of any time left
      {"WWIV 5.9.0", "-2000000000", -32768},
      {"WWIV 5.9.0", "-120", -2},
      // Other BBSes' files are read as they always were: minutes.
      {"Mystic 1.12", "3600", 3600},
      {"WWIVnet hub", "3600", 3600},
      {"A BBS like WWIV", "3600", 3600},
      {"", "3600", 3600},
      {"Synchronet 3.20a", "40000", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bbsId) + " / " + c.timeLeft);
    Fresh();
    std::vector<std::string> lines = Typical().Lines();
    lines[3] = c.bbsId;
    lines[8] = c.timeLeft;
    PutLines("door32.sys", lines);
    ASSERT_TRUE(Read(ReadDoor32Sys)) << Message();
    EXPECT_EQ(DoorState.MinutesAllowed, c.minutes);
    EXPECT_EQ(DoorState.NodeNumber, 2);  // the lines after it are where they were
  }
}

TEST_F(Door32Reader, ABadNumberOrCommTypeEndsWithTheReadingMessage) {
  struct Case {
    const char* what;
    int line;
    const char* value;
  } cases[] = {
      {"rate in words", 3, "fast"},
      {"security in words", 8, "high"},
      {"minutes with a fraction", 9, "60.5"},
      {"minutes in words", 9, "lots"},
      {"comm type in words", 1, "telnet"},
      {"handle glued to letters", 2, "5x"},
      {"unknown comm type", 1, "3"},
      {"negative comm type", 1, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::vector<std::string> lines = Typical().Lines();
    lines[static_cast<size_t>(c.line - 1)] = c.value;
    PutLines("door32.sys", lines);
    EXPECT_FALSE(Read(ReadDoor32Sys));
    EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "DOOR32.SYS!");
  }
}

TEST_F(Door32Reader, AShortFileIsNotAFailure) {
  // A file cut after the alias: the rest reads as 0, as in every drop file.
  std::vector<std::string> lines = Typical().Lines();
  lines.resize(7);
  Put("door32.sys", Lines(lines, "\n"));
  ASSERT_TRUE(Read(ReadDoor32Sys)) << Message();
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.UserAlias, "Janie");
  EXPECT_EQ(DoorState.SecurityLevel, 0);
  EXPECT_EQ(DoorState.MinutesAllowed, 0);
  EXPECT_FALSE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.NodeNumber, 0);
  EXPECT_EQ(Door32Launch.CommType, 2);
  EXPECT_EQ(Door32Launch.Handle, 5);
}

TEST_F(Door32Reader, AnEmptyNumberLineTakesTheNextAndShiftsTheRest) {
  // The reading rules pass blank lines over for a number: the security comes from line 9
  // and the emulation's number lands on the node.
  std::vector<std::string> lines = Typical().Lines();
  lines[7] = "";
  PutLines("door32.sys", lines);
  ASSERT_TRUE(Read(ReadDoor32Sys)) << Message();
  EXPECT_EQ(DoorState.SecurityLevel, 60);
  EXPECT_EQ(DoorState.MinutesAllowed, 1);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.NodeNumber, 0);
}

TEST_F(Door32Reader, MissingFileIsReportedAndNothingIsKeptOfALaunch) {
  PutLines("door.sys", Typical().Lines());  // another format's file is no stand-in
  EXPECT_FALSE(Read(ReadDoor32Sys));
  EXPECT_EQ(Message(), "\xFE ERROR: " + Shown() + "DOOR32.SYS not found!");
  EXPECT_FALSE(Door32Launch.Read);
}

}  // namespace
