// The caller's line: the links built from the environment at the start, the line the door
// binds once its drop file names the port, and whose stderr it is.
#include "platform/host/binding/caller_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/line_facts.h"
#include "base/log.h"
#include "base/posix_facts.h"
#include "platform/dos.h"
#include "platform/host/binding/signals.h"
#include "platform/host/binding/terminal.h"
#include "platform/host/line/fd_link.h"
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
std::string lineName;  // the caller's line as the log names it, once bound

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

// How much of what was written to fd its reader has not taken yet, where the line can tell:
// a terminal's output queue, a pipe's contents, a socket's unsent (or, for TCP, unacknowledged)
// bytes. -1 where it cannot (a regular file); a pseudo-terminal's queue reads 0 whatever its
// reader does.
int UnreadBytes(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  int count = 0;
  unsigned long request = 0;
  if (S_ISFIFO(info.st_mode)) request = FIONREAD;
  else if (S_ISSOCK(info.st_mode)) request = SIOCOUTQ;
  else if (S_ISCHR(info.st_mode) && ::isatty(fd)) request = TIOCOUTQ;
  else return -1;
  return ::ioctl(fd, request, &count) == 0 ? count : -1;
}

// One line to a descriptor the caller is on, given at most kNoticeMillis (a line that takes
// nothing must not keep the door from ending), then a short wait for the reader to take it.
void SayOnDescriptor(int fd, std::string_view text) {
  std::string line = std::string(text) + "\r\n";
  if (WriteWithin(fd, line, kNoticeMillis)) AwaitOutputRead(fd, kReadMillis);
}

// A door that cannot start tells its caller on the line the launch names. A BBS launch puts
// its caller on COM1 whatever port the drop file named, or before any drop file was read.
void HookNotifyCaller(const CallerLineRequest& request, std::string_view text) {
  CallerLineRequest asked = request;
  if (asked.port < 1 || asked.port > host::kComPorts) asked.port = 1;
  host::LineChoice choice;
  if (!host::ChooseCallerLine(asked, lineOption, host::ProcessEnvironment, &choice).empty()) return;
  if (choice.local) return;
  // Plain ASCII needs no codec: the same bytes on a raw, telnet, CP437 or UTF-8 line. Only a
  // descriptor the door would serve a caller on is written: a handed-down number naming the
  // BBS's own file is no caller.
  if (choice.wiring.OnStandardStreams() && ::fcntl(STDOUT_FILENO, F_GETFD) >= 0) {
    SayOnDescriptor(STDOUT_FILENO, text);
  }
  if (choice.wiring.transport && choice.wiring.transport->handedDown &&
      host::HandedDownSocketError(choice.wiring.fd).empty()) {
    SayOnDescriptor(choice.wiring.fd, text);
  }
}

const LineFacts* HookCallerLineFacts() { return ports ? ports->Facts(callerPort) : nullptr; }

// The door's request for its caller's line, once the drop file has named the port.
std::string HookBindCallerLine(const CallerLineRequest& request) {
  if (request.startedByBbs) GiveTerminalToCaller();
  if (!ports) return "";  // a program without serial ports
  host::LineChoice choice;
  callerPort = 0;
  std::string error = host::ChooseCallerLine(request, lineOption, host::ProcessEnvironment, &choice);
  if (!error.empty()) return error;
  LogNoteLine(LoggedLine(choice));
  lineName = host::DescribeLine(choice);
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

bool WriteWithin(int fd, std::string_view data, int millis) {
  int64_t deadline = MonotonicMillis() + millis;
  bool socket = IsSocket(fd);
  // A socket takes a per-call flag; anything else (a pipe, a terminal) is made non-blocking
  // only for these writes, since its open file is shared with the BBS.
  int flags = socket ? -1 : ::fcntl(fd, F_GETFL);
  if (!socket && flags < 0) return false;
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = socket ? ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                       : ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    int64_t left = deadline - MonotonicMillis();
    if (left <= 0) break;
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
  }
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
  return done == data.size();
}

bool AwaitOutputRead(int fd, int millis) {
  int64_t deadline = MonotonicMillis() + millis;
  while (true) {
    // A reader that has gone takes nothing more (and what it left unread may be dropped); one
    // that let the line fill up has stopped reading, and the door's end has waited for it
    // already.
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, 0) < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) ||
        !(entry.revents & POLLOUT)) {
      return false;
    }
    int unread = UnreadBytes(fd);
    if (unread <= 0) return unread == 0;
    int64_t left = deadline - MonotonicMillis();
    if (left <= 0) return false;
    // Nothing wakes a writer when its reader empties the line: look again shortly.
    timespec nap{0, std::min<int64_t>(left, kReadLookMillis) * 1'000'000};
    ::nanosleep(&nap, nullptr);
  }
}

const std::string& CallerLineName() { return lineName; }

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
  // A BBS may stop reading the door's line the moment the door exits: its last bytes are
  // given a short while to be read. A handed-down socket is closed with its link, so it is
  // watched through a copy of its descriptor.
  int watched[host::kComPorts];
  int watchedCount = 0;
  for (int port = 1; ports && port <= host::kComPorts; ++port) {
    const host::Wiring& wiring = ports->wirings[static_cast<size_t>(port - 1)];
    if (!ports->Port(port) || !wiring.transport) continue;
    int line = wiring.OnStandardStreams() ? STDOUT_FILENO : wiring.transport->handedDown ? wiring.fd : -1;
    int fd = line >= 0 ? ::fcntl(line, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd >= 0) watched[watchedCount++] = fd;
  }
  host::CloseAllLinks();
  int64_t deadline = MonotonicMillis() + kReadMillis;
  for (int i = 0; i < watchedCount; ++i) {
    AwaitOutputRead(watched[i], static_cast<int>(std::max<int64_t>(deadline - MonotonicMillis(), 0)));
    ::close(watched[i]);
  }
  if (!ports) return;
  for (int port = 1; port <= host::kComPorts; ++port) pc::WireSerialPort(port, nullptr);
  delete ports;
  ports = nullptr;
}

}  // namespace host::binding
