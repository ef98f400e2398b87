// The power-on state every test fixture starts from (the unit tests' model PC, the fuzz
// checks and their replay): one list, so a record added to the door layer is reset everywhere.
#pragma once

#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"

namespace testsupport {

// A model PC just switched on, no host hooks, and a console on it (all the installer uses).
inline void PowerOnConsole() {
  pc::SetHostHooks(pc::HostHooks{});
  pc::Reset();
  ConsoleInit();
}

// The same, with every record of the door layer as at program start.
inline void PowerOnDoor() {
  PowerOnConsole();
  DoorState = DoorStateRecord{};
  Door32Launch = Door32LaunchRecord{};
  LocalAnsi = LocalAnsiState{};
  ComDriver = ComDriverState{};
  KeyFlood = KeyFloodRecord{};
  SavedCursorShape = 0xFFFF;  // not read from the BIOS yet
  ExitProc = nullptr;
}

}  // namespace testsupport
