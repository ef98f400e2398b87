#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorv-textfile-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Put(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

using TextFileReading = TempDir;

TEST_F(TextFileReading, EndsLinesAtCrCrLfAndLoneLf) {
  std::string path = Put("f", "one\r\ntwo\rthree\nfour");
  TextFile f;
  ASSERT_EQ(f.OpenRead(path), 0);
  Text t;
  const char* expected[] = {"one", "two", "three", "four", "", ""};
  for (const char* e : expected) {
    f.ReadLine(t);
    EXPECT_EQ(t.Str(), e);
  }
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(TextFileReading, StopsAtCtrlZ) {
  std::string path = Put("f", "one\r\ntw\x1Ao\r\nthree\r\n");
  TextFile f;
  ASSERT_EQ(f.OpenRead(path), 0);
  Text t;
  f.ReadLine(t);
  EXPECT_EQ(t, "one");
  f.ReadLine(t);
  EXPECT_EQ(t, "tw");
  f.ReadLine(t);
  EXPECT_EQ(t, "");
  EXPECT_TRUE(f.AtEnd());
}

TEST_F(TextFileReading, CutsLongLinesAt255AndSkipsTheirRest) {
  std::string path = Put("f", std::string(300, 'x') + "\r\nnext\r\n");
  TextFile f;
  ASSERT_EQ(f.OpenRead(path), 0);
  Text t;
  f.ReadLine(t);
  EXPECT_EQ(t.Length(), 255);
  f.ReadLine(t);
  EXPECT_EQ(t, "next");
}

TEST_F(TextFileReading, ReadsNumbersPastBlanksAndEmptyLines) {
  std::string path = Put("f", "\r\n  \t\r\n  38400 rest of line\r\n17\r\n");
  TextFile f;
  ASSERT_EQ(f.OpenRead(path), 0);
  int32_t n = 0;
  EXPECT_TRUE(f.ReadNumber(n));
  EXPECT_EQ(n, 38400);
  Text t;
  f.ReadLine(t);  // the rest of the number's line was passed over
  EXPECT_EQ(t, "17");
  EXPECT_TRUE(f.ReadNumber(n));  // at the end: 0, no failure
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(TextFileReading, ANumberRunHoldingLettersFailsTheFileForGood) {
  std::string path = Put("f", "12ab\r\nline\r\n5\r\n");
  TextFile f;
  ASSERT_EQ(f.OpenRead(path), 0);
  int32_t n = 99;
  EXPECT_FALSE(f.ReadNumber(n));
  EXPECT_EQ(n, 0);
  Text t("was");
  f.ReadLine(t);
  EXPECT_EQ(t, "");  // later reads do nothing
  n = 99;
  f.ReadNumber(n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f.Close(), kDosInvalidNumericFormat);
}

TEST_F(TextFileReading, TakesAtMost32CharactersOfANumberRun) {
  std::string path = Put("f", "00000000000000000000000000000012345\r\n");
  TextFile f;
  ASSERT_EQ(f.OpenRead(path), 0);
  int32_t n = 0;
  EXPECT_TRUE(f.ReadNumber(n));
  EXPECT_EQ(n, 12);  // the first 32 characters: 30 zeros then "12"
}

TEST_F(TextFileReading, FindsNamesIgnoringCaseAndDosSpelling) {
  Put("DOOR.SYS", "upper\r\n");
  TextFile f;
  ASSERT_EQ(f.OpenRead(Text("C:" + dir_ + "\\door.sys")), 0);
  Text t;
  f.ReadLine(t);
  EXPECT_EQ(t, "upper");
}

TEST_F(TextFileReading, PrefersTheExactSpellingThenUpperCase) {
  Put("users", "lower");
  Put("USERS", "upper");
  Put("Users", "mixed");
  EXPECT_EQ(Slurp(HostPath(dir_ + "/users")), "lower");
  EXPECT_EQ(Slurp(HostPath(dir_ + "/uSeRs")), "upper");
}

// A name that is there as spelt is taken whole (one look); it must come out exactly as the
// look part by part makes it, and a name that is not must still be found ignoring case.
TEST_F(TextFileReading, SpellsANameTheSameWhetherItIsThereAsSpeltOrNot) {
  ::mkdir((dir_ + "/Sub").c_str(), 0755);
  Put("Sub/File.txt", "x");
  ASSERT_EQ(::symlink("Sub", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir_ + "/dead").c_str()), 0);
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string file = dir_ + "/Sub/File.txt";
  const Case cases[] = {
      {file, file},
      {dir_ + "//Sub//File.txt", file},
      {"C:" + dir_ + "\\Sub\\File.txt", file},
      {dir_ + "/Sub/", dir_ + "/Sub/"},
      {dir_ + "/Sub/./File.txt", dir_ + "/Sub/./File.txt"},
      {dir_ + "/link/../Sub/File.txt", dir_ + "/link/../Sub/File.txt"},
      {dir_ + "/dead", dir_ + "/dead"},
      {dir_ + "/sub/file.TXT", file},
      {dir_ + "/SUB/missing", dir_ + "/Sub/missing"},
      {dir_ + "/Sub/FILE.TXT", file},
      {dir_ + "/Sub/missing", dir_ + "/Sub/missing"},
      {dir_ + "/link/file.txt", dir_ + "/link/File.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.name), c.expected) << c.name;
}

TEST_F(TextFileReading, DoesNotOpenADirectoryOrAMissingFile) {
  ::mkdir((dir_ + "/sub").c_str(), 0755);
  TextFile f;
  EXPECT_EQ(f.OpenRead(Text(dir_ + "/sub")), kDosAccessDenied);
  EXPECT_EQ(f.OpenRead(Text(dir_ + "/none")), kDosFileNotFound);
  EXPECT_EQ(f.OpenRead(Text(dir_ + "/none/x")), kDosFileNotFound);
}

TEST_F(TextFileReading, RefusesWhatIsNotARegularFileWithoutBlocking) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A writer comes late, so an open that blocks fails the test instead of hanging it.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    auto start = std::chrono::steady_clock::now();
    TextFile f;
    EXPECT_EQ(f.OpenRead(Text(path)), kDosAccessDenied);
    RecordFile r;
    EXPECT_EQ(r.Open(Text(path), 16), kDosAccessDenied);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  writer.join();
}

using TextFileWriting = TempDir;

TEST_F(TextFileWriting, WritesCrLfLines) {
  TextFile f;
  ASSERT_EQ(f.Create(Text(dir_ + "/out")), 0);
  f.WriteLine("a");
  f.WriteLine("");
  f.Write("b");
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(Slurp(dir_ + "/out"), "a\r\n\r\nb");
}

TEST_F(TextFileWriting, ReplacingLeavesTheOldFileUntilClose) {
  Put("wall", "old\r\n");
  TextFile f;
  ASSERT_EQ(f.CreateReplacing(Text(dir_ + "/wall")), 0);
  f.WriteLine("new");
  EXPECT_EQ(Slurp(dir_ + "/wall"), "old\r\n");
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(Slurp(dir_ + "/wall"), "new\r\n");
}

TEST_F(TextFileWriting, AFailedReplaceKeepsTheOldFileAndReportsTheError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // A replace in a directory that vanished fails at create time and changes nothing.
  TextFile f;
  EXPECT_NE(f.CreateReplacing(Text(dir_ + "/gone/wall")), 0);
  // A write error (a full device) is reported by Close.
  TextFile full;
  ASSERT_EQ(full.Create("/dev/full"), 0);
  full.Write(std::string(10000, 'x'));
  EXPECT_EQ(full.Close(), kDosDiskWriteError);
}

TEST(RecordFile, ReadsWholeRecordsOnly) {
  char pattern[] = "/tmp/quorv-record-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  std::string path = dir + "/users";
  std::ofstream(path, std::ios::binary) << std::string(1000, 'u');
  RecordFile f;
  ASSERT_EQ(f.Open(Text(path), 400), 0);
  uint8_t record[400];
  EXPECT_EQ(f.Seek(1), 0);
  EXPECT_EQ(f.Read(record), 0);
  EXPECT_EQ(f.Seek(2), 0);
  EXPECT_NE(f.Read(record), 0);  // bytes 800-999: a partial record
  EXPECT_NE(f.Seek(-1), 0);
  EXPECT_EQ(f.Close(), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
