// What both programs get from "DOS": the command line, the time of day, the environment,
// drive and directory, child programs, the exit hook and the runtime I/O error. File names
// may be spelled the DOS way (see HostPath).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/exit_codes.h"
#include "platform/text.h"

// DOS error numbers used as runtime error codes and exit codes.
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNotEnoughMemory = 8,
  kDosInvalidDrive = 15,
  kDosDiskReadError = 100,
  kDosDiskWriteError = 101,
  kDosFileNotOpen = 103,
  kDosFileNotOpenForInput = 104,
  kDosFileNotOpenForOutput = 105,
  kDosInvalidNumericFormat = 106,
};

// The DOS error number for a host errno value.
int DosErrorFromErrno(int error);
// A short English name for a DOS error number ("File not found").
const char* DosErrorName(int code);
// The one line that reports a runtime error: "Runtime error 2: File not found.", or with the
// file the error met when RunError named one: "Runtime error 5: File access denied (quorv.cfg)."
Text RuntimeErrorReport(int code);

// ---- command line --------------------------------------------------------------------------
void SetCommandLine(int argc, char** argv);
int ParamCount();
Text ParamStr(int n);  // 1-based; 0 is the program; past the end: empty

// ---- the launch ---------------------------------------------------------------------------
// What a BBS says on the door's command line beyond its positional arguments, set by the
// program's main: the drop file (or its folder), the wiring of the caller's line and the
// node's number where the BBS gives it (CHAIN.TXT and DORINFO1.DEF carry none).
struct LaunchOptions {
  std::string drop;
  std::string line;
  int node = 0;  // 0: the drop file's number (1 where it has none)
};
void SetLaunchOptions(const LaunchOptions& options);
const LaunchOptions& GetLaunchOptions();

// What the door asks of the platform for its caller's line once the drop file has named the
// port, as a door on DOS hands its driver a FOSSIL port or an inherited handle.
struct CallerLineRequest {
  int port = 0;               // the COM port the drop file names, 1-4; 0: a local caller
  bool startedByBbs = false;  // --drop, --line or a DOOR32.SYS: the terminal is the caller's
  bool door32 = false;        // a DOOR32.SYS was read: commType and handle below
  int commType = 0;
  int handle = -1;
};
// Binds the port's line as the launch says; returns "" or why the line cannot be opened.
// Without a binding (tests, tools) nothing changes and "" is returned.
using CallerLineBinder = std::string (*)(const CallerLineRequest& request);
void SetCallerLineBinder(CallerLineBinder binder);
std::string BindCallerLine(const CallerLineRequest& request);
// Says one plain line of text to the caller on the line the launch already names (standard
// I/O or a handed-down socket), before the door has opened it: a door that cannot start
// under a BBS tells its caller so rather than drop them back without a word. Lines the door
// would have to open first (listen, connect, a device) are left alone. Without a binding
// nothing happens.
using CallerNotifier = void (*)(const CallerLineRequest& request, std::string_view text);
void SetCallerNotifier(CallerNotifier notifier);
void NotifyCaller(const CallerLineRequest& request, std::string_view text);

// ---- time and environment --------------------------------------------------------------------
void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);
// A waiting loop tells the platform the second of the day (as GetTime counts; past midnight
// wraps) before which nothing it watches changes by the clock alone, so the machine may sleep
// until then unless a key, a line or a signal comes first. Any activity forgets it; a loop
// names it again on each pass.
void SetWakeDeadline(int32_t secondOfDay);
// The same for a loop that watches no clock: only a key, a line or a signal ends its wait.
void SetUntimedWait();
// A variable of the door's environment. COMSPEC is always there on DOS; here it comes from
// the host's COMSPEC, else HostDefaultShell().
Text GetEnv(std::string_view name);
// The interpreter to run where no COMSPEC names one: SHELL when not empty, else /bin/sh.
// The door's COMSPEC and quorvsysop's Alt-D both fall back to it.
std::string HostDefaultShell();

// ---- drives, directories, names ------------------------------------------------------------
// A DOS-spelled name made a host path: backslash or slash separate, a leading drive letter
// ("C:") is dropped, and each part is looked up in its directory ignoring letter case
// (preferring the exact spelling, then the upper-case one). Names are never cut short.
std::string HostPath(std::string_view dosName);
// The entries of a host folder ("" is the current one), "." and ".." among them, one name at
// a time (while (const char* name = entries.Next())); none when the folder cannot be read. The
// names are read straight into a small buffer: a search for one name needs no more.
class FolderEntries {
 public:
  explicit FolderEntries(const std::string& folder);
  ~FolderEntries();
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;
  const char* Next();
  int Fd() const { return fd_; }  // the folder's descriptor, for calls relative to it

 private:
  int fd_;
  long got_ = 0;
  long at_ = 0;
  alignas(8) char buffer_[2048];
};
uint8_t GetDefaultDrive();            // 0 = A; the host has one drive, C
void SetDefaultDrive(uint8_t drive);  // only C exists; others are ignored
// The current directory of the default drive, beginning with the drive letter.
Text GetCurrentDirectory();
// Whether name (spelled as HostPath takes it) is an existing directory.
bool IsDirectory(const Text& name);
// Makes a directory current; returns a DOS error number (0 on success).
int SetCurrentDirectory(const Text& directory);

// ---- child programs ---------------------------------------------------------------------
// Hands the terminal back to the host around a child program (the runtime's hooks).
void SwapVectors();
// Runs program with the command tail and waits for it; returns a DOS error number (0 when
// the program ran, whatever its own exit code).
int Exec(const Text& program, const Text& commandTail);
struct ChildHooks {
  void (*beforeChild)() = nullptr;  // give the terminal back
  void (*afterChild)() = nullptr;   // take it again and redraw
  // Asked by Exec for an interactive command interpreter (an empty command tail): true when
  // the host ran the sysop's shell elsewhere (on the sysop's console) and it has ended.
  bool (*runShellElsewhere)() = nullptr;
};
void SetChildHooks(const ChildHooks& hooks);

// ---- ends of the program ------------------------------------------------------------------
using ExitProcedure = void (*)();
// The exit hook: run once at every end. A procedure that wants to run only once removes
// itself by putting back the one it replaced.
extern ExitProcedure ExitProc;

// Ends the program with an exit code: exit hooks run, then the platform shuts down.
[[noreturn]] void Halt(int code);
// A failure the program does not check for: exit hooks run, then a report naming the error
// (and the file, when given) goes to the local console and the log, and the exit code is the
// error's number.
[[noreturn]] void RunError(int code, const Text& file = Text());

// The host side of ending: restore the terminal, flush lines, write the report.
struct PlatformShutdown {
  void (*afterExitHooks)(int code, bool runtimeError) = nullptr;
};
void SetPlatformShutdown(const PlatformShutdown& shutdown);

// Start-up: what a program says while it starts (a missing file, a bad argument) is drawn on
// the local screen, which ends with the program. A program that ends between BeginStartup
// and EndStartup leaves the host to repeat those lines where the sysop still sees them.
void BeginStartup();
void EndStartup();
bool InStartup();

// Runs entry as the program: a return from it is Halt(0). Returns the exit code. Exit
// hooks run exactly once whatever the end.
int RunProgram(int argc, char** argv, void (*entry)());

// Thrown by Halt and caught by RunProgram (and by tests that run door code).
struct ProgramEnd {
  int code;
  bool runtimeError;
};

// Set by a host signal handler; acted on at the next instruction boundary.
void RequestTermination();
// Ends the program (Halt(0)) when termination was requested, unless the exit hooks are
// already running. A host that installs its own boundary hook calls it from there.
void ActOnTerminationRequest();
