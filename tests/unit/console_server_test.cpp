// The door's console socket: the run folder's rights, the socket's name and mode, and how
// consoles are served: controller and watchers, garbage, other versions, slow readers.
#include "platform/host/console/console_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace host;
namespace fs = std::filesystem;

// The server's clock in these tests: moved by hand.
int64_t fakeNow = 0;
// Handed to the server in place of a real clock. Time stands still unless a test moves fakeNow,
// and its value carries over from one test to the next, so tests that count on an exact time set
// it first.
int64_t FakeClock() { return fakeNow; }

// Holds one server and the client ends of its connections, all on one thread: nothing is accepted,
// read or sent by the server until a test calls Service, usually through Serve. What clients write
// before that waits in the sockets.
class ConsoleServerTest : public ::testing::Test {
 protected:
  // Only the parent folder is made. dir_ is left missing, since creating it with the right mode is
  // part of what Open does.
  void SetUp() override {
    char pattern[] = "/tmp/quorv-server-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    dir_ = base_ + "/run";
  }
  // The server goes first, while its socket's folder still exists. Remove has to accept a server
  // that was never opened or was already removed, as some tests leave it so. A test that closes a
  // descriptor itself must take it out of fds_, or it would be closed twice here.
  void TearDown() override {
    server_.Remove();
    for (int fd : fds_) close(fd);
    fs::remove_all(base_);
  }

  // Gives -1 when nobody listens at the path. Success only means that the connection is queued:
  // the server learns of it at its next Service.
  int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    // Receive reads until nothing more comes, so this 200 ms limit is what ends it on a connection
    // that stays open. Without it recv would block for good.
    timeval timeout{0, 200'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    fds_.push_back(fd);
    return fd;
  }
  void Send(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Connects, says hello and lets the server act on it. The server's answers are left unread in
  // the socket, so a test that counts later messages has to empty it with Receive first.
  int Attach(console::Role role = console::Role::kConsole) {
    int fd = Connect(server_.Path());
    std::string hello;
    console::EncodeHello(hello, role);
    Send(fd, hello);
    Serve();
    return fd;
  }
  // Several passes, so that accepting a connection, reading its hello and sending the answer need
  // not all fit into one. Keys from the controller pile up in keys_.
  void Serve() {
    for (int i = 0; i < 3; ++i) server_.Service(keys_);
  }
  // Everything the door sent so far, decoded; closed is set when the door closed it.
  std::vector<console::Message> Receive(int fd, bool* closed = nullptr, console::DecodeResult* end = nullptr) {
    // The decoder lives for one call only, so every call must start at a frame's first byte.
    console::Decoder decoder;
    std::vector<console::Message> out;
    uint8_t chunk[8192];
    if (closed) *closed = false;
    for (;;) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      // Zero is the end of the stream, after all that was sent before the close has been read. A
      // timeout gives -1 and leaves closed false, which is how tests tell a quiet connection from
      // one the door has ended.
      if (n == 0 && closed) *closed = true;
      if (n <= 0) break;
      decoder.Feed(chunk, static_cast<size_t>(n));
      console::Message m;
      console::DecodeResult r;
      while ((r = decoder.Next(m)) == console::DecodeResult::kMessage) out.push_back(m);
      if (end) *end = r;
    }
    return out;
  }
  static std::vector<console::Type> Types(const std::vector<console::Message>& messages) {
    std::vector<console::Type> types;
    for (const auto& m : messages) types.push_back(m.type);
    return types;
  }
  // Screens made here differ in their cells alone, so the fill byte is enough to tell which one a
  // console received.
  console::Screen ScreenWith(uint8_t fill) {
    console::Screen screen;
    screen.cells.fill(fill);
    screen.summary = {1, 30, "Mark", "COM1 2400"};
    return screen;
  }

  std::string base_, dir_;
  ConsoleServer server_{FakeClock};
  std::vector<uint16_t> keys_;
  std::vector<int> fds_;
};

TEST_F(ConsoleServerTest, RunFolderComesFromTheEnvironment) {
  struct Case {
    const char* run;
    const char* xdg;
    std::string expected;
  };
  // QUORV_RUN_DIR is used as it stands, while XDG_RUNTIME_DIR gets a folder of its own beneath it.
  // An empty variable counts as unset, otherwise the second kind would end up as "/quorv" at the
  // root. The 5 passed in keeps users apart under the shared /tmp.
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

TEST_F(ConsoleServerTest, FolderWithLooserRightsOrNoFolderIsRefused) {
  // An empty string means success here and for Open; any other is the reason for the refusal.
  EXPECT_EQ(PrepareConsoleRunDirectory(dir_), "");
  struct stat info {};
  ASSERT_EQ(stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* says;
  };
  // The modes are set with chmod because the process's umask can take bits away from what mkdir
  // asks for. The link points to a real folder and is still refused, so the check has to look at
  // the link itself and not follow it.
  const Case cases[] = {
      {"world-writable", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777); }, "mode 0777"},
      {"group-readable", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0750); }, "mode 0750"},
      {"a file", [](const std::string& p) { close(creat(p.c_str(), 0600)); }, "not a directory"},
      {"a link to a folder", [](const std::string& p) { symlink("/tmp", p.c_str()); }, "not a directory"},
  };
  for (const Case& c : cases) {
    std::string path = base_ + "/" + c.name;
    c.make(path);
    std::string error = PrepareConsoleRunDirectory(path);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    // Open must run the same check and stay closed on failure, which also lets the next case use
    // the same server.
    EXPECT_NE(server_.Open(path, 1), "") << c.name;
    EXPECT_FALSE(server_.IsOpen());
  }
}

TEST_F(ConsoleServerTest, SocketIsPrivateAndNamedForItsNode) {
  ASSERT_EQ(server_.Open(dir_, 3), "");
  EXPECT_EQ(server_.Path(), dir_ + "/node3.sock");
  struct stat info {};
  ASSERT_EQ(stat(server_.Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second door of the same node keeps its own name; the first one's stays.
  ConsoleServer second;
  // The first server still listens on node3.sock, so the second one adds its process id. Both live
  // in this process, hence getpid() gives the expected name.
  ASSERT_EQ(second.Open(dir_, 3), "");
  EXPECT_EQ(second.Path(), dir_ + "/node3-" + std::to_string(getpid()) + ".sock");
  second.Remove();
  EXPECT_FALSE(fs::exists(second.Path()));
  EXPECT_TRUE(fs::exists(server_.Path()));
  server_.Remove();
  EXPECT_FALSE(fs::exists(dir_ + "/node3.sock"));
}

TEST_F(ConsoleServerTest, StaleSocketIsReplaced) {
  ASSERT_EQ(PrepareConsoleRunDirectory(dir_), "");
  // A socket nobody listens on any more: a door that died.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = dir_ + "/node2.sock";
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing a Unix socket does not delete its file. The name stays behind, but connecting to it is
  // refused, and that distinguishes a dead door's socket from one in use.
  close(stale);
  ASSERT_EQ(server_.Open(dir_, 2), "");
  EXPECT_EQ(server_.Path(), path);
  // The path alone would be the same for the dead socket; a connection that succeeds shows that a
  // new one listens there.
  EXPECT_GE(Connect(path), 0);
}

TEST_F(ConsoleServerTest, FirstConsoleControlsOthersWatch) {
  ASSERT_EQ(server_.Open(dir_, 1), "");
  // Published before anyone is connected: the server has to keep the latest screen and give it to
  // each console that arrives later.
  server_.Publish(ScreenWith('a'));
  int controller = Attach();
  int watcher = Attach();
  auto first = Receive(controller);
  auto second = Receive(watcher);
  EXPECT_EQ(Types(first), (std::vector{console::Type::kHello, console::Type::kScreen}));
  EXPECT_EQ(Types(second), (std::vector{console::Type::kHello, console::Type::kWatcher, console::Type::kScreen}));
  EXPECT_EQ(second.back().screen, ScreenWith('a'));
  EXPECT_TRUE(server_.HasController());

  const uint16_t f7 = 0x4100, f9 = 0x4300;
  std::string keys;
  console::EncodeKeys(keys, &f9, 1);
  // Both consoles' keys are waiting before the server runs. Only F7 from the controller may come
  // out; the watcher's F9 is dropped and the watcher stays connected.
  Send(watcher, keys);
  keys.clear();
  console::EncodeKeys(keys, &f7, 1);
  Send(controller, keys);
  Serve();
  EXPECT_EQ(keys_, std::vector<uint16_t>{f7});

  // Both see a change; an unchanged screen is not sent again.
  server_.Publish(ScreenWith('b'));
  server_.Publish(ScreenWith('b'));
  Serve();
  EXPECT_EQ(Receive(controller).size(), 1u);
  EXPECT_EQ(Receive(watcher).size(), 1u);
}

// Every console (controller or watcher) is told where the door's wall is, once, before the
// screen; a list's query is not, and a door that never said has nothing told (above).
TEST_F(ConsoleServerTest, ConsolesAreToldTheWallsPathOnce) {
  // Set before any console connects, so the path is there to be told when each hello arrives.
  server_.SetWallPath("/bbs/node1/quorv.dat");
  ASSERT_EQ(server_.Open(dir_, 1), "");
  server_.Publish(ScreenWith('a'));
  int controller = Attach();
  int watcher = Attach();
  int query = Attach(console::Role::kQuery);
  auto first = Receive(controller);
  EXPECT_EQ(Types(first), (std::vector{console::Type::kHello, console::Type::kWall, console::Type::kScreen}));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].text, "/bbs/node1/quorv.dat");
  EXPECT_EQ(Types(Receive(watcher)),
            (std::vector{console::Type::kHello, console::Type::kWall, console::Type::kWatcher, console::Type::kScreen}));
  // A query gets one screen and a goodbye. It is not told that it watches, although a controller
  // is present, because it never takes a place among the consoles.
  EXPECT_EQ(Types(Receive(query)), (std::vector{console::Type::kHello, console::Type::kScreen, console::Type::kBye}));
  server_.Publish(ScreenWith('b'));
  Serve();
  EXPECT_EQ(Types(Receive(controller)), std::vector{console::Type::kScreen});
}

TEST_F(ConsoleServerTest, BadPeersAreClosedAndTheRestServed) {
  ASSERT_EQ(server_.Open(dir_, 1), "");
  server_.Publish(ScreenWith('a'));
  int good = Attach();
  // Empties the socket of the greeting and first screen, so that the single message expected at
  // the end can only be the screen published after the bad peers are gone.
  Receive(good);
  struct Case {
    const char* name;
    std::string bytes;
    bool byeExpected;
  };
  // A well-formed hello naming version 7. Its sender does speak the protocol, so it gets a goodbye
  // naming the door's version before the close, while the other two are closed without a word.
  std::string wrongVersion("\x01\x00\x06QVSC\x07\x02", 9);
  // A valid keys frame holding 0x4100, wrong only in coming before the hello: a connection has no
  // right to type until it has said what it is.
  std::string keysFirst("\x03\x00\x02\x41\x00", 5);
  const Case cases[] = {
      {"garbage", "\xFF\xFE garbage garbage", false},
      {"keys before hello", keysFirst, false},
      {"another version", wrongVersion, true},
  };
  for (const Case& c : cases) {
    int bad = Connect(server_.Path());
    Send(bad, c.bytes);
    Serve();
    bool closed = false;
    auto got = Receive(bad, &closed);
    EXPECT_TRUE(closed) << c.name;
    bool bye = !got.empty() && got.back().type == console::Type::kBye;
    EXPECT_EQ(bye, c.byeExpected) << c.name;
    if (c.byeExpected && bye) {
      EXPECT_NE(got.back().text.find("version 1"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(server_.ClientCount(), 1u);
  server_.Publish(ScreenWith('c'));
  Serve();
  auto got = Receive(good);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].screen, ScreenWith('c'));
}

TEST_F(ConsoleServerTest, ConsoleThatStopsReadingGetsTheLatestScreenWhole) {
  ASSERT_EQ(server_.Open(dir_, 1), "");
  int slow = Attach();
  int size = 4096;
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Far more than the socket holds: the door must never block or hold it all.
  for (int i = 0; i < 2000; ++i) {
    // The fill wraps every 256 screens, so the last one, 1999, is 1999 - 7 * 256 = 207.
    server_.Publish(ScreenWith(static_cast<uint8_t>(i)));
    server_.Service(keys_);
  }
  EXPECT_EQ(server_.ClientCount(), 1u);
  auto got = Receive(slow);
  // The first Receive made room in the socket, so the server can now send the newest screen it
  // held back. The last screen may therefore be in either batch, and the two are joined in order
  // before looking at the end.
  Serve();
  auto more = Receive(slow);
  got.insert(got.end(), more.begin(), more.end());
  ASSERT_FALSE(got.empty());
  // Screens that a console was too slow for are skipped in favour of newer ones, so fewer than
  // 2000 arrive and the console is still not dropped.
  EXPECT_LT(got.size(), 2000u);
  EXPECT_EQ(got.back().screen, ScreenWith(static_cast<uint8_t>(1999)));
}

TEST_F(ConsoleServerTest, ShellRunsOnTheControllerUntilItSaysSo) {
  ASSERT_EQ(server_.Open(dir_, 1), "");
  // With no controller there is no one to run the shell, and the caller must be told so instead of
  // waiting for an end that cannot come.
  EXPECT_FALSE(server_.StartShell());
  int controller = Attach();
  Receive(controller);
  ASSERT_TRUE(server_.StartShell());
  Serve();
  auto got = Receive(controller);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, console::Type::kShellStart);
  EXPECT_FALSE(server_.ShellOver());
  std::string end;
  console::EncodeEmpty(end, console::Type::kShellEnd);
  Send(controller, end);
  Serve();
  EXPECT_TRUE(server_.ShellOver());

  // A console that goes away during the shell ends the wait too.
  ASSERT_TRUE(server_.StartShell());
  Serve();
  close(controller);
  // The descriptor is closed already, and its number may be given to another file, so TearDown
  // must not close it again.
  fds_.erase(std::find(fds_.begin(), fds_.end(), controller));
  Serve();
  EXPECT_TRUE(server_.ShellOver());
  EXPECT_FALSE(server_.HasController());
}

TEST_F(ConsoleServerTest, ConnectionsThatNeverSayHelloAreClosedAfterTwoSeconds) {
  fakeNow = 1'000'000'000;
  ASSERT_EQ(server_.Open(dir_, 1), "");
  EXPECT_EQ(server_.NextDeadline(), -1) << "nobody connects: nothing to wake for";
  std::vector<int> silent;
  // Connections arrive 100 ms apart, at 1.0 s, 1.1 s and so on, and each has its own deadline
  // counted from its arrival.
  for (size_t i = 0; i < ConsoleServer::kMaxClients; ++i) {
    silent.push_back(Connect(server_.Path()));
    Serve();
    fakeNow += 100'000'000;
  }
  EXPECT_EQ(server_.ClientCount(), ConsoleServer::kMaxClients);
  // The earliest deadline is the one reported, that of the connection made at 1.0 s; a later one
  // would make the host sleep past it.
  EXPECT_EQ(server_.NextDeadline(), 1'000'000'000 + ConsoleServer::kHelloNanos);
  fakeNow = 1'000'000'000 + ConsoleServer::kHelloNanos - 1;
  Serve();
  EXPECT_EQ(server_.ClientCount(), ConsoleServer::kMaxClients) << "not before the deadline";
  // At 350 ms past the first deadline, those that came at 0, 100, 200 and 300 ms are due. The
  // fifth, at 400 ms, still has 50 ms left.
  fakeNow = 1'000'000'000 + ConsoleServer::kHelloNanos + 350'000'000;
  Serve();
  EXPECT_EQ(server_.ClientCount(), ConsoleServer::kMaxClients - 4) << "the four oldest are due";
  fakeNow += ConsoleServer::kHelloNanos;
  Serve();
  EXPECT_EQ(server_.ClientCount(), 0u);
  EXPECT_EQ(server_.NextDeadline(), -1);
  bool closed = false;
  // The server greets on its own, before hearing anything, and closes an overdue connection
  // without a goodbye.
  EXPECT_EQ(Types(Receive(silent[0], &closed)), std::vector{console::Type::kHello});
  EXPECT_TRUE(closed);

  // A console that said hello in time stays, however long it is silent after.
  int console = Attach();
  fakeNow += 10 * ConsoleServer::kHelloNanos;
  Serve();
  EXPECT_EQ(server_.ClientCount(), 1u);
  EXPECT_TRUE(server_.HasController());
  Receive(console);
}

// However the places are held (silent connections, deaf watchers), the sysop's console gets
// in; what made room is told why, the controller is never put out, and a list's query needs
// no place.
TEST_F(ConsoleServerTest, AConsoleGetsInWhenEveryPlaceIsTaken) {
  struct Case {
    const char* name;
    size_t silent;        // connections that never say hello
    bool controller;      // a console that controls (and never reads)
    size_t watchers;      // deaf watchers after it
    console::Role role;   // who comes now
    bool controls;        // the newcomer controls
    std::vector<std::string> toldOut;  // what those put out are told, in the order they came
  };
  // The texts tell apart why a connection was closed: busy for one that had not said hello, the
  // other for a watcher that gave way to a console.
  const std::string busy = ConsoleServer::kBusyText, tookPlace = "another console took this watcher's place";
  // There are more connections than client places: kMaxClients silent ones still leave room to
  // connect, and only kMaxConnections of them force one out. With the client places full of
  // consoles, a newcomer costs one watcher its place, never the controller. A query puts nobody
  // out.
  const Case cases[] = {
      {"silent connections fill every place", ConsoleServer::kMaxConnections, false, 0, console::Role::kConsole, true,
       {busy}},
      {"eight silent connections", ConsoleServer::kMaxClients, false, 0, console::Role::kConsole, true, {}},
      {"a controller and deaf watchers", 0, true, ConsoleServer::kMaxClients - 1, console::Role::kConsole, false,
       {tookPlace}},
      {"deaf watchers and a silent connection", 1, true, ConsoleServer::kMaxClients - 1, console::Role::kConsole,
       false, {tookPlace, busy}},
      {"a list's query", 0, true, ConsoleServer::kMaxClients - 1, console::Role::kQuery, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Remove();
    for (int fd : fds_) close(fd);
    fds_.clear();
    // Time stays at 0 for the whole case, so no hello deadline can pass and every close seen below
    // was made to free a place.
    fakeNow = 0;
    ASSERT_EQ(server_.Open(dir_, 1), "");
    server_.Publish(ScreenWith('a'));
    std::vector<int> held;  // in the order they came
    // Attached first, so it becomes the controller and sits at held[0], which the checks below
    // rely on.
    if (c.controller) held.push_back(Attach());
    for (size_t i = 0; i < c.watchers; ++i) held.push_back(Attach());
    for (size_t i = 0; i < c.silent; ++i) {
      held.push_back(Connect(server_.Path()));
      Serve();
    }
    size_t before = server_.ClientCount();
    int newcomer = Attach(c.role);
    auto got = Receive(newcomer);
    ASSERT_FALSE(got.empty());
    if (c.role == console::Role::kQuery) {
      EXPECT_EQ(got.back().type, console::Type::kBye);
      EXPECT_EQ(server_.ClientCount(), before);
    } else {
      EXPECT_EQ(got.back().type, console::Type::kScreen) << "the newcomer is served";
      auto types = Types(got);
      // A console learns that it only watches from a kWatcher message. Without one it is the
      // controller.
      bool watching = std::find(types.begin(), types.end(), console::Type::kWatcher) != types.end();
      EXPECT_EQ(!watching, c.controls);
    }
    if (c.controller) {
      EXPECT_TRUE(server_.HasController());
      bool closed = true;
      Receive(held[0], &closed);
      EXPECT_FALSE(closed) << "the controller stays";
    }
    std::vector<std::string> toldOut;
    for (size_t i = c.controller ? 1 : 0; i < held.size(); ++i) {
      timeval served{0, 20'000};  // all the door sent is in already
      // The sockets are local and the server has finished sending, so a short wait is enough. The
      // 200 ms set by Connect would add up over all the connections that stay open.
      setsockopt(held[i], SOL_SOCKET, SO_RCVTIMEO, &served, sizeof served);
      bool closed = false;
      auto messages = Receive(held[i], &closed);
      if (!closed) continue;
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back().type, console::Type::kBye);
      // Gathered in order of arrival, so the comparison checks how many were put out as well as
      // what each was told; those still connected add nothing.
      toldOut.push_back(messages.back().text);
    }
    EXPECT_EQ(toldOut, c.toldOut);
    EXPECT_LE(server_.ClientCount(), ConsoleServer::kMaxConnections);
  }
}

}  // namespace
