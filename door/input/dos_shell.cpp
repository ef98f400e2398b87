// The sysop's DOS shell, and the repaint of a saved screen to both sides that the shell and
// chat use to give the caller back the screen that was there before.
#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "platform/console.h"
#include "platform/dos.h"

uint8_t ShellScreenImage[pc::kScreenBytes];

namespace {

constexpr int kImageColumns = pc::kScreenColumns;
// Rows 1-23, but row 23 only to column 78: the last two cells would make both screens
// scroll at the window's bottom corner.
constexpr int kReplayRows = kWindowRows;
constexpr int kLastRowColumns = 78;

}  // namespace

void ReplayScreen(const uint8_t* image) {
  uint8_t last = 0;
  for (int row = 1; row <= kReplayRows; ++row) {
    int columns = row == kReplayRows ? kLastRowColumns : kImageColumns;
    for (int column = 1; column <= columns; ++column) {
      const uint8_t* cell = image + ((row - 1) * kImageColumns + (column - 1)) * 2;
      if (DoorState.AnsiEnabled && cell[1] != last) {
        last = cell[1];
        DoorWrite(AnsiColorSequence(last));
      }
      DoorWrite(ByteText(cell[0]));
    }
  }
}

void DropToDos() {
  int16_t column = static_cast<int16_t>(WhereX());
  int16_t row = static_cast<int16_t>(WhereY());
  int16_t foreground = DoorForeground();
  int16_t background = DoorBackground();
  ReadScreenBlock(1, 1, pc::kScreenColumns, pc::kScreenRows, ShellScreenImage, sizeof ShellScreenImage);

  DoorSetColor(14, 0);
  DoorWriteLine("");
  DoorWriteLine("Your sysop has dropped to DOS.....");

  uint8_t drive = GetDefaultDrive();
  Text directory = GetCurrentDirectory();

  // The status rows stay visible: only the door's window is cleared.
  CurrentAttr = 0x07;
  ClrScr();
  ConsoleWriteLine("Type EXIT to return to the door.....");

  // A missing interpreter or one that cannot start is not reported: the screen simply
  // comes back.
  Text comspec = GetEnv("COMSPEC");
  if (!comspec.Empty()) {
    SwapVectors();
    Exec(comspec, "");
    SwapVectors();
  }

  SetDefaultDrive(drive);
  int error = SetCurrentDirectory(directory);
  if (error != kDosOk) RunError(error);

  WriteScreenBlock(1, 1, pc::kScreenColumns, pc::kScreenRows, ShellScreenImage, sizeof ShellScreenImage);
  DoorSetColor(foreground, background);
  DoorClearScreen();
  ReplayScreen(ShellScreenImage);
  DoorSetColor(foreground, background);
  DoorWrite(" \b");
  DoorGotoXY(column, row);
}
