// PCBOARD.SYS and USERS: values at fixed byte offsets, the caller's record found by number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door.h"
#include "door/setup/setup.h"
#include "drop_fixture.h"

using namespace std::string_literals;

namespace {

// Unread bytes are filled with '#', so a value taken from a wrong offset shows.
struct PcboardSys {
  // The reader needs the full 128 bytes: a file one byte shorter fails the read.
  std::string bytes = std::string(128, '#');
  PcboardSys() {
    Set(10, "1");
    Set(11, "Y");
    Set(18, "9600 ");
    // Picks the caller's record in USERS, counted from one, so 2 gives the Oslo record.
    Number(23, 2);
    // Fills the 25-byte name field, with spaces at both ends to show that both are trimmed.
    Set(84, "  Jane Caller            ");
    Number(109, 42);
    // 200 does not fit a signed byte, so a signed read would give -56 as the node number.
    bytes[111] = static_cast<char>(200);
    Set(125, "2");
  }
  // Overwrites exactly as many bytes as the text has, so later offsets stay put. A text shorter
  // than its field leaves the old bytes behind it, which is why callers pad with spaces.
  void Set(size_t offset, const std::string& text) { bytes.replace(offset, text.size(), text); }
  // Stores the low byte first: 40000 is 0x9C40, so 0x40 goes to offset and 0x9C to offset + 1.
  void Number(size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
  }
};

// Builds one 400-byte record. The city may have at most 24 characters and the phone 13, because
// the padding counts are unsigned and a longer text would wrap them to a huge length.
std::string UserRecord(const std::string& city, const std::string& phone, uint8_t security) {
  std::string r(400, '#');
  std::string c = city + std::string(24 - city.size(), ' ');
  std::string p = phone + std::string(13 - phone.size(), ' ');
  r.replace(25, 24, c);
  r.replace(61, 13, p);
  r[107] = static_cast<char>(security);
  return r;
}

// Three records; the caller's (record 2 by default) is the one to find.
std::string Users() {
  // Record n starts at byte (n - 1) * 400, so the caller's record 2 covers bytes 400 to 799. Each
  // record has its own city, so reading the wrong one shows.
  return UserRecord("First City", "111-1111", 10) + UserRecord("Oslo, NO", "555-0100", 255) +
         UserRecord("Third City", "333-3333", 30);
}

// Tests write the two files with Files() or Put(), run Read(ReadPcboard), then check DoorState or
// Message(). Those that loop over cases call Fresh() first, so no value carries over from the case
// before.
class PcboardReader : public droptest::DropDir {
 protected:
  void Files(const PcboardSys& sys, const std::string& users) {
    Put("pcboard.sys", sys.bytes);
    Put("users", users);
  }
  // Fields a failed read must leave exactly as they were.
  void ExpectUnchanged() {
    EXPECT_EQ(DoorState.UserName, "");
    EXPECT_EQ(DoorState.ComPort, 0);
    EXPECT_EQ(DoorState.BaudRate, 0);
    // 60 here and node 1 below differ from the 42 and 200 in PcboardSys, so a value stored before
    // the failure would show.
    EXPECT_EQ(DoorState.MinutesAllowed, 60);
    EXPECT_EQ(DoorState.NodeNumber, 1);
    EXPECT_TRUE(DoorState.AnsiEnabled);
    EXPECT_EQ(DoorState.CallerCity, "");
  }
};

TEST_F(PcboardReader, TakesEachValueFromItsOffsetAndTheCallersRecord) {
  Files(PcboardSys(), Users());
  ASSERT_TRUE(Read(ReadPcboard)) << Message();
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_TRUE(DoorState.ErrorCorrecting);
  EXPECT_EQ(DoorState.NodeNumber, 200);
  EXPECT_EQ(DoorState.BaudRate, 9600);
  EXPECT_EQ(DoorState.UserName, "Jane Caller");
  EXPECT_EQ(DoorState.UserAlias, "Jane Caller");
  EXPECT_EQ(DoorState.CallerCity, "Oslo, NO");
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.SecurityLevel, 255);  // an unsigned byte, not -1
  EXPECT_EQ(DoorState.MinutesAllowed, 42);
  EXPECT_EQ(DoorState.CallerPhone, "555-0100");
}

TEST_F(PcboardReader, SetsTheFlagsFalseAsWellAsTrue) {
  PcboardSys sys;
  sys.Set(10, "0");
  // Only a capital 'Y' turns ANSI on; a small 'y' counts as no.
  sys.Set(11, "y");
  Files(sys, Users());
  // Preset to true, so the false checked below can only come from the read.
  DoorState.ErrorCorrecting = true;
  ASSERT_TRUE(Read(ReadPcboard));
  EXPECT_FALSE(DoorState.ErrorCorrecting);
  EXPECT_FALSE(DoorState.AnsiEnabled);
}

// The two bytes hold up to 65535 minutes: a BBS giving more than 32767 wraps its time into
// them, which read signed was a negative time that ended the door at once.
TEST_F(PcboardReader, MinutesLeftAboveTheSignedRangeAreKeptAtTheLongestTime) {
  struct Case {
    uint16_t stored;
    // Values from 32768 up are capped, not wrapped: 40000 taken as signed 16-bit would be -25536,
    // but becomes 32767.
    int16_t minutes;
  } cases[] = {{40000, 32767}, {65535, 32767}, {32768, 32767}, {32767, 32767}, {42, 42}, {0, 0}};
  for (const Case& c : cases) {
    Fresh();
    PcboardSys sys;
    sys.Number(109, c.stored);
    Files(sys, Users());
    ASSERT_TRUE(Read(ReadPcboard)) << Message();
    EXPECT_EQ(DoorState.MinutesAllowed, c.minutes) << c.stored;
  }
}

// The port is the byte's character code less that of '0', with no range check: a space is 32 - 48
// = -16. A speed may have spaces around it and may be hexadecimal ("$FF" is 255), but text that is
// not one whole number, such as "Local" or "12 34", gives 0.
TEST_F(PcboardReader, ConnectSpeedAndPortByteAreConvertedAsTheyStand) {
  struct Case {
    const char* speed;
    const char* port;
    int32_t rate;
    int16_t comPort;
  } cases[] = {
      {"2400 ", "0", 2400, 0}, {" 1440", "1", 1440, 1}, {"Local", "2", 0, 2},
      {"     ", " ", 0, -16},  {"12 34", "4", 0, 4},    {"$FF  ", "3", 255, 3},
  };
  for (const Case& c : cases) {
    Fresh();
    PcboardSys sys;
    sys.Set(18, c.speed);
    sys.Set(125, c.port);
    Files(sys, Users());
    ASSERT_TRUE(Read(ReadPcboard)) << c.speed;
    EXPECT_EQ(DoorState.BaudRate, c.rate) << '"' << c.speed << '"';
    EXPECT_EQ(DoorState.ComPort, c.comPort) << '"' << c.port << '"';
  }
}

// Each field is exactly 25 bytes. Only spaces are trimmed: a leading tab and a NUL inside the
// field both stay part of the name.
TEST_F(PcboardReader, UserNameKeepsAFullFieldAndEmptiesAFieldOfSpaces) {
  struct Case {
    std::string field;
    std::string name;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {std::string(25, ' '), ""},
      {std::string("\tTab") + std::string(21, ' '), "\tTab"},
      {std::string("Nul") + std::string(1, '\0') + std::string(21, ' '), std::string("Nul") + '\0'},
  };
  for (const Case& c : cases) {
    Fresh();
    PcboardSys sys;
    sys.Set(84, c.field);
    Files(sys, Users());
    ASSERT_TRUE(Read(ReadPcboard));
    EXPECT_EQ(DoorState.UserName.Str(), c.name);
  }
}

TEST_F(PcboardReader, RecordNumberCountsFromOne) {
  struct Case {
    int16_t record;
    const char* city;
  } cases[] = {{1, "First City"}, {3, "Third City"}};
  for (const Case& c : cases) {
    Fresh();
    PcboardSys sys;
    sys.Number(23, c.record);
    Files(sys, Users());
    ASSERT_TRUE(Read(ReadPcboard)) << c.record;
    EXPECT_EQ(DoorState.CallerCity, c.city);
  }
}

TEST_F(PcboardReader, RecordOutsideTheUserFileChangesNothing) {
  // With three records, 0 and -1 lie before the start of the file, and 4 would begin at byte 1200,
  // exactly its end.
  for (int16_t record : {0, -1, 4, 5, 32767}) {
    Fresh();
    PcboardSys sys;
    sys.Number(23, record);
    Files(sys, Users());
    EXPECT_FALSE(Read(ReadPcboard)) << record;
    EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "USERS!") << record;
    ExpectUnchanged();
  }
}

TEST_F(PcboardReader, PartialLastRecordFailsTheRead) {
  PcboardSys sys;
  sys.Number(23, 3);
  // Record 3 starts at byte 800, so 300 of its 400 bytes remain. They include every field the test
  // data sets, yet the read must still fail.
  Files(sys, Users().substr(0, 1100));
  EXPECT_FALSE(Read(ReadPcboard));
  EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "USERS!");
  ExpectUnchanged();
}

TEST_F(PcboardReader, ShortPcboardSysFailsTheRead) {
  PcboardSys sys;
  // The last byte the tests set is at offset 125, so only the length is wrong here, not a value.
  sys.bytes.resize(127);
  Files(sys, Users());
  EXPECT_FALSE(Read(ReadPcboard));
  EXPECT_EQ(Message(), "\xFE ERROR reading from file: " + Shown() + "PCBOARD.SYS!");
  ExpectUnchanged();
}

TEST_F(PcboardReader, MissingUsersIsReportedBeforePcboardSysIsRead) {
  PcboardSys sys;
  sys.bytes.resize(10);  // would fail its read
  Put("pcboard.sys", sys.bytes);
  EXPECT_FALSE(Read(ReadPcboard));
  EXPECT_EQ(Message(), "\xFE ERROR: " + Shown() + "USERS not found!");
}

TEST_F(PcboardReader, UsersThatCannotBeOpenedForWritingSaysWhyNotThatItIsMissing) {
  Put("pcboard.sys", PcboardSys().bytes);
  // A directory passes the existence test but cannot be opened as a file. Unlike permission bits,
  // this also holds when the tests run as root.
  ASSERT_EQ(::mkdir(PathOf("USERS").c_str(), 0777), 0);
  EXPECT_FALSE(Read(ReadPcboard));
  EXPECT_EQ(Message(), "\xFE ERROR opening file:  " + Shown() +
                           "USERS! (File access denied: the door needs a file it can read and write)");
}

TEST_F(PcboardReader, FindsUsersWhateverItsCaseAndReadsLowerCaseWhenBothExist) {
  Put("PCBOARD.SYS", PcboardSys().bytes);
  Put("Users", Users());
  ASSERT_TRUE(Read(ReadPcboard)) << Message();
  EXPECT_EQ(DoorState.CallerCity, "Oslo, NO");

  // Both spellings: "USERS" is tested for existence, "users" is the one read.
  std::filesystem::remove(PathOf("Users"));
  // Two records are needed because PcboardSys asks for record 2. The security levels differ, 1
  // against 2, so the result tells which file was read.
  Put("USERS", UserRecord("Upper", "", 1) + UserRecord("Upper", "", 1));
  Put("users", UserRecord("Lower", "", 2) + UserRecord("Lower", "", 2));
  Fresh();
  ASSERT_TRUE(Read(ReadPcboard)) << Message();
  EXPECT_EQ(DoorState.CallerCity, "Lower");
  EXPECT_EQ(DoorState.SecurityLevel, 2);
}

TEST(TrimSpaces, RemovesOnlySpacesAtBothEnds) {
  struct Case {
    // These are std::string so that the case with a NUL, written with the s suffix, keeps its full
    // length.
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta\t", "\ta\t"}, {" \0x "s, "\0x"s},
  };
  for (const Case& c : cases) {
    Text t(c.in);
    TrimSpaces(t);
    EXPECT_EQ(t.Str(), c.out);
  }
}

}  // namespace
