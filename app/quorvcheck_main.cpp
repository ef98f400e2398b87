// quorvcheck: the sysop's doctor. Given the command line a BBS will start the door with, run
// from the door's start-up folder, it checks everything the door would meet (configuration,
// drop file, wall, settings, art, InterBBS, line, terminal, console, log) and prints one line per check, passed or
// failed with what to do; the exit code is 0 only when every check passed. Nothing of a
// start-up happens: no port is kept open, the screen is not cleared, no caller is talked to.
//
// --fields prints instead what the door would know, one Field=value line per field of
// DoorState, and the line; where the door would stop, its message (exit 1).
//
// --report FILE sends all of it to FILE: a BBS that runs the doctor in the door's place (to
// check what exists only then, a handed-down socket or a port it opens) gives its standard
// output to the caller, or to nobody.
//
// With "/L" the door would ask the sysop for a name; the first line of standard input is
// typed at that prompt.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch_options.h"
#include "app/quote_wall.h"
#include "app/wall_art.h"
#include "base/cp437.h"
#include "base/exit_codes.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/posix_facts.h"
#include "base/program_options.h"
#include "door/door.h"
#include "door/input/input.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"
#include "ftn/address.h"
#include "ftn/bso.h"
#include "ftn/inbound.h"
#include "ftn/outbound.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/console/console_server.h"
#include "platform/host/line/launch_line.h"
#include "platform/host/line/transport.h"
#include "platform/pc/machine.h"
#include "platform/screen_text.h"
#include "platform/textfile.h"
#include "settings/quorv_ini.h"
#include "settings/setting_values.h"
#include "wall/wall_file.h"
#include "wall/wall_filter.h"
#include "wall/wall_owner.h"

namespace {

// ---- the sysop's keyboard: one line of standard input -----------------------------------

std::string typedKeys;
size_t typedNext = 0;

void FeedTypedKeys() {
  while (typedNext < typedKeys.size() &&
         pc::PushKeystroke(static_cast<uint8_t>(typedKeys[typedNext]))) {
    ++typedNext;
  }
  if (typedNext == typedKeys.size()) pc::SetKeyboardEnded(true);
}

void TypeFromStandardInput() {
  // One line from stdio: the C++ streams would bring their whole locale machinery in.
  std::string line;
  bool gotLine = false;
  for (int c; (c = std::getchar()) != EOF;) {
    gotLine = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (gotLine) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    typedKeys = line + '\r';  // Enter
  }
  pc::HostHooks hooks = pc::GetHostHooks();
  hooks.pump = FeedTypedKeys;
  pc::SetHostHooks(hooks);
}

// ---- output -----------------------------------------------------------------------------

// Standard output, or the --report file.
FILE* reportOut = stdout;

void Print(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), reportOut); }

void PrintBytes(const char* field, std::string_view value) {
  Print(field);
  Print("=");
  Print(value);
  Print("\n");
}
void PrintText(const char* field, const Text& value) { PrintBytes(field, value.View()); }
void PrintNumber(const char* field, int64_t value) { PrintBytes(field, std::to_string(value)); }
void PrintFlag(const char* field, bool value) { PrintBytes(field, value ? "true" : "false"); }

// One Field=value line for each field of the record, by the value's type.
struct FieldPrinter {
  void operator()(const char* field, const Text& value) const { PrintText(field, value); }
  void operator()(const char* field, bool value) const { PrintFlag(field, value); }
  void operator()(const char* field, std::integral auto value) const {
    PrintNumber(field, int64_t{value});
  }
  void operator()(const char* field, const DoorTime& t) const {
    PrintBytes(field, std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" +
                          std::to_string(t.Second));
  }
};

void PrintDoorState() {
  ForEachDoorStateField(DoorState, FieldPrinter{});
  // The line a DOOR32.SYS names, which the launch binds COM1 to; other drop files name none.
  if (Door32Launch.Read) {
    PrintNumber("Door32CommType", int64_t{Door32Launch.CommType});
    PrintNumber("Door32Handle", int64_t{Door32Launch.Handle});
  }
}

// What the door wrote on its local console: the screen's rows from the top, a row filled
// to its last column joined to the next (a long message wraps), trailing blanks and empty
// rows at the end left out. BEL sounds and leaves nothing on the screen.
std::string ConsoleText() {
  const uint8_t* screen = pc::Screen();
  std::vector<std::string> rows;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    std::string& text = rows.emplace_back();
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      text += static_cast<char>(screen[(row * pc::kScreenColumns + column) * 2]);
    }
  }
  std::string all = ScreenRowsText(rows, true);
  while (!all.empty() && all.back() == '\n') all.pop_back();
  std::string shown;
  for (char c : all) {
    if (c != '\a') shown += c;
  }
  return shown;
}

void PrintConsole() {
  Print(ConsoleText());
  Print("\n");
}

// ---- the checks ---------------------------------------------------------------------------

int failedChecks = 0;
int bbsOnlyChecks = 0;  // of the failed ones, those that can pass only when the BBS runs the doctor
int warnings = 0;
bool utf8Output = false;

void PrintCheck(const char* mark, const std::string& what, const std::string& fix) {
  std::string line = mark + what;
  if (!fix.empty()) line += "\n      fix: " + fix;
  Print(line + "\n");
}

// One check's line: its mark, what was looked at and found, and on a failure what to do.
void Report(bool passed, const std::string& what, const std::string& fix = "") {
  if (!passed) ++failedChecks;
  PrintCheck(passed ? (utf8Output ? "\u2713 " : "ok   ") : (utf8Output ? "\u2717 " : "FAIL "), what, passed ? "" : fix);
}

// A failure where what is checked (a descriptor the BBS hands down, a port it opens for the
// door) exists only while the BBS launches the door: by hand it cannot pass, and says so.
void ReportBbsOnly(const std::string& what, const std::string& fix) {
  ++bbsOnlyChecks;
  Report(false, what + " (this check can only pass under the BBS)", fix);
}

// The door would start, but not as the sysop means it to.
void ReportWarning(const std::string& what, const std::string& fix) {
  ++warnings;
  PrintCheck(utf8Output ? "! " : "WARN ", what, fix);
}

std::string Counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Summary() {
  std::string text = failedChecks == 0 ? "All checks passed" : Counted(failedChecks, "check", "checks") + " failed";
  if (bbsOnlyChecks > 0) {
    text += failedChecks == 1 ? " (it can only pass under the BBS)"
                              : " (" + std::to_string(bbsOnlyChecks) + " of them can only pass under the BBS)";
  }
  if (warnings > 0) text += ", " + Counted(warnings, "warning", "warnings");
  return text + ".\n";
}

// Whether --report was given: then the BBS may be what ran the doctor.
bool reportGiven = false;

// How a check that needs the BBS gets its chance: its stdout then is the caller's line or
// nothing at all, so the report must go to a file.
std::string RunUnderBbs() {
  if (reportGiven) {
    return "if the BBS ran this doctor, it gave nothing there even then: check the door's settings in the BBS "
           "against the options given here";
  }
  return "to check it there, have the BBS run quorvcheck in the door's place with the same options and "
         "--report FILE (under the BBS its standard output reaches the caller, or nobody), then read FILE";
}

// A DOOR32.SYS of a caller on standard I/O, for trying a set-up before any caller has come.
constexpr const char* kSampleDropFile =
    "printf '0\\n-1\\n38400\\nTest BBS\\n1\\nTest Caller\\nTest\\n10\\n60\\n1\\n1\\n' >/tmp/door32.sys, "
    "then --drop /tmp/door32.sys";

// A text of the door's (code page 437) as this terminal shows it, as the console shows it:
// every byte its glyph, so no control byte (an ESC in a link's target or a charset name a
// BBS filled in) reaches the terminal as a command.
std::string Shown(std::string_view cp437) { return Cp437ForTerminal(cp437, utf8Output); }

// The folder the doctor runs in, as the door would start there; "." where it cannot be read.
std::string StartFolder() {
  std::string folder = CurrentFolder();
  return folder.empty() ? "." : folder;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder = StartFolder();
  return folder + (folder == "/" ? "" : "/") + path;
}

// What a file that is not a regular one is, in the sysop's words.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

void CheckConfigurationFile(const char* config) {
  std::string shown = "configuration " + Shown(Absolute(config));
  std::string fix = "give the quorv.cfg that quorvinst wrote, as the BBS will (a relative name is taken from "
                    "the start-up folder, here " + Shown(StartFolder()) + ")";
  // Opened as the door opens it: without blocking (a FIFO would hold the doctor in open()
  // until someone writes to it), and only a regular file is taken, as the door takes no other.
  int fd = ::open(config, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Report(false, shown + ": " + std::strerror(errno), fix);
    return;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) {
    Report(false, shown + " is " + FileKind(info.st_mode) + ", not a regular file: the door would not read it", fix);
    return;
  }
  Report(true, shown + " can be read");
}

// Whether message, the door's last words at a stop, is a drop file's not-found message (a
// PCBoard's USERS, the BBS's own file, is not one it writes for the call).
bool DropFileMissing(const std::string& message) {
  std::string head = (Text("\xFE ERROR: ") + ShownPath()).Str();
  constexpr std::string_view kTail = " not found!";
  if (message.size() < head.size() + kTail.size() || !message.starts_with(head) || !message.ends_with(kTail)) {
    return false;
  }
  std::string name = message.substr(head.size(), message.size() - head.size() - kTail.size());
  return name != "USERS" && message == NotFoundMessage(Text(name)).Str();
}

// What to do about a stop at start, by what stopped it.
std::string StartupFix(const std::string& lastLine, bool dropGiven) {
  if (DropFileMissing(lastLine)) {
    std::string where = dropGiven ? "the path came from --drop, not from the configuration"
                                  : "the door looks in the folder on the configuration's second line (" +
                                        Shown(ShownPath().View()) + ")";
    return where + ": the BBS writes the drop file only when a caller opens the door, so it is not there "
                   "before. To test now, give --drop a sample: " + kSampleDropFile;
  }
  if (BbsTypeRead.read && !BbsTypeRead.configuredKnown && !BbsTypeRead.fromDropName) {
    return "write the BBS type on the configuration's first line, alone, in any letter case: " +
           BbsTypeWords().Str() + " (quorvinst's choice 1)";
  }
  return "correct what the message names (the configuration's lines are: BBS type, drop file "
         "folder, BBS name, sysop name, locked rate; see quorvinst)";
}

// A --drop file whose name tells its type reads as that type whatever the configuration says,
// so a wrong type there goes unseen until --drop names a folder or a file of another name.
void CheckConfiguredType() {
  if (!BbsTypeRead.fromDropName || BbsTypeRead.configuredKnown) return;
  std::string type = BbsTypeRead.fromDropName;
  ReportWarning("configuration: its BBS type '" + Shown(BbsTypeRead.configured.View()) +
                    "' is wrong, and unused here: the drop file's name " + Shown(NamedDropFile.View()) +
                    " sets the type " + type,
                "write one of " + BbsTypeWords().Str() + " on its first line (" + type +
                    " for this drop file): the door reads that type where --drop names a folder or a "
                    "file whose name tells none, and stops at a wrong one");
}

// The door's own start-up reading: the configuration's lines, the drop file, the interrupt
// line. A stop there is reported with the door's own message.
bool CheckStartup(bool localLogon, bool dropGiven) {
  try {
    DoorReadCallerData();
  } catch (const ProgramEnd& end) {
    if (end.runtimeError) ConsoleWriteLine(RuntimeErrorReport(end.code));
    std::string message = ConsoleText();
    std::string lastLine = message.substr(message.find_last_of('\n') + 1);  // npos + 1: all of it
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    Report(false, "the door would stop at start: " + Shown(message), StartupFix(lastLine, dropGiven));
    return false;
  }
  if (localLogon) {
    Report(true, "local logon: the sysop types the name (no drop file is read)");
  } else {
    Report(true, "drop file " + Absolute(Shown(DropFileRead.View())) + " (" + DropFileKind + ") read: caller " +
                     Shown(DoorState.UserName.View()) + ", node " + std::to_string(DoorState.NodeNumber) + ", " +
                     std::to_string(DoorState.MinutesAllowed) + " minutes");
    CheckConfiguredType();
  }
  return true;
}

// ---- the wall's rights --------------------------------------------------------------------

std::string UserWord(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

std::string GroupWord(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? std::string(entry->gr_name) + " (gid " + std::to_string(gid) + ")" : "gid " + std::to_string(gid);
}

// The user as chown takes it: the name, else the number.
std::string UserArgument(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : std::to_string(uid);
}

// The group as chgrp takes it: its name, else its number.
std::string GroupArgument(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  gid_t groups[256];
  int count = ::getgroups(256, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] == gid) return true;
  }
  return false;
}

// A path as a shell takes it back: quoted where it holds more than plain name bytes.
std::string ShellWord(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c) != nullptr);
  }
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct RightsAdvice {
  std::string facts;  // owner, group, mode and the door's user
  std::string fix;    // the commands that let the door's user in
};

std::string ModeWord(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the door's user may not write path (the wall, or a folder), from its owner, group and
// mode, and the chgrp/chmod that would let it; empty when the rights are not what stops it
// (root, a read-only file system, a folder on the way shut). subject names path in the facts
// ("it", "its folder /bbs/shared").
RightsAdvice WallRights(const std::string& path, bool folder, const std::string& subject) {
  int wanted = folder ? (W_OK | X_OK) : (R_OK | W_OK);
  if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0 || errno != EACCES) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  uid_t uid = ::geteuid();
  RightsAdvice advice;
  advice.facts = subject + " has owner " + UserWord(info.st_uid) + ", group " + GroupWord(info.st_gid) + ", mode " +
                 ModeWord(info.st_mode) + "; the door's user (this doctor's) is " + UserWord(uid);
  std::string word = Shown(ShellWord(path));
  // A folder the nodes share keeps its group on what is made in it (the set-group-ID bit).
  std::string groupRights = folder ? "rwxs" : "rw";
  if (info.st_uid == uid) {
    advice.fix = std::string("chmod u+") + (folder ? "rwx " : "rw ") + word;
  } else if (InGroup(info.st_gid)) {
    advice.fix = "chmod g+" + groupRights + " " + word;
  } else {
    advice.fix = "as root or its owner: chgrp " + Shown(GroupArgument(::getegid())) + " " + word + " && chmod g+" +
                 groupRights + " " + word + " (the group of the door's user; run quorvcheck as the BBS's user)";
  }
  return advice;
}

void CheckWall() {
  std::string hostFile;
  int error = ResolveLinks(kQuoteFile, hostFile);
  std::string here = Absolute(HostPath(kQuoteFile));
  std::string shown = Shown(here);
  if (error == 0 && Absolute(hostFile) != here) shown += " (a link to " + Shown(Absolute(hostFile)) + ")";
  bool there = true;
  std::string problem = CheckQuoteWall(&there);
  if (!problem.empty()) {
    std::string real = Absolute(error == 0 ? hostFile : HostPath(kQuoteFile));
    size_t slash = real.find_last_of('/');
    std::string folder = slash == 0 ? "/" : real.substr(0, slash);
    RightsAdvice rights = WallRights(there ? real : folder, !there, there ? "it" : "its folder " + Shown(folder));
    if (!rights.fix.empty()) {
      Report(false, Shown(problem) + "; " + rights.facts, rights.fix);
      return;
    }
    Report(false, Shown(problem),
           "start the door in a folder its user may write (the BBS's start-up folder), or give that "
           "user the right to write the wall and its folder");
    return;
  }
  struct stat info {};
  bool exists = error == 0 && ::stat(hostFile.c_str(), &info) == 0;
  // A save waits 10 s for another program's lock, then fails: the door would lose the quote.
  if (exists && FileLockedNow(hostFile)) {
    Report(false, "wall " + shown + " is held locked by another program now: a caller's quote would not be saved",
           "end the program that holds it (fuser -v " + Shown(ShellWord(Absolute(hostFile))) + " names it)");
    return;
  }
  Report(true, "wall " + shown + (exists ? " can be read and written" : " will be made at the first quote"));
}

// quorv.flt beside the wall's real file, read at each save: how many words it bars, or none.
void CheckWordFilter() {
  std::string path = Absolute(WallFolder(kQuoteFile) + kFilterFileName);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    Report(true, "word filter: none used (no " + Shown(path) + "): the wall takes every quote");
    return;
  }
  TextFile file;
  if (int error = file.OpenRead(Text(path)); error != 0) {
    Report(false, "word filter " + Shown(path) + " cannot be read (" + DosErrorName(error) +
                      "): the door would take every quote, the words it lists too",
           "make it a plain file the door's user may read, or remove it");
    return;
  }
  file.Close();
  size_t words = LoadWallFilter(kQuoteFile).size();
  Report(true, "word filter " + Shown(path) +
                   (words == 0 ? ": holds no words, so none is used"
                               : ": " + Counted(static_cast<int>(words), "word or phrase", "words or phrases") +
                                     " the wall will not take"));
}

// ---- quorv.ini and the board's art ------------------------------------------------------

settings::QuorvSettings doctorSettings;

// quorv.ini beside the configuration, read as the door reads it: every setting in force with
// where it came from, and each warning the door would log.
void CheckSettings() {
  doctorSettings = settings::ReadSettingsBeside(ParamStr(1).View());
  std::string path = Shown(doctorSettings.Path);
  std::string what = doctorSettings.Read ? "settings " + path + " read; in force:"
                                         : "settings: no " + path + " read, so every setting is its default:";
  // The values were made printable by the reader; a text is shown as the sysop wrote it.
  for (const std::string& line : settings::SettingsInForce(doctorSettings)) what += "\n      " + line;
  Report(true, what);
  for (const std::string& warning : doctorSettings.Warnings) {
    ReportWarning(warning, "correct or remove that line (quorv.ini(5) lists the sections and keys); the door "
                           "starts all the same, as the warning says");
  }
}

std::string SauceText(const SauceFacts& sauce) {
  if (!sauce.Present) return ", no SAUCE record";
  return ", SAUCE title \"" + Shown(sauce.Title) + "\" by \"" + Shown(sauce.Author) + "\"";
}

// The header and footer the door would draw for a caller with ANSI and one without, or why
// it would draw its built-in rows instead.
void CheckArt() {
  bool any = false;
  for (bool ansi : {true, false}) {
    WallArt art = LoadWallArt(doctorSettings.Art, ansi);
    for (const ArtPiece* piece : {&art.Header, &art.Footer}) {
      bool header = piece == &art.Header;
      // A named .ans that is missing is a mistake; a missing .asc is the built-in rows by design.
      if (!piece->There && !(ansi && piece->Named)) continue;
      any = true;
      std::string what = std::string(header ? "header" : "footer") + " art " + Shown(Absolute(piece->Path)) +
                         (ansi ? " (callers with ANSI)" : " (callers without ANSI)");
      if (piece->Used()) {
        Report(true, what + ": " + ArtSize(piece->Art) + SauceText(piece->Sauce));
        continue;
      }
      Report(false,
             what + " refused: " + Shown(piece->Refusal) + "; the door draws the built-in " +
                 (header ? "title row" : "end rows") + " instead",
             piece->There ? "redraw it to fit: at most " + std::to_string(kMaxArtColumns) +
                                " columns, and at most " + std::to_string(kMaxArtRows) +
                                " rows for the header and footer together (the built-in title counts " +
                                std::to_string(kBuiltInHeaderRows) + ", the built-in end rows " +
                                std::to_string(kBuiltInFooterRows) + ")"
                          : "correct [Art] in quorv.ini, or put the file there");
    }
  }
  if (!any) {
    Report(true, "art: none (no " + std::string(kHeaderArtFile) + " or " + kFooterArtFile + " in " +
                     Shown(StartFolder()) + "): the built-in title and end rows are drawn");
  }
}

// ---- InterBBS ------------------------------------------------------------------------------

// The settings a packet needs; without any one of them the board takes no part.
constexpr const char* kInterBbsNeeded[] = {"Area", "Address", "Uplink", "Outbound", "Inbound"};

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return text;
}

std::string IniLine(int line) { return std::string(settings::kSettingsFileName) + " line " + std::to_string(line); }

// The last value of [InterBBS] key the file gave and the reader refused, if any.
const settings::RefusedValue* RefusedInterBbs(std::string_view key) {
  const settings::RefusedValue* found = nullptr;
  for (const settings::RefusedValue& refused : doctorSettings.Refused) {
    if (refused.Section == "InterBBS" && refused.Key == key) found = &refused;
  }
  return found;
}

const settings::Setting<std::string>& InterBbsValue(std::string_view key) {
  const settings::InterBbsSettings& net = doctorSettings.InterBbs;
  if (key == "Area") return net.Area;
  if (key == "Address") return net.Address;
  if (key == "Uplink") return net.Uplink;
  if (key == "Outbound") return net.Outbound;
  return net.Inbound;
}

// Some of the five missing (a value refused counts as missing): the board is off, said plainly.
void CheckInterBbsComplete() {
  std::vector<std::string> lacking, keys;
  for (const char* key : kInterBbsNeeded) {
    if (!InterBbsValue(key).Value.empty()) continue;
    const settings::RefusedValue* refused = RefusedInterBbs(key);
    lacking.push_back(refused ? std::string(key) + " (line " + std::to_string(refused->Line) + "'s value refused)" : key);
    keys.push_back(std::string(key) + "=");
  }
  if (lacking.empty()) return;
  Report(false,
         "InterBBS is off: [InterBBS] (" + IniLine(doctorSettings.InterBbs.SectionLine) + ") has no " + Listed(lacking) +
             ", so the door sends no quote to other boards and takes none",
         "set " + Listed(keys) + " in [InterBBS] of " + Shown(doctorSettings.Path) +
             " (all five of Area, Address, Uplink, Outbound and Inbound are needed; README \"One wall across "
             "boards\"), or remove the section to stay out of InterBBS");
}

// Address= or Uplink=: an FTN address as ftn/address.h reads it.
void CheckFtnAddress(const char* key, const char* whose, const char* without) {
  const settings::Setting<std::string>& setting = InterBbsValue(key);
  if (setting.Value.empty()) return;  // told by CheckInterBbsComplete
  std::string what = std::string("InterBBS ") + key + " " + settings::Printable(setting.Value);
  if (ftn::ParseAddress(setting.Value)) {
    Report(true, what + ": " + whose + " FTN address");
    return;
  }
  Report(false, what + " (" + IniLine(setting.Line) + ") is not an FTN address, so " + without,
         "write " + std::string(whose) + " address as zone:net/node, with .point for a point (and @domain where "
         "the tosser uses one): numbers 0-32767, the zone not 0, such as 21:1/999.1 for a point of 21:1/999");
}

void CheckAreaTag() {
  const settings::Setting<std::string>& area = doctorSettings.InterBbs.Area;
  std::string fix = "write the echo tag the league uses (FSX_DAT for InterBBS Oneliners on fsxNet): letters, "
                    "digits and _-.! only, at most " + std::to_string(settings::kMaxAreaTag);
  if (!area.Value.empty()) {
    Report(true, "InterBBS Area " + settings::Printable(area.Value) + ": an echo tag");
  } else if (const settings::RefusedValue* refused = RefusedInterBbs("Area")) {
    // The reader made the value printable in its reason.
    Report(false, "InterBBS Area (" + IniLine(refused->Line) + ") is not a valid echo tag: " + refused->Why, fix);
  }
}

// Whether owner may read, write and enter the folder by its mode bits (no ACLs): the one look
// a doctor not run as that user can make.
bool OwnerMayUse(const struct stat& folder, const wall_owner::Owner& owner) {
  mode_t bits = folder.st_mode & 07;
  bool inGroup = folder.st_gid == owner.gid;
  for (gid_t gid : owner.groups) inGroup = inGroup || gid == folder.st_gid;
  if (folder.st_uid == owner.uid) {
    bits = (folder.st_mode >> 6) & 07;
  } else if (inGroup) {
    bits = (folder.st_mode >> 3) & 07;
  }
  return bits == 07;
}

// Outbound= or Inbound=: there, a folder, and one the door's user (this doctor's) may write;
// with owner given, one that user may write too. True with shown set to the passed line's
// start (its caller adds what waits there), else false with the failure reported.
bool CheckFtnFolder(const char* key, const std::string& path, const wall_owner::Owner* owner, const char* job,
                    std::string& shown) {
  shown = std::string("InterBBS ") + key + " " + Shown(path);
  std::string word = Shown(ShellWord(path));
  std::string user = UserWord(::geteuid());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT) {
      Report(false, shown + " does not exist: " + job,
             "make it, for the door's user: mkdir -p " + word + " && chown " + Shown(UserArgument(::geteuid())) + " " +
                 word + " (or a folder the tosser and the door share by group: chgrp GROUP " + word +
                 " && chmod g+rwxs " + word + "), or correct [InterBBS] " + key + "=");
    } else {
      Report(false, shown + " cannot be looked at: " + std::strerror(error) + ": " + job,
             "correct [InterBBS] " + std::string(key) + "=, or let the door's user through the folders on the way");
    }
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    Report(false, shown + " is " + (S_ISREG(info.st_mode) ? "a file" : FileKind(info.st_mode)) + ", not a folder: " + job,
           "name the folder itself in [InterBBS] " + std::string(key) + "=");
    return false;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
    int error = errno;
    RightsAdvice rights = WallRights(path, true, "it");
    if (!rights.fix.empty()) {
      Report(false, shown + " cannot be written by the door's user: " + job + "; " + rights.facts, rights.fix);
    } else {
      Report(false, shown + " cannot be written: " + std::strerror(error) + ": " + job,
             "give the door's user, " + user + ", the right to write it");
    }
    return false;
  }
  shown += ": a folder " + user + ", this doctor's user, may write";
  if (owner && owner->found && owner->uid != ::geteuid()) {
    std::string name = owner->name + (owner->name.starts_with("uid ") ? "" : " (uid " + std::to_string(owner->uid) + ")");
    if (!OwnerMayUse(info, *owner)) {
      Report(false,
             shown + ", but not the wall's owner, " + name + ", whom quorvnet run as root acts as: it has owner " +
                 UserWord(info.st_uid) + ", group " + GroupWord(info.st_gid) + ", mode " + ModeWord(info.st_mode),
             "chgrp " + Shown(GroupArgument(owner->gid)) + " " + word + " && chmod g+rwxs " + word +
                 " (the group of the wall's owner), or run quorvnet as a user who may write it");
      return false;
    }
    shown += ", and so may the wall's owner, " + name;
  }
  return true;
}

std::string Packets(size_t count) { return Counted(static_cast<int>(count), "packet", "packets"); }

void CheckInterBbsFolders() {
  const settings::InterBbsSettings& net = doctorSettings.InterBbs;
  std::string shown;
  if (!net.Outbound.Value.empty() &&
      CheckFtnFolder("Outbound", net.Outbound.Value, nullptr,
                     "the door leaves each saved quote's packet there, for the board's tosser", shown)) {
    ftn::OutboundStatus out = ftn::OutboundFolderStatus(net.Outbound.Value);
    Report(true, shown + (out.ok ? "; " + Packets(out.packets) + " the tosser has not taken yet" : ""));
  }
  if (net.Inbound.Value.empty()) return;
  // Run as root, quorvnet works in the folder as the wall's owner (wall_owner.h).
  wall_owner::Owner owner = wall_owner::WallOwner(kQuoteFile);
  if (!CheckFtnFolder("Inbound", net.Inbound.Value, &owner,
                      "quorvnet toss and the door at start read the tosser's packets there and remove them", shown)) {
    return;
  }
  std::optional<ftn::Address> address = ftn::ParseAddress(net.Address.Value);
  if (!address) {
    Report(true, shown + "; its packets are not counted: the door's address is not set or does not parse");
    return;
  }
  ftn::InboundStatus in = ftn::InboundFolderStatus(net.Inbound.Value, *address);
  if (!in.ok) {
    Report(false, shown + ", but it cannot be read: " + Shown(in.error), "give the door's user the right to read it");
    return;
  }
  std::vector<std::string> where;
  if (in.flowPackets > 0) {
    where.push_back(std::to_string(in.flowPackets) + " named by " +
                    Counted(static_cast<int>(in.flowFiles), "flow file", "flow files") + " of the door's link");
  }
  if (in.laidPackets > 0) where.push_back(std::to_string(in.laidPackets) + " laid in the folder");
  size_t total = in.flowPackets + in.laidPackets;
  std::string waiting = total == 0 ? "; no packets wait there"
                                   : "; " + Packets(total) + " " + (total == 1 ? "waits" : "wait") + " there (" +
                                         Listed(where) + ")";
  if (in.bad > 0) waiting += ", " + std::to_string(in.bad) + " in bad/";
  if (in.otherFlowFiles > 0) {
    waiting += ", and " + Counted(static_cast<int>(in.otherFlowFiles), "flow file", "flow files") +
               " of other links (the door reads only " + ftn::FlowBaseName(*address) + ".*)";
  }
  if (in.busy) waiting += "; busy now (" + ftn::FlowBaseName(*address) + ".bsy)";
  Report(true, shown + waiting);
}

// [InterBBS] as the door and quorvnet would use it: the five settings a packet needs, the
// addresses, the area's tag, the two folders and what waits in Inbound=.
void CheckInterBbs() {
  if (doctorSettings.InterBbs.SectionLine == 0) {
    Report(true, "InterBBS: off (no [InterBBS] in " + Shown(doctorSettings.Path) +
                     "): the door sends no quote to other boards and takes none");
    return;
  }
  CheckInterBbsComplete();
  CheckFtnAddress("Address", "the door's", "the door sends no quote and takes none");
  CheckFtnAddress("Uplink", "the tosser's", "the door sends no quote");
  CheckAreaTag();
  CheckInterBbsFolders();
}

// A word the BBS fills in as it starts the door ({srvPort}, %Z), left in a --line copied from
// its set-up; empty for none.
std::string BbsPlaceholder(const std::string& line) {
  size_t open = line.find('{');
  size_t close = open == std::string::npos ? open : line.find('}', open);
  if (close != std::string::npos) return line.substr(open, close - open + 1);
  size_t percent = line.find('%');
  if (percent != std::string::npos && percent + 1 < line.size()) return line.substr(percent, 2);
  return "";
}
// Set when the --line given holds one: the line is then checked no further.
std::string linePlaceholder;

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string BbsPortNames() {
  return std::string(utf8Output ? "ENiGMA\u00BD" : "ENiGMA 1/2") + "'s {srvPort}, WWIV's %Z";
}

// Whether the line can be opened now: a handed-down descriptor that is open and a socket, a
// connect: target that answers, a port to listen on that is free, a device that opens.
void CheckLine(const ProgramOptions& options) {
  if (!linePlaceholder.empty()) {
    ReportBbsOnly("line " + Shown(options.line) + ": " + Shown(linePlaceholder) +
                      " is filled in by the BBS, with a port it opens only while it launches the door",
                  "the BBS gives the door the real port; " + RunUnderBbs());
    return;
  }
  host::LineChoice line;
  std::string error = host::ChooseCallerLine(DoorCallerLineRequest(), options.line, host::ProcessEnvironment, &line);
  if (!error.empty()) {
    Report(false, "line: " + error, "give --line a wiring quorvdoor --help lists");
    return;
  }
  std::string described = Shown(host::DescribeLine(line));
  if (line.local || !line.wiring.transport) {
    if (RemoteCaller()) {
      // A caller with a rate is one on a line: with nothing wired there is no carrier, and
      // the door's first wait for a key ends it.
      std::string port = "COM" + std::to_string(DoorState.ComPort);
      Report(false,
             "line " + described + ": the drop file puts a caller at " + std::to_string(DoorState.BaudRate) +
                 " bps on " + port + (line.local ? ", not a port 1-4" : ", and nothing is wired to it") +
                 "; the door would end at once with \"" + kCarrierLostMessage + "\"",
             line.local ? "start the door as the BBS will, with --drop (its caller is then on standard I/O), or "
                          "log on locally with /L"
                        : "start the door as the BBS will, with --drop or --line, or wire the port (QUORV_COM" +
                              std::to_string(DoorState.ComPort) + "; quorvdoor --help lists the forms)");
      return;
    }
    Report(true, "line " + described + ": the caller is at the sysop's keyboard");
    return;
  }
  if (!line.wiring.warning.empty()) described += " (" + Shown(line.wiring.warning) + ")";
  if (line.wiring.OnStandardStreams()) {
    Report(true, "line " + described + ": the caller is on the door's standard input and output");
    return;
  }
  // Opened as the door's start opens it, with the door's own wait (a connect: target has
  // the door's time to answer), so the verdict is the one the door would meet.
  host::OpenedLine opened;
  error = line.wiring.transport->open(line.wiring, nullptr, &opened);
  if (!error.empty()) {
    const host::Transport& transport = *line.wiring.transport;
    std::string what = "line " + described + " cannot be opened now: " + Shown(error);
    if (transport.handedDown) {
      ReportBbsOnly(what, "the BBS hands this descriptor down only when it starts the door; " + RunUnderBbs());
    } else if (std::string_view(transport.name) == "connect" && IsLoopback(line.wiring.address)) {
      // A BBS that talks to its doors over a socket opens the port for each launch and
      // closes it after: by hand there is nobody there.
      ReportBbsOnly(what, "nothing answers there now. If it is the port the BBS opens for the door (" +
                              BbsPortNames() + "), it is there only while the BBS launches the door; " +
                              RunUnderBbs() + ". Else start the program that should answer there, or correct "
                              "the port");
    } else if (std::string_view(transport.name) == "connect") {
      Report(false, what, "check the address and port, and that the program that should answer there runs");
    } else {
      Report(false, what, "check the address, port or device, and that nothing else holds it");
    }
    return;
  }
  Report(true, "line " + described + " can be opened now");
}

void CheckTerminal() {
  if (StartedByBbs()) {
    Report(true, "terminal: the caller's (started as a BBS starts it): no sysop screen or keys there, nothing "
                 "on stderr; watch it with quorvsysop");
  } else {
    Report(true, "terminal: the sysop's (started by hand, without --drop or --line): whoever types there has "
                 "the sysop's keys; a BBS must start the door with --drop");
  }
}

void CheckConsole() {
  std::string folder = host::ConsoleRunDirectory([](const char* name) { return std::getenv(name); }, ::geteuid());
  std::string socket = folder + "/node" + std::to_string(DoorState.NodeNumber) + ".sock";
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    std::string parent = folder.substr(0, folder.find_last_of('/'));
    if (parent.empty()) parent = "/";
    bool canMake = ::access(parent.c_str(), W_OK | X_OK) == 0;
    Report(canMake, Shown("console: " + folder + (canMake ? " will be made (0700); socket " + socket
                                                           : " cannot be made: " + parent + " is not writable")),
           "set QUORV_RUN_DIR to a folder the door's user owns");
    return;
  }
  std::string problem = host::CheckConsoleRunDirectory(folder, ::geteuid());
  Report(problem.empty(), Shown("console: " + folder + (problem.empty() ? ", socket " + socket : ": " + problem)),
         "remove the folder (the door makes it again, 0700) or set QUORV_RUN_DIR to one the door's user owns");
}

void CheckLog(const ProgramOptions& options) {
  LogSettings settings = LogSettingsFromEnvironment(options.log);
  std::string problem = CheckLogWritable(settings);
  Report(problem.empty(), "log: " + DescribeLogDestination(settings) + (problem.empty() ? "" : ": " + problem),
         "give --log (or QUORV_LOG) a file the door's user may append to, or, for syslog, have a "
         "syslog daemon (systemd-journald, rsyslog) listen on /dev/log");
}

constexpr ProgramHelp kHelp{
    "quorvcheck",
    "CONFIG [/L | IRQ] [--drop PATH] [--line WIRING] [--log PATH]\n                  [--node N] [--fields] [--report FILE]",
    "Checks a door's set-up: run it from the door's start-up folder with the options\n"
    "the BBS will give quorvdoor. One line per check (configuration, drop file, the\n"
    "wall's folder and rights, the word filter, quorv.ini with every setting in\n"
    "force, the board's art, InterBBS, the line, the terminal, the console, the\n"
    "log), passed or failed with what to do; exit 0 only when every check passed,\n"
    "else 1. A check that can only pass under the BBS (a descriptor it hands down,\n"
    "a port it opens for the door) says so.\n"
    "\n"
    "  CONFIG    the configuration file written by quorvinst\n"
    "  /L        local logon: the first line of standard input is the sysop's name\n"
    "  IRQ       a nonstandard interrupt line 0-15\n"
    "  --drop PATH, --line WIRING, --log PATH, --node N  as quorvdoor takes them\n"
    "  --fields  print what the door would know about the caller instead, one\n"
    "            Field=value line each (exit 0), or where the door would stop, its\n"
    "            message (exit 1); Line= is the caller's line the door would use\n"
    "            (stdio, fd:5 raw, stdio utf8, unwired, local ...), LineWarning= what\n"
    "            it would take on a guess (an unknown charset name)\n"
    "  --report FILE  write the report (or the fields) to FILE, not to standard\n"
    "            output: for a BBS that runs quorvcheck in the door's place, where\n"
    "            standard output reaches the caller, or nobody\n",
    true, true};

int FieldDump(const ProgramOptions& options) {
  int code = kExitOk;
  try {
    DoorReadCallerData();
    PrintDoorState();
    host::LineChoice line;
    std::string error = host::ChooseCallerLine(DoorCallerLineRequest(), options.line, host::ProcessEnvironment, &line);
    // The doctor's own words about the line, not the record's bytes: shown as the checks are.
    PrintBytes("Line", Shown(error.empty() ? host::DescribeLine(line) : "error: " + error));
    if (error.empty() && !line.wiring.warning.empty()) PrintBytes("LineWarning", Shown(line.wiring.warning));
    if (!error.empty()) code = kExitCheckFailed;  // the door would stop there
  } catch (const ProgramEnd& end) {
    // Every stop inside the door's start-up is a failure of the files it was given.
    if (end.runtimeError) {
      ConsoleWriteLine(RuntimeErrorReport(end.code));
    }
    PrintConsole();
    code = kExitCheckFailed;
  }
  return code;
}

int Doctor(const ProgramOptions& options, bool localLogon) {
  CheckConfigurationFile(ParamStr(1).Str().c_str());
  bool started = failedChecks == 0 && CheckStartup(localLogon, !options.drop.empty());
  CheckWall();
  CheckWordFilter();
  CheckSettings();
  CheckArt();
  CheckInterBbs();
  if (started) CheckLine(options);
  CheckTerminal();
  CheckConsole();
  CheckLog(options);
  Print(Summary());
  return failedChecks == 0 ? kExitOk : kExitCheckFailed;
}

// --report FILE: made or emptied, opened without waiting (a FIFO nobody reads is refused).
bool OpenReport(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!file) {
    std::fprintf(stderr, "quorvcheck: cannot write the report %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::setvbuf(file, nullptr, _IOLBF, 0);
  reportOut = file;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Each line leaves as it is printed: a doctor stopped by a signal (while a line is still
  // being opened, say) has shown everything it found so far.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  utf8Output = LocaleIsUtf8();
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  reportGiven = !options.report.empty();
  if (reportGiven && !OpenReport(options.report)) return kExitBadUsage;
  pc::Reset();
  ConsoleInit();
  SetCommandLine(options.Argc(), options.Argv());
  // A --line copied from the BBS's set-up with its placeholder left in is no wiring, but the
  // rest of the set-up can still be checked.
  if (!options.fields && !options.line.empty() && !host::CheckLineOption(options.line).empty()) {
    // Only where the placeholder is all that is wrong: with a port in its place it is a wiring.
    std::string placeholder = BbsPlaceholder(options.line);
    std::string filled = options.line;
    if (!placeholder.empty()) filled.replace(filled.find(placeholder), placeholder.size(), "1");
    if (!placeholder.empty() && host::CheckLineOption(filled).empty()) linePlaceholder = placeholder;
  }
  if (!linePlaceholder.empty()) {
    SetLaunchOptions({options.drop, options.line});
  } else if (!TakeLaunchOptions("quorvcheck", options)) {
    return kExitBadUsage;
  }
  bool localLogon = LocalLogonRequested();
  if (localLogon) TypeFromStandardInput();
  int code = options.fields ? FieldDump(options) : Doctor(options, localLogon);
  std::fflush(reportOut);
  return code;
}
