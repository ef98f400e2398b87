// Door start-up and the exit hook that gives the port and the screen back at every end.
#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "door/setup/setup.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

bool exitInstalled = false;
ExitProcedure savedExitProc = nullptr;

}  // namespace

void DoorReadCallerData() {
  if (LastMode() == 7) DoorState.VideoSegment = 0xB000;
  ReadConfig();

  const Text& name = DoorState.UserName;
  Text first;
  for (int i = 0; i < name.Length() && name[i] != ' '; ++i) first.Append(static_cast<char>(name[i]));
  DoorState.FirstName = first;

  if (ParamCount() >= 2) {
    int32_t irq = 0;
    // Anything that is not a number, "/L" among them, is the standard line.
    if (!ParseInt32(ParamStr(2).View(), irq)) irq = 0;
    if (irq < 0 || irq > 15) DoorFatal("\xFE ERROR: Invalid Nonstandard IRQ!");
    DoorState.IrqNumber = static_cast<int16_t>(irq);
  }
}

void DoorInit() {
  savedExitProc = ExitProc;
  ExitProc = DoorExit;
  exitInstalled = true;

  DoorReadCallerData();

  ComOpen(DoorState.ComPort);
  ComSetParams(DoorState.LockedBaud != 0 ? DoorState.LockedBaud : DoorState.BaudRate, 8, 0, 1);

  uint16_t h, m, s, hs;
  GetTime(h, m, s, hs);
  DoorState.StartTime = DoorTime{h, m, s};
  ComDriver.SendStalled = DoorSendStalled;

  SnowCheck = false;
  CurrentAttr = 7;
  ConsoleWindow(1, 1, 80, 25);
  ClrScr();
  ConsoleWindow(1, 1, 80, 23);
  DrawStatusLine(true);
  EndStartup();
}

void DoorExit() {
  if (exitInstalled) {
    ExitProc = savedExitProc;
    exitInstalled = false;
  }
  ComEnding();
  DoorSetColor(7, 0);
  ComClose();
  CurrentAttr = 7;
  ConsoleWindow(1, 24, 80, 25);
  ClrScr();
}
