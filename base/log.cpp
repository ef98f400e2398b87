#include "base/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/cp437.h"
#include "base/local_time.h"
#include "base/path_text.h"
#include "base/posix_facts.h"

namespace {

constexpr const char* kSystemLogSocket = "/dev/log";
// Facility user (1) times 8, plus the severity.
constexpr int kPriorityError = 8 + 3;
constexpr int kPriorityInfo = 8 + 6;
// Well under a second: a start line held this long is a lock someone keeps, not a node's line.
constexpr long kLockWaitMilliseconds = 250;
constexpr const char* kLockHeld = "its lock is held by another process";
constexpr const char* kSizeLimitReached = "it has reached the file-size limit";
// Room the doctor asks of the size limit: a start line with long names.
constexpr size_t kLongLine = 512;

struct LogRecord {
  bool active = false;  // configured by the door; tools and tests log nothing
  LogSettings settings;
  int node = 0;  // 0: not known yet
  bool fileFailed = false;  // said once in syslog; later lines go there
  bool begun = false;        // the door runs: the session ends in the log, however it ends
  std::string early;         // the start line of a session that stops before the door's own
  std::string folder;        // the start-up folder, absolute
  bool started = false;      // a start line was written
  bool doorStarted = false;  // the door's own start line was written
  bool ended = false;
  std::string endReason;
  std::string savedQuote;
  std::string savedAuthor;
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
  SendSyslog(SyslogPath(), LogSyslogLine(WallClockSeconds(), record.settings.ident, record.node, ::getpid(), event, text));
}

// The sysop's log path as it is opened: where the links it names lead. A link is followed
// only when the door's user, root or the owner of the folder it sits in made it (the kernel's
// own rule for sticky folders, which a machine may have switched off): another user's link in
// a shared folder would aim the door's lines at a file of the door's user. Each link is read
// through a descriptor of the link itself, so what is checked is what is followed.
// Returns "" with the path and what lstat says of it (st_mode 0: not there yet, the first
// line makes it), or why the path is refused.
std::string ResolveLogPath(const std::string& path, std::string& resolved, struct stat& facts) {
  std::string current = path;
  for (int hop = 0; hop < 8; ++hop) {
    facts = {};
    if (::lstat(current.c_str(), &facts) != 0) facts.st_mode = 0;
    if (!S_ISLNK(facts.st_mode)) {
      resolved = current;
      return "";
    }
    int fd = ::open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat link {};
    if (fd < 0 || ::fstat(fd, &link) != 0 || !S_ISLNK(link.st_mode)) {
      if (fd >= 0) ::close(fd);
      continue;  // changed since the lstat: looked at again
    }
    size_t slash = current.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
    struct stat folderFacts {};
    bool trusted = link.st_uid == ::geteuid() || link.st_uid == 0 ||
                   (::stat(folder.c_str(), &folderFacts) == 0 && folderFacts.st_uid == link.st_uid);
    char target[4096];
    ssize_t n = trusted ? ::readlinkat(fd, "", target, sizeof target - 1) : -1;
    ::close(fd);
    if (!trusted) return current + " is a link made by another user";
    if (n <= 0) return current + " is a link that cannot be read";
    target[n] = '\0';
    current = target[0] == '/' ? std::string(target) : folder + "/" + target;
  }
  return path + " leads through too many links";
}

// Opens the log to append to, never waiting: a FIFO or a device would hold the door in open()
// or write(), so only a regular file is taken. A file the door makes is the door's user's
// alone (a sysop shares one by making it first with the rights wanted). Returns the
// descriptor, or -1 and why not.
int OpenLogFile(const std::string& path, std::string& why) {
  std::string resolved;
  struct stat facts {};
  why = ResolveLogPath(path, resolved, facts);
  if (!why.empty()) return -1;
  const std::string it = resolved == path ? "it" : resolved;
  if (facts.st_mode != 0 && !S_ISREG(facts.st_mode)) {
    why = it + " is not a regular file";
    return -1;
  }
  // O_NOFOLLOW: a link put in the file's place since it was looked at is refused.
  int fd = ::open(resolved.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = errno == ELOOP ? it + " is a link" : std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    why = it + " is not a regular file";
    return -1;
  }
  return fd;
}

// Another node holds the lock for one write() only, but anyone who may read the log may take
// it and keep it: a line waits a bounded time, and a signal (the door told to end) ends the
// wait at once so the door acts on it. Returns "" with the lock held, else why not.
std::string LockForLine(int fd) {
  const int64_t deadline = MonotonicMillis() + kLockWaitMilliseconds;
  timespec pause{0, 1000000};  // 1 ms, doubled up to 16 ms
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return "";
    if (errno != EWOULDBLOCK && errno != EINTR) return std::strerror(errno);
    if (MonotonicMillis() >= deadline) return kLockHeld;
    if (::nanosleep(&pause, nullptr) != 0 && errno == EINTR) {
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "" : kLockHeld;
    }
    if (pause.tv_nsec < 16000000) pause.tv_nsec *= 2;
  }
}

// Whether `bytes` more fit under the process's file-size limit. A write past it would end the
// door with SIGXFSZ, or (ignored) fail with EFBIG after a part of the line: refused whole.
bool FitsSizeLimit(int fd, size_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return true;
  return static_cast<rlim_t>(facts.st_size) + bytes <= limit.rlim_cur;
}

// One line appended whole: the lock keeps another node's line from landing inside it on
// file systems where O_APPEND alone does not, and one write() keeps it from being split.
// Returns "" or why the line could not be written.
std::string AppendLine(const std::string& path, const std::string& line) {
  std::string why;
  int fd = OpenLogFile(path, why);
  if (fd < 0) return why;
  why = LockForLine(fd);
  if (why.empty() && !FitsSizeLimit(fd, line.size())) why = kSizeLimitReached;
  while (why.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    else if (static_cast<size_t>(n) != line.size()) why = std::strerror(ENOSPC);
    break;
  }
  ::close(fd);  // the lock goes with it
  return why;
}

void Write(const char* event, std::string_view text);

void WriteStart(std::string_view text) {
  record.started = true;
  std::string line(text);
  if (!record.folder.empty()) line += " folder=" + LogQuoted(record.folder);
  Write(kLogStart, line);
}

void Write(const char* event, std::string_view text) {
  if (!record.active) return;
  // A session's lines follow its start line, a fault before the door knows the call too.
  if (record.begun && !record.started && std::strcmp(event, kLogStart) != 0) WriteStart(record.early);
  std::string clean = OneLine(text);
  if (!record.settings.file.empty() && !record.fileFailed) {
    std::string line = LogFileLine(WallClockSeconds(), record.node, ::getpid(), event, clean) + "\n";
    std::string why = AppendLine(record.settings.file, line);
    if (why.empty()) return;
    record.fileFailed = true;
    ToSyslog(kLogFault,
             "the log file " + record.settings.file + " cannot be written (" + why + "); the door logs to syslog instead");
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
      AppendUtf8(utf8, Cp437ToUnicode(byte));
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
void LogNoteSavedQuote(const std::string& quote, const std::string& author) {
  record.savedQuote = quote;
  record.savedAuthor = author;
}

void LogSessionBegin(std::string_view early) {
  record.begun = true;
  record.early = early;
  record.folder = CurrentFolder();
}

void LogSessionStart(std::string_view text) {
  if (record.doorStarted) return;
  record.doorStarted = true;
  if (!record.begun) record.folder = CurrentFolder();
  WriteStart(text);
}

void LogSessionEnd(int exitCode, bool runtimeError) {
  if ((!record.begun && !record.started) || record.ended) return;
  record.ended = true;
  std::string how = runtimeError ? std::string("error") : record.endReason.empty() ? "ended" : record.endReason;
  std::string text = "how=" + LogQuoted(how);
  if (record.minutesOnline >= 0) text += " minutes=" + std::to_string(record.minutesOnline);
  text += " exit=" + std::to_string(exitCode);
  if (!record.terminal.empty()) text += " terminal=" + LogQuoted(record.terminal);
  if (!record.savedQuote.empty() && !record.savedAuthor.empty()) text += " author=" + LogQuoted(record.savedAuthor);
  if (!record.savedQuote.empty()) text += " quote=" + LogQuoted(record.savedQuote);
  LogEvent(kLogEnd, text);
}

std::string DescribeLogDestination(const LogSettings& settings) {
  if (!settings.file.empty()) return "the door logs to the file " + settings.file;
  if (!settings.syslogSocket.empty()) return "the door logs to syslog through the socket " + settings.syslogSocket;
  return "the door logs to syslog (ident quorvdoor, facility user; see journalctl -t quorvdoor)";
}

std::string CheckLogWritable(const LogSettings& settings) {
  if (!settings.file.empty()) {
    // Opened and locked as a line would be, nothing written: a missing file is made, as the
    // first line would make it; a lock another process holds is the door's syslog too.
    std::string why;
    int fd = OpenLogFile(settings.file, why);
    if (fd >= 0) {
      why = LockForLine(fd);
      if (why.empty() && !FitsSizeLimit(fd, kLongLine)) why = kSizeLimitReached;
      ::close(fd);
    }
    return why.empty() ? "" : settings.file + " cannot be written: " + why;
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
  std::tm local = LocalTimeOf(when);
  return FileStamp(local) + " node " + NodeText(node) + " pid " + std::to_string(pid) + " " + event + " " +
         std::string(text);
}

std::string LogSyslogLine(std::time_t when, const std::string& ident, int node, int pid, const char* event,
                          std::string_view text) {
  std::tm local = LocalTimeOf(when);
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
