#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/time_units.h"
#include "platform/console.h"
#include "platform/pc/machine.h"

ExitProcedure ExitProc = nullptr;

namespace {

std::vector<std::string> commandLine;
ChildHooks childHooks;
PlatformShutdown platformShutdown;
bool childHooksSwapped = false;
volatile sig_atomic_t terminationRequested = 0;
bool runningExitHooks = false;

void RunExitHooks() {
  runningExitHooks = true;
  while (ExitProc) {
    ExitProcedure procedure = ExitProc;
    try {
      procedure();
    } catch (const ProgramEnd&) {
      // An end inside an exit hook ends only that hook.
    }
    // A hook that did not put back its predecessor would otherwise run forever.
    if (ExitProc == procedure) ExitProc = nullptr;
  }
  runningExitHooks = false;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The entry in dir whose name equals part ignoring case, when part itself is not there: the
// upper-case spelling first, then the first other match in directory order.
std::string SearchIgnoringCase(const std::string& dir, const std::string& part) {
  std::string upper = part;
  for (char& c : upper) c = AsciiUpper(c);
  // The upper-case spelling wins over any other: when it is there, one look finds it.
  struct stat st;
  if (upper != part && ::lstat((dir.empty() ? upper : dir + "/" + upper).c_str(), &st) == 0) return upper;
  std::string best;
  FolderEntries entries(dir);
  while (const char* entry = entries.Next()) {
    std::string_view name(entry);
    bool same = name.size() == part.size();
    for (size_t i = 0; same && i < name.size(); ++i) same = AsciiUpper(name[i]) == upper[i];
    if (same && best.empty()) best = name;
  }
  return best.empty() ? part : best;
}

// The entry in dir whose name equals part ignoring case: the exact spelling first.
std::string FindIgnoringCase(const std::string& dir, const std::string& part) {
  std::string probe = dir.empty() ? part : dir + "/" + part;
  struct stat st;
  if (::lstat(probe.c_str(), &st) == 0) return part;
  return SearchIgnoringCase(dir, part);
}

}  // namespace

int DosErrorFromErrno(int error) {
  switch (error) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNotEnoughMemory;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDosDiskWriteError;
    case EIO: return kDosDiskReadError;
    default: return kDosAccessDenied;
  }
}

const char* DosErrorName(int code) {
  switch (code) {
    case kDosFileNotFound: return "File not found";
    case kDosPathNotFound: return "Path not found";
    case kDosTooManyOpenFiles: return "Too many open files";
    case kDosAccessDenied: return "File access denied";
    case kDosInvalidHandle: return "Invalid file handle";
    case kDosNotEnoughMemory: return "Not enough memory";
    case kDosInvalidDrive: return "Invalid drive number";
    case kDosDiskReadError: return "Disk read error";
    case kDosDiskWriteError: return "Disk write error";
    case kDosFileNotOpen: return "File not open";
    case kDosFileNotOpenForInput: return "File not open for input";
    case kDosFileNotOpenForOutput: return "File not open for output";
    case kDosInvalidNumericFormat: return "Invalid numeric format";
    default: return "I/O error";
  }
}

namespace {
Text runtimeErrorFile;  // the file the last RunError named
}  // namespace

Text RuntimeErrorReport(int code) {
  Text report = Text("Runtime error ") + IntToText(code) + ": " + DosErrorName(code);
  if (!runtimeErrorFile.Empty()) report = report + " (" + runtimeErrorFile + ")";
  return report + ".";
}

namespace {
LaunchOptions launchOptions;
CallerLineBinder callerLineBinder = nullptr;
CallerNotifier callerNotifier = nullptr;
}  // namespace

void SetCallerNotifier(CallerNotifier notifier) { callerNotifier = notifier; }
void NotifyCaller(const CallerLineRequest& request, std::string_view text) {
  if (callerNotifier) callerNotifier(request, text);
}

void SetLaunchOptions(const LaunchOptions& options) { launchOptions = options; }
const LaunchOptions& GetLaunchOptions() { return launchOptions; }
void SetCallerLineBinder(CallerLineBinder binder) { callerLineBinder = binder; }
std::string BindCallerLine(const CallerLineRequest& request) {
  return callerLineBinder ? callerLineBinder(request) : std::string();
}

void SetCommandLine(int argc, char** argv) {
  commandLine.assign(argv, argv + argc);
}

int ParamCount() { return commandLine.empty() ? 0 : static_cast<int>(commandLine.size()) - 1; }

Text ParamStr(int n) {
  if (n < 0 || n >= static_cast<int>(commandLine.size())) return Text();
  return Text(commandLine[static_cast<size_t>(n)]);
}

void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  pc::PollPoint();
  int64_t ns = pc::NanosOfDay();
  int64_t totalSeconds = ns / kNanosPerSecond;
  hour = static_cast<uint16_t>(totalSeconds / 3600);
  minute = static_cast<uint16_t>(totalSeconds / 60 % 60);
  second = static_cast<uint16_t>(totalSeconds % 60);
  hundredths = static_cast<uint16_t>(ns / 10'000'000 % 100);
}

void SetWakeDeadline(int32_t secondOfDay) {
  int64_t second = secondOfDay % kSecondsPerDay;
  if (second < 0) second += kSecondsPerDay;
  pc::SetWakeDeadline(second * kNanosPerSecond);
}

void SetUntimedWait() { pc::SetUntimedWait(); }

Text GetEnv(std::string_view name) {
  std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return Text(v);
  if (key == "COMSPEC") return Text(HostDefaultShell());
  return Text();
}

std::string HostDefaultShell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
  return "/bin/sh";
}

namespace {

// The host path of a name with its drive dropped and "/" between its parts, each part after
// the first spelt as find(folder so far, part) gives it.
template <typename Find>
std::string AssemblePath(const std::string& name, Find find) {
  bool absolute = name[0] == '/';
  std::string result = absolute ? "/" : "";
  size_t start = absolute ? 1 : 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    if (!part.empty()) {
      std::string dir = result;
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      std::string found = (part == "." || part == "..") ? part : find(dir, part);
      if (!result.empty() && result.back() != '/') result += '/';
      result += found;
    }
    if (last) break;
    if (!result.empty() && result.back() != '/') result += '/';
    if (result.empty()) result = "./";
    start = slash + 1;
  }
  return result;
}

}  // namespace

std::string HostPath(std::string_view dosName) {
  std::string name(dosName);
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name.erase(0, 2);
  }
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty()) return name;
  // A name that is there as spelt is found part by part as spelt (each part's own spelling
  // comes first): one look for the whole instead of one for each folder on the way.
  std::string spelt = AssemblePath(name, [](const std::string&, const std::string& part) { return part; });
  struct stat st;
  if (::lstat(spelt.c_str(), &st) == 0) return spelt;
  // Most often only the last name differs (a drop file written in capitals) or is not there
  // yet (a wall before its first quote): its folder as spelt is one more look, and then only
  // that folder is searched.
  size_t slash = spelt.rfind('/');
  std::string last = spelt.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    std::string folder = slash == std::string::npos ? std::string() : spelt.substr(0, slash == 0 ? 1 : slash);
    if (folder.empty() || ::lstat(folder.c_str(), &st) == 0) {
      std::string found = SearchIgnoringCase(folder, last);
      return spelt.substr(0, slash == std::string::npos ? 0 : slash + 1) + found;
    }
  }
  return AssemblePath(name, FindIgnoringCase);
}

FolderEntries::FolderEntries(const std::string& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

FolderEntries::~FolderEntries() {
  if (fd_ >= 0) ::close(fd_);
}

const char* FolderEntries::Next() {
  if (fd_ < 0) return nullptr;
  if (at_ >= got_) {
    got_ = ::getdents64(fd_, buffer_, sizeof buffer_);
    at_ = 0;
    if (got_ <= 0) return nullptr;
  }
  const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + at_);
  at_ += entry->d_reclen;
  return entry->d_name;
}

uint8_t GetDefaultDrive() { return 2; }
void SetDefaultDrive(uint8_t) {}

Text GetCurrentDirectory() {
  char buffer[4096];
  if (!::getcwd(buffer, sizeof buffer)) return Text("C:/");
  return Text(std::string("C:") + buffer);
}

bool IsDirectory(const Text& name) {
  std::string path = HostPath(name.View());
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int SetCurrentDirectory(const Text& directory) {
  std::string path = HostPath(directory.View());
  if (path.empty()) return kDosPathNotFound;
  if (::chdir(path.c_str()) != 0) {
    int code = DosErrorFromErrno(errno);
    return code == kDosFileNotFound ? kDosPathNotFound : code;
  }
  return 0;
}

void SetChildHooks(const ChildHooks& hooks) { childHooks = hooks; }

void SwapVectors() {
  childHooksSwapped = !childHooksSwapped;
  if (childHooksSwapped) {
    if (childHooks.beforeChild) childHooks.beforeChild();
  } else {
    if (childHooks.afterChild) childHooks.afterChild();
  }
}

int Exec(const Text& program, const Text& commandTail) {
  std::string path = HostPath(program.View());
  if (path.empty()) return kDosFileNotFound;
  std::string tail = commandTail.Str();
  if (tail.empty() && childHooks.runShellElsewhere && childHooks.runShellElsewhere()) return 0;
  pid_t pid = ::fork();
  if (pid < 0) return kDosNotEnoughMemory;
  if (pid == 0) {
    // The child gets the ordinary signal dispositions back.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (tail.empty()) {
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(path.c_str(), path.c_str(), "-c", tail.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return kDosFileNotFound;
  return 0;
}

void SetPlatformShutdown(const PlatformShutdown& shutdown) { platformShutdown = shutdown; }

void Halt(int code) { throw ProgramEnd{code, false}; }
void RunError(int code, const Text& file) {
  runtimeErrorFile = file;
  throw ProgramEnd{code, true};
}

void RequestTermination() { terminationRequested = 1; }

void ActOnTerminationRequest() {
  if (terminationRequested && !runningExitHooks) {
    terminationRequested = 0;
    LogNoteEndReason("signal");
    Halt(kExitOk);
  }
}

namespace {
bool startingUp = false;
}  // namespace

void BeginStartup() { startingUp = true; }
void EndStartup() { startingUp = false; }
bool InStartup() { return startingUp; }

int RunProgram(int argc, char** argv, void (*entry)()) {
  SetCommandLine(argc, argv);
  pc::HostHooks hooks = pc::GetHostHooks();
  if (!hooks.boundary) {
    hooks.boundary = ActOnTerminationRequest;
    pc::SetHostHooks(hooks);
  }
  ProgramEnd end{0, false};
  try {
    entry();
  } catch (const ProgramEnd& e) {
    end = e;
  }
  RunExitHooks();
  if (end.runtimeError) {
    Text report = RuntimeErrorReport(end.code);
    ConsoleWriteLine(report);
    LogFaultCp437(report.View());
  }
  LogSessionEnd(end.code, end.runtimeError);
  if (platformShutdown.afterExitHooks) platformShutdown.afterExitHooks(end.code, end.runtimeError);
  return end.code;
}
