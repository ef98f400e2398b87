#include "platform/host/line/link.h"
#include "platform/host/line/tcp_link.h"
#include "platform/host/line/stdio_link.h"
#include "platform/host/line/device_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <array>
#include <string>
#include <vector>

#include "platform/host/line/charset_codec.h"
#include "platform/host/line/telnet.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A broken connection must fail the test, not end the test program with SIGPIPE.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Everything the descriptor holds now, without waiting for more.
Bytes ReadAvailable(int fd) {
  Bytes bytes;
  uint8_t chunk[4096];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0 || !(entry.revents & POLLIN)) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

// Reads exactly count bytes, waiting up to a few seconds for them.
Bytes ReadExactly(int fd, size_t count) {
  Bytes bytes;
  uint8_t chunk[4096];
  while (bytes.size() < count) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 5000) <= 0) break;
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

void TransmitAll(Link& link, const Bytes& bytes) {
  for (uint8_t byte : bytes) link.Transmit(byte);
}

// What the link has received so far, pumping until the far end is quiet.
Bytes ReceiveAll(Link& link) {
  Bytes bytes;
  uint8_t chunk[64];
  for (int quiet = 0; quiet < 3;) {
    link.Pump();
    size_t n = link.Receive(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + n);
    quiet = n == 0 ? quiet + 1 : 0;
  }
  return bytes;
}

bool FdIsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// A link on one end of a connected socket pair, the caller on the other.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    doorFd_ = fds[0];
    peer_ = fds[1];
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }
  std::unique_ptr<SocketLink> MakeLink(bool telnet = false) {
    auto link = std::make_unique<SocketLink>(doorFd_);
    std::vector<std::unique_ptr<LinkCodec>> codecs;
    if (telnet) codecs.push_back(std::make_unique<TelnetCodec>());
    link->UseCodecs(std::move(codecs));
    return link;
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }
  int doorFd_ = -1;
  int peer_ = -1;
};

TEST_F(SocketPairTest, BytesPassBothWaysExactlyAndInOrder) {
  auto link = MakeLink();
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  WriteAll(peer_, all);
  EXPECT_EQ(ReceiveAll(*link), all);
  TransmitAll(*link, all);
  link->Flush();
  EXPECT_EQ(ReadExactly(peer_, 256), all);
  EXPECT_TRUE(link->CarrierDetect());
}

// The caller's screen starts with the door's first bytes; after them output waits for the
// host's flush, so a screenful goes in one write.
TEST_F(SocketPairTest, TheFirstBytesGoAtOnceThenOutputWaitsInTheBufferUntilFlushed) {
  auto link = MakeLink();
  link->Transmit('>');
  EXPECT_EQ(ReadExactly(peer_, 1), ToBytes(">"));
  TransmitAll(*link, ToBytes("a burst"));
  EXPECT_TRUE(ReadAvailable(peer_).empty());
  EXPECT_EQ(link->PendingOutput(), 7u);
  link->Flush();
  EXPECT_EQ(ReadExactly(peer_, 7), ToBytes("a burst"));
  EXPECT_EQ(link->PendingOutput(), 0u);
}

TEST_F(SocketPairTest, ACallerWhoHangsUpDropsCarrierForGoodAfterTheLastBytes) {
  auto link = MakeLink();
  WriteAll(peer_, ToBytes("bye"));
  ClosePeer();
  EXPECT_EQ(ReceiveAll(*link), ToBytes("bye"));
  EXPECT_FALSE(link->CarrierDetect());
  link->Pump();
  EXPECT_FALSE(link->CarrierDetect());
}

TEST_F(SocketPairTest, WaitingWakesWhenTheCallerHangsUpAndThePumpDropsCarrier) {
  auto link = MakeLink();
  ClosePeer();
  WaitForLinks({}, 5'000'000'000);
  PumpAllLinks();
  EXPECT_FALSE(link->CarrierDetect());
}

TEST_F(SocketPairTest, BackPressureDropsCtsAndDrainingRaisesItWithNothingLost) {
  int small = 4096;
  setsockopt(doorFd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto link = MakeLink();
  Bytes sent;
  for (size_t i = 0; link->ClearToSend() && i < 4'000'000; ++i) {
    uint8_t byte = static_cast<uint8_t>(i * 7 + i / 251);
    link->Transmit(byte);
    sent.push_back(byte);
    if (i % 1000 == 0) link->Flush();
  }
  ASSERT_FALSE(link->ClearToSend()) << "the peer never pushed back";
  EXPECT_GE(link->PendingOutput(), Link::kOutputCapacity - TelnetCodec::kMaxEncoded);
  Bytes received = ReadAvailable(peer_);
  EXPECT_TRUE(link->ClearToSend());
  while (received.size() < sent.size()) {
    link->Flush();
    Bytes more = ReadExactly(peer_, 1);
    ASSERT_FALSE(more.empty());
    received.insert(received.end(), more.begin(), more.end());
    more = ReadAvailable(peer_);
    received.insert(received.end(), more.begin(), more.end());
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(link->DroppedOutput(), 0u);
}

TEST_F(SocketPairTest, OutputToACallerWhoDoesNotReadStaysBounded) {
  auto link = MakeLink();
  for (int i = 0; i < 1'000'000; ++i) link->Transmit('x');
  EXPECT_LE(link->PendingOutput(), Link::kOutputCapacity);
  EXPECT_GT(link->DroppedOutput(), 0u);
  EXPECT_FALSE(link->ClearToSend());
  link->HangUp();  // nothing left worth draining at close
}

TEST_F(SocketPairTest, CloseGivesACallerWhoTakesNothingOnlyAShortLook) {
  auto link = MakeLink();
  for (int i = 0; i < 1'000'000; ++i) link->Transmit('x');
  ASSERT_FALSE(link->ClearToSend());
  auto start = std::chrono::steady_clock::now();
  link->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

TEST_F(SocketPairTest, ADeadlineAlreadyPassedIsALookNotAnEndlessWait) {
  auto link = MakeLink();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Something does arrive in the end, so a wait without limit fails rather than hangs.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    (void)!write(pipeFds[1], "k", 1);
  });
  pollfd extra[1] = {{pipeFds[0], POLLIN, 0}};
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, int64_t{-5'000'000'000}}) {
    auto start = std::chrono::steady_clock::now();
    WaitForLinks(extra, timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << timeout;
  }
  late.join();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(SocketPairTest, TelnetOutputAtItsWorstStaysBoundedToo) {
  auto link = MakeLink(/*telnet=*/true);
  // Every byte doubled or owing a NUL: twice the bytes on the wire.
  for (int i = 0; i < 1'000'000; ++i) link->Transmit(i % 2 ? '\r' : 0xFF);
  EXPECT_LE(link->PendingOutput(), Link::kOutputCapacity);
  EXPECT_GT(link->DroppedOutput(), 0u);
  EXPECT_FALSE(link->ClearToSend());
  link->HangUp();
}

// Everything the caller's end can read until nothing more comes for a moment, flushing the
// link as it goes.
std::string ReadAll(Link& link, int peer) {
  std::string got;
  char buffer[4096];
  for (;;) {
    link.Flush();
    pollfd entry{peer, POLLIN, 0};
    if (poll(&entry, 1, 200) <= 0) return got;
    ssize_t n = read(peer, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

TEST_F(SocketPairTest, AnAutoLineLetsItsHeldOutputGoWholeInUtf8) {
  auto link = std::make_unique<SocketLink>(doorFd_);
  std::vector<std::unique_ptr<LinkCodec>> codecs;
  codecs.push_back(std::make_unique<AutoCharsetCodec>());
  link->UseCodecs(std::move(codecs));
  // Held until the verdict, and three bytes each after it: far beyond the door's share.
  const size_t held = 12 * 1024;
  for (size_t i = 0; i < held; ++i) {
    ASSERT_TRUE(link->ClearToSend()) << i;
    link->Transmit(0xCD);
  }
  ASSERT_EQ(write(peer_, "\x1b[5;1R\x1b[5;2R", 12), 12);
  link->Pump();
  std::string expected(CharsetProbe::kProbe);
  for (size_t i = 0; i < held; ++i) expected += "\u2550";
  EXPECT_EQ(ReadAll(*link, peer_), expected);
  EXPECT_EQ(link->DroppedOutput(), 0u);
}

TEST_F(SocketPairTest, TheWaitEndsWhenACodecsHeldBytesAreDue) {
  auto link = std::make_unique<SocketLink>(doorFd_);
  std::vector<std::unique_ptr<LinkCodec>> codecs;
  codecs.push_back(std::make_unique<Utf8CharsetCodec>());
  link->UseCodecs(std::move(codecs));
  ASSERT_EQ(write(peer_, "\xC3", 1), 1);  // a character cut short, and nothing after it
  link->Pump();
  ASSERT_EQ(link->PendingInput(), 0u);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5 && link->PendingInput() == 0; ++i) {
    WaitForLinks({}, 30'000'000'000);
    link->Pump();
  }
  // The hold's deadline, not the host's thirty seconds, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  uint8_t key = 0;
  EXPECT_EQ(link->Receive(&key, 1), 1u);
  EXPECT_EQ(key, '?');
}

TEST_F(SocketPairTest, AFloodingCallerFillsOnlyTheInputBufferAndLosesNothing) {
  auto link = MakeLink();
  fcntl(peer_, F_SETFL, O_NONBLOCK);
  Bytes flood;
  for (size_t i = 0; i < 100'000; ++i) flood.push_back(static_cast<uint8_t>(i % 253));
  size_t offered = 0;
  ssize_t n;
  while (offered < flood.size() &&
         (n = write(peer_, flood.data() + offered, flood.size() - offered)) > 0) {
    offered += static_cast<size_t>(n);
  }
  for (int i = 0; i < 100; ++i) link->Pump();
  EXPECT_EQ(link->PendingInput(), Link::kInputCapacity);
  Bytes received;
  uint8_t chunk[500];
  while (received.size() < flood.size()) {
    link->Pump();
    size_t got = link->Receive(chunk, sizeof chunk);
    received.insert(received.end(), chunk, chunk + got);
    while (offered < flood.size() &&
           (n = write(peer_, flood.data() + offered, flood.size() - offered)) > 0) {
      offered += static_cast<size_t>(n);
    }
    if (got == 0) {
      pollfd entry{doorFd_, POLLIN, 0};
      ASSERT_GT(poll(&entry, 1, 5000), 0);
    }
  }
  EXPECT_EQ(received, flood);
}

TEST_F(SocketPairTest, HangUpAllLinksDropsCarrierAndDiscardsOutput) {
  auto link = MakeLink();
  link->Transmit('>');
  EXPECT_EQ(ReadExactly(peer_, 1), ToBytes(">"));
  TransmitAll(*link, ToBytes("lost"));
  HangUpAllLinks();
  EXPECT_FALSE(link->CarrierDetect());
  EXPECT_TRUE(link->ClearToSend());
  link->Transmit('x');
  link->Flush();
  EXPECT_EQ(link->PendingOutput(), 0u);
  EXPECT_TRUE(ReadAvailable(peer_).empty());
}

TEST_F(SocketPairTest, AnInheritedSocketIsClosedButNotShutDown) {
  int bbsFd = dup(doorFd_);  // the BBS's own descriptor of the same connection
  auto link = MakeLink();
  TransmitAll(*link, ToBytes("last"));
  link->Close();
  EXPECT_FALSE(FdIsOpen(doorFd_));
  EXPECT_EQ(ReadExactly(peer_, 4), ToBytes("last"));  // Close sends what was pending
  WriteAll(bbsFd, ToBytes("bbs"));
  EXPECT_EQ(ReadExactly(peer_, 3), ToBytes("bbs"));
  WriteAll(peer_, ToBytes("back"));
  EXPECT_EQ(ReadExactly(bbsFd, 4), ToBytes("back"));
  close(bbsFd);
}

TEST_F(SocketPairTest, TelnetIsStrippedOnInputAndEscapedOnOutput) {
  auto link = MakeLink(/*telnet=*/true);
  link->Flush();
  Bytes offers = ReadAvailable(peer_);
  ASSERT_EQ(offers.size(), 15u);
  EXPECT_EQ(offers[0], telnet::kIac);
  WriteAll(peer_, {telnet::kIac, telnet::kDo, telnet::kOptionBinary, 'h', 'i', '\r', '\n',
                   telnet::kIac, telnet::kDo, 24, telnet::kIac, telnet::kIac});
  EXPECT_EQ(ReceiveAll(*link), Bytes({'h', 'i', '\r', 0xFF}));
  TransmitAll(*link, {0xFF, 'a'});
  link->Flush();
  EXPECT_EQ(ReadAvailable(peer_), Bytes({telnet::kIac, telnet::kWont, 24, 0xFF, 0xFF, 'a'}));
}

TEST_F(SocketPairTest, WaitingReportsTheExtraDescriptorsToTheHost) {
  auto link = MakeLink();
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  WriteAll(keys[1], ToBytes("k"));
  pollfd extra[1] = {{keys[0], POLLIN, 0}};
  WaitForLinks(extra, 5'000'000'000);
  EXPECT_TRUE(extra[0].revents & POLLIN);
  close(keys[0]);
  close(keys[1]);
}

// ---- TCP ---------------------------------------------------------------------------------------

int ConnectClient(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(TcpLink, AListenerTakesOneTelnetCallerOnAnEphemeralPort) {
  std::string error;
  auto listener = TcpListener::Open("127.0.0.1", 0, &error);
  ASSERT_TRUE(listener) << error;
  ASSERT_NE(listener->BoundPort(), 0);
  EXPECT_EQ(listener->BoundAddress(), "127.0.0.1:" + std::to_string(listener->BoundPort()));
  int client = ConnectClient(listener->BoundPort());
  ASSERT_GE(client, 0);
  auto link = listener->Accept(nullptr, &error);
  ASSERT_TRUE(link) << error;
  std::vector<std::unique_ptr<LinkCodec>> codecs;
  codecs.push_back(std::make_unique<TelnetCodec>());
  link->UseCodecs(std::move(codecs));
  EXPECT_LT(ConnectClient(listener->BoundPort()), 0) << "a second caller got in";

  link->Flush();
  Bytes offers = ReadExactly(client, 15);
  EXPECT_EQ(Bytes(offers.begin(), offers.begin() + 3),
            Bytes({telnet::kIac, telnet::kWill, telnet::kOptionEcho}));
  WriteAll(client, {telnet::kIac, telnet::kWill, telnet::kOptionSga, 'y', '\r', 0});
  EXPECT_EQ(ReceiveAll(*link), Bytes({'y', '\r'}));
  TransmitAll(*link, ToBytes("Yes\r\n"));
  link->Flush();
  EXPECT_EQ(ReadExactly(client, 5), ToBytes("Yes\r\n"));
  close(client);
  EXPECT_EQ(ReceiveAll(*link), Bytes());
  EXPECT_FALSE(link->CarrierDetect());
}

TEST(TcpLink, ConnectReachesAListenerAndReportsARefusal) {
  std::string error;
  auto listener = TcpListener::Open("127.0.0.1", 0, &error);
  ASSERT_TRUE(listener) << error;
  uint16_t port = listener->BoundPort();
  auto door = ConnectTcp("127.0.0.1", port, &error);
  ASSERT_TRUE(door) << error;
  auto caller = listener->Accept(nullptr, &error);
  ASSERT_TRUE(caller) << error;
  TransmitAll(*door, ToBytes("ping"));
  door->Flush();
  EXPECT_EQ(ReceiveAll(*caller), ToBytes("ping"));

  listener.reset();
  caller.reset();
  EXPECT_FALSE(ConnectTcp("127.0.0.1", port, &error));
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(port) +
                       " (Connection refused)");
}

// A listener whose queue is full leaves a further connect unanswered.
class UnansweredConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::string error;
    first_ = ConnectTcp("127.0.0.1", port_, &error, nullptr, 2000);
    ASSERT_TRUE(first_) << error;
  }
  void TearDown() override { close(listener_); }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::unique_ptr<Link> first_;
};

bool stopNow = false;
bool StopNow() { return stopNow; }

TEST_F(UnansweredConnect, EndsAtItsTimeLimitWithAMessage) {
  std::string error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConnectTcp("127.0.0.1", port_, &error, nullptr, 400));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(port_) + " (no answer in 1 s)");
}

TEST_F(UnansweredConnect, EndsWhenToldToStopWaiting) {
  std::string error;
  stopNow = false;
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopNow = true;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConnectTcp("127.0.0.1", port_, &error, StopNow, 10'000));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(error, "stopped connecting to 127.0.0.1:" + std::to_string(port_));
}

TEST(TcpLink, ListeningOnAnAddressThatIsNotOursFails) {
  std::string error;
  EXPECT_FALSE(TcpListener::Open("192.0.2.1", 2323, &error));
  EXPECT_EQ(error, "cannot listen on 192.0.2.1:2323 (Cannot assign requested address)");
}

// ---- stdio -------------------------------------------------------------------------------------

class StdioLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
  }
  void TearDown() override {
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  int in_[2];   // the test writes [1], the link reads [0]
  int out_[2];  // the link writes [1], the test reads [0]
};

TEST_F(StdioLinkTest, BytesPassBothWaysAndEndOfInputIsAHangUp) {
  StdioLink link(in_[0], out_[1]);
  WriteAll(in_[1], ToBytes("key\r"));
  EXPECT_EQ(ReceiveAll(link), ToBytes("key\r"));
  TransmitAll(link, ToBytes("echo\r\n"));
  link.Flush();
  EXPECT_EQ(ReadExactly(out_[0], 6), ToBytes("echo\r\n"));
  EXPECT_TRUE(link.CarrierDetect());
  close(in_[1]);
  in_[1] = -1;
  link.Pump();
  EXPECT_FALSE(link.CarrierDetect());
}

TEST_F(StdioLinkTest, OutputWithNobodyReadingIsAHangUpNotADeath) {
  StdioLink link(in_[0], out_[1]);
  close(out_[0]);
  out_[0] = -1;
  TransmitAll(link, ToBytes("anyone?"));
  link.Flush();
  EXPECT_FALSE(link.CarrierDetect());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(StdioLinkTest, CloseLeavesTheDescriptorsOpenWithTheirFlagsRestored) {
  int inFlags = fcntl(in_[0], F_GETFL);
  {
    StdioLink link(in_[0], out_[1]);
    EXPECT_TRUE(fcntl(in_[0], F_GETFL) & O_NONBLOCK);
    link.Close();
  }
  EXPECT_TRUE(FdIsOpen(in_[0]));
  EXPECT_TRUE(FdIsOpen(out_[1]));
  EXPECT_EQ(fcntl(in_[0], F_GETFL), inFlags);
  EXPECT_FALSE(fcntl(out_[1], F_GETFL) & O_NONBLOCK);
}

// ---- serial device -----------------------------------------------------------------------------

TEST(LineSpeed, TheRateGivesTheNearestTermiosSpeed) {
  const struct {
    uint32_t bitsPerSecond;
    uint32_t rate;
  } cases[] = {{115200, 115200}, {57600, 57600}, {38400, 38400}, {19200, 19200},
               {16457, 19200},   {9600, 9600},   {2400, 2400},   {1200, 1200},
               {300, 300},       {110, 110},     {1, 50},        {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(NearestLineSpeed(c.bitsPerSecond), c.rate) << c.bitsPerSecond;
  }
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    std::string error;
    link_ = DeviceLink::Open(path_, &error);
    ASSERT_TRUE(link_) << error;
  }
  void TearDown() override {
    link_.reset();
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  std::string path_;
  std::unique_ptr<DeviceLink> link_;
};

TEST(LineSettings, TheSettingsBecomeTheTermiosFormat) {
  using pc::Parity;
  using pc::StopBits;
  const struct {
    pc::LineSettings line;
    tcflag_t expected;  // of CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
  } cases[] = {
      {{9600, 8, Parity::kNone, StopBits::kOne}, CS8},
      {{9600, 7, Parity::kEven, StopBits::kOne}, CS7 | PARENB},
      {{9600, 7, Parity::kOdd, StopBits::kTwo}, CS7 | CSTOPB | PARENB | PARODD},
      {{9600, 5, Parity::kNone, StopBits::kOne}, CS5},
      {{9600, 5, Parity::kNone, StopBits::kOneAndHalf}, CS5 | CSTOPB},
      {{9600, 8, Parity::kMark, StopBits::kOne}, CS8 | PARENB | PARODD | CMSPAR},
      {{9600, 8, Parity::kSpace, StopBits::kOne}, CS8 | PARENB | CMSPAR},
  };
  for (const auto& c : cases) {
    termios settings{};
    settings.c_cflag = CS6 | CSTOPB | PARENB | PARODD | CMSPAR | CLOCAL;
    ApplyLineSettings(c.line, &settings);
    EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.expected)
        << int(c.line.dataBits);
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
  }
  termios settings{};
  cfsetospeed(&settings, B2400);
  ApplyLineSettings({0, 8, Parity::kNone, StopBits::kOne}, &settings);
  EXPECT_EQ(cfgetospeed(&settings), B2400) << "no rate leaves the speed";
}

// A pseudo-terminal keeps the speed and stop bits it is given (it forces 8 bits, no parity).
TEST_F(PtyTest, TheRateAndStopBitsReachTheDevice) {
  using pc::Parity;
  using pc::StopBits;
  const struct {
    pc::LineSettings line;
    speed_t speed;
    bool twoStopBits;
  } cases[] = {{{9600, 8, Parity::kNone, StopBits::kOne}, B9600, false},
               {{38400, 7, Parity::kEven, StopBits::kOne}, B38400, false},
               {{300, 7, Parity::kOdd, StopBits::kTwo}, B300, true},
               {{115200, 8, Parity::kNone, StopBits::kOne}, B115200, false}};
  for (const auto& c : cases) {
    link_->SetLineSettings(c.line);
    termios settings{};
    ASSERT_EQ(tcgetattr(link_->Fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), c.speed) << c.line.bitsPerSecond;
    EXPECT_EQ(cfgetispeed(&settings), c.speed) << c.line.bitsPerSecond;
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.line.bitsPerSecond;
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_FALSE(settings.c_cflag & HUPCL);
    EXPECT_FALSE(settings.c_lflag & ECHO);
  }
}

TEST_F(PtyTest, BytesPassBothWaysUntranslatedAndAPtyHasCarrierAndCts) {
  EXPECT_TRUE(link_->CarrierDetect());
  EXPECT_TRUE(link_->ClearToSend());
  link_->SetModemControl(true, true);  // a pty has no modem lines: nothing to fail
  WriteAll(master_, {'a', '\r', '\n', 0x03, 0xFF});
  EXPECT_EQ(ReceiveAll(*link_), Bytes({'a', '\r', '\n', 0x03, 0xFF}));
  TransmitAll(*link_, {'b', '\r', '\n', 0x1B, 0xFE});
  link_->Flush();
  EXPECT_EQ(ReadExactly(master_, 5), Bytes({'b', '\r', '\n', 0x1B, 0xFE}));
}

TEST_F(PtyTest, TheOtherSideClosingIsAHangUp) {
  close(master_);
  master_ = -1;
  WaitForLinks({}, 5'000'000'000);
  PumpAllLinks();
  EXPECT_FALSE(link_->CarrierDetect());
}

TEST(DeviceLink, OpeningSomethingThatIsNotASerialPortFails) {
  std::string error;
  EXPECT_FALSE(DeviceLink::Open("/dev/null", &error));
  EXPECT_EQ(error, "/dev/null is not a serial port");
  EXPECT_FALSE(DeviceLink::Open("/nonexistent/ttyS9", &error));
  EXPECT_EQ(error, "cannot open /nonexistent/ttyS9 (No such file or directory)");
}

// A run given to TransmitBlock reaches the caller exactly as the same bytes given one at a
// time, through the codecs and across stage boundaries, and the room a link reports is room
// it keeps.
TEST(LinkBlocks, ARunLeavesAsItsBytesOneAtATimeWouldAndTheRoomIsKept) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    std::array<int, 2> one{};
    std::array<int, 2> runs{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, one.data()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, runs.data()), 0);
    SocketLink byByte(one[0]);
    SocketLink byRun(runs[0]);
    for (Link* link : {static_cast<Link*>(&byByte), static_cast<Link*>(&byRun)}) {
      std::vector<std::unique_ptr<LinkCodec>> codecs;
      if (telnet) codecs.push_back(std::make_unique<TelnetCodec>());
      link->UseCodecs(std::move(codecs));
    }
    Bytes sent;
    uint32_t seed = 7;
    // Past the output buffer, with nobody reading until the end: the last runs find it full.
    while (sent.size() < 3 * Link::kOutputCapacity) {
      seed = seed * 1103515245 + 12345;
      size_t length = 1 + (seed >> 16) % 700;
      Bytes run(length);
      for (uint8_t& b : run) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 13);  // 0xFF among them: telnet doubles it
      }
      size_t room = byRun.TransmitRoom();
      uint64_t droppedBefore = byRun.DroppedOutput();
      byRun.TransmitBlock(run);
      if (room >= run.size()) {
        EXPECT_EQ(byRun.DroppedOutput(), droppedBefore);
      }
      TransmitAll(byByte, run);
      sent.insert(sent.end(), run.begin(), run.end());
    }
    auto drain = [](Link& link, int peer) {
      Bytes got;
      for (int quiet = 0; quiet < 50;) {
        link.Flush();
        Bytes more = ReadAvailable(peer);
        quiet = more.empty() && link.PendingOutput() == 0 ? quiet + 1 : 0;
        got.insert(got.end(), more.begin(), more.end());
      }
      return got;
    };
    // The run link flushed earlier (its room check does), so it may have lost less; what the
    // caller got from it is the byte-by-byte stream with at most the same gaps.
    Bytes fromRuns = drain(byRun, runs[1]);
    Bytes fromBytes = drain(byByte, one[1]);
    EXPECT_LE(byRun.DroppedOutput(), byByte.DroppedOutput());
    if (byByte.DroppedOutput() == 0) {
      EXPECT_EQ(fromRuns, fromBytes);
    }
    EXPECT_GE(fromRuns.size(), fromBytes.size());
    close(one[1]);
    close(runs[1]);
  }
}

}  // namespace
}  // namespace host
