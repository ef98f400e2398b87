// The caller's line: the links built from the environment at the start, the line the door
// binds once its drop file names the port, and whose stderr it is.
#include "platform/host/core/caller_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/dos.h"
#include "platform/line_facts.h"
#include "platform/log.h"
#include "platform/host/core/host_signals.h"
#include "platform/host/core/host_terminal.h"
#include "platform/host/line/launch_line.h"
#include "platform/host/line/link.h"
#include "platform/host/line/wiring.h"
#include "platform/pc/serial_devices.h"

namespace host::binding {

namespace {

std::string programName = "quorv";
bool stdioCaller = false;  // a COM port carries the caller on standard input and output
// A BBS started the door: the terminal is the caller's (no sysop screen, no sysop keys from
// it) and stderr may reach the caller (nothing is written there).
bool startedByBbs = false;
std::string lineOption;  // --line WIRING
bool linksWired = false;
host::WiredPorts* ports = nullptr;  // the caller's lines; freed at the end
// The COM port of the caller's line (1-4) once the door has bound it; 0: none (a local
// caller, or not bound yet).
int callerPort = 0;

// Where the sysop reads that a listening port waits: stderr, unless that may be the caller's.
void AnnounceWait(const std::string& message) { TellSysop(message); }

// A BBS started the door: its terminal is the caller's. A sysop screen already drawn there
// (the configured type turned out to be DOOR32) goes, and keys read from it are not the
// sysop's.
void GiveTerminalToCaller() {
  startedByBbs = true;
  Terminal().GiveToCaller();
}

const char* CharsetName(host::LineCharset charset) {
  switch (charset) {
    case host::LineCharset::kUtf8: return "utf8";
    case host::LineCharset::kAuto: return "auto";
    default: return "cp437";
  }
}

// The line as the log names it: "stdio charset=cp437", "fd:5 raw charset=utf8", "local".
std::string LoggedLine(const host::LineChoice& choice) {
  std::string line = "line=" + LogQuoted(host::DescribeLine(choice));
  if (!choice.local && choice.wiring.transport) {
    line += std::string(" charset=") + CharsetName(choice.wiring.options.charset);
  }
  return line;
}

// One line to a descriptor the caller is on; a descriptor that is not open is left alone.
void SayOnDescriptor(int fd, std::string_view text) {
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return;
  std::string line = std::string(text) + "\r\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}

// A door that cannot start tells its caller on the line the launch names. A BBS launch puts
// its caller on COM1 whatever port the drop file named, or before any drop file was read.
void HookNotifyCaller(const CallerLineRequest& request, std::string_view text) {
  CallerLineRequest asked = request;
  if (asked.port < 1 || asked.port > host::kComPorts) asked.port = 1;
  host::LineChoice choice;
  if (!host::ChooseCallerLine(asked, lineOption, host::ProcessEnvironment, &choice).empty()) return;
  if (choice.local) return;
  // Plain ASCII needs no codec: the same bytes on a raw, telnet, CP437 or UTF-8 line.
  if (choice.wiring.OnStandardStreams()) SayOnDescriptor(STDOUT_FILENO, text);
  if (choice.wiring.transport && choice.wiring.transport->handedDown) SayOnDescriptor(choice.wiring.fd, text);
}

[[gnu::hot]] const LineFacts* HookCallerLineFacts() { return ports ? ports->Facts(callerPort) : nullptr; }

// The door's request for its caller's line, once the drop file has named the port.
std::string HookBindCallerLine(const CallerLineRequest& request) {
  if (request.startedByBbs) GiveTerminalToCaller();
  if (!ports) return "";  // a program without serial ports
  host::LineChoice choice;
  callerPort = 0;
  std::string error = host::ChooseCallerLine(request, lineOption, host::ProcessEnvironment, &choice);
  if (!error.empty()) return error;
  LogNoteLine(LoggedLine(choice));
  if (!choice.local) callerPort = request.port;
  if (choice.local || choice.fromEnvironment) return "";  // wired at the start, or no port
  if (choice.wiring.OnStandardStreams()) stdioCaller = true;
  pc::WireSerialPort(request.port, nullptr);
  error = host::OpenPortLine(ports, request.port, choice.wiring, StopRequested, AnnounceWait);
  if (!error.empty()) return "COM" + std::to_string(request.port) + " " + host::DescribeLine(choice) + ": " + error;
  pc::WireSerialPort(request.port, ports->Port(request.port));
  linksWired = true;
  SetHangUpDropsCarrier(true);
  return "";
}

}  // namespace

void SetProgramName(const char* argv0) {
  programName = argv0;
  if (size_t slash = programName.rfind('/'); slash != std::string::npos) programName.erase(0, slash + 1);
}

void NoteLaunch(bool bbs, const std::string& line) {
  startedByBbs = bbs;
  lineOption = line;
}

bool TerminalIsCallers() { return stdioCaller || startedByBbs; }

bool StderrIsCallers() {
  // Before the links are built (and after they are freed) the environment's wiring tells.
  return TerminalIsCallers() || (ports && ports->stdio) || (!ports && host::AnyPortWiredToStdio());
}

void TellSysop(const std::string& message) {
  if (StderrIsCallers()) return;
  std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
  std::fflush(stderr);
}

// The links live to the end of the process: they are closed in the shutdown hook and freed
// there, never left to a static destructor (which could run after the links' registry is
// gone).
std::string WireCallerLinks() {
  ports = new host::WiredPorts();
  std::string error = host::BuildLinks(ports, host::ProcessEnvironment, StopRequested, AnnounceWait);
  if (!error.empty()) return error;
  stdioCaller = ports->stdio;
  for (int port = 1; port <= host::kComPorts; ++port) {
    host::Link* link = ports->Port(port);
    pc::WireSerialPort(port, link);
    if (link) linksWired = true;
  }
  return "";
}

bool LinksWired() { return linksWired; }

void OfferCallerLineToDoor() {
  SetCallerLineBinder(HookBindCallerLine);
  SetCallerNotifier(HookNotifyCaller);
  SetLineFactsSource(HookCallerLineFacts);
}

void CloseCallerLinks() {
  host::FlushAllLinks();
  host::CloseAllLinks();
  if (!ports) return;
  for (int port = 1; port <= host::kComPorts; ++port) pc::WireSerialPort(port, nullptr);
  delete ports;
  ports = nullptr;
}

}  // namespace host::binding
