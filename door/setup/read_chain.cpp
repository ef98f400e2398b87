// CHAIN.TXT: the drop file of WWIV.
#include <cstdint>

#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

namespace {

// Line 16 gives the time left in seconds. Taken in 32 bits and made minutes before it is
// narrowed, so a long time left is not wrapped into a negative or tiny one.
int16_t MinutesFromSeconds(int32_t seconds) {
  int32_t minutes = seconds / 60;  // truncates toward zero
  if (minutes > INT16_MAX) return INT16_MAX;
  if (minutes < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(minutes);
}

}  // namespace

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
  /* 16 */ d.MinutesAllowed = MinutesFromSeconds(f.NumberDroppingFraction());  // "2259.58"
  /* 17 */ f.Skip(3);  // to line 19
  /* 20 */ d.BaudRate = f.Number();
  /* 21 */ d.ComPort = f.Number16();
  f.Close(ReadingMessage(ShownName("CHAIN.TXT")));
}
