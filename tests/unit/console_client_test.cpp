// The console client's trust: which folders and peers it uses, what of a door's text reaches
// the sysop's terminal, and when a door may have it start the sysop's shell.
#include "platform/host/console/console_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/terminal/keymap.h"

namespace {

using namespace host;
using namespace host::console;
namespace fs = std::filesystem;

class ConsoleClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorv-client-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string Folder(const std::string& name, mode_t mode) {
    std::string path = base_ + "/" + name;
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    return path;
  }
  std::string base_;
};

TEST_F(ConsoleClientTest, NoControlByteOfADoorsTextReachesTheTerminal) {
  const std::string texts[] = {
      "\x1b]0;owned\x07",        // a window title
      "\x1b[2J\x1b[31mred",      // clear screen, colour
      std::string("\x9b" "2J"),  // the 8-bit CSI
      std::string("a\0b\x7f\r\n", 6),
  };
  for (const std::string& text : texts) {
    std::string shown = ShownText(text);
    for (size_t i = 0; i < shown.size(); ++i) {
      unsigned char byte = static_cast<unsigned char>(shown[i]);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "byte " << int(byte) << " of " << shown;
      // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
      if (byte == 0xC2 && i + 1 < shown.size()) {
        EXPECT_FALSE(static_cast<unsigned char>(shown[i + 1]) < 0xA0) << shown;
      }
    }
  }
  EXPECT_EQ(ShownText("COM1 2400"), "COM1 2400");
  EXPECT_EQ(ShownText("caf\x82"), "caf\xC3\xA9");  // CP437 é
}

TEST_F(ConsoleClientTest, AFolderIsUsedOnlyWhenItsOwnersAndPrivate) {
  unsigned me = static_cast<unsigned>(getuid());
  std::string good = Folder("good", 0700);
  std::string loose = Folder("loose", 0777);
  std::string link = base_ + "/link";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    const char* says;  // "" when fit
  };
  const Case cases[] = {
      {good, ""},
      {loose, "mode 0777"},
      {link, "not a directory"},
      {base_ + "/missing", "cannot check"},
  };
  for (const Case& c : cases) {
    RunFolder folder;
    std::string error = CheckClientFolder(c.path, me, folder);
    if (*c.says == 0) {
      EXPECT_EQ(error, "") << c.path;
      EXPECT_EQ(folder.owner, me);
    } else {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
  }
  if (me != 0) {
    // A folder of this user is not another user's: a client of another uid refuses it.
    RunFolder folder;
    EXPECT_NE(CheckClientFolder(good, me + 1, folder).find("belongs to another user"), std::string::npos);
  }
}

TEST_F(ConsoleClientTest, AFoldersNamePinsItsOwner) {
  const struct {
    const char* path;
    long owner;
  } cases[] = {
      {"/tmp/quorv-1000", 1000},   {"/tmp/quorv-0/", 0},          {"/run/user/1001/quorv", 1001},
      {"/srv/bbs/run", -1},        {"/tmp/quorv-10x", -1},         {"/home/u/1001/quorv", -1},
      {"/tmp/quorv-", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(PinnedOwner(c.path), c.owner) << c.path;
}

TEST_F(ConsoleClientTest, RootAlsoLooksInEveryUsersFolders) {
  std::string tmp = Folder("tmp", 0755);
  std::string runUser = Folder("run-user", 0755);
  Folder("tmp/quorv-1000", 0700);
  Folder("tmp/quorv-0", 0700);
  Folder("tmp/quorv-x", 0700);
  Folder("tmp/other", 0700);
  Folder("run-user/1001", 0700);
  Folder("run-user/1001/quorv", 0700);
  Folder("run-user/1002", 0700);  // no doors' folder in it
  auto env = [](const char* run, const char* xdg) {
    return [run, xdg](const char* name) -> const char* {
      std::string n = name;
      return n == "QUORV_RUN_DIR" ? run : n == "XDG_RUNTIME_DIR" ? xdg : nullptr;
    };
  };
  using Paths = std::vector<std::string>;
  EXPECT_EQ(ClientFolders(env(nullptr, nullptr), 0, tmp, runUser),
            (Paths{"/tmp/quorv-0", tmp + "/quorv-0", runUser + "/0/quorv", tmp + "/quorv-1000",
                   runUser + "/1001/quorv"}));
  EXPECT_EQ(ClientFolders(env("/srv/q", nullptr), 0, tmp, runUser), Paths{"/srv/q"})
      << "a folder named outright is the only one";
}

// A door picks its folder by its own environment, which need not be the sysop's: a BBS
// started by init has no XDG_RUNTIME_DIR, cron has none where the door had one.
TEST_F(ConsoleClientTest, AUserLooksInEveryFolderItsDoorsMayHaveChosen) {
  const std::string tmp = "/t", runUser = "/r";
  using Paths = std::vector<std::string>;
  const struct {
    const char* what;
    const char* run;
    const char* xdg;
    Paths folders;
  } cases[] = {
      {"no XDG_RUNTIME_DIR", nullptr, nullptr, {"/tmp/quorv-1000", "/t/quorv-1000", "/r/1000/quorv"}},
      {"an XDG_RUNTIME_DIR of the login", nullptr, "/run/user/1000",
       {"/run/user/1000/quorv", "/t/quorv-1000", "/r/1000/quorv"}},
      {"an XDG_RUNTIME_DIR elsewhere", nullptr, "/x", {"/x/quorv", "/t/quorv-1000", "/r/1000/quorv"}},
      {"QUORV_RUN_DIR", "/srv/q", "/x", {"/srv/q"}},
  };
  for (const auto& c : cases) {
    auto env = [&c](const char* name) -> const char* {
      std::string n = name;
      return n == "QUORV_RUN_DIR" ? c.run : n == "XDG_RUNTIME_DIR" ? c.xdg : nullptr;
    };
    EXPECT_EQ(ClientFolders(env, 1000, tmp, runUser), c.folders) << c.what;
  }
}

TEST_F(ConsoleClientTest, APeerMustBeTheFoldersOwnerOrRoot) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  unsigned me = static_cast<unsigned>(getuid());
  EXPECT_EQ(CheckPeer(pair[0], me), "");
  std::string other = CheckPeer(pair[0], me + 1);
  if (me == 0) EXPECT_EQ(other, "") << "root serves any user's folder";
  else EXPECT_NE(other.find("another user (uid " + std::to_string(me) + ")"), std::string::npos) << other;
  close(pair[0]);
  close(pair[1]);
}

TEST_F(ConsoleClientTest, AShellStartsOnlyRightAfterTheSysopsAltD) {
  constexpr int64_t kSecond = 1'000'000'000;
  const struct {
    const char* what;
    std::vector<uint16_t> sent;  // empty: nothing typed
    int64_t after;               // when the door asks
    bool allowed;
  } cases[] = {
      {"nothing typed", {}, kSecond, false},
      {"Alt-D just before", {kKeyAltD}, kSecond, true},
      {"Alt-D among other keys", {'a', kKeyAltD, 'b'}, kSecond, true},
      {"other keys only", {'a', kKeyEscape}, kSecond, false},
      {"Alt-D long ago", {kKeyAltD}, ShellGate::kAskedNanos + kSecond, false},
  };
  for (const auto& c : cases) {
    ShellGate gate;
    if (!c.sent.empty()) gate.NoteSent(c.sent, 100 * kSecond);
    EXPECT_EQ(gate.Allow(100 * kSecond + c.after), c.allowed) << c.what;
    EXPECT_FALSE(gate.Allow(100 * kSecond + c.after)) << c.what << ": one Alt-D, one shell";
  }
}

}  // namespace
