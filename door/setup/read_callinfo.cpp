// CALLINFO.BBS: the drop file of WildCat!.
#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

namespace {

// Line 2 holds a speed code, not a rate; the order is the format's, not ascending.
void SetRateFromSpeedCode(int16_t code) {
  switch (code) {
    case 0: DoorState.BaudRate = 2400; break;
    case 1: DoorState.BaudRate = 300; break;
    case 2: DoorState.BaudRate = 1200; break;
    case 3: DoorState.BaudRate = 9600; break;
    case 4: DoorState.BaudRate = 19200; break;
    case 5: DoorState.BaudRate = 0; break;  // local use
    default: break;                         // an unknown code leaves the rate as it was
  }
}

}  // namespace

void ReadCallinfo() {
  DoorStateRecord& d = DoorState;
  DropFile f;
  f.Open("callinfo.bbs", "CALLINFO.BBS");
  /*  1 */ d.UserName = f.Line();
           d.UserAlias = d.UserName;
  /*  2 */ SetRateFromSpeedCode(Low16(f.WholeLineNumber()));
  /*  3 */ d.CallerCity = f.Line();
  /*  4 */ d.SecurityLevel = f.Number16();
  /*  5 */ d.MinutesAllowed = f.Minutes();
  /*  6 */ d.AnsiEnabled = f.LineIs("COLOR");
  /*  7 */ f.Skip(10);  // to line 16
  /* 17 */ d.CallerPhone = f.Line();
  /* 18 */ f.Skip(11);  // to line 28
  /* 29 */ d.ComPort = f.PortDigit();
  /* 30 */ f.Skip(3);  // to line 32
  /* 33 */ if (!f.LineIs("Normal Connection")) d.ErrorCorrecting = true;
  /* 34 */ f.Skip();
  /* 35 */ d.NodeNumber = f.Number16();
  if (!f.Close()) DoorFatal(ReadingMessage(ShownName("CALLINFO.BBS")));
}
