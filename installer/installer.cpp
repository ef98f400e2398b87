#include "installer/installer.h"

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/textfile.h"

ConfigItemsRecord ConfigItems;
bool QuitRequested = false;
bool SaveRequested = false;

namespace {

// Reads one answer into text. When the keyboard has ended no answer can ever come, so the
// program leaves as choice 7 does: nothing is saved.
bool ReadAnswer(Text& text) {
  if (ConsoleReadLine(text)) return true;
  ConsoleWriteLine("");
  QuitRequested = true;
  SaveRequested = false;
  return false;
}

// Any entry that is not a number (letters, an empty line, a trailing blank, a value past 32
// bits) becomes 0, which the door reads as "not locked".
int32_t RateFromEntry(const Text& entry) {
  int32_t rate = 0;
  if (!ParseInt32(entry.View(), rate)) rate = 0;
  return rate;
}

}  // namespace

bool ConfigFileExists() {
  TextFile file;
  if (file.OpenRead(kConfigFileName) != 0) return false;
  file.Close();
  return true;
}

void LoadConfig() {
  if (!ConfigFileExists()) return;
  TextFile file;
  int error = file.OpenRead(kConfigFileName);
  if (error != 0) RunError(error, kConfigFileName);
  // Read into a copy so a bad file never leaves half its items behind.
  ConfigItemsRecord items;
  file.ReadLine(items.BbsType);    // line 1
  file.ReadLine(items.DataPath);   // line 2
  file.ReadLine(items.BbsName);    // line 3
  file.ReadLine(items.SysopName);  // line 4
  file.ReadNumber(items.LockedBaud);  // item 5, then the rest of its line is passed over
  error = file.Close();
  if (error != 0) RunError(error, kConfigFileName);
  ConfigItems = items;
}

void ShowMenu() {
  ClrScr();
  ConsoleWriteLine("***********************************");
  ConsoleWriteLine("*  Installation for Quorv Board   *");
  ConsoleWriteLine("***********************************");
  ConsoleWriteLine("");
  ConsoleWriteLine(Text("1. BBS Door Type : ") + ConfigItems.BbsType);
  ConsoleWriteLine(Text("2. Path to Door Data files : ") + ConfigItems.DataPath);
  ConsoleWriteLine(Text("3. BBS name : ") + ConfigItems.BbsName);
  ConsoleWriteLine(Text("4. Sysop's Name :") + ConfigItems.SysopName);
  ConsoleWriteLine(Text("5. Lock Baud at :") + IntToText(ConfigItems.LockedBaud));
  ConsoleWriteLine("6. Quit and Save :");
  ConsoleWriteLine("7. Quit without Saving");
  ConsoleWriteLine("");
}

void HandleSelection() {
  QuitRequested = false;
  SaveRequested = false;
  ConsoleWrite("Your Selection :");
  Text choice;
  if (!ReadAnswer(choice)) return;
  ConsoleWriteLine("");
  // The choice must be exactly one digit: " 6" or "6 " is no choice and the menu returns.
  if (choice == "1") {
    ConsoleWriteLine("PCB for PCBoard    GAP for Door.sys   SF for SpitFire   RBBS for RBBS");
    ConsoleWriteLine("WC for WildCat!   TRIBBS For TriBBS  or WWIV or WWIV.");
    ConsoleWriteLine("DOOR32 for Door32.sys (Mystic, Synchronet, ENiGMA, WWIV 5, Maximus NG)");
    ConsoleWrite("Door Data file type :");
    Text answer;
    if (ReadAnswer(answer)) ConfigItems.BbsType = answer;
  } else if (choice == "2") {
    ConsoleWrite("Path to the door data file(s) :");
    Text answer;
    if (ReadAnswer(answer)) ConfigItems.DataPath = answer;
  } else if (choice == "3") {
    ConsoleWrite("BBS name :");
    Text answer;
    if (ReadAnswer(answer)) ConfigItems.BbsName = answer;
  } else if (choice == "4") {
    ConsoleWrite("Sysop's name :");
    Text answer;
    if (ReadAnswer(answer)) ConfigItems.SysopName = answer;
  } else if (choice == "5") {
    ConsoleWrite("Locked baud rate (0 if none):");
    Text answer;
    if (ReadAnswer(answer)) ConfigItems.LockedBaud = RateFromEntry(answer);
  } else if (choice == "6") {
    SaveRequested = true;
    QuitRequested = true;
  } else if (choice == "7") {
    QuitRequested = true;
  }
}

void SaveConfig() {
  TextFile file;
  // Written beside the old file and renamed over it at Close, so a failed save leaves the
  // previous configuration whole rather than truncated.
  int error = file.CreateReplacing(kConfigFileName);
  if (error != 0) RunError(error, kConfigFileName);
  file.WriteLine(ConfigItems.BbsType);
  file.WriteLine(ConfigItems.DataPath);
  file.WriteLine(ConfigItems.BbsName);
  file.WriteLine(ConfigItems.SysopName);
  file.WriteLine(IntToText(ConfigItems.LockedBaud));
  error = file.Close();
  if (error != 0) RunError(error, kConfigFileName);
}

void InstallerMain() {
  LoadConfig();
  do {
    ShowMenu();
    HandleSelection();
  } while (!QuitRequested);
  if (SaveRequested) SaveConfig();
}
