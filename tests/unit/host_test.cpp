// The host binding as a whole. It takes the process's signals, hooks and end, so each run
// happens in a child process of its own (a death test).
#include "platform/host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/posix_facts.h"
#include "platform/dos.h"
#include "platform/host/binding/caller_line.h"

namespace {

void DoNothing() {}

// The door's start and end around an entry that returns at once, with COM1 on descriptor fd.
[[noreturn]] void RunDoorOnLine(int fd) {
  setenv("QUORV_COM1", ("fd:" + std::to_string(fd)).c_str(), 1);
  setenv("QUORV_SCREEN", "none", 1);
  unsetenv("QUORV_SCREEN_DUMP");
  char name[] = "quorvdoor";
  char* argv[] = {name, nullptr};
  HostStart(1, argv);
  std::exit(RunProgram(1, argv, DoNothing));
}

// Under the leak checker (the sanitizer run) a block left allocated at the end makes the
// child exit non-zero; the caller's line is a socket pair, as a BBS would hand one down.
TEST(HostDeathTest, ADoorRunWithAWiredLineLeavesNothingAllocatedAtTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EXIT(RunDoorOnLine(fds[0]), testing::ExitedWithCode(0), "");
  close(fds[0]);
  close(fds[1]);
}

// ---- the start-up notice ------------------------------------------------------------------------

constexpr char kNotice[] = "This door is not set up right; the sysop has been told.";

// The launch a notice is said under, for the child's entry.
CallerLineRequest noticeRequest;

[[noreturn]] void SayNoticeAndStop() {
  NotifyCaller(noticeRequest, kNotice);
  Halt(1);
}

// Runs the door's start as a BBS launches it with --line (none when empty), says the notice
// and stops, in a child whose standard output is stdoutFd (kept when -1). Returns the child.
pid_t StartNoticeChild(const std::string& line, const CallerLineRequest& request, int stdoutFd = -1) {
  pid_t child = fork();
  if (child != 0) return child;
  if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
  for (int port = 1; port <= 4; ++port) unsetenv(("QUORV_COM" + std::to_string(port)).c_str());
  setenv("QUORV_SCREEN", "none", 1);
  setenv("QUORV_LOG", "/dev/null", 1);
  unsetenv("QUORV_SCREEN_DUMP");
  noticeRequest = request;
  char name[] = "quorvdoor";
  char* argv[] = {name, nullptr};
  HostOptions options;
  options.line = line;
  options.startedByBbs = true;
  HostStart(1, argv, options);
  _exit(RunProgram(1, argv, SayNoticeAndStop));
}

// Waits up to seconds for the child to end; its exit code, or -1 (and the child killed)
// when it did not.
int AwaitChild(pid_t child, int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    usleep(10'000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Everything fd gives until its other end is closed (or nothing comes for five seconds).
std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[4096];
  pollfd entry{fd, POLLIN, 0};
  while (poll(&entry, 1, 5000) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

CallerLineRequest BbsRequest() { return {.port = 1, .startedByBbs = true}; }
CallerLineRequest Door32Request(int handle) {
  return {.port = 1, .startedByBbs = true, .door32 = true, .commType = 2, .handle = handle};
}

// The notice goes only where the door would serve a caller: a descriptor number the BBS
// handed down (by --line fd:N or a DOOR32.SYS handle) that names a file of its own is
// refused by the door as no socket, and the file gets nothing either.
TEST(CallerNotice, GoesOnlyToALineTheDoorWouldServe) {
  const struct {
    const char* name;
    bool socket;  // else a regular file of the BBS's, open for appending
    bool door32;  // the number comes from a DOOR32.SYS, not --line fd:N
    bool told;
  } cases[] = {
      {"--line fd:N, a socket", true, false, true},
      {"--line fd:N, a file", false, false, false},
      {"DOOR32.SYS handle, a socket", true, true, true},
      {"DOOR32.SYS handle, a file", false, true, false},
  };
  char folder[] = "/tmp/quorv_notice_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bbs.log";
  for (const auto& c : cases) {
    int line = -1;
    int peer = -1;
    if (c.socket) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      line = pair[0];
      peer = pair[1];
    } else {
      std::ofstream(path, std::ios::binary) << "the BBS's own lines\n";
      line = open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(line, 3);
    }
    CallerLineRequest request = c.door32 ? Door32Request(line) : BbsRequest();
    pid_t child = StartNoticeChild(c.door32 ? "" : "fd:" + std::to_string(line), request);
    close(line);
    std::string told = c.socket ? ReadToEnd(peer) : "";
    EXPECT_EQ(AwaitChild(child, 10), 1) << c.name;
    if (c.socket) {
      EXPECT_EQ(told, std::string(kNotice) + "\r\n") << c.name;
      close(peer);
    } else {
      EXPECT_EQ(FileText(path), "the BBS's own lines\n") << c.name;
    }
  }
  unlink(path.c_str());
  rmdir(folder);
}

// Fills fd's buffer (made non-blocking for it) so that it takes nothing more.
void Fill(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

// A line that takes nothing (a full pipe or socket, a terminal stopped by XOFF) must not keep
// the door from ending: the notice gets about a second, then the door exits as it would.
TEST(CallerNotice, NeverHoldsTheDoorOnALineThatTakesNothing) {
  for (const char* kind : {"pipe", "socket", "terminal"}) {
    int line = -1;   // the door's end
    int other = -1;  // the BBS's
    std::string wiring = "stdio";
    if (std::string(kind) == "pipe") {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      other = fds[0];
      line = fds[1];
      Fill(line);
    } else if (std::string(kind) == "socket") {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      line = fds[0];
      other = fds[1];
      Fill(line);
      wiring = "fd:" + std::to_string(line);
    } else {
      ASSERT_EQ(openpty(&other, &line, nullptr, nullptr, nullptr), 0);
      char stop = 0x13;  // XOFF, as the caller's terminal sends it
      ASSERT_EQ(write(other, &stop, 1), 1);
    }
    pid_t child = StartNoticeChild(wiring, BbsRequest(), wiring == "stdio" ? line : -1);
    EXPECT_EQ(AwaitChild(child, 10), 1) << kind << ": the door did not end";
    close(line);
    close(other);
  }
}

// A line with little room, whose reader comes back a moment later, still gets the whole
// notice: the door waits for room rather than give up at the first full buffer.
TEST(CallerNotice, WaitsForRoomOnASlowLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fill(fds[1]);
  pid_t child = StartNoticeChild("stdio", BbsRequest(), fds[1]);
  close(fds[1]);
  usleep(200'000);
  std::string got = ReadToEnd(fds[0]);
  close(fds[0]);
  EXPECT_EQ(AwaitChild(child, 10), 1);
  ASSERT_GE(got.size(), sizeof kNotice + 1);
  EXPECT_EQ(got.substr(got.size() - (sizeof kNotice + 1)), std::string(kNotice) + "\r\n");
}

// ---- the last bytes read before the end ---------------------------------------------------------

// A BBS may stop reading the moment the door exits: the door waits, bounded, until what it
// wrote to a pipe or socket has been read, and not at all where the reader is gone or the
// line cannot tell.
TEST(AwaitOutputRead, WaitsUntilThePipeOrSocketIsReadAndNoLonger) {
  using host::binding::AwaitOutputRead;
  for (const char* kind : {"pipe", "socket"}) {
    auto open = [&](int* line, int* reader) {
      int fds[2];
      if (std::string(kind) == "pipe") {
        ASSERT_EQ(pipe(fds), 0);
        *reader = fds[0];
        *line = fds[1];
      } else {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        *line = fds[0];
        *reader = fds[1];
      }
      ASSERT_EQ(write(*line, "goodbye", 7), 7);
    };
    int line = -1;
    int reader = -1;
    // Read a moment later: the wait ends once the bytes are taken.
    open(&line, &reader);
    std::atomic<bool> taken = false;
    std::thread later([&] {
      usleep(100'000);
      char buffer[16];
      taken = read(reader, buffer, sizeof buffer) == 7;
    });
    EXPECT_TRUE(AwaitOutputRead(line, 5000)) << kind;
    EXPECT_TRUE(taken) << kind << ": the wait ended before the reader took the bytes";
    later.join();
    close(line);
    close(reader);
    // Never read: false at the bound.
    open(&line, &reader);
    EXPECT_FALSE(AwaitOutputRead(line, 50)) << kind;
    // The reader gone: false.
    close(reader);
    EXPECT_FALSE(AwaitOutputRead(line, 5000)) << kind;
    close(line);
    // Filled and never read: its reader has stopped, and the door does not wait for it.
    open(&line, &reader);
    Fill(line);
    int64_t start = MonotonicMillis();
    EXPECT_FALSE(AwaitOutputRead(line, 30'000)) << kind;
    EXPECT_LT(MonotonicMillis() - start, 5'000) << kind << ": waited for a full line";
    close(line);
    close(reader);
  }
  // A regular file cannot tell: no wait.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(write(fileno(file), "goodbye", 7), 7);
  EXPECT_FALSE(AwaitOutputRead(fileno(file), 5000));
  fclose(file);
}

}  // namespace
