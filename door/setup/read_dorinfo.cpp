// DORINFO1.DEF: the drop file of RBBS and many others.
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

void ReadDorinfo() {
  DoorStateRecord& d = DoorState;
  DropFile f;
  f.Open("dorinfo1.def", "DORINFO1.DEF");
  /*  1 */ f.Skip(3);  // BBS name, sysop's first and last name
  /*  4 */ d.ComPort = f.PortDigit();
  /*  5 */ d.BaudRate = f.Number();  // "2400 BAUD,N,8,1": the first word
  /*  6 */ f.Skip();
  /*  7 */ Text firstName = f.Line();
  // A BBS that gives the alias alone (WWIV) leaves the last name empty: no blank after it.
  /*  8 */ Text lastName = f.Line();
           d.UserName = lastName.Empty() ? firstName : firstName + " " + lastName;
           d.UserAlias = d.UserName;
  /*  9 */ d.CallerCity = f.Line();
  /* 10 */ d.AnsiEnabled = f.LineIs("1");
  /* 11 */ d.SecurityLevel = f.Number16();
  /* 12 */ d.MinutesAllowed = f.Minutes();
  if (!f.Close()) DoorFatal(Text("\xFE ERROR reading from file: ") + ShownPath() + ShownName("DORINFO1.DEF"));
}
