// The door's command line and configuration file: who the BBS is, where its drop file lies,
// and whether the port is locked; then the local logon or the drop-file reader.
#include "door/door.h"
#include "door/setup/setup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/textfile.h"

namespace {

struct BbsType {
  const char* keyword;
  void (*reader)();
};

constexpr BbsType kBbsTypes[] = {
    {"GAP", ReadDoorSys}, {"PCB", ReadPcboard}, {"SF", ReadSfdoors},    {"RBBS", ReadDorinfo},
    {"WC", ReadCallinfo}, {"TRIBBS", ReadTribbs}, {"WWIV", ReadChain},     {"DOOR32", ReadDoor32Sys},
};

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

}  // namespace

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
  Halt(0);
}

void ReadConfig() {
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

  if (ParamCount() >= 2 && UpperText(ParamStr(2)) == "/L") {
    LocalLogon();
    return;
  }
  Text& path = DoorState.DataPath;
  if (path.Empty() || path[path.Length() - 1] != '\\') path.Append('\\');

  Text type = UpperText(bbsType);
  const BbsType* chosen = nullptr;
  for (const BbsType& t : kBbsTypes) {
    if (type == t.keyword) {
      chosen = &t;
      break;
    }
  }
  if (!chosen) DoorFatal(Text("\xFE Error in configuration--invalid BBS type '") + type + "'!");
  chosen->reader();
  if (DoorState.LockedBaud != 0) {
    ConsoleWriteLine(Text("\xFE Serial port locked at: ") + IntToText(DoorState.LockedBaud));
  }
}
