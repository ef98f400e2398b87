// The door's command line and configuration file: who the BBS is, where its drop file lies,
// and whether the port is locked; then the local logon or the drop-file reader.
#include "base/log.h"
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/textfile.h"

namespace {

struct BbsType {
  const char* keyword;
  void (*reader)();
  const char* kind;  // the drop file's kind, as the log names it
};

constexpr BbsType kBbsTypes[] = {
    {"GAP", ReadDoorSys, "DOOR.SYS"},          {"PCB", ReadPcboard, "PCBOARD.SYS"},
    {"SF", ReadSfdoors, "SFDOORS.DAT"},        {"RBBS", ReadDorinfo, "DORINFO.DEF"},
    {"WC", ReadCallinfo, "CALLINFO.BBS"},      {"TRIBBS", ReadTribbs, "TRIBBS.SYS"},
    {"WWIV", ReadChain, "CHAIN.TXT"},          {"DOOR32", ReadDoor32Sys, "DOOR32.SYS"},
};

// The table's row for an upper-cased type word; nullptr for none.
const BbsType* FindBbsType(const Text& type) {
  for (const BbsType& t : kBbsTypes) {
    if (type == t.keyword) return &t;
  }
  return nullptr;
}

void LocalLogon() {
  ConsoleWriteLine("\xFE Local Logon");
  do {
    ConsoleWrite("\xFE Please enter your name: ");
    if (!ConsoleReadLine(DoorState.UserName)) {
      // No sysop will ever type here (input has ended): say so rather than wait forever.
      ConsoleWriteLine("");
      DoorFatal("\xFE ERROR: No keyboard input for the local logon name!");
    }
  } while (DoorState.UserName.Empty());
}

bool IsSeparator(uint8_t c) { return c == '/' || c == '\\'; }

// The BBS type a drop file's own name tells, in any letter case; nullptr for another name.
const char* TypeOfDropFileName(const Text& fileName) {
  Text name = UpperText(fileName);
  struct KnownName {
    const char* name;
    const char* type;
  };
  static constexpr KnownName kKnownNames[] = {
      {"DOOR32.SYS", "DOOR32"}, {"DOOR.SYS", "GAP"},     {"CALLINFO.BBS", "WC"},
      {"SFDOORS.DAT", "SF"},    {"PCBOARD.SYS", "PCB"},  {"CHAIN.TXT", "WWIV"},
      {"TRIBBS.SYS", "TRIBBS"},
  };
  for (const KnownName& known : kKnownNames) {
    if (name == known.name) return known.type;
  }
  // DORINFOn.DEF: the node's number (or letter) in the middle; BBSes write one per node.
  std::string_view view = name.View();
  if (view.size() > 11 && view.substr(0, 7) == "DORINFO" && view.substr(view.size() - 4) == ".DEF") {
    std::string_view node = view.substr(7, view.size() - 11);
    bool alphanumeric = true;
    for (char c : node) alphanumeric = alphanumeric && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
    if (alphanumeric) return "RBBS";
  }
  return nullptr;
}

// --drop PATH: a folder replaces the configured drop-file folder; a file is read in place of
// the reader's own, and its name decides the BBS type when it is a known one. Returns
// whether the folder came from it (then it ends in a separator already).
bool ApplyDropOption(const Text& drop, Text* bbsType) {
  NamedDropFile = Text();
  if (drop.Empty()) return false;
  if (IsSeparator(drop[drop.Length() - 1]) || IsDirectory(drop)) {
    DoorState.DataPath = drop;
    if (!IsSeparator(drop[drop.Length() - 1])) DoorState.DataPath.Append('/');
    return true;
  }
  int nameStart = drop.Length();
  while (nameStart > 0 && !IsSeparator(drop[nameStart - 1])) --nameStart;
  Text folder = drop;
  folder.Truncate(nameStart);
  NamedDropFile = drop;
  NamedDropFile.Erase(0, nameStart);
  DoorState.DataPath = folder.Empty() ? Text("./") : folder;
  if (const char* type = TypeOfDropFileName(NamedDropFile)) {
    *bbsType = type;
    BbsTypeRead.fromDropName = type;
  }
  return true;
}

}  // namespace

BbsTypeChoice BbsTypeRead;

Text BbsTypeWords() {
  Text words;
  constexpr size_t kCount = sizeof kBbsTypes / sizeof kBbsTypes[0];
  for (size_t i = 0; i < kCount; ++i) {
    if (i > 0) words += i + 1 == kCount ? " or " : ", ";
    words += kBbsTypes[i].keyword;
  }
  return words;
}

bool IsLocalLogonWord(std::string_view word) { return UpperText(Text(word)) == "/L"; }

bool LocalLogonRequested() { return ParamCount() >= 2 && IsLocalLogonWord(ParamStr(2).View()); }

Text UpperText(const Text& text) {
  Text result;
  for (int i = 0; i < text.Length(); ++i) {
    uint8_t c = text[i];
    result.Append(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return result;
}

void DoorFatal(const Text& message) {
  ConsoleWrite("\a\a");
  ConsoleWriteLine(message);
  DoorStartupFailed(message);
}

void DoorStartupFailed(const Text& message) {
  LogFaultCp437(message.View());
  LogNoteEndReason("start-up fault");
  // A sysop at the keyboard read the message; a BBS logs only the exit code, and its caller
  // would be dropped back without a word.
  if (!StartedByBbs()) Halt(kExitOk);
  NotifyCaller(DoorCallerLineRequest(), kCallerStartupNotice);
  Halt(kStartupFailureExit);
}

void ReadConfig() {
  BbsTypeRead = BbsTypeChoice();
  if (ParamCount() < 1) DoorFatal("\xFE ERROR: Config file name not specified on command line!");
  Text name = ParamStr(1);
  TextFile file;
  if (file.OpenRead(name) != 0) DoorFatal(Text("\xFE ERROR: Unable to open file '") + name + "'!");
  Text bbsType;
  file.ReadLine(bbsType);
  file.ReadLine(DoorState.DataPath);
  file.ReadLine(DoorState.BbsName);
  file.ReadLine(DoorState.SysopName);
  file.ReadNumber(DoorState.LockedBaud);
  if (file.Close() != 0) DoorFatal(Text("\xFE Error in configuration file '") + name + "'!");
  BbsTypeRead.read = true;
  BbsTypeRead.configured = bbsType;
  BbsTypeRead.configuredKnown = FindBbsType(UpperText(bbsType)) != nullptr;

  if (LocalLogonRequested()) {
    LocalLogon();
    return;
  }
  bool dropFolder = ApplyDropOption(Text(GetLaunchOptions().drop), &bbsType);
  Text& path = DoorState.DataPath;
  if (!dropFolder && (path.Empty() || path[path.Length() - 1] != '\\')) path.Append('\\');

  Text type = UpperText(bbsType);
  const BbsType* chosen = FindBbsType(type);
  if (!chosen) DoorFatal(Text("\xFE Error in configuration--invalid BBS type '") + type + "'!");
  DropFileKind = chosen->kind;
  chosen->reader();
  if (DoorState.LockedBaud != 0) {
    ConsoleWriteLine(Text("\xFE Serial port locked at: ") + IntToText(DoorState.LockedBaud));
  }
}
