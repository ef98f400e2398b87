// The console bound into the door's host: with the door's own screen and a console both
// open, the sysop's shell goes to whichever side typed the last Alt-D; a connection that
// never says hello is closed when the wait the host reports for it ends.
#include "platform/host/console/console_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/posix_facts.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/terminal/keymap.h"
#include "platform/session.h"

namespace {

using namespace host;

TEST(ConsoleHostShell, AltDGoesToTheSideThatTypedItLast) {
  char pattern[] = "/tmp/quorv-console-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string base = pattern;
  ::setenv("QUORV_RUN_DIR", (base + "/run").c_str(), 1);
  PublishSession({7, "Joe Caller", 60, "local"});
  ConsoleHostStart({true, [] { return false; }, nullptr});
  ConsoleCallerServed();
  std::deque<uint16_t> queue;
  auto serve = [&] {
    pollfd fds[kConsoleMaxPollFds];
    size_t count = ConsolePollFds(fds);
    // As the host waits: what poll reports is what gets served.
    ::poll(fds, count, 1000);
    ConsoleAfterWait(std::span<const pollfd>(fds, count), queue, 64);
  };
  ConsolePump(queue, 64);
  EXPECT_FALSE(ConsoleTakesShell()) << "no console attached: the shell is the door's own";
  ConsoleEndShell();

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (base + "/run/node7.sock").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string hello;
  console::EncodeHello(hello, console::Role::kConsole);
  ASSERT_EQ(write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
  serve();
  auto consoleAltD = [&] {
    std::string keys;
    console::EncodeKeys(keys, &kKeyAltD, 1);
    ASSERT_EQ(write(fd, keys.data(), keys.size()), ssize_t(keys.size()));
    serve();
  };

  const struct {
    const char* what;
    bool fromConsole;
    bool consoleTakes;
  } steps[] = {
      {"the console's Alt-D", true, true},
      {"then the door's own Alt-D", false, false},
      {"then the console's again", true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.fromConsole) {
      queue.clear();
      consoleAltD();
      EXPECT_EQ(queue, std::deque<uint16_t>{kKeyAltD}) << "the console's key reaches the door";
    } else {
      ConsoleNoteLocalKeys({kKeyAltD});
    }
    EXPECT_EQ(ConsoleTakesShell(), step.consoleTakes);
    EXPECT_EQ(ConsoleEndShell(), step.consoleTakes);
  }
  // Another local key is not an Alt-D: the console keeps the shell.
  ConsoleNoteLocalKeys({kKeyEscape});
  EXPECT_TRUE(ConsoleTakesShell());
  ConsoleEndShell();

  // A connection that never says hello: the host reports its deadline as the wait's end
  // (and none while nobody is connecting), and a wait that ends there closes it.
  EXPECT_EQ(ConsoleWakeAt(), -1) << "nobody is connecting: no wake for the consoles";
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  serve();
  int64_t due = ConsoleWakeAt();
  int64_t now = MonotonicNanos();
  EXPECT_GT(due, now);
  EXPECT_LE(due, now + 2'000'000'000);
  pollfd fds[kConsoleMaxPollFds];
  size_t count = ConsolePollFds(fds);
  for (size_t i = 0; i < count; ++i) fds[i].events = 0;  // nothing is reported: only the deadline wakes
  ::poll(fds, count, static_cast<int>((due - MonotonicNanos()) / 1'000'000 + 1));
  for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
  ConsoleAfterWait(std::span<const pollfd>(fds, count), queue, 64);
  EXPECT_EQ(ConsoleWakeAt(), -1);
  char byte;
  ssize_t got;
  while ((got = recv(silent, &byte, 1, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_EQ(got, 0) << "the silent connection is closed at its deadline";
  close(silent);

  close(fd);
  ConsoleRemove();
  ::unsetenv("QUORV_RUN_DIR");
  std::filesystem::remove_all(base);
}


// The console's side of the host keeps its state for the process, so each of these runs in a
// fresh one (a death test).
std::string MakeTempFolder() {
  char pattern[] = "/tmp/quorv-console-host-XXXXXX";
  EXPECT_NE(mkdtemp(pattern), nullptr);
  return pattern;
}

bool stderrIsCallers = false;

// Opens the console where QUORV_RUN_DIR is no folder, marks on stderr the moment the pump
// is over, then gives stderr to the caller if told and ends.
[[noreturn]] void RefusedConsole(const std::string& runDir, bool localScreen, bool stderrTakenLater) {
  ::setenv("QUORV_RUN_DIR", runDir.c_str(), 1);
  PublishSession({3, "Joe Caller", 60, "local"});
  ConsoleHostStart({localScreen, [] { return stderrIsCallers; }, nullptr});
  ConsoleCallerServed();
  std::deque<uint16_t> queue;
  ConsolePump(queue, 64);
  std::fputs("<pumped>\n", stderr);
  if (stderrTakenLater) stderrIsCallers = true;
  ConsoleRemove();
  std::exit(0);
}

TEST(ConsoleHostDeathTest, ARefusedConsoleIsToldOnStderrOnlyWhileStderrIsTheSysops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string notAFolder = "/dev/null";
  const std::string said = "quorvdoor: no sysop console: the console folder " + notAFolder + " is not a directory\n";
  const struct {
    const char* name;
    bool callers, localScreen, takenLater;
    std::string stderrText;
  } cases[] = {
      {"headless: said at once", false, false, false, said + "<pumped>\n"},
      {"own screen up: held until the terminal is given back", false, true, false, "<pumped>\n" + said},
      {"the caller's stderr: never said", true, false, false, "<pumped>\n"},
      {"held, then stderr became the caller's (a DOOR32 launch)", false, true, true, "<pumped>\n"},
  };
  for (const auto& c : cases) {
    stderrIsCallers = c.callers;
    EXPECT_EXIT(RefusedConsole(notAFolder, c.localScreen, c.takenLater), testing::ExitedWithCode(0),
                testing::Eq(c.stderrText))
        << c.name;
  }
  stderrIsCallers = false;
}

// The caller is owed the first screen before the console's socket: the pump opens it only
// once the caller's line has taken bytes, and the door's first wait where none went out.
[[noreturn]] void OpeningConsole(const std::string& base, bool served) {
  ::setenv("QUORV_RUN_DIR", (base + "/run").c_str(), 1);
  PublishSession({5, "Joe Caller", 60, "local"});
  ConsoleHostStart({false, [] { return false; }, nullptr});
  const std::string socketPath = base + "/run/node5.sock";
  auto there = [&] { return ::access(socketPath.c_str(), F_OK) == 0 ? "open" : "closed"; };
  std::deque<uint16_t> queue;
  ConsolePump(queue, 64);
  std::string seen = there();
  if (served) {
    ConsoleCallerServed();
    ConsolePump(queue, 64);
  } else {
    pollfd fds[kConsoleMaxPollFds];
    ConsolePollFds(fds);
  }
  std::fprintf(stderr, "%s then %s\n", seen.c_str(), there());
  ConsoleRemove();
  std::exit(0);
}

TEST(ConsoleHostDeathTest, TheSocketOpensAfterTheCallersFirstBytesOrAtTheFirstWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool served : {true, false}) {
    std::string base = MakeTempFolder();
    EXPECT_EXIT(OpeningConsole(base, served), testing::ExitedWithCode(0), testing::Eq("closed then open\n"))
        << (served ? "after the first bytes" : "at the first wait");
    std::filesystem::remove_all(base);
  }
}

// A console that sends more keys than the door's queue holds: the queue fills to its limit
// and the rest are dropped, not held for later.
[[noreturn]] void FloodingConsole(const std::string& base) {
  ::setenv("QUORV_RUN_DIR", (base + "/run").c_str(), 1);
  PublishSession({4, "Joe Caller", 60, "local"});
  ConsoleHostStart({false, [] { return false; }, nullptr});
  ConsoleCallerServed();
  std::deque<uint16_t> queue;
  ConsolePump(queue, 3);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (base + "/run/node4.sock").c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(2);
  std::string bytes;
  console::EncodeHello(bytes, console::Role::kConsole);
  const uint16_t keys[] = {'1', '2', '3', '4', '5'};
  console::EncodeKeys(bytes, keys, 5);
  if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::exit(3);
  for (int round = 0; round < 3; ++round) {
    pollfd fds[kConsoleMaxPollFds];
    size_t count = ConsolePollFds(fds);
    ::poll(fds, count, 200);
    ConsoleAfterWait(std::span<const pollfd>(fds, count), queue, 3);
    if (round == 0 && !ConsoleHasController()) std::exit(4);
    if (round == 1) {
      if (queue != std::deque<uint16_t>{'1', '2', '3'}) std::exit(5);
      queue.clear();  // the door took them: room again, but the rest are gone
    }
  }
  close(fd);
  ConsoleRemove();
  std::filesystem::remove_all(base);  // the folder this process made
  std::exit(queue.empty() ? 0 : 6);
}

TEST(ConsoleHostDeathTest, KeysBeyondTheQueuesLimitAreDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string base = MakeTempFolder();
  EXPECT_EXIT(FloodingConsole(base), testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(base);
}

}  // namespace
