// The sysop's status line on rows 24-25: written straight to the console, never to the
// caller, always leaving the door's window of rows 1-23 in effect.
#include <string>

#include "door/door.h"
#include "door/output/output.h"
#include "platform/console.h"
#include "platform/pc/machine.h"
#include "platform/session.h"

uint16_t SavedCursorShape = 0xFFFF;  // not read from the BIOS yet

namespace {

constexpr uint8_t kStatusAttr = 0x70;
constexpr uint16_t kCursorOff = 0x2000;

// Status items are written at fixed places. An item that does not fit is cut at the edge of
// its row (and short of the last cell of row 25, where the console would scroll the status
// window); a column below 1 starts at column 1.
void Put(int column, int row, Text text) {
  if (column < 1) column = 1;
  int lastColumn = row == 1 ? pc::kScreenColumns : pc::kScreenColumns - 1;
  text.Truncate(lastColumn - column + 1);
  GotoXY(column, row);
  ConsoleWrite(text);
}

// A time item: its label, then the number right-aligned in 3 columns, ending at column 79 on
// both rows. A wider number (up to "-32768") moves the item left rather than lose digits; the
// columns the widest item would take are blanked first, so a wider earlier number leaves
// nothing behind when the status line is redrawn without a clear.
void PutTime(int row, const char* label, int16_t minutes) {
  constexpr int kLabelWidth = 11;                  // both labels
  constexpr int kWidest = kLabelWidth + 6;         // "-32768"
  constexpr int kFirstColumn = 79 - kWidest + 1;   // 63: clear of the speed, centred at 55
  Text item = Text(label) + IntToTextPadded(minutes, 3);
  Put(kFirstColumn, row, Text(std::string(static_cast<size_t>(kWidest - item.Length()), ' ')) + item);
}

void NoteShape() {
  if (SavedCursorShape == 0xFFFF) SavedCursorShape = pc::BiosGetCursorShape();
}

// In a chat the sysop is told here how it ends: the caller's screen has no room for it and
// must not change. The hint is as wide as the item it stands in for, so a redraw without a
// clear (the chat's end repaints the status line so) leaves nothing of either behind.
constexpr const char* kChatEndHint = "[ESC] Ends Chat";

void DrawNormal() {
  const DoorStateRecord& s = DoorState;
  Put(2, 1, s.UserName + " ");
  Put(40 - s.DoorTitle.Length() / 2, 1, s.DoorTitle);
  PutTime(1, "Time On  : ", MinutesOnline());
  Put(2, 2, Text("Security Level: ") + IntToText(s.SecurityLevel));
  Put(33, 2, s.ChatActive ? kChatEndHint : "[HOME] For Help");
  Text speed = RemoteCaller() ? Text("(") + IntToText(s.BaudRate) + ")" : Text("(LOCAL)");
  Put(55 - speed.Length() / 2, 2, speed);
  PutTime(2, "Time Left :", MinutesRemaining());
}

void DrawHelp() {
  Put(2, 1, "[F6] Take 5 Minutes");
  Put(30, 1, "[ALT]+[D] Drop To DOS");
  Put(65, 1, "[F9] Quit Door");
  Put(2, 2, "[F7] Give 5 Minutes");
  // F10 does nothing in a chat: its place says what ends one.
  Put(30, 2, DoorState.ChatActive ? kChatEndHint : "[F10] Chat Mode");
}

}  // namespace

void HideCursor() {
  NoteShape();
  pc::BiosSetCursorShape(kCursorOff);
}

void ShowCursor() {
  NoteShape();
  pc::BiosSetCursorShape(SavedCursorShape);
}

namespace {

// The sysop's consoles list and show the same items as the status line.
void PublishSummary() {
  const DoorStateRecord& s = DoorState;
  SessionSummary summary;
  summary.node = s.NodeNumber;
  summary.caller = s.UserName.Str();
  summary.minutesLeft = MinutesRemaining();
  summary.keyLegend = s.StatusLineEnabled && s.StatusHelpShown;
  summary.line = s.ComPort == 0 ? std::string("local")
                                : "COM" + std::to_string(s.ComPort) + " " + std::to_string(s.BaudRate);
  PublishSession(summary);
}

}  // namespace

void DrawStatusLine(bool clearFirst) {
  PublishSummary();
  if (!DoorState.StatusLineEnabled) return;
  HideCursor();
  int column = WhereX();
  int row = WhereY();
  uint8_t attr = CurrentAttr;
  ConsoleWindow(1, kStatusTopRow, pc::kScreenColumns, pc::kScreenRows);
  CurrentAttr = kStatusAttr;
  if (clearFirst) ClrScr();
  if (DoorState.StatusHelpShown) DrawHelp();
  else DrawNormal();
  ConsoleWindow(1, 1, pc::kScreenColumns, kWindowRows);
  GotoXY(column, row);
  CurrentAttr = attr;
  ShowCursor();
}
