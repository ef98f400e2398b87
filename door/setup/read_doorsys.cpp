// DOOR.SYS: the drop file most BBSes write. Only the lines the door needs are read.
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

void ReadDoorSys() {
  DoorStateRecord& d = DoorState;
  DropFile f;
  f.Open("door.sys", "DOOR.SYS");
  /*  1 */ d.ComPort = f.PortDigit();  // "COM2:": the digit of the port name
  /*  2 */ if (d.ComPort != 0) {
             d.BaudRate = f.Number();
           } else {  // a local caller: the rate line is not looked at
             f.Skip();
             d.BaudRate = 0;
           }
  /*  3 */ f.Skip();
  /*  4 */ d.NodeNumber = f.Number16();
  /*  5 */ f.Skip(5);  // to line 9
  /* 10 */ d.UserName = f.Line();
  /* 11 */ d.CallerCity = f.Line();
  /* 12 */ d.CallerPhone = f.Line();
  /* 13 */ f.Skip(2);  // to line 14
  /* 15 */ d.SecurityLevel = f.Number16();
  /* 16 */ f.Skip(3);  // to line 18
  /* 19 */ d.MinutesAllowed = f.Minutes();
  /* 20 */ d.AnsiEnabled = f.LineIs("GR");
  /* 21 */ f.Skip(15);  // to line 35
  /* 36 */ d.UserAlias = f.Line();
  /* 37 */ f.Skip();
  /* 38 */ if (f.LineIs("Y")) d.ErrorCorrecting = true;
  if (!f.Close()) DoorFatal(Text("\xFE ERROR: Could not read from file: ") + ShownPath() + ShownName("DOOR.SYS"));
}
