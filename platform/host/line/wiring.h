// Wiring the four COM ports to callers' lines from the environment: QUORV_COMn (n = 1-4)
// names a transport (transport.h; the rows are in transport.cpp):
//
//   listen:[ADDRESS:]PORT   wait for one caller on ADDRESS (default 127.0.0.1);
//                           port 0 takes any free port; telnet unless told
//   connect:HOST:PORT       connect out; raw unless told
//   fd:N                    a connected socket handed down by the BBS; raw
//   stdio                   the caller on standard input and output; raw
//   device:PATH             a real serial port; raw
//
// each optionally followed by a comma-separated list of options (kLinkOptions
// in wiring.cpp), in any letter case: "telnet" or "raw"; the caller's character set "cp437"
// (the default: bytes as the door sends them; also "ibm437" and "us-ascii"), "utf8" (also
// "utf-8") or "auto" (asked of the caller's terminal; only on a telnet line the door owns:
// listen, or connect/fd with telnet). An empty word is no word. Any other word is a
// character set the door does not know: taken as cp437, with a warning in the Wiring (until
// a known character set is named after it). IPv6 addresses may be written in
// brackets. A port whose variable is unset or empty is wired to nothing (no
// carrier). Errors are returned as text without the program's name; the host prints them
// and stops the door before anything is sent.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/line/link.h"
#include "platform/host/line/transport.h"

namespace host {

constexpr int kComPorts = 4;
inline constexpr char kDefaultListenAddress[] = "127.0.0.1";

// What a port's option list asks of its link: the codecs between the wire and the UART.
enum class LineCharset : uint8_t { kCp437, kUtf8, kAuto };

struct LinkOptions {
  bool telnet = false;
  LineCharset charset = LineCharset::kCp437;
  bool operator==(const LinkOptions&) const = default;
};

// The codec chain the options ask for, nearest the wire first. On a line the door owns,
// telnet also asks for the caller's window size and terminal type.
std::vector<std::unique_ptr<LinkCodec>> MakeCodecs(const LinkOptions& options, bool doorOwnsLine = false);

struct Wiring {
  const Transport* transport = nullptr;  // null: wired to nothing
  // The target, as the transport's parse reads it.
  std::string address;  // listen: the address to bind; connect: the host
  uint16_t port = 0;
  int fd = -1;
  std::string path;
  LinkOptions options;
  // What was taken on a guess (a character set name the door does not know), for the
  // sysop to read; empty when every word was known.
  std::string warning;
  bool operator==(const Wiring&) const = default;
  // The caller on the door's standard input and output.
  bool OnStandardStreams() const { return transport && transport->standardStreams; }
};

// Parses the value of QUORV_COMn (comPort 1-4) into *wiring. Returns "" or the error.
std::string ParseWiring(int comPort, std::string_view value, Wiring* wiring);

using EnvironmentLookup = std::function<const char*(const char*)>;
const char* ProcessEnvironment(const char* name);

// Parses all four variables and checks them together (one stdio port at most).
std::string ReadWirings(const EnvironmentLookup& environment,
                        std::array<Wiring, kComPorts>* wirings);

// Whether any port is wired to stdio: then the caller owns standard output and error, the
// door writes nothing to stderr and the sysop's screen is headless. False when the wiring
// is invalid (BuildLinks reports that).
bool AnyPortWiredToStdio(const EnvironmentLookup& environment = ProcessEnvironment);

struct WiredPorts {
  std::array<Wiring, kComPorts> wirings;
  std::array<std::unique_ptr<Link>, kComPorts> links;  // [0] is COM1; null: no line
  std::array<std::unique_ptr<CallerWait>, kComPorts> listeners;  // until a caller comes
  bool stdio = false;
  // The link of COM port 1-4, or nullptr.
  Link* Port(int comPort) const;
  // What the line of COM port 1-4 knows of its caller's terminal, or nullptr for no line.
  const LineFacts* Facts(int comPort) const;
};

// Puts the codecs the wiring asks for on its newly opened link, with the facts the wiring
// gives (a fixed character set).
void StartLine(Link& link, const Wiring& wiring);

// Reads the wiring and opens every line; listening ports are bound but have no caller yet.
// On error nothing stays open.
std::string OpenLinks(WiredPorts* ports, const EnvironmentLookup& environment,
                      bool (*stopWaiting)() = nullptr);
// Told before each wait for a caller ("COM1 waiting for a caller on 127.0.0.1:2323"); the
// host decides where the sysop reads it.
using AnnounceWait = void (*)(const std::string& message);

// Waits for the one caller of each listening port, in port order, announcing each wait.
// stopWaiting (may be null) is asked when a signal interrupts the wait.
std::string AwaitCallers(WiredPorts* ports, bool (*stopWaiting)() = nullptr,
                         AnnounceWait announce = nullptr);
// Opens wiring as the line of one port (1-4) in place of what it had, waiting for the caller
// of a listening one: the line the launch chose once the drop file named the port.
std::string OpenPortLine(WiredPorts* ports, int comPort, const Wiring& wiring,
                         bool (*stopWaiting)() = nullptr, AnnounceWait announce = nullptr);
// Both of the above: what the door's start calls.
std::string BuildLinks(WiredPorts* ports,
                       const EnvironmentLookup& environment = ProcessEnvironment,
                       bool (*stopWaiting)() = nullptr, AnnounceWait announce = nullptr);

}  // namespace host
