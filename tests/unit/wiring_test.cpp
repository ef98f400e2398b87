#include "platform/host/line/wiring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <map>
#include <string>

#include "platform/host/line/charset_codec.h"
#include "platform/host/line/launch_line.h"
#include "platform/host/line/tcp_link.h"
#include "platform/host/line/telnet.h"

namespace host {
namespace {

const char kForms[] =
    "\" is not a valid wiring; use listen:[ADDRESS:]PORT, connect:HOST:PORT, connect:/PATH, fd:N, "
    "stdio or device:PATH, optionally followed by ,telnet, ,raw, ,cp437, ,utf8 or ,auto";

Wiring Listen(std::string address, uint16_t port, LinkOptions options) {
  Wiring w;
  w.transport = TransportNamed("listen");
  w.address = std::move(address);
  w.port = port;
  w.options = options;
  return w;
}

Wiring Connect(std::string host, uint16_t port, LinkOptions options) {
  Wiring w = Listen(std::move(host), port, options);
  w.transport = TransportNamed("connect");
  return w;
}

Wiring Fd(int fd, LinkOptions options) {
  Wiring w;
  w.transport = TransportNamed("fd");
  w.fd = fd;
  w.options = options;
  return w;
}

Wiring Simple(const char* kind, LinkOptions options, std::string path = "") {
  Wiring w;
  w.transport = TransportNamed(kind);
  w.path = std::move(path);
  w.options = options;
  return w;
}

constexpr LinkOptions kRaw{.telnet = false};
constexpr LinkOptions kTelnet{.telnet = true};
constexpr LinkOptions kTelnetUtf8{.telnet = true, .charset = LineCharset::kUtf8};
constexpr LinkOptions kTelnetAuto{.telnet = true, .charset = LineCharset::kAuto};
constexpr LinkOptions kRawUtf8{.telnet = false, .charset = LineCharset::kUtf8};

// The codecs a link was given, by kind: "telnet", "other".
std::string CodecNames(const Link& link) {
  std::string names;
  for (size_t i = 0; i < link.Codecs().Size(); ++i) {
    if (!names.empty()) names += ",";
    names += dynamic_cast<const TelnetCodec*>(&link.Codecs().At(i)) ? "telnet" : "other";
  }
  return names;
}

TEST(ParseWiring, AcceptsEveryFormWithItsDefaultProtocolOrTheOneGiven) {
  const struct {
    const char* value;
    Wiring wiring;
  } cases[] = {
      {"", Wiring{}},
      {"listen:2323", Listen("127.0.0.1", 2323, kTelnet)},
      {"listen:0", Listen("127.0.0.1", 0, kTelnet)},
      {"listen:0.0.0.0:23", Listen("0.0.0.0", 23, kTelnet)},
      {"listen:[::1]:2323", Listen("::1", 2323, kTelnet)},
      {"listen:localhost:65535,raw", Listen("localhost", 65535, kRaw)},
      {"connect:bbs.example:23", Connect("bbs.example", 23, kRaw)},
      {"connect:10.0.0.2:2323,telnet", Connect("10.0.0.2", 2323, kTelnet)},
      {"connect:[fe80::1]:23", Connect("fe80::1", 23, kRaw)},
      {"fd:5", Fd(5, kRaw)},
      {"fd:0,telnet", Fd(0, kTelnet)},
      {"stdio", Simple("stdio", kRaw)},
      {"stdio,telnet", Simple("stdio", kTelnet)},
      {"device:/dev/ttyS0", Simple("device", kRaw, "/dev/ttyS0")},
      {"device:/dev/odd,name", Simple("device", kRaw, "/dev/odd,name")},
      {"device:/dev/ttyUSB0,telnet", Simple("device", kTelnet, "/dev/ttyUSB0")},
      // A list of options is applied in order: the last word on the same thing wins.
      {"listen:2323,raw,telnet", Listen("127.0.0.1", 2323, kTelnet)},
      {"stdio,telnet,raw", Simple("stdio", kRaw)},
      {"device:/dev/odd,name,telnet", Simple("device", kTelnet, "/dev/odd,name")},
      // The caller's character set, in any order with the protocol.
      {"listen:2323,utf8", Listen("127.0.0.1", 2323, kTelnetUtf8)},
      {"listen:2323,auto", Listen("127.0.0.1", 2323, kTelnetAuto)},
      {"listen:2323,utf8,cp437", Listen("127.0.0.1", 2323, kTelnet)},
      {"connect:bbs.example:23,auto,telnet", Connect("bbs.example", 23, kTelnetAuto)},
      {"fd:4,telnet,auto", Fd(4, kTelnetAuto)},
      {"stdio,utf8", Simple("stdio", kRawUtf8)},
      {"device:/dev/ttyS0,utf8", Simple("device", kRawUtf8, "/dev/ttyS0")},
  };
  for (const auto& c : cases) {
    Wiring wiring = Fd(99, kTelnet);
    EXPECT_EQ(ParseWiring(2, c.value, &wiring), "") << c.value;
    EXPECT_TRUE(wiring == c.wiring) << c.value;
  }
}

TEST(ParseWiring, RejectsAnythingElseNamingTheVariableAndTheForms) {
  const char* bad[] = {
      "listen",           "listen:",         "listen:65536",     "listen:-1",
      "listen:23x",       "listen::23",      "listen:[::1]23",   "listen:[::1",
      "connect:host",     "connect:host:0",  "connect::23",      "connect:23",
      "fd:",              "fd:-1",           "fd:3x",            "fd:99999999999",
      "device:",          "Stdio",           " stdio",           "telnet",
      ",telnet",          "tcp:2323",        "stdio ,utf8",      "fd:3x,utf8",
  };
  for (const char* value : bad) {
    Wiring wiring = Fd(7, kRaw);
    EXPECT_EQ(ParseWiring(3, value, &wiring), std::string("QUORV_COM3=\"") + value + kForms);
    EXPECT_TRUE(wiring == Wiring{}) << value;
  }
}

// The names BBSes write for the caller's character set, in any letter case (a BBS may put
// its own name for the caller's set on the door's command line).
TEST(ParseWiring, TakesTheCharsetNamesBbsesWrite) {
  const struct {
    const char* value;
    LineCharset charset;
    bool telnet;
  } cases[] = {
      {"stdio,utf8", LineCharset::kUtf8, false},    {"stdio,utf-8", LineCharset::kUtf8, false},
      {"stdio,UTF8", LineCharset::kUtf8, false},    {"stdio,UTF-8", LineCharset::kUtf8, false},
      {"stdio,Utf-8", LineCharset::kUtf8, false},   {"stdio,cp437", LineCharset::kCp437, false},
      {"stdio,CP437", LineCharset::kCp437, false},  {"stdio,IBM437", LineCharset::kCp437, false},
      {"stdio,ibm437", LineCharset::kCp437, false}, {"stdio,us-ascii", LineCharset::kCp437, false},
      {"stdio,US-ASCII", LineCharset::kCp437, false},
      {"listen:23,AUTO", LineCharset::kAuto, true}, {"fd:5,Telnet,utf-8", LineCharset::kUtf8, true},
      {"fd:5,utf-8,RAW", LineCharset::kUtf8, false},
      {"device:/dev/ttyS0,UTF-8", LineCharset::kUtf8, false},
  };
  for (const auto& c : cases) {
    Wiring wiring;
    EXPECT_EQ(ParseWiring(1, c.value, &wiring), "") << c.value;
    EXPECT_EQ(wiring.options.charset, c.charset) << c.value;
    EXPECT_EQ(wiring.options.telnet, c.telnet) << c.value;
    EXPECT_EQ(wiring.warning, "") << c.value;
  }
}

// A word the door does not know is a character set it cannot speak: the caller still gets a
// door, in CP437, and the wiring says what was guessed so the sysop can be told.
TEST(ParseWiring, AnUnknownCharsetIsTakenAsCp437WithAWarning) {
  const struct {
    const char* value;
    const char* kind;
    bool telnet;
    const char* warning;
  } cases[] = {
      {"stdio,cbm-ascii", "stdio", false, "charset \"cbm-ascii\" is not known; taken as cp437"},
      {"stdio,utf8,koi8-r", "stdio", false, "charset \"koi8-r\" is not known; taken as cp437"},
      {"listen:23,bogus", "listen", true, "charset \"bogus\" is not known; taken as cp437"},
      {"listen:23,bogus,raw", "listen", false, "charset \"bogus\" is not known; taken as cp437"},
      {"fd:3,a,b", "fd", false,
       "charset \"a\" is not known; taken as cp437; charset \"b\" is not known; taken as cp437"},
  };
  for (const auto& c : cases) {
    Wiring wiring;
    EXPECT_EQ(ParseWiring(1, c.value, &wiring), "") << c.value;
    EXPECT_EQ(wiring.transport, TransportNamed(c.kind)) << c.value;
    EXPECT_EQ(wiring.options.charset, LineCharset::kCp437) << c.value;
    EXPECT_EQ(wiring.options.telnet, c.telnet) << c.value;
    EXPECT_EQ(wiring.warning, c.warning) << c.value;
  }
  // A device path may hold a comma: a word that names no option stays part of it.
  Wiring device;
  EXPECT_EQ(ParseWiring(1, "device:/dev/odd,cbm-ascii", &device), "");
  EXPECT_EQ(device.path, "/dev/odd,cbm-ascii");
  EXPECT_EQ(device.warning, "");
}

// An empty word (a BBS's placeholder left empty, a doubled comma) is no word: it neither
// overrides a character set named beside it nor is guessed at. A character set named after
// an unknown word settles what the word left to a guess, so the wiring no longer warns.
TEST(ParseWiring, AnEmptyWordIsNoWordAndAKnownCharsetSettlesAGuess) {
  const struct {
    const char* value;
    LineCharset charset;
    bool telnet;
    const char* described;  // as the doctor and the log name the line
    const char* path;
  } cases[] = {
      {"stdio,UTF-8,", LineCharset::kUtf8, false, "stdio utf8", ""},
      {"stdio,,utf-8", LineCharset::kUtf8, false, "stdio utf8", ""},
      {"stdio,", LineCharset::kCp437, false, "stdio", ""},
      {"stdio,,", LineCharset::kCp437, false, "stdio", ""},
      {"fd:3,,telnet", LineCharset::kCp437, true, "fd:3 telnet", ""},
      {"listen:23,utf8,,raw", LineCharset::kUtf8, false, "listen:127.0.0.1:23 raw utf8", ""},
      {"stdio,cbm-ascii,utf8", LineCharset::kUtf8, false, "stdio utf8", ""},
      {"stdio,bogus,,IBM437", LineCharset::kCp437, false, "stdio", ""},
      {"device:/dev/ttyS0,utf8,", LineCharset::kUtf8, false, "device:/dev/ttyS0 raw utf8", "/dev/ttyS0"},
      {"device:/dev/ttyS0,,utf8", LineCharset::kUtf8, false, "device:/dev/ttyS0 raw utf8", "/dev/ttyS0"},
  };
  for (const auto& c : cases) {
    LineChoice choice;
    EXPECT_EQ(ParseWiring(1, c.value, &choice.wiring), "") << c.value;
    EXPECT_EQ(choice.wiring.options.charset, c.charset) << c.value;
    EXPECT_EQ(choice.wiring.options.telnet, c.telnet) << c.value;
    EXPECT_EQ(choice.wiring.warning, "") << c.value;
    EXPECT_EQ(DescribeLine(choice), c.described) << c.value;
    EXPECT_EQ(choice.wiring.path, c.path) << c.value;
  }
}

TEST(ParseWiring, AutoIsRefusedWhereTheDoorDoesNotOwnATelnetLine) {
  // Probe answers would be typed at whatever sits between (a BBS, a modem): only a telnet
  // line the door owns may be asked.
  for (const char* value : {"stdio,auto", "stdio,telnet,auto", "device:/dev/ttyS0,telnet,auto",
                            "fd:3,auto", "connect:h:23,auto", "listen:23,raw,auto"}) {
    Wiring wiring = Fd(7, kRaw);
    EXPECT_EQ(ParseWiring(2, value, &wiring),
              std::string("QUORV_COM2=\"") + value +
                  "\": ,auto works only on a telnet line the door owns (listen, or connect or fd "
                  "with ,telnet); use ,utf8 or ,cp437 here");
    EXPECT_TRUE(wiring == Wiring{}) << value;
  }
}

TEST(MakeCodecs, TheChainHasAStageOnlyForWhatTheLineNeeds) {
  const struct {
    LinkOptions options;
    std::vector<std::string> stages;  // nearest the wire first
  } cases[] = {
      {kRaw, {}},  // a cp437 line: bytes exactly as the door sends them
      {kTelnet, {"telnet"}},
      {kRawUtf8, {"utf8"}},
      {kTelnetUtf8, {"telnet", "utf8"}},
      {kTelnetAuto, {"telnet", "auto"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> stages;
    for (const auto& codec : MakeCodecs(c.options)) {
      const LinkCodec* stage = codec.get();
      stages.push_back(dynamic_cast<const TelnetCodec*>(stage)        ? "telnet"
                       : dynamic_cast<const Utf8CharsetCodec*>(stage) ? "utf8"
                       : dynamic_cast<const AutoCharsetCodec*>(stage) ? "auto"
                                                                      : "other");
    }
    EXPECT_EQ(stages, c.stages);
  }
}

TEST(MakeCodecs, OnAnAutoLineTelnetsCharsetAnswerSettlesTheCharset) {
  auto codecs = MakeCodecs(kTelnetAuto);
  CodecChain chain(std::move(codecs));
  std::string wire, up;
  chain.Start(wire);
  EXPECT_NE(wire.find("\xFF\xFB\x2A"), std::string::npos) << "WILL CHARSET offered";
  const std::string agree = "\xFF\xFD\x2A";  // DO CHARSET
  wire.clear();
  chain.Decode(AsBytes(agree), up, wire);
  EXPECT_EQ(wire, "\xFF\xFA\x2A\x01;UTF-8;IBM437\xFF\xF0");
  const std::string accepted = "\xFF\xFA\x2A\x02UTF-8\xFF\xF0";
  chain.Decode(AsBytes(accepted), up, wire);
  const auto& detect = dynamic_cast<const AutoCharsetCodec&>(chain.At(1));
  EXPECT_EQ(detect.Verdict(), CharsetVerdict::kUtf8);
  // The held output and the probe's answers still behave as on a probed line.
  wire.clear();
  const std::string clear = "\x1b[2J\xCD";
  chain.Encode(AsBytes(clear), wire);
  // (The NUL is owed to the probe's last CR: binary output was never agreed here.)
  EXPECT_EQ(wire, std::string(1, '\0') + "\x1b[2J\u2550");
  chain.Decode(AsBytes(std::string("\x1b[3;1R\x1b[3;3Rk")), up, wire);
  EXPECT_EQ(up, "k");
}

// The environment as a test sets it.
EnvironmentLookup Environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

TEST(ReadWirings, OnePortAtMostMayBeOnStdio) {
  std::array<Wiring, kComPorts> wirings;
  EXPECT_EQ(ReadWirings(Environment({{"QUORV_COM2", "stdio"}, {"QUORV_COM4", "stdio,raw"}}),
                        &wirings),
            "QUORV_COM2 and QUORV_COM4 are both wired to stdio; only one port can be");
  EXPECT_TRUE(AnyPortWiredToStdio(Environment({{"QUORV_COM3", "stdio"}})));
  EXPECT_FALSE(AnyPortWiredToStdio(Environment({{"QUORV_COM1", "listen:2323"}})));
  EXPECT_FALSE(AnyPortWiredToStdio(Environment({})));
  // Another port's bad value must not make the door tell a stdio caller about it.
  EXPECT_TRUE(AnyPortWiredToStdio(Environment({{"QUORV_COM1", "stdio"}, {"QUORV_COM2", "bogus"}})));
}

TEST(ReadWirings, TheFirstBadVariableIsReported) {
  std::array<Wiring, kComPorts> wirings;
  EXPECT_EQ(ReadWirings(Environment({{"QUORV_COM1", "fd:4"}, {"QUORV_COM2", "nonsense"},
                                     {"QUORV_COM3", "worse"}}),
                        &wirings),
            std::string("QUORV_COM2=\"nonsense") + kForms);
}

TEST(BuildLinks, PortsWiredToNothingHaveNoLink) {
  WiredPorts ports;
  EXPECT_EQ(BuildLinks(&ports, Environment({})), "");
  for (int port = 1; port <= kComPorts; ++port) EXPECT_EQ(ports.Port(port), nullptr);
  EXPECT_FALSE(ports.stdio);
}

TEST(BuildLinks, AnInheritedSocketBecomesARawLinkClosedWithThePorts) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  WiredPorts ports;
  ASSERT_EQ(BuildLinks(&ports, Environment({{"QUORV_COM2", "fd:" + std::to_string(fds[0])}})),
            "");
  Link* link = ports.Port(2);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(CodecNames(*link), "") << "a raw link has no codecs";
  EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  link->Transmit('q');
  link->Flush();
  char byte = 0;
  EXPECT_EQ(read(fds[1], &byte, 1), 1);
  EXPECT_EQ(byte, 'q');
  ports = WiredPorts{};
  EXPECT_LT(fcntl(fds[0], F_GETFD), 0);
  close(fds[1]);
}

TEST(BuildLinks, AListeningPortWaitsForItsCallerAndSaysSo) {
  WiredPorts ports;
  ASSERT_EQ(OpenLinks(&ports, Environment({{"QUORV_COM1", "listen:127.0.0.1:0"}})), "");
  ASSERT_TRUE(ports.listeners[0]);
  uint16_t port = dynamic_cast<TcpListener&>(*ports.listeners[0]).BoundPort();
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  static std::string announced;
  announced.clear();
  std::string error = AwaitCallers(&ports, nullptr, [](const std::string& message) { announced += message + "\n"; });
  EXPECT_EQ(announced, "COM1 waiting for a caller on 127.0.0.1:" + std::to_string(port) + "\n");
  ASSERT_EQ(error, "");
  ASSERT_NE(ports.Port(1), nullptr);
  EXPECT_EQ(CodecNames(*ports.Port(1)), "telnet");
  EXPECT_FALSE(ports.listeners[0]);
  close(client);
}

TEST(BuildLinks, APseudoTerminalServesAsADevice) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  WiredPorts ports;
  ASSERT_EQ(BuildLinks(&ports, Environment({{"QUORV_COM4", std::string("device:") +
                                                                ptsname(master)}})),
            "");
  ASSERT_NE(ports.Port(4), nullptr);
  EXPECT_TRUE(ports.Port(4)->CarrierDetect());
  ports = WiredPorts{};
  close(master);
}

// What a line's far end has been sent so far (the greeting first).
std::string Drain(int fd) {
  std::string got;
  char buffer[512];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, static_cast<size_t>(n));
  return got;
}

TEST(BuildLinks, ALineStartsWithTheFactsItsWiringGivesAndAsksOnlyWhereTheDoorOwnsIt) {
  const std::string askTerminal = "\xFF\xFD\x1F\xFF\xFD\x18";  // DO NAWS, DO TTYPE
  const struct {
    const char* options;  // after fd:N
    std::string facts;    // LineFactsText at the start
    bool asks;
  } cases[] = {
      {"", "cp437", false},  // raw: nothing but the door's bytes
      {",utf8", "utf8", false},
      {",telnet", "cp437", true},
      {",telnet,auto", "", true},  // the charset comes with the verdict
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    WiredPorts ports;
    std::string value = "fd:" + std::to_string(fds[0]) + c.options;
    ASSERT_EQ(BuildLinks(&ports, Environment({{"QUORV_COM1", value}})), "") << value;
    ASSERT_NE(ports.Facts(1), nullptr);
    EXPECT_EQ(ports.Facts(2), nullptr) << "an unwired port has no facts";
    EXPECT_EQ(LineFactsText(*ports.Facts(1)), c.facts) << value;
    ports.Port(1)->Flush();
    EXPECT_EQ(Drain(fds[1]).find(askTerminal) != std::string::npos, c.asks) << value;
    ports = WiredPorts{};
    close(fds[1]);
  }
}

TEST(BuildLinks, ATelnetDevicesGreetingAsksNothingOfTheTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  WiredPorts ports;
  ASSERT_EQ(BuildLinks(&ports, Environment({{"QUORV_COM1", std::string("device:") + ptsname(master) + ",telnet"}})),
            "");
  ASSERT_NE(ports.Port(1), nullptr);
  ports.Port(1)->Flush();
  char greeting[64];
  ssize_t n = read(master, greeting, sizeof greeting);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(greeting, static_cast<size_t>(n)).find('\x1F'), std::string::npos) << "no DO NAWS";
  ports = WiredPorts{};
  close(master);
}

TEST(BuildLinks, WhatTheTelnetClientTellsReachesThePortsFacts) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  WiredPorts ports;
  ASSERT_EQ(BuildLinks(&ports, Environment({{"QUORV_COM3", "fd:" + std::to_string(fds[0]) + ",telnet"}})), "");
  Link& link = *ports.Port(3);
  link.Flush();
  Drain(fds[1]);
  const std::string agree("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x64\x00\x1E\xFF\xF0\xFF\xFB\x18", 15);  // 100x30
  ASSERT_EQ(send(fds[1], agree.data(), agree.size(), 0), static_cast<ssize_t>(agree.size()));
  link.Pump();
  link.Flush();
  EXPECT_EQ(Drain(fds[1]), "\xFF\xFA\x18\x01\xFF\xF0") << "SB TTYPE SEND";
  const std::string name = std::string("\xFF\xFA\x18\x00", 4) + "VT100\xFF\xF0";
  ASSERT_EQ(send(fds[1], name.data(), name.size(), 0), static_cast<ssize_t>(name.size()));
  link.Pump();
  EXPECT_EQ(LineFactsText(*ports.Facts(3)), "cp437 100x30 vt100");
  ports = WiredPorts{};
  close(fds[1]);
}

TEST(BuildLinks, ALineThatCannotBeOpenedIsReportedAndNothingStaysOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int closedFd = dup(fds[0]);
  close(closedFd);
  std::string good = "fd:" + std::to_string(fds[0]);
  const struct {
    std::map<std::string, std::string> environment;
    std::string error;
  } cases[] = {
      {{{"QUORV_COM1", "fd:" + std::to_string(closedFd)}},
       "QUORV_COM1=fd:" + std::to_string(closedFd) + ": descriptor " +
           std::to_string(closedFd) + " is not open"},
      {{{"QUORV_COM3", good}},
       "QUORV_COM3=" + good + ": descriptor " + std::to_string(fds[0]) + " is not a socket"},
      {{{"QUORV_COM2", "device:/nonexistent/tty"}},
       "QUORV_COM2=device:/nonexistent/tty: cannot open /nonexistent/tty (No such file or "
       "directory)"},
      {{{"QUORV_COM1", "device:/dev/null,telnet"}},
       "QUORV_COM1=device:/dev/null,telnet: /dev/null is not a serial port"},
      {{{"QUORV_COM1", "listen:192.0.2.1:23"}},
       "QUORV_COM1=listen:192.0.2.1:23: cannot listen on 192.0.2.1:23 (Cannot assign "
       "requested address)"},
  };
  for (const auto& c : cases) {
    WiredPorts ports;
    EXPECT_EQ(BuildLinks(&ports, Environment(c.environment)), c.error);
    for (int port = 1; port <= kComPorts; ++port) EXPECT_EQ(ports.Port(port), nullptr);
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(BuildLinks, AnEarlierLineIsClosedWhenALaterOneFails) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  WiredPorts ports;
  EXPECT_NE(BuildLinks(&ports, Environment({{"QUORV_COM1", "fd:" + std::to_string(fds[0])},
                                            {"QUORV_COM2", "device:/nonexistent"}})),
            "");
  EXPECT_EQ(ports.Port(1), nullptr);
  close(fds[1]);
}

}  // namespace
}  // namespace host
