// CHAIN.TXT: the drop file of WWIV.
#include <cstdint>

#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

void ReadChain() {
  DoorStateRecord& d = DoorState;
  DropFile f;
  f.Open("CHAIN.TXT", "CHAIN.TXT");
  /*  1 */ f.Skip();
  /*  2 */ d.UserAlias = f.Line();
  /*  3 */ d.UserName = f.Line();
  /*  4 */ f.Skip(7);  // to line 10
  /* 11 */ d.SecurityLevel = f.Number16();
  /* 12 */ f.Skip(2);  // to line 13
  /* 14 */ d.AnsiEnabled = f.LineIs("1");
  /* 15 */ f.Skip();
  // Line 16 is the time left in seconds ("2259.58"): made minutes in 32 bits before it is
  // narrowed, so a long time left is not wrapped. The division truncates toward zero.
  /* 16 */ d.MinutesAllowed = SaturatedTime(f.NumberDroppingFraction() / 60);
  /* 17 */ f.Skip(3);  // to line 19
  // A logon at WWIV's own keyboard writes "KB" for the rate: a local logon, as rate 0 is.
  /* 20 */ d.BaudRate = f.NumberOrWord("KB", 0);
  /* 21 */ d.ComPort = f.Number16();
  if (!f.Close()) DoorFatal(ReadingMessage(ShownName("CHAIN.TXT")));
}
