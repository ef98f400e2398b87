// The console's names, which the door makes and quorvsysop reads: the run folder, the
// socket's name each way round, and the Unix address of a path.
#include "platform/host/console/console_names.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace {

using namespace host;
using namespace host::console;

TEST(ConsoleNames, RunFolderComesFromTheEnvironment) {
  struct Case {
    const char* run;
    const char* xdg;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/q", "/run/user/5", "/srv/q"},
      {nullptr, "/run/user/5", "/run/user/5/quorv"},
      {"", "", "/tmp/quorv-5"},
      {nullptr, nullptr, "/tmp/quorv-5"},
  };
  for (const Case& c : cases) {
    auto get = [&](const char* name) -> const char* {
      return std::string(name) == "QUORV_RUN_DIR" ? c.run : std::string(name) == "XDG_RUNTIME_DIR" ? c.xdg : nullptr;
    };
    EXPECT_EQ(ConsoleRunDirectory(get, 5), c.expected);
  }
}

// What the door names, the client reads back as the same node; the lock beside a socket and
// other files of the folder are no sockets.
TEST(ConsoleNames, ASocketsNameGivesBackItsNode) {
  EXPECT_EQ(NodeSocketPath("/run/q", 3), "/run/q/node3.sock");
  EXPECT_EQ(OwnSocketPath("/run/q", 3, 4242), "/run/q/node3-4242.sock");
  EXPECT_EQ(SocketLockPath("/run/q/node3.sock"), "/run/q/node3.sock.lock");
  for (int node : {1, 6, 32767}) {
    EXPECT_EQ(NodeOfSocket(NodeSocketPath("/run/q", node)), node);
    EXPECT_EQ(NodeOfSocket(OwnSocketPath("/run/q", node, 99)), node);
  }
  const struct {
    const char* name;
    bool socket;
    long node;
  } cases[] = {
      {"node1.sock", true, 1},         {"node12-345.sock", true, 12}, {"node1.sock.lock", false, 1},
      {"nodeX.sock", true, -1},        {"quorv.dat", false, -1},       {"node123456.sock", true, 12345},
      {"/a/node2/node7.sock", true, 7},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(IsSocketName(name.substr(name.rfind('/') + 1)), c.socket) << c.name;
    EXPECT_EQ(NodeOfSocket(name), c.node) << c.name;
  }
}

TEST(ConsoleNames, APathLongerThanAUnixAddressHoldsIsRefused) {
  sockaddr_un address{};
  const std::string fits(sizeof address.sun_path - 1, 'p');
  ASSERT_TRUE(FillUnixAddress(fits, address));
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(address.sun_path), fits);
  EXPECT_FALSE(FillUnixAddress(fits + "p", address));
}

}  // namespace
