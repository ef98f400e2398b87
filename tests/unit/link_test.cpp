// The link on a memory wire and a fake clock (its buffers, codecs, flow control, carrier and
// close), then each transport's wire on real descriptors: sockets, TCP, Unix sockets,
// standard I/O and serial devices.
#include "platform/host/line/link.h"

#include "platform/host/line/descriptor_wire.h"
#include "platform/host/line/device_link.h"
#include "platform/host/line/stdio_link.h"
#include "platform/host/line/tcp_link.h"
#include "platform/host/line/unix_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/host/line/charset_codec.h"
#include "platform/host/line/telnet.h"
#include "tests/unit/memory_wire.h"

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

// ---- the link, on a memory wire ----------------------------------------------------------------

// A link on a memory wire, the caller's end kept by the test, time on a fake clock.
class MemoryLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { end_.clock = &clock_; }
  std::unique_ptr<Link> MakeLink(std::unique_ptr<LinkCodec> codec = nullptr) { return LinkOn(end_, std::move(codec)); }
  std::unique_ptr<Link> MakeTelnetLink() { return MakeLink(std::make_unique<TelnetCodec>()); }
  std::unique_ptr<Link> LinkOn(MemoryEnd& end, std::unique_ptr<LinkCodec> codec = nullptr) {
    auto link = std::make_unique<Link>(MemoryWire::On(&end), clock_.Source());
    std::vector<std::unique_ptr<LinkCodec>> codecs;
    if (codec) codecs.push_back(std::move(codec));
    link->UseCodecs(std::move(codecs));
    return link;
  }
  FakeClock clock_;
  MemoryEnd end_;
};

TEST_F(MemoryLinkTest, BytesPassBothWaysExactlyAndInOrder) {
  auto link = MakeLink();
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  end_.Send(all);
  EXPECT_EQ(ReceiveAll(*link), all);
  TransmitAll(*link, all);
  link->Flush();
  EXPECT_EQ(end_.TakeBytesFromDoor(), all);
  EXPECT_TRUE(link->CarrierDetect());
}

// The caller's screen starts with the door's first bytes; after them output waits for the
// host's flush, so a screenful goes in one write.
TEST_F(MemoryLinkTest, TheFirstBytesGoAtOnceThenOutputWaitsInTheBufferUntilFlushed) {
  auto link = MakeLink();
  link->Transmit('>');
  EXPECT_EQ(end_.TakeBytesFromDoor(), ToBytes(">"));
  TransmitAll(*link, ToBytes("a burst"));
  EXPECT_TRUE(end_.TakeBytesFromDoor().empty());
  EXPECT_EQ(link->PendingOutput(), 7u);
  int writesBefore = end_.writes;
  link->Flush();
  EXPECT_EQ(end_.TakeBytesFromDoor(), ToBytes("a burst"));
  EXPECT_EQ(end_.writes, writesBefore + 1);
  EXPECT_EQ(link->PendingOutput(), 0u);
}

TEST_F(MemoryLinkTest, ACallerWhoHangsUpDropsCarrierForGoodAfterTheLastBytes) {
  auto link = MakeLink();
  end_.Send("bye");
  end_.ended = true;
  EXPECT_EQ(ReceiveAll(*link), ToBytes("bye"));
  EXPECT_FALSE(link->CarrierDetect());
  link->Pump();
  EXPECT_FALSE(link->CarrierDetect());
}

TEST_F(MemoryLinkTest, BackPressureDropsCtsAndDrainingRaisesItWithNothingLost) {
  end_.room = 4096;  // what the caller's side holds before it reads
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
  Bytes received = end_.TakeBytesFromDoor();
  EXPECT_TRUE(link->ClearToSend());
  while (received.size() < sent.size()) {
    link->Flush();
    Bytes more = end_.TakeBytesFromDoor();
    ASSERT_FALSE(more.empty());
    received.insert(received.end(), more.begin(), more.end());
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(link->DroppedOutput(), 0u);
}

// Plain and telnet (every byte doubled or owing a NUL: twice the bytes on the wire) alike.
TEST_F(MemoryLinkTest, OutputToACallerWhoDoesNotReadStaysBounded) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    MemoryEnd end;
    end.room = 4096;
    auto link = LinkOn(end, telnet ? std::make_unique<TelnetCodec>() : nullptr);
    for (int i = 0; i < 1'000'000; ++i) link->Transmit(telnet ? (i % 2 ? '\r' : 0xFF) : 'x');
    EXPECT_LE(link->PendingOutput(), Link::kOutputCapacity);
    EXPECT_GT(link->DroppedOutput(), 0u);
    EXPECT_FALSE(link->ClearToSend());
    link->HangUp();  // nothing left worth draining at close
  }
}

TEST_F(MemoryLinkTest, CloseGivesACallerWhoTakesNothingOnlyAShortLook) {
  end_.room = 4096;
  auto link = MakeLink();
  for (int i = 0; i < 1'000'000; ++i) link->Transmit('x');
  ASSERT_FALSE(link->ClearToSend());
  int64_t start = clock_.nanos;
  link->Close();
  EXPECT_LT(clock_.nanos - start, int64_t{600'000'000});
  EXPECT_EQ(clock_.nanos - start, int64_t{Link::kCloseStallMillis} * 1'000'000);
  EXPECT_TRUE(end_.released);
}

// A slow caller who keeps taking gets the whole drain, and no more.
TEST_F(MemoryLinkTest, CloseDrainsASlowCallerWithinTheDrainTime) {
  end_.takesPerWrite = 100;
  auto link = MakeLink();
  TransmitAll(*link, Bytes(5000, 'x'));
  link->Close();
  EXPECT_EQ(end_.fromDoor, std::string(5000, 'x'));
  EXPECT_TRUE(end_.released);
  EXPECT_FALSE(link->CarrierDetect());
}

TEST_F(MemoryLinkTest, ADeadlineAlreadyPassedIsALookNotAnEndlessWait) {
  auto link = MakeLink();
  // Something does arrive in the end, so a wait without limit fails rather than hangs.
  int late = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  ASSERT_GE(late, 0);
  itimerspec in3s{};
  in3s.it_value.tv_sec = 3;
  ASSERT_EQ(timerfd_settime(late, 0, &in3s, nullptr), 0);
  pollfd extra[1] = {{late, POLLIN, 0}};
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, int64_t{-5'000'000'000}}) {
    auto start = std::chrono::steady_clock::now();
    WaitForLinks(extra, timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << timeout;
  }
  close(late);
}

// Everything the caller's end can take until nothing more comes, flushing the link as it goes.
std::string ReadAll(Link& link, MemoryEnd& end) {
  std::string got;
  for (;;) {
    link.Flush();
    std::string more = end.TakeFromDoor();
    if (more.empty()) return got;
    got += more;
  }
}

TEST_F(MemoryLinkTest, AnAutoLineLetsItsHeldOutputGoWholeInUtf8) {
  auto link = MakeLink(std::make_unique<AutoCharsetCodec>(clock_.Source()));
  // Held until the verdict, and three bytes each after it: far beyond the door's share.
  const size_t held = 12 * 1024;
  for (size_t i = 0; i < held; ++i) {
    ASSERT_TRUE(link->ClearToSend()) << i;
    link->Transmit(0xCD);
  }
  end_.Send("\x1b[5;1R\x1b[5;2R");
  link->Pump();
  std::string expected(CharsetProbe::kProbe);
  for (size_t i = 0; i < held; ++i) expected += "\u2550";
  EXPECT_EQ(ReadAll(*link, end_), expected);
  EXPECT_EQ(link->DroppedOutput(), 0u);
}

// On the fake clock: the held byte goes once the clock reaches the codec's deadline, which
// is what the host's wait is capped at.
TEST_F(MemoryLinkTest, ACodecsHeldBytesGoAtTheirDeadline) {
  auto link = MakeLink(std::make_unique<Utf8CharsetCodec>(clock_.Source()));
  end_.Send("\xC3");  // a character cut short, and nothing after it
  link->Pump();
  ASSERT_EQ(link->PendingInput(), 0u);
  int64_t at = link->Codecs().ReleaseAt();
  ASSERT_GT(at, clock_.nanos);
  clock_.nanos = at - 1;
  link->Pump();
  EXPECT_EQ(link->PendingInput(), 0u);
  clock_.nanos = at;
  link->Pump();
  uint8_t key = 0;
  EXPECT_EQ(link->Receive(&key, 1), 1u);
  EXPECT_EQ(key, '?');
}

// The host's real wait: it ends at the hold's deadline rather than at its own time.
TEST_F(MemoryLinkTest, TheWaitEndsWhenACodecsHeldBytesAreDue) {
  Link link(MemoryWire::On(&end_));  // the host's own clock: the wait is real time
  std::vector<std::unique_ptr<LinkCodec>> codecs;
  codecs.push_back(std::make_unique<Utf8CharsetCodec>());
  link.UseCodecs(std::move(codecs));
  end_.Send("\xC3");
  link.Pump();
  ASSERT_EQ(link.PendingInput(), 0u);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5 && link.PendingInput() == 0; ++i) {
    WaitForLinks({}, 30'000'000'000);
    link.Pump();
  }
  // The hold's deadline, not the host's thirty seconds, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  uint8_t key = 0;
  EXPECT_EQ(link.Receive(&key, 1), 1u);
  EXPECT_EQ(key, '?');
}

TEST_F(MemoryLinkTest, AFloodingCallerFillsOnlyTheInputBufferAndLosesNothing) {
  auto link = MakeLink();
  Bytes flood;
  for (size_t i = 0; i < 100'000; ++i) flood.push_back(static_cast<uint8_t>(i % 253));
  end_.Send(flood);
  for (int i = 0; i < 100; ++i) link->Pump();
  EXPECT_EQ(link->PendingInput(), Link::kInputCapacity);
  EXPECT_EQ(end_.toDoor.size(), flood.size() - Link::kInputCapacity) << "the rest waits on the wire";
  Bytes received;
  uint8_t chunk[500];
  while (received.size() < flood.size()) {
    link->Pump();
    size_t got = link->Receive(chunk, sizeof chunk);
    ASSERT_GT(got, 0u);
    received.insert(received.end(), chunk, chunk + got);
  }
  EXPECT_EQ(received, flood);
}

// The UART's RTS is the modem's flow control: while it is low (at power-on, before the
// driver opens the port) the caller's bytes wait in the link and none is lost, and what the
// caller sent before hanging up still comes before the carrier drops.
TEST_F(MemoryLinkTest, WhileRtsIsLowTheCallersBytesWaitEvenPastAHangUp) {
  for (bool hangsUp : {false, true}) {
    SCOPED_TRACE(hangsUp ? "then hangs up" : "and stays");
    MemoryEnd end;
    auto link = LinkOn(end);
    link->SetModemControl(false, false);  // the UART's pins at power-on
    end.Send("yhello\r");
    end.ended = hangsUp;
    link->Pump();
    link->Pump();  // the end of input, when it came
    uint8_t chunk[64];
    EXPECT_EQ(link->Receive(chunk, sizeof chunk), 0u);
    EXPECT_EQ(link->PendingInput(), 7u);
    EXPECT_EQ(link->HungUp(), hangsUp);
    EXPECT_TRUE(link->CarrierDetect()) << "the caller's bytes come first";
    link->SetModemControl(true, true);
    EXPECT_EQ(ReceiveAll(*link), ToBytes("yhello\r"));
    EXPECT_EQ(link->CarrierDetect(), !hangsUp);
  }
}

// A key test flushes the echo at once, except while the door is behind the caller (RTS held
// low with more of the caller's bytes waiting): then its echoes join into one write when it
// catches up, and a wait or a full buffer still writes them.
TEST_F(MemoryLinkTest, WhileTheDoorIsBehindTheCallerItsEchoesJoinIntoOneWrite) {
  auto link = MakeLink();
  link->SetModemControl(true, true);
  TransmitAll(*link, ToBytes("wall"));
  link->FlushAtKeyTest();  // not behind: at once
  EXPECT_EQ(end_.TakeBytesFromDoor(), ToBytes("wall"));

  end_.Send("pasted");
  link->Pump();
  link->SetModemControl(true, false);  // the ring is nearly full
  TransmitAll(*link, ToBytes("ab"));
  EXPECT_FALSE(link->FlushAtKeyTest());
  TransmitAll(*link, ToBytes("c"));
  EXPECT_FALSE(link->FlushAtKeyTest());
  EXPECT_EQ(end_.TakeBytesFromDoor(), Bytes{});
  EXPECT_EQ(link->PendingOutput(), 3u);

  link->SetModemControl(true, true);  // read down: the caller may send again
  int writesBefore = end_.writes;
  EXPECT_TRUE(link->FlushAtKeyTest());
  EXPECT_EQ(end_.TakeBytesFromDoor(), ToBytes("abc"));
  EXPECT_EQ(end_.writes, writesBefore + 1);
  EXPECT_EQ(ReceiveAll(*link), ToBytes("pasted"));

  // Behind again, then the door waits: the wait's flush writes.
  end_.Send("more");
  link->Pump();
  link->SetModemControl(true, false);
  TransmitAll(*link, ToBytes("d"));
  pollfd none[1] = {{-1, 0, 0}};
  WaitForLinks(std::span<pollfd>(none, 0), 0);
  EXPECT_EQ(end_.TakeBytesFromDoor(), ToBytes("d"));
}

TEST_F(MemoryLinkTest, HangUpAllLinksDropsCarrierAndDiscardsOutput) {
  auto link = MakeLink();
  link->Transmit('>');
  EXPECT_EQ(end_.TakeBytesFromDoor(), ToBytes(">"));
  TransmitAll(*link, ToBytes("lost"));
  HangUpAllLinks();
  EXPECT_FALSE(link->CarrierDetect());
  EXPECT_TRUE(link->ClearToSend());
  link->Transmit('x');
  link->Flush();
  EXPECT_EQ(link->PendingOutput(), 0u);
  EXPECT_TRUE(end_.TakeBytesFromDoor().empty());
}

// A far end that takes nothing any more (a write fails) is a hang-up.
TEST_F(MemoryLinkTest, AWireThatTakesNothingMoreIsAHangUp) {
  auto link = MakeLink();
  end_.gone = true;
  TransmitAll(*link, ToBytes("anyone?"));
  link->Flush();
  EXPECT_FALSE(link->CarrierDetect());
  EXPECT_EQ(link->PendingOutput(), 0u);
}

TEST_F(MemoryLinkTest, TelnetIsStrippedOnInputAndEscapedOnOutput) {
  auto link = MakeTelnetLink();
  link->Flush();
  Bytes offers = end_.TakeBytesFromDoor();
  ASSERT_EQ(offers.size(), 15u);
  EXPECT_EQ(offers[0], telnet::kIac);
  end_.Send(Bytes{telnet::kIac, telnet::kDo, telnet::kOptionBinary, 'h', 'i', '\r', '\n',
                  telnet::kIac, telnet::kDo, 24, telnet::kIac, telnet::kIac});
  EXPECT_EQ(ReceiveAll(*link), Bytes({'h', 'i', '\r', 0xFF}));
  TransmitAll(*link, {0xFF, 'a'});
  link->Flush();
  EXPECT_EQ(end_.TakeBytesFromDoor(), Bytes({telnet::kIac, telnet::kWont, 24, 0xFF, 0xFF, 'a'}));
}

TEST_F(MemoryLinkTest, WaitingReportsTheExtraDescriptorsToTheHost) {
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

// A run given to TransmitBlock reaches the caller exactly as the same bytes given one at a
// time, through the codecs and across stage boundaries, and the room a link reports is room
// it keeps.
TEST_F(MemoryLinkTest, ARunLeavesAsItsBytesOneAtATimeWouldAndTheRoomIsKept) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    MemoryEnd one;
    MemoryEnd runs;
    one.room = runs.room = 256 * 1024;  // a socket's buffers: nobody reads until the end
    auto byByte = LinkOn(one, telnet ? std::make_unique<TelnetCodec>() : nullptr);
    auto byRun = LinkOn(runs, telnet ? std::make_unique<TelnetCodec>() : nullptr);
    Bytes sent;
    uint32_t seed = 7;
    // Past the output buffer, with nobody reading until the end: runs find it full.
    while (sent.size() < 3 * Link::kOutputCapacity) {
      seed = seed * 1103515245 + 12345;
      size_t length = 1 + (seed >> 16) % 700;
      Bytes run(length);
      for (uint8_t& b : run) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 13);  // 0xFF among them: telnet doubles it
      }
      size_t room = byRun->TransmitRoom();
      uint64_t droppedBefore = byRun->DroppedOutput();
      byRun->TransmitBlock(run);
      if (room >= run.size()) {
        EXPECT_EQ(byRun->DroppedOutput(), droppedBefore);
      }
      TransmitAll(*byByte, run);
      sent.insert(sent.end(), run.begin(), run.end());
    }
    auto drain = [](Link& link, MemoryEnd& end) {
      end.room = std::numeric_limits<size_t>::max();
      Bytes got;
      for (int quiet = 0; quiet < 50;) {
        link.Flush();
        Bytes more = end.TakeBytesFromDoor();
        quiet = more.empty() && link.PendingOutput() == 0 ? quiet + 1 : 0;
        got.insert(got.end(), more.begin(), more.end());
      }
      return got;
    };
    // The run link flushed earlier (its room check does), so it may have lost less; what the
    // caller got from it is the byte-by-byte stream with at most the same gaps.
    Bytes fromRuns = drain(*byRun, runs);
    Bytes fromBytes = drain(*byByte, one);
    EXPECT_LE(byRun->DroppedOutput(), byByte->DroppedOutput());
    if (byByte->DroppedOutput() == 0) {
      EXPECT_EQ(fromRuns, fromBytes);
    }
    EXPECT_GE(fromRuns.size(), fromBytes.size());
  }
}

// ---- the descriptor wire, on a socket pair ------------------------------------------------------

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
  std::unique_ptr<Link> MakeLink() {
    auto link = LinkOnSocket(doorFd_);
    link->UseCodecs({});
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

TEST_F(SocketPairTest, WaitingWakesWhenTheCallerHangsUpAndThePumpDropsCarrier) {
  auto link = MakeLink();
  ClosePeer();
  WaitForLinks({}, 5'000'000'000);
  PumpAllLinks();
  EXPECT_FALSE(link->CarrierDetect());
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

// The door answers "Yes", which reaches the far end; the far end hangs up (its descriptor
// closed here) and the link's carrier drops with nothing more to read.
void AnswerThenSeeTheFarEndHangUp(Link& link, int farEnd) {
  TransmitAll(link, ToBytes("Yes\r\n"));
  link.Flush();
  EXPECT_EQ(ReadExactly(farEnd, 5), ToBytes("Yes\r\n"));
  close(farEnd);
  EXPECT_EQ(ReceiveAll(link), Bytes());
  EXPECT_FALSE(link.CarrierDetect());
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
  AnswerThenSeeTheFarEndHangUp(*link, client);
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

// How many times a connect may ask whether to stop before the answer is yes (-1: never).
// Asked on the test's own thread only.
int asksBeforeStop = -1;
bool StopNow() {
  if (asksBeforeStop < 0) return false;
  return asksBeforeStop-- == 0;
}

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
  asksBeforeStop = 2;  // a few slices into the wait
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConnectTcp("127.0.0.1", port_, &error, StopNow, 10'000));
  EXPECT_EQ(asksBeforeStop, -1) << "asked after it said stop";
  asksBeforeStop = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(error, "stopped connecting to 127.0.0.1:" + std::to_string(port_));
}

TEST(TcpLink, ListeningOnAnAddressThatIsNotOursFails) {
  std::string error;
  EXPECT_FALSE(TcpListener::Open("192.0.2.1", 2323, &error));
  EXPECT_EQ(error, "cannot listen on 192.0.2.1:2323 (Cannot assign requested address)");
}

// ---- Unix socket --------------------------------------------------------------------------------

// The BBS's end of a Unix socket line: a listening stream socket at a path of its own.
class UnixSocketEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quorv-unix-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/wwivexec.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 0), 0);
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_, path_;
  int listener_ = -1;
};

TEST_F(UnixSocketEnd, ConnectCarriesBytesBothWaysAndTheBbssHangUpDropsCarrier) {
  std::string error;
  auto door = ConnectUnix(path_, &error);
  ASSERT_TRUE(door) << error;
  int bbs = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(bbs, 0);
  EXPECT_TRUE(door->CarrierDetect());
  WriteAll(bbs, ToBytes("y\r\xff"));
  EXPECT_EQ(ReceiveAll(*door), ToBytes("y\r\xff"));
  AnswerThenSeeTheFarEndHangUp(*door, bbs);
}

TEST_F(UnixSocketEnd, APathWithNoListenerOrTooLongIsRefusedWithTheReason) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/tmp/quorv-no-such-folder/wwivexec.sock", "No such file or directory"},
      {"/" + std::string(200, 'x'), "the path is longer than 107 bytes"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ConnectUnix(c.path, &error));
    EXPECT_EQ(error, "cannot connect to " + c.path + " (" + c.reason + ")");
  }
  // A socket file nobody listens on any more.
  close(listener_);
  listener_ = -1;
  std::string error;
  EXPECT_FALSE(ConnectUnix(path_, &error));
  EXPECT_EQ(error, "cannot connect to " + path_ + " (Connection refused)");
}

TEST_F(UnixSocketEnd, AConnectTheBbsDoesNotTakeEndsAtItsTimeLimitOrWhenToldToStop) {
  // A listener with a queue of none takes one waiting connection; the next is kept waiting.
  std::string error;
  std::vector<std::unique_ptr<Link>> queued;
  for (int i = 0; i < 4; ++i) {
    auto link = ConnectUnix(path_, &error, nullptr, 200);
    if (!link) break;
    queued.push_back(std::move(link));
  }
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(error, "cannot connect to " + path_ + " (no answer in 1 s)");
  asksBeforeStop = 0;
  EXPECT_FALSE(ConnectUnix(path_, &error, StopNow, 10'000));
  asksBeforeStop = -1;
  EXPECT_EQ(error, "stopped connecting to " + path_);
}

// ---- stdio -------------------------------------------------------------------------------------

class StdioWireTest : public ::testing::Test {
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

TEST_F(StdioWireTest, BytesPassBothWaysAndEndOfInputIsAHangUp) {
  Link link(std::make_unique<StdioWire>(in_[0], out_[1]));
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

TEST_F(StdioWireTest, OutputWithNobodyReadingIsAHangUpNotADeath) {
  Link link(std::make_unique<StdioWire>(in_[0], out_[1]));
  close(out_[0]);
  out_[0] = -1;
  TransmitAll(link, ToBytes("anyone?"));
  link.Flush();
  EXPECT_FALSE(link.CarrierDetect());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(StdioWireTest, CloseLeavesTheDescriptorsOpenWithTheirFlagsRestored) {
  int inFlags = fcntl(in_[0], F_GETFL);
  {
    Link link(std::make_unique<StdioWire>(in_[0], out_[1]));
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
    auto wire = DeviceWire::Open(path_, &error);
    ASSERT_TRUE(wire) << error;
    device_ = wire.get();
    link_ = std::make_unique<Link>(std::move(wire));
  }
  void TearDown() override {
    link_.reset();
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  std::string path_;
  DeviceWire* device_ = nullptr;  // the link's
  std::unique_ptr<Link> link_;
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
    ASSERT_EQ(tcgetattr(device_->Fd(), &settings), 0);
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

TEST(DeviceWire, OpeningSomethingThatIsNotASerialPortFails) {
  std::string error;
  EXPECT_FALSE(OpenDevice("/dev/null", &error));
  EXPECT_EQ(error, "/dev/null is not a serial port");
  EXPECT_FALSE(OpenDevice("/nonexistent/ttyS9", &error));
  EXPECT_EQ(error, "cannot open /nonexistent/ttyS9 (No such file or directory)");
}

}  // namespace
}  // namespace host
