#include "platform/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/local_time.h"

namespace {

constexpr const char* kSystemLogSocket = "/dev/log";
// Facility user (1) times 8, plus the severity.
constexpr int kPriorityError = 8 + 3;
constexpr int kPriorityInfo = 8 + 6;

struct LogRecord {
  bool active = false;  // configured by the door; tools and tests log nothing
  LogSettings settings;
  int node = 0;  // 0: not known yet
  bool fileFailed = false;  // said once in syslog; later lines go there
  bool started = false;
  bool ended = false;
  std::string endReason;
  int minutesOnline = -1;
  std::string terminal;  // what the line learnt of the caller's terminal
  std::string line;
};
LogRecord record;

std::string NodeText(int node) { return node > 0 ? std::to_string(node) : std::string("-"); }

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Sends one datagram without waiting: a daemon that is slow or gone costs the door nothing.
bool SendSyslog(const std::string& socketPath, const std::string& datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // One unconnected socket for the program's lines (each names where it goes), made at the
  // first: two system calls less for every line after.
  static int fd = -1;
  if (fd < 0) fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent == static_cast<ssize_t>(datagram.size());
}

std::string SyslogPath() {
  return record.settings.syslogSocket.empty() ? std::string(kSystemLogSocket) : record.settings.syslogSocket;
}

void ToSyslog(const char* event, std::string_view text) {
  SendSyslog(SyslogPath(), LogSyslogLine(host::WallClockSeconds(), record.settings.ident, record.node, ::getpid(), event, text));
}

// One line appended whole: the lock keeps another node's line from landing inside it on
// file systems where O_APPEND alone does not, and one write() keeps it from being split.
// Returns 0 or the errno.
int AppendLine(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int error = 0;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (error == 0) {
    for (;;) {
      ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      else if (static_cast<size_t>(n) != line.size()) error = ENOSPC;
      break;
    }
  }
  ::close(fd);  // the lock goes with it
  return error;
}

void Write(const char* event, std::string_view text) {
  if (!record.active) return;
  std::string clean = OneLine(text);
  if (!record.settings.file.empty() && !record.fileFailed) {
    std::string line = LogFileLine(host::WallClockSeconds(), record.node, ::getpid(), event, clean) + "\n";
    int error = AppendLine(record.settings.file, line);
    if (error == 0) return;
    record.fileFailed = true;
    ToSyslog(kLogFault,
             "the log file " + record.settings.file + " cannot be written (" + std::strerror(error) +
                 "); the door logs to syslog instead");
  }
  ToSyslog(event, clean);
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

LogSettings LogSettingsFromEnvironment(const std::string& logOption) {
  LogSettings settings;
  settings.file = logOption.empty() ? EnvOrEmpty("QUORV_LOG") : logOption;
  settings.syslogSocket = EnvOrEmpty("QUORV_SYSLOG_SOCKET");
  return settings;
}

void LogConfigure(const LogSettings& settings) {
  record.active = true;
  record.settings = settings;
  record.fileFailed = false;
}

const LogSettings& LogCurrentSettings() { return record.settings; }

void LogSetNode(int node) { record.node = node; }

void LogEvent(const char* event, std::string_view text) {
  Write(event, text);
}

void LogFaultCp437(std::string_view cp437Message) {
  std::string_view message = cp437Message;
  if (message.size() >= 2 && static_cast<uint8_t>(message[0]) == 0xFE && message[1] == ' ') message.remove_prefix(2);
  LogEvent(kLogFault, LogTextFromCp437(message));
}

std::string LogTextFromCp437(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      utf8 += ' ';  // a BEL or a line end is no glyph in a log
    } else {
      host::AppendUtf8(utf8, host::Cp437ToUnicode(byte));
    }
  }
  return utf8;
}

void LogNoteEndReason(const char* how) {
  if (record.endReason.empty()) record.endReason = how;
}

void LogNoteMinutesOnline(int minutes) { record.minutesOnline = minutes; }
void LogNoteTerminal(const std::string& facts) { record.terminal = facts; }
void LogNoteLine(const std::string& line) { record.line = line; }
const std::string& LogNotedLine() { return record.line; }
void LogSessionStarted() { record.started = true; }

void LogSessionEnd(int exitCode, bool runtimeError) {
  if (!record.started || record.ended) return;
  record.ended = true;
  std::string how = runtimeError ? std::string("error") : record.endReason.empty() ? "ended" : record.endReason;
  std::string text = "how=" + LogQuoted(how);
  if (record.minutesOnline >= 0) text += " minutes=" + std::to_string(record.minutesOnline);
  text += " exit=" + std::to_string(exitCode);
  if (!record.terminal.empty()) text += " terminal=" + LogQuoted(record.terminal);
  LogEvent(kLogEnd, text);
}

std::string DescribeLogDestination(const LogSettings& settings) {
  if (!settings.file.empty()) return "the door logs to the file " + settings.file;
  if (!settings.syslogSocket.empty()) return "the door logs to syslog through the socket " + settings.syslogSocket;
  return "the door logs to syslog (ident quorvdoor, facility user; see journalctl -t quorvdoor)";
}

std::string CheckLogWritable(const LogSettings& settings) {
  if (!settings.file.empty()) {
    // Opened as a line would be, nothing written: a missing file is made, as the first line would.
    int fd = ::open(settings.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return settings.file + " cannot be written: " + std::strerror(errno);
    ::close(fd);
    return "";
  }
  std::string path = settings.syslogSocket.empty() ? std::string(kSystemLogSocket) : settings.syslogSocket;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket for syslog: ") + std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string result;
  if (path.size() >= sizeof address.sun_path) {
    result = path + " is too long a socket path";
  } else {
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      result = "no syslog daemon listens on " + path + ": " + std::strerror(errno);
    }
  }
  ::close(fd);
  return result;
}

namespace {
// The time stamps of the C locale's strftime (the log is never in another), written here so a
// log line needs none of the library's locale tables: "%Y-%m-%d %H:%M:%S" and syslog's
// "%b %e %H:%M:%S". Each field is written into its place of a template.
void PutNumber(char* at, int value, int width, char pad) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = (value > 0 || i == width - 1) ? static_cast<char>('0' + value % 10) : pad;
}

void PutClock(char* at, const std::tm& local) {
  PutNumber(at, local.tm_hour, 2, '0');
  PutNumber(at + 3, local.tm_min, 2, '0');
  PutNumber(at + 6, local.tm_sec, 2, '0');
}

std::string FileStamp(const std::tm& local) {
  char stamp[] = "0000-00-00 00:00:00";
  PutNumber(stamp, local.tm_year + 1900, 4, '0');
  PutNumber(stamp + 5, local.tm_mon + 1, 2, '0');
  PutNumber(stamp + 8, local.tm_mday, 2, '0');
  PutClock(stamp + 11, local);
  return stamp;
}

std::string SyslogStamp(const std::tm& local) {
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char stamp[] = "Jan 00 00:00:00";
  int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  for (int i = 0; i < 3; ++i) stamp[i] = kMonths[month * 3 + i];
  PutNumber(stamp + 4, local.tm_mday, 2, ' ');
  PutClock(stamp + 7, local);
  return stamp;
}
}  // namespace

std::string LogFileLine(std::time_t when, int node, int pid, const char* event, std::string_view text) {
  std::tm local = host::LocalTimeOf(when);
  return FileStamp(local) + " node " + NodeText(node) + " pid " + std::to_string(pid) + " " + event + " " +
         std::string(text);
}

std::string LogSyslogLine(std::time_t when, const std::string& ident, int node, int pid, const char* event,
                          std::string_view text) {
  std::tm local = host::LocalTimeOf(when);
  int priority = std::strcmp(event, kLogFault) == 0 ? kPriorityError : kPriorityInfo;
  return "<" + std::to_string(priority) + ">" + SyslogStamp(local) + " " + ident + "[" + std::to_string(pid) + "]: node " +
         NodeText(node) + " " + event + " " + std::string(text);
}

std::string LogQuoted(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  }
  return quoted + "\"";
}

void LogReset() { record = LogRecord{}; }
