// SFDOORS.DAT: the drop file of SpitFire.
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

void ReadSfdoors() {
  DoorStateRecord& d = DoorState;
  DropFile f;
  f.Open("sfdoors.dat", "SFDOORS.DAT");
  /*  1 */ f.Skip();
  /*  2 */ d.UserName = f.Line();
           d.UserAlias = d.UserName;
  /*  3 */ f.Skip(2);  // to line 4
  /*  5 */ d.BaudRate = f.Number();
  /*  6 */ d.ComPort = f.Number16();  // the whole number, not a port digit
  /*  7 */ d.MinutesAllowed = f.Minutes();
  /*  8 */ f.Skip(2);  // to line 9
  /* 10 */ d.AnsiEnabled = f.LineIs("TRUE");
  /* 11 */ d.SecurityLevel = f.Number16();
  /* 12 */ f.Skip(9);  // to line 20
  /* 21 */ if (f.LineIs("TRUE")) d.ErrorCorrecting = true;
  /* 22 */ f.Skip(2);  // to line 23
  /* 24 */ d.NodeNumber = f.Number16();
  if (!f.Close()) DoorFatal(ReadingMessage(ShownName("SFDOORS.DAT")));
}
