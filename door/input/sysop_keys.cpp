// Every local key passes through here: ordinary keys go back as typed input, two-byte keys
// are the sysop's commands.
#include "base/log.h"
#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "platform/console.h"
#include "platform/dos.h"

uint8_t HandleLocalKey() {
  uint8_t key = ReadKey();
  if (key != 0) return key;
  switch (ReadKey()) {
    case kScanAltD:
      DropToDos();
      break;
    case kScanF6:
      DoorState.MinutesAllowed = static_cast<int16_t>(DoorState.MinutesAllowed - 5);
      DrawStatusLine(false);
      break;
    case kScanF7:
      // The top of the range holds instead of wrapping to a negative time that would throw
      // the caller out.
      DoorState.MinutesAllowed = static_cast<int16_t>(
          DoorState.MinutesAllowed > INT16_MAX - 5 ? INT16_MAX : DoorState.MinutesAllowed + 5);
      DrawStatusLine(false);
      break;
    case kScanF9:
      LogNoteEndReason("sysop F9");
      Halt(kExitOk);
    case kScanF10:
      if (!DoorState.ChatActive) ChatMode();
      break;
    case kScanHome:
      DoorState.StatusHelpShown = !DoorState.StatusHelpShown;
      DrawStatusLine(true);
      break;
    default:
      break;
  }
  return 0;
}
