// quorvinst: the sysop's menu editor for the door's configuration file, "quorv.cfg" in the
// current directory. It shows the five items, lets each be retyped, and saves them or quits
// without saving. Console and DOS services only; nothing of the door layer.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The installer's copy of the five configuration lines, in file order.
struct ConfigItemsRecord {
  Text BbsType;     // line 1, stored as typed (the door matches it in any case)
  Text DataPath;    // line 2, no backslash added (the door adds one)
  Text BbsName;     // line 3
  Text SysopName;   // line 4
  int32_t LockedBaud = 0;  // line 5; 32 bits like the door's, so 38400 and up survive
};

extern ConfigItemsRecord ConfigItems;
// Both cleared at the start of every selection.
extern bool QuitRequested;
extern bool SaveRequested;

// The configuration file's name, in the current directory.
inline constexpr const char* kConfigFileName = "quorv.cfg";

// True when the file can be opened for reading (opened and closed again at once).
bool ConfigFileExists();
// Reads the file into ConfigItems when it exists; otherwise leaves them empty and 0. A file
// that exists but cannot be read, or whose fifth item is not a number, is a runtime I/O error.
void LoadConfig();
// Clears the screen and writes the menu.
void ShowMenu();
// Asks for a choice and acts on it. The end of the keyboard's input acts as choice 7.
void HandleSelection();
// Writes ConfigItems as the five CR LF lines; a failure is a runtime I/O error and leaves
// the previous file whole.
void SaveConfig();
// The program: load, menu loop until 6 or 7, save on 6.
void InstallerMain();
