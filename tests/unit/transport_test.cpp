// The transport table: every row parsed and described back, the usage text read from it, and
// a transport defined only here ("loop:NAME", a memory wire with no descriptor) added as one
// row, carrying bytes through a Link to the model's UART.
#include "platform/host/line/transport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/host/line/launch_line.h"
#include "platform/host/line/wiring.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"
#include "platform/pc/uart16550.h"
#include "tests/unit/memory_wire.h"

namespace host {
namespace {

// ---- the loop transport: one file's worth, defined in the test ----------------------------------

// The far end of each loop line, by name: the test's memory wire (memory_wire.h).
std::map<std::string, MemoryEnd>& LoopEnds() {
  static std::map<std::string, MemoryEnd> ends;
  return ends;
}

const Transport kLoopTransport{
    .name = "loop",
    .form = "loop:NAME",
    .parse = [](std::string_view target, Wiring* wiring) {
      if (target.empty()) return false;
      wiring->path = std::string(target);
      return true;
    },
    .describe = [](const Wiring& wiring) { return "loop:" + wiring.path; },
    .open = [](const Wiring& wiring, bool (*)(), OpenedLine* opened) {
      opened->link = std::make_unique<Link>(MemoryWire::On(&LoopEnds()[wiring.path]));
      return std::string();
    },
};

// ---- the table ----------------------------------------------------------------------------------

// One wiring per row (by its form: two rows may share a name) as the sysop writes it, its
// target exactly as described back.
const std::map<std::string_view, std::string> kSamples = {
    {"listen:[ADDRESS:]PORT", "listen:127.0.0.1:2323"},
    {"connect:HOST:PORT", "connect:bbs.example:23"},
    {"connect:/PATH", "connect:/wwiv/e/1/temp/wwivexec,1.sock"},
    {"fd:N", "fd:5"},
    {"stdio", "stdio"},
    {"device:PATH", "device:/dev/odd,name"},
    {"loop:NAME", "loop:a"},
};

TEST(TransportTable, EveryRowParsesAndDescribesItsOwnWiringBack) {
  TransportRegistration loop(kLoopTransport);
  for (const Transport* transport : Transports()) {
    SCOPED_TRACE(std::string(transport->name));
    auto sample = kSamples.find(transport->form);
    ASSERT_NE(sample, kSamples.end()) << "a row without a sample here";
    for (std::string options : {"", ",telnet", ",raw,utf8"}) {
      std::string value = sample->second + options;
      Wiring wiring;
      ASSERT_EQ(ParseWiring(1, value, &wiring), "") << value;
      EXPECT_EQ(wiring.transport, transport);
      EXPECT_EQ(TransportFor(value), transport);
      EXPECT_EQ(transport->describe(wiring), sample->second);
      // What the sysop reads can be written back and means the same line.
      Wiring again;
      ASSERT_EQ(ParseWiring(1, transport->describe(wiring) + options, &again), "");
      EXPECT_TRUE(again == wiring) << value;
    }
    EXPECT_NE(TransportForms().find(transport->form), std::string::npos);
    EXPECT_NE(LineOptionForms().find(transport->form), std::string::npos);
  }
}

TEST(TransportTable, NamesMatchOnlyAsAWordOrAPrefix) {
  const struct {
    const char* value;
    const char* transport;  // nullptr: none
  } cases[] = {
      {"stdio", "stdio"},     {"stdio,utf8", "stdio"}, {"stdiox", nullptr},  {"stdio:", nullptr},
      {"fd:3", "fd"},         {"fd", nullptr},         {"fdx:3", nullptr},   {"Listen:23", nullptr},
      {"device:", "device"},  {"", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransportFor(c.value), c.transport ? TransportNamed(c.transport) : nullptr) << c.value;
  }
}

TEST(TransportTable, AConnectTargetThatBeginsWithASlashIsAUnixSocketsPath) {
  const struct {
    const char* value;
    const char* form;  // of the row taken; nullptr: no wiring
    const char* path;
  } cases[] = {
      {"connect:/wwiv/e/1/temp/wwivexec.sock", "connect:/PATH", "/wwiv/e/1/temp/wwivexec.sock"},
      {"connect:/run/bbs.sock,telnet", "connect:/PATH", "/run/bbs.sock"},
      {"connect:/odd,name.sock,raw", "connect:/PATH", "/odd,name.sock"},
      {"connect:127.0.0.1:7000", "connect:HOST:PORT", ""},
      {"connect:[::1]:7000", "connect:HOST:PORT", ""},
      {"connect:/", nullptr, ""},
      {"connect:wwivexec.sock", nullptr, ""},  // a path must be absolute
      {"connect:", nullptr, ""},
      {"connect:127.0.0.1:", nullptr, ""},  // WWIV's empty %Z on a standard-I/O chain
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Wiring wiring;
    std::string error = ParseWiring(1, c.value, &wiring);
    if (!c.form) {
      EXPECT_NE(error.find("is not a valid wiring; use listen:[ADDRESS:]PORT, connect:HOST:PORT, "
                           "connect:/PATH, fd:N"),
                std::string::npos)
          << error;
      continue;
    }
    ASSERT_EQ(error, "");
    ASSERT_NE(wiring.transport, nullptr);
    EXPECT_EQ(wiring.transport->form, c.form);
    EXPECT_EQ(wiring.path, c.path);
  }
  // ,auto names each row's word once.
  Wiring wiring;
  EXPECT_NE(ParseWiring(1, "connect:/run/bbs.sock,auto", &wiring)
                .find("(listen, or connect or fd with ,telnet)"),
            std::string::npos);
  EXPECT_EQ(ParseWiring(1, "connect:/run/bbs.sock,telnet,auto", &wiring), "");
}

TEST(TransportTable, DescribeLineAddsTheCodecsToTheRowsTarget) {
  const struct {
    const char* value;
    const char* described;
  } cases[] = {
      {"stdio", "stdio"},  // standard I/O says raw by saying nothing
      {"stdio,telnet,utf8", "stdio telnet utf8"},
      {"fd:7", "fd:7 raw"},
      {"listen:2323", "listen:127.0.0.1:2323 telnet"},
      {"connect:h:1,telnet,auto", "connect:h:1 telnet auto"},
      {"connect:/run/wwivexec.sock", "connect:/run/wwivexec.sock raw"},
      {"device:/dev/ttyS0,utf8", "device:/dev/ttyS0 raw utf8"},
  };
  for (const auto& c : cases) {
    LineChoice choice;
    ASSERT_EQ(ParseWiring(1, c.value, &choice.wiring), "") << c.value;
    EXPECT_EQ(DescribeLine(choice), c.described) << c.value;
  }
}

// ---- one more row: the loop transport, registered for a while --------------------------------

class LoopTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopEnds().clear();
    pc::SetHostHooks({});
    pc::Reset();
  }
  void TearDown() override {
    pc::Reset();  // unwires the port before the link goes
    ports_ = WiredPorts{};
  }
  // QUORV_COM1=value, opened through the table as the door's start opens it.
  Link* Open(const std::string& value) {
    std::string error = BuildLinks(&ports_, [&value](const char* name) -> const char* {
      return std::string_view(name) == "QUORV_COM1" ? value.c_str() : nullptr;
    });
    EXPECT_EQ(error, "");
    Link* link = ports_.Port(1);
    if (link) pc::WireSerialPort(1, link);
    Out(pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS);  // as the driver's open: the line may send
    return link;
  }
  uint8_t In(int offset) { return pc::PortIn(static_cast<uint16_t>(0x3F8 + offset)); }
  void Out(int offset, uint8_t value) { pc::PortOut(static_cast<uint16_t>(0x3F8 + offset), value); }
  void Sync() { pc::SerialPortModel(1).SyncLine(); }
  std::string Drain() {
    std::string got;
    while (In(pc::UART_LSR) & pc::LSR_DR) got += static_cast<char>(In(pc::UART_RBR));
    return got;
  }
  void Send(std::string_view text) {
    for (uint8_t byte : text) {
      Out(pc::UART_THR, byte);
      Sync();
    }
  }

  TransportRegistration loop_{kLoopTransport};
  WiredPorts ports_;
};

TEST(TransportRegistration, ARowIsAWiringAndInTheUsageTextOnlyWhileRegistered) {
  Wiring wiring;
  EXPECT_NE(ParseWiring(1, "loop:a", &wiring), "");
  {
    TransportRegistration loop(kLoopTransport);
    EXPECT_EQ(ParseWiring(1, "loop:a,telnet", &wiring), "");
    EXPECT_EQ(wiring.path, "a");
    EXPECT_TRUE(wiring.options.telnet);
    std::string error = ParseWiring(1, "loop:", &wiring);
    EXPECT_NE(error.find("stdio, device:PATH or loop:NAME, optionally"), std::string::npos) << error;
    {
      TransportRegistration again(kLoopTransport);
    }
    EXPECT_EQ(ParseWiring(1, "loop:b", &wiring), "") << "the outer registration still holds";
  }
  EXPECT_NE(ParseWiring(1, "loop:a", &wiring), "");
  EXPECT_EQ(TransportForms().find("loop:"), std::string::npos);
}

TEST_F(LoopTransportTest, BytesPassBothWaysBetweenTheFarEndAndTheUart) {
  Link* link = Open("loop:a");
  ASSERT_NE(link, nullptr);
  MemoryEnd& end = LoopEnds()["a"];
  for (char c : std::string("hi\xff")) end.toDoor.push_back(static_cast<uint8_t>(c));
  PumpAllLinks();
  Sync();
  EXPECT_EQ(Drain(), "hi\xff");
  Send("ok\r\n");
  FlushAllLinks();
  EXPECT_EQ(end.fromDoor, "ok\r\n");
  EXPECT_TRUE(In(pc::UART_MSR) & pc::MSR_DCD);
}

TEST_F(LoopTransportTest, TheCodecsSitOnTheNewWireAsOnAnyOther) {
  Link* link = Open("loop:t,telnet");
  ASSERT_NE(link, nullptr);
  MemoryEnd& end = LoopEnds()["t"];
  FlushAllLinks();
  EXPECT_EQ(end.fromDoor.substr(0, 3), "\xff\xfb\x01") << "telnet's greeting (WILL ECHO) went out on the wire";
  end.fromDoor.clear();
  // A doubled IAC from the caller is one 0xFF byte; the door's 0xFF is doubled on the way out.
  for (uint8_t byte : {uint8_t{'a'}, uint8_t{0xFF}, uint8_t{0xFF}, uint8_t{'b'}}) end.toDoor.push_back(byte);
  PumpAllLinks();
  Sync();
  EXPECT_EQ(Drain(), "a\xff" "b");
  Send("\xff");
  FlushAllLinks();
  EXPECT_EQ(end.fromDoor, "\xff\xff");
}

TEST_F(LoopTransportTest, AWireTakingLittleAtATimeGetsEverythingInOrder) {
  Link* link = Open("loop:slow");
  ASSERT_NE(link, nullptr);
  MemoryEnd& end = LoopEnds()["slow"];
  end.takesPerWrite = 3;
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += static_cast<char>('A' + i % 26);
  Send(sent);
  for (int i = 0; i < 20 && end.fromDoor.size() < sent.size(); ++i) FlushAllLinks();
  EXPECT_EQ(end.fromDoor, sent);
  // What a slow wire still holds at the end is drained before it is released.
  Send("bye");
  pc::Reset();
  ports_ = WiredPorts{};
  EXPECT_EQ(end.fromDoor, sent + "bye");
  EXPECT_TRUE(end.released);
}

TEST_F(LoopTransportTest, TheEndOfTheWireDropsTheCarrier) {
  Link* link = Open("loop:gone");
  ASSERT_NE(link, nullptr);
  MemoryEnd& end = LoopEnds()["gone"];
  end.toDoor.push_back('x');
  end.ended = true;
  PumpAllLinks();  // what was sent before the end still arrives
  Sync();
  EXPECT_EQ(Drain(), "x");
  EXPECT_TRUE(In(pc::UART_MSR) & pc::MSR_DCD);
  PumpAllLinks();
  Sync();
  EXPECT_TRUE(link->HungUp());
  EXPECT_FALSE(In(pc::UART_MSR) & pc::MSR_DCD);
}

}  // namespace
}  // namespace host
