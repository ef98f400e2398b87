// TRIBBS.SYS: the drop file of TriBBS.
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

void ReadTribbs() {
  DoorStateRecord& d = DoorState;
  DropFile f;
  f.Open("tribbs.sys", "TRIBBS.SYS", "TRIBBS.SYS");
  /*  1 */ f.Skip();
  /*  2 */ d.UserName = f.Line();
  /*  3 */ f.Skip();
  /*  4 */ d.SecurityLevel = f.Number16();
  /*  5 */ f.Skip();
  /*  6 */ d.AnsiEnabled = f.LineIs("Y");
  /*  7 */ d.MinutesAllowed = f.Minutes();
  /*  8 */ f.Skip(3);  // to line 10
  /* 11 */ d.NodeNumber = f.Number16();
  /* 12 */ d.ComPort = f.Number16();
  /* 13 */ d.BaudRate = f.Number();
  /* 14 */ f.Skip(2);  // to line 15
  /* 16 */ if (f.LineIs("Y")) d.ErrorCorrecting = true;
  /* 17 */ f.Skip(2);  // to line 18
  /* 19 */ d.UserAlias = f.Line();
  if (!f.Close()) DoorFatal(ReadingMessage(ShownName("TRIBBS.SYS")));
}
