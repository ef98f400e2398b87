// The door log: the line format, the shared file many processes append to, the fall-back to
// syslog when the file cannot be written, and the session's end line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/support/temp_folder.h"

namespace {

// A private folder with a syslog socket bound in it: what the door would send to /dev/log.
class DoorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    syslog_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath_.c_str());
    ASSERT_EQ(::bind(syslog_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    LogReset();
  }
  void TearDown() override {
    LogReset();
    ::close(syslog_);
  }

  void Configure(const std::string& file) {
    LogSettings settings;
    settings.file = file;
    settings.syslogSocket = socketPath_;
    LogConfigure(settings);
  }

  // Every datagram received so far.
  std::vector<std::string> Datagrams() {
    std::vector<std::string> all;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(syslog_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      all.emplace_back(buffer, static_cast<size_t>(n));
    }
    return all;
  }

  std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testsupport::TempFolder folder_{"log"};
  const std::string dir_ = folder_.Path();
  const std::string socketPath_ = folder_ / "log.sock";
  int syslog_ = -1;
};

// The part after the time: "node N pid P event text".
std::string AfterTime(const std::string& line) { return line.size() > 20 ? line.substr(20) : line; }

TEST(DoorLogFormat, FileAndSyslogLinesCarryTimeNodePidAndEvent) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::time_t when = 1714566896;  // 2024-05-01 12:34:56 UTC
  struct Case {
    int node;
    const char* event;
    const char* file;
    const char* syslog;
  } cases[] = {
      {3, kLogStart, "2024-05-01 12:34:56 node 3 pid 77 start x=1", "<14>May  1 12:34:56 quorvdoor[77]: node 3 start x=1"},
      {0, kLogFault, "2024-05-01 12:34:56 node - pid 77 fault x=1", "<11>May  1 12:34:56 quorvdoor[77]: node - fault x=1"},
      {12, kLogEnd, "2024-05-01 12:34:56 node 12 pid 77 end x=1", "<14>May  1 12:34:56 quorvdoor[77]: node 12 end x=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFileLine(when, c.node, 77, c.event, "x=1"), c.file);
    EXPECT_EQ(LogSyslogLine(when, "quorvdoor", c.node, 77, c.event, "x=1"), c.syslog);
  }
}

// The stamps are written without strftime: they must read as the C locale's strftime writes
// them, every month, single- and two-digit days and hours.
TEST(DoorLogFormat, TimeStampsReadAsTheCLocalesStrftime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  for (std::time_t when = 1704067200; when < 1704067200 + 366 * 86400; when += 86400 * 5 + 3600 * 7 + 61) {
    std::tm local{};
    ::gmtime_r(&when, &local);
    char file[32], syslog[32];
    std::strftime(file, sizeof file, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(syslog, sizeof syslog, "%b %e %H:%M:%S", &local);
    EXPECT_EQ(LogFileLine(when, 1, 2, kLogStart, "").substr(0, 19), file);
    EXPECT_EQ(LogSyslogLine(when, "q", 1, 2, kLogStart, "").substr(4, 15), syslog);
  }
}

TEST(DoorLogFormat, QuotedValuesEscapeQuotesAndBlankControlBytes) {
  struct Case {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"Gail Gapper", "\"Gail Gapper\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nbreak\x1b[2J", "\"line break [2J\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(LogQuoted(c.value), c.quoted) << c.value;
}

TEST(DoorLogFormat, DoorMessagesLoseTheirBulletAndBecomeUtf8) {
  EXPECT_EQ(LogTextFromCp437("caf\x82 \xCD"), "caf\xC3\xA9 \xE2\x95\x90");
  EXPECT_EQ(LogTextFromCp437("\a\aX"), "  X");
}

TEST_F(DoorLog, NothingIsWrittenBeforeTheDoorConfiguresTheLog) {
  LogEvent(kLogFault, "from a tool");
  EXPECT_TRUE(Datagrams().empty());
}

TEST_F(DoorLog, WithoutAFileEveryEventGoesToSyslogAsOneDatagram) {
  Configure("");
  LogSetNode(2);
  LogEvent(kLogStart, "caller=\"A\"\nsecond line");
  LogFaultCp437("\xFE ERROR: Invalid Nonstandard IRQ!");
  std::vector<std::string> got = Datagrams();
  ASSERT_EQ(got.size(), 2u);
  std::string pid = std::to_string(::getpid());
  EXPECT_NE(got[0].find("quorvdoor[" + pid + "]: node 2 start caller=\"A\" second line"), std::string::npos) << got[0];
  EXPECT_EQ(got[0].rfind("<14>", 0), 0u);
  EXPECT_NE(got[1].find("node 2 fault ERROR: Invalid Nonstandard IRQ!"), std::string::npos) << got[1];
  EXPECT_EQ(got[1].rfind("<11>", 0), 0u);
}

TEST_F(DoorLog, ANamedFileTakesTheLinesAndSyslogNone) {
  std::string file = dir_ + "/door.log";
  Configure(file);
  LogEvent(kLogStart, "one");
  LogEvent(kLogEnd, "two");
  std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), 2u);
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(AfterTime(lines[0]), "node - pid " + pid + " start one");
  EXPECT_EQ(AfterTime(lines[1]), "node - pid " + pid + " end two");
  EXPECT_TRUE(Datagrams().empty());
}

TEST_F(DoorLog, AFileThatCannotBeWrittenIsSaidOnceInSyslogWhichGetsTheLines) {
  std::string file = dir_ + "/no/such/folder/door.log";
  Configure(file);
  LogEvent(kLogStart, "one");
  LogEvent(kLogEnd, "two");
  std::vector<std::string> got = Datagrams();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("fault the log file " + file + " cannot be written"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("start one"), std::string::npos);
  EXPECT_NE(got[2].find("end two"), std::string::npos);
  EXPECT_NE(CheckLogWritable(), "");
}

TEST_F(DoorLog, ManyProcessesAppendingToOneFileLeaveWholeLinesOnly) {
  std::string file = dir_ + "/shared.log";
  Configure(file);
  constexpr int kWriters = 4;
  constexpr int kLines = 300;
  // Long lines: a torn write shows as a line of the wrong length or a mixed tag.
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      LogSetNode(w + 1);
      std::string filler(400, static_cast<char>('a' + w));
      for (int i = 0; i < kLines; ++i) LogEvent(kLogStart, filler);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<int, int> perNode;
  for (const std::string& line : FileLines(file)) {
    std::istringstream words(AfterTime(line));
    std::string nodeWord, pidWord, event, text;
    int node = 0, pid = 0;
    words >> nodeWord >> node >> pidWord >> pid >> event >> text;
    ASSERT_EQ(text, std::string(400, static_cast<char>('a' + node - 1))) << line.substr(0, 60);
    ++perNode[node];
  }
  for (int w = 1; w <= kWriters; ++w) EXPECT_EQ(perNode[w], kLines) << "node " << w;
}

TEST_F(DoorLog, TheEndSaysTheFirstReasonNotedAndOnlyAfterAStart) {
  std::string file = dir_ + "/door.log";
  Configure(file);
  LogNoteEndReason("time limit");
  LogSessionEnd(0, false);  // never started: a start-up failure has its fault line only
  EXPECT_TRUE(FileLines(file).empty());

  LogSessionStarted();
  LogNoteEndReason("hang-up");  // the goodbye of a time limit may meet a lost line
  LogNoteMinutesOnline(7);
  LogSessionEnd(0, false);
  LogSessionEnd(0, false);  // said once
  std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("end how=\"time limit\" minutes=7 exit=0"), std::string::npos) << lines[0];
}

TEST_F(DoorLog, ARuntimeErrorEndsAsAnErrorWhateverWasNoted) {
  std::string file = dir_ + "/door.log";
  Configure(file);
  LogSessionStarted();
  LogNoteEndReason("quote saved");
  LogSessionEnd(5, true);
  std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("end how=\"error\" exit=5"), std::string::npos) << lines[0];
}

TEST_F(DoorLog, TheDoctorIsToldWhereLinesGoAndWhetherTheyCan) {
  LogSettings toFile;
  toFile.file = dir_ + "/door.log";
  EXPECT_EQ(DescribeLogDestination(toFile), "the door logs to the file " + toFile.file);
  EXPECT_EQ(CheckLogWritable(toFile), "");

  LogSettings toSocket;
  toSocket.syslogSocket = socketPath_;
  EXPECT_NE(DescribeLogDestination(toSocket).find(socketPath_), std::string::npos);
  EXPECT_EQ(CheckLogWritable(toSocket), "");
  toSocket.syslogSocket = dir_ + "/nobody.sock";
  EXPECT_NE(CheckLogWritable(toSocket).find("no syslog daemon listens"), std::string::npos);
}

}  // namespace
