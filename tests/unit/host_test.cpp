// The host binding as a whole. It takes the process's signals, hooks and end, so each run
// happens in a child process of its own (a death test).
#include "platform/host/host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dos.h"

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

}  // namespace
