// The pieces every drop-file reader shares: the existence test, the line helpers and the
// reading procedure's sticky failure.
#include "door/setup/dropfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "drop_fixture.h"

namespace {

using droptest::DropDir;
using droptest::Lines;

class FileExistsTest : public DropDir {};

TEST_F(FileExistsTest, IsTrueForAFileThatOpensForReadingAndWriting) {
  Put("door.sys", "COM1:\r\n");
  EXPECT_TRUE(FileExists(Text(dir + "\\DOOR.SYS")));
  // Nothing is written by the test.
  std::ifstream in(PathOf("door.sys"), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "COM1:\r\n");
}

TEST_F(FileExistsTest, IsFalseForAMissingFileAnEmptyNameAndADirectory) {
  EXPECT_FALSE(FileExists(Text(dir + "/door.sys")));
  EXPECT_FALSE(FileExists(Text("")));
  ASSERT_EQ(::mkdir(PathOf("door.sys").c_str(), 0777), 0);
  EXPECT_FALSE(FileExists(Text(dir + "/door.sys")));
}

TEST_F(FileExistsTest, IsFalseForAReadOnlyFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  Put("door.sys", "COM1:\r\n");
  ASSERT_EQ(::chmod(PathOf("door.sys").c_str(), 0444), 0);
  EXPECT_FALSE(FileExists(Text(dir + "/door.sys")));
}

TEST(WholeTextNumber, TakesOnlyATextThatIsExactlyANumber) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"3", 3},   {"  19200", 19200}, {"-5", -5}, {"$10", 16}, {"", 0},
      {"3 ", 0},  {"abc", 0},         {"12x", 0}, {"2.5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WholeTextNumber(Text(c.text)), c.value) << c.text;
}

TEST(DropFileMessages, NameTheFileTheHostLooksAtNotAnUpperCasedDosPath) {
  DoorState = DoorStateRecord{};
  DoorState.DataPath = "c:\\bbs\\node1\\";
  EXPECT_EQ(NotFoundMessage("CHAIN.TXT"), "\xFE ERROR: /bbs/node1/CHAIN.TXT not found!");
  EXPECT_EQ(OpeningMessage("CHAIN.TXT"), "\xFE ERROR opening file:  /bbs/node1/CHAIN.TXT!");
  EXPECT_EQ(ReadingMessage("CHAIN.TXT"), "\xFE ERROR reading from file: /bbs/node1/CHAIN.TXT!");
  DoorState.DataPath = "/srv/Bbs/Node1/";
  EXPECT_EQ(NotFoundMessage("chain.txt"), "\xFE ERROR: /srv/Bbs/Node1/chain.txt not found!");
  DoorState = DoorStateRecord{};
}

class DropFileTest : public DropDir {
 protected:
  // Opens "test.dat" holding bytes and runs body on it, then the close of the procedure.
  // Returns the message left on the screen (empty when the read succeeded).
  std::string ReadWith(const std::string& bytes, std::function<void(DropFile&)> body) {
    Fresh();
    Put("test.dat", bytes);
    machine.Run([&] {
      DropFile f;
      f.Open("test.dat", "TEST.DAT");
      body(f);
      if (!f.Close()) DoorFatal("\xFE reading failed");
    });
    return Message();
  }
};

TEST_F(DropFileTest, PortDigitIsTheFourthCharacterAlone) {
  struct Case {
    const char* line;
    int16_t port;
  } cases[] = {
      {"COM1:", 1}, {"COM4", 4},  {"COM0:", 0}, {"COM12", 1}, {"COMx", 0},
      {"COM ", 0},  {"COM", 0},   {"", 0},      {"xyz9", 9},
  };
  for (const Case& c : cases) {
    int16_t port = -1;
    EXPECT_EQ(ReadWith(Lines({c.line}), [&](DropFile& f) { port = f.PortDigit(); }), "");
    EXPECT_EQ(port, c.port) << '"' << c.line << '"';
  }
}

TEST_F(DropFileTest, EqualityTestMatchesOnlyTheWholeLineExactly) {
  struct Case {
    const char* line;
    bool equal;
  } cases[] = {{"GR", true}, {"GR ", false}, {"gr", false}, {" GR", false}, {"", false}, {"G", false}};
  for (const Case& c : cases) {
    bool equal = !c.equal;
    ReadWith(Lines({c.line}), [&](DropFile& f) { equal = f.LineIs("GR"); });
    EXPECT_EQ(equal, c.equal) << '"' << c.line << '"';
  }
}

TEST_F(DropFileTest, NumberAfterAnEmptyLineComesFromTheNextLineAndShiftsTheRest) {
  int32_t number = 0;
  Text next;
  EXPECT_EQ(ReadWith(Lines({"", "  42 extra words", "after"}), [&](DropFile& f) {
              number = f.Number();
              next = f.Line();
            }),
            "");
  EXPECT_EQ(number, 42);
  EXPECT_EQ(next, "after");
}

TEST_F(DropFileTest, SixteenBitNumbersKeepTheLowSixteenBits) {
  int16_t a = 0, b = 0, c = 0;
  ReadWith(Lines({"65535", "70000", "-1"}), [&](DropFile& f) {
    a = f.Number16();
    b = f.Number16();
    c = f.Number16();
  });
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 70000 - 65536);
  EXPECT_EQ(c, -1);
}

TEST_F(DropFileTest, ANumberLineHoldingLettersEmptiesEveryLaterReadAndFailsAtTheClose) {
  int32_t bad = -1, later = -1;
  Text text("x");
  std::string message = ReadWith(Lines({"12abc", "Name", "7"}), [&](DropFile& f) {
    bad = f.Number();
    text = f.Line();
    later = f.Number();
  });
  EXPECT_EQ(message, "\xFE reading failed");
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(later, 0);
}

TEST_F(DropFileTest, ReadsPastTheEndGiveEmptyTextAndZeroWithoutFailing) {
  Text text("x");
  int32_t number = -1;
  int16_t port = -1;
  EXPECT_EQ(ReadWith(Lines({"only"}), [&](DropFile& f) {
              f.Skip(3);
              text = f.Line();
              number = f.Number();
              port = f.PortDigit();
            }),
            "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(number, 0);
  EXPECT_EQ(port, 0);
}

TEST_F(DropFileTest, LinesEndAtCrLfAtALoneLfAndAtALoneCr) {
  std::vector<std::string> got;
  ReadWith("one\r\ntwo\nthree\rfour\x1A" "five\r\n", [&](DropFile& f) {
    for (int i = 0; i < 5; ++i) got.push_back(f.Line().Str());
  });
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "four", ""}));
}

TEST_F(DropFileTest, NumberDroppingFractionTakesWholeSecondsAndDropsAFraction) {
  struct Case {
    const char* line;
    int32_t value;
  } cases[] = {
      {"2259.58", 2259}, {"   3600.00", 3600}, {"3600", 3600}, {"-90.5", -90},
      {"7.5 more", 7},   {"$10", 16},          {"0.00", 0},
  };
  for (const Case& c : cases) {
    int32_t value = -1;
    Text next;
    EXPECT_EQ(ReadWith(Lines({"", c.line, "next"}), [&](DropFile& f) {
                value = f.NumberDroppingFraction();
                next = f.Line();
              }),
              "")
        << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    EXPECT_EQ(next, "next") << c.line;
  }
}

TEST_F(DropFileTest, NumberDroppingFractionStillFailsOnAnythingElse) {
  for (const char* line : {"12.", ".5", "1.2.3", "12.a", "$10.5", "abc", "12,5", "-.5"}) {
    int32_t value = -1, later = -1;
    EXPECT_EQ(ReadWith(Lines({line, "9"}), [&](DropFile& f) {
                value = f.NumberDroppingFraction();
                later = f.Number();
              }),
              "\xFE reading failed")
        << line;
    EXPECT_EQ(value, 0) << line;
    EXPECT_EQ(later, 0) << line;
  }
}

TEST_F(DropFileTest, NumberDroppingFractionAtTheEndIsZeroWithoutFailing) {
  int32_t value = -1;
  EXPECT_EQ(ReadWith(Lines({"", "  "}), [&](DropFile& f) { value = f.NumberDroppingFraction(); }), "");
  EXPECT_EQ(value, 0);
}

}  // namespace
