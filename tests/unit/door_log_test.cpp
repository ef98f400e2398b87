// The door log: the line format, the shared file many processes append to, the fall-back to
// syslog when the file cannot be written, and the session's end line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/support/temp_folder.h"

namespace {

using testsupport::WriteFile;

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

// Runs what in a child process and says how it ended: "exit N", "signal N", or "still
// running" when it had not ended after five seconds (a door stuck in open() or flock()).
std::string HowItEnds(const std::function<void()>& what) {
  pid_t pid = ::fork();
  if (pid == 0) {
    what();
    ::_exit(0);
  }
  int status = 0;
  for (int waited = 0; waited < 500; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return "still running";
}

// Another process holding the log's lock, as `flock door.log sleep 60` does, until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char locked = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &locked, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char locked = 'n';
    held_ = ::read(ready[0], &locked, 1) == 1 && locked == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

// The event and its text of each line, the time, node and pid left out.
std::vector<std::string> Events(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    std::string rest = AfterTime(line);
    size_t pid = rest.find(" pid ");
    size_t after = pid == std::string::npos ? std::string::npos : rest.find(' ', pid + 5);
    events.push_back(after == std::string::npos ? rest : rest.substr(after + 1));
  }
  return events;
}

TEST_F(DoorLog, TheEndSaysTheFirstReasonNotedOnce) {
  std::string file = dir_ + "/door.log";
  Configure(file);
  LogSessionStart("caller=\"A\"");
  LogNoteEndReason("time limit");
  LogNoteEndReason("hang-up");  // the goodbye of a time limit may meet a lost line
  LogNoteMinutesOnline(7);
  LogSessionEnd(0, false);
  LogSessionEnd(0, false);  // said once
  std::vector<std::string> lines = Events(FileLines(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "end how=\"time limit\" minutes=7 exit=0");
}

// Once the door runs, its session ends in the log however it ends, and the session's first
// line is a start line naming the start-up folder: a start-up fault's session included, so a
// relative configuration name in the fault can be found. A tool that logs (no session) gets
// its lines only.
TEST_F(DoorLog, EverySessionBegunEndsInTheLogAfterItsStartLine) {
  const std::string folder = "folder=\"" + dir_ + "\"";
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> events;
  } cases[] = {
      {"a start-up fault",
       [] {
         LogSessionBegin("version=9.9");
         LogEvent(kLogFault, "ERROR: Unable to open file 'quorv.cfg'!");
         LogNoteEndReason("start-up fault");
         LogSessionEnd(1, false);
       },
       {"start version=9.9 " + folder, "fault ERROR: Unable to open file 'quorv.cfg'!",
        "end how=\"start-up fault\" exit=1"}},
      {"told to stop before the call was known",
       [] {
         LogSessionBegin("version=9.9");
         LogNoteEndReason("signal");
         LogSessionEnd(0, false);
       },
       {"start version=9.9 " + folder, "end how=\"signal\" exit=0"}},
      {"the door's own start line, then a fault",
       [] {
         LogSessionBegin("version=9.9");
         LogSessionStart("version=9.9 caller=\"A\" minutes=45");
         LogEvent(kLogFault, "the quote wall cannot be written");
         LogNoteEndReason("wall not writable");
         LogSessionEnd(0, false);
       },
       {"start version=9.9 caller=\"A\" minutes=45 " + folder, "fault the quote wall cannot be written",
        "end how=\"wall not writable\" exit=0"}},
      {"a runtime error, whatever was noted",
       [] {
         LogSessionBegin("version=9.9");
         LogSessionStart("caller=\"A\"");
         LogNoteEndReason("quote saved");
         LogSessionEnd(5, true);
       },
       {"start caller=\"A\" " + folder, "end how=\"error\" exit=5"}},
      {"no session (a tool)",
       [] {
         LogEvent(kLogFault, "a bad setting");
         LogSessionEnd(1, false);
       },
       {"fault a bad setting"}},
  };
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir_ + "/door.log";
    ::unlink(file.c_str());
    LogReset();
    Configure(file);
    c.run();
    EXPECT_EQ(Events(FileLines(file)), c.events);
  }
  ASSERT_EQ(::chdir(here), 0);
}

// The folder is the one the door started in, absolute, whatever the door's folder is by the
// start line, and quoted as every value is.
TEST_F(DoorLog, TheStartLineNamesTheStartUpFolder) {
  const std::string odd = dir_ + "/node \"1\" \\ x";
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  std::string file = dir_ + "/door.log";
  Configure(file);
  ASSERT_EQ(::chdir(odd.c_str()), 0);
  LogSessionBegin("version=9.9");
  ASSERT_EQ(::chdir(here), 0);
  LogSessionStart("caller=\"A\"");
  std::vector<std::string> lines = Events(FileLines(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "start caller=\"A\" folder=\"" + dir_ + "/node \\\"1\\\" \\\\ x\"");
}

// A saved quote is named at the end of the end line, as text with control bytes blanked and
// quotes escaped like every value.
TEST_F(DoorLog, TheEndOfASavedQuoteNamesTheQuote) {
  std::string file = dir_ + "/door.log";
  Configure(file);
  LogSessionStart("caller=\"A\"");
  LogNoteEndReason("quote saved");
  LogNoteMinutesOnline(1);
  LogNoteTerminal("utf8 80x24");
  LogNoteSavedQuote("say \"hi\" \\o/\x1b[2J\x07");
  LogSessionEnd(0, false);
  std::vector<std::string> lines = Events(FileLines(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "end how=\"quote saved\" minutes=1 exit=0 terminal=\"utf8 80x24\" quote=\"say \\\"hi\\\" \\\\o/ [2J \"");
}

// Its author, as the wall's history names the caller, stands before it (the quote stays last).
TEST_F(DoorLog, TheEndOfASavedQuoteNamesItsAuthor) {
  std::string file = dir_ + "/door.log";
  Configure(file);
  LogSessionStart("caller=\"A\"");
  LogNoteEndReason("quote saved");
  LogNoteSavedQuote("hi", "Gail \"G\"");
  LogSessionEnd(0, false);
  std::vector<std::string> lines = Events(FileLines(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "end how=\"quote saved\" exit=0 author=\"Gail \\\"G\\\"\" quote=\"hi\"");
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

// What a log path may be. Each is refused without waiting (a FIFO held open() forever, a
// device took lines nobody keeps), the refusal said once in syslog, the lines sent there,
// and the doctor gives the same verdict.
TEST_F(DoorLog, OnlyARegularFileIsTakenAndNothingElseHoldsTheDoor) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // the path to give
    const char* why;
  } cases[] = {
      {"a FIFO nobody reads", [](const std::string& dir) { ::mkfifo((dir + "/fifo").c_str(), 0600); return dir + "/fifo"; },
       "it is not a regular file"},
      {"a folder", [](const std::string& dir) { ::mkdir((dir + "/folder").c_str(), 0700); return dir + "/folder"; },
       "it is not a regular file"},
      {"a full device", [](const std::string&) { return std::string("/dev/full"); }, "it is not a regular file"},
      {"a link to a FIFO", [](const std::string& dir) {
         ::mkfifo((dir + "/fifo2").c_str(), 0600);
         ::symlink("fifo2", (dir + "/tofifo").c_str());
         return dir + "/tofifo";
       }, "/fifo2 is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.make(dir_);
    Configure(path);
    EXPECT_EQ(HowItEnds([] { LogEvent(kLogStart, "one"); LogEvent(kLogEnd, "two"); }), "exit 0");
    std::vector<std::string> got = Datagrams();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("fault the log file " + path + " cannot be written ("), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(c.why), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("start one"), std::string::npos);
    EXPECT_NE(got[2].find("end two"), std::string::npos);
    LogSettings settings;
    settings.file = path;
    EXPECT_EQ(HowItEnds([&] { ::_exit(CheckLogWritable(settings).find(c.why) != std::string::npos ? 0 : 1); }), "exit 0");
    LogReset();
  }
}

// A log the door makes is its user's alone; one the sysop made first keeps its rights.
TEST_F(DoorLog, ALogTheDoorMakesIsPrivateAndOneTheSysopMadeKeepsItsRights) {
  struct Case {
    const char* name;
    int madeWith;  // -1: not there before
    mode_t after;
  } cases[] = {{"made by the door", -1, 0600}, {"shared with a group", 0660, 0660}, {"readable by all", 0644, 0644}};
  mode_t oldMask = ::umask(0);  // the rights come from the door, not from a lax umask
  for (const Case& c : cases) {
    std::string path = dir_ + "/" + c.name + ".log";
    if (c.madeWith >= 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(c.madeWith));
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    Configure(path);
    LogEvent(kLogStart, "one");
    struct stat facts {};
    ASSERT_EQ(::stat(path.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, c.after) << c.name;
    EXPECT_EQ(FileLines(path).size(), 1u) << c.name;
  }
  ::umask(oldMask);
  EXPECT_TRUE(Datagrams().empty());
}

// Any user who can read the log can lock it and keep it: a line waits a bounded time, then
// the door says so once and logs to syslog; the doctor sees the same.
TEST_F(DoorLog, ALockAnotherProcessKeepsSendsTheLinesToSyslog) {
  std::string file = dir_ + "/door.log";
  WriteFile(file, "earlier\n");
  LockHolder holder(file);
  ASSERT_TRUE(holder.Held());
  Configure(file);
  EXPECT_EQ(HowItEnds([] { LogEvent(kLogStart, "one"); LogEvent(kLogEnd, "two"); }), "exit 0");
  std::vector<std::string> got = Datagrams();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("the log file " + file + " cannot be written (its lock is held by another process)"),
            std::string::npos) << got[0];
  EXPECT_NE(got[1].find("start one"), std::string::npos);
  EXPECT_NE(got[2].find("end two"), std::string::npos);
  EXPECT_EQ(FileText(file), "earlier\n");
  EXPECT_NE(CheckLogWritable().find("its lock is held by another process"), std::string::npos);
}

TEST_F(DoorLog, TheDoctorPassesALockOnceItIsLetGo) {
  std::string file = dir_ + "/door.log";
  WriteFile(file, "");
  LogSettings settings;
  settings.file = file;
  {
    LockHolder holder(file);
    ASSERT_TRUE(holder.Held());
    EXPECT_NE(CheckLogWritable(settings), "");
  }
  EXPECT_EQ(CheckLogWritable(settings), "");
}

// A log past the process's file-size limit (a BBS service's LimitFSIZE=) fails its line, which
// goes to syslog; the door is not ended by SIGXFSZ, and no part of the line is written.
TEST_F(DoorLog, ALogAtTheFileSizeLimitFailsItsLineAndEndsNothing) {
  std::string file = dir_ + "/door.log";
  const std::string before(1000, 'x');
  WriteFile(file, before);
  Configure(file);
  auto underLimit = [](rlim_t bytes) {
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  EXPECT_EQ(HowItEnds([&] {
              underLimit(1010);
              LogEvent(kLogStart, "a line longer than the ten bytes left");
            }),
            "exit 0");
  std::vector<std::string> got = Datagrams();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("cannot be written (it has reached the file-size limit)"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("start a line longer"), std::string::npos);
  EXPECT_EQ(FileText(file), before);

  LogSettings settings;
  settings.file = file;
  EXPECT_EQ(HowItEnds([&] {
              underLimit(1010);
              ::_exit(CheckLogWritable(settings).find("file-size limit") != std::string::npos ? 0 : 1);
            }),
            "exit 0");
  EXPECT_EQ(HowItEnds([&] {
              underLimit(100000);
              ::_exit(CheckLogWritable(settings).empty() ? 0 : 1);
            }),
            "exit 0");
}

// A link at the log's path is followed only when the door's user, root or the owner of its
// folder made it: in a shared sticky folder another user's link would aim the door's lines
// (and its O_CREAT) at a file of the door's choosing.
TEST_F(DoorLog, ALinkAnotherUserPlantedIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  constexpr uid_t kOther = 4444;
  struct Case {
    const char* name;
    uid_t linkOwner;
    uid_t folderOwner;
    bool followed;
  } cases[] = {
      {"the door's own link", 0, 0, true},
      {"another user's link in a shared folder", kOther, 0, false},
      {"a link in its owner's own folder", kOther, kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir_ + "/" + std::to_string(&c - cases);
    ASSERT_EQ(::mkdir(folder.c_str(), 01777), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);
    std::string target = dir_ + "/target" + std::to_string(&c - cases);
    WriteFile(target, "precious\n");
    std::string link = folder + "/door.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
    Configure(link);
    LogEvent(kLogStart, "one");
    std::vector<std::string> got = Datagrams();
    if (c.followed) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(FileLines(target).size(), 2u);
      EXPECT_EQ(CheckLogWritable(), "");
    } else {
      EXPECT_EQ(FileText(target), "precious\n");
      ASSERT_EQ(got.size(), 2u);
      EXPECT_NE(got[0].find("(" + link + " is a link made by another user)"), std::string::npos) << got[0];
      EXPECT_NE(CheckLogWritable().find("is a link made by another user"), std::string::npos);
    }
    LogReset();
  }
}

}  // namespace
