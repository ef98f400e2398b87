#include "platform/console.h"

#include "base/time_units.h"
#include "platform/pc/machine.h"

#include <algorithm>
#include <cstring>

uint8_t CurrentAttr = 0x07;
bool SnowCheck = false;

namespace {

// The window and the cursor in 0-based screen coordinates.
struct ConsoleState {
  int left = 0;
  int top = 0;
  int right = pc::kScreenColumns - 1;
  int bottom = pc::kScreenRows - 1;
  int column = 0;
  int row = 0;
  int pendingScan = -1;  // second byte of a two-byte key
};
ConsoleState console;

void SyncCursor() {
  pc::BiosSetCursorPosition(static_cast<uint8_t>(console.column), static_cast<uint8_t>(console.row));
}

uint8_t* CellAt(int column, int row) { return pc::Screen() + (row * pc::kScreenColumns + column) * 2; }

void PutCell(int column, int row, uint8_t ch, uint8_t attr) {
  // Writing the screen is work, not waiting: the retrace polls below must never put the
  // model to sleep.
  pc::NoteActivity();
  if (SnowCheck) {
    // Write only during retrace, as a CGA needs to avoid snow.
    while ((pc::PortIn(pc::kCgaStatusPort) & pc::kCgaStatusAnyRetrace) == 0) {
    }
  }
  uint8_t* cell = CellAt(column, row);
  cell[0] = ch;
  cell[1] = attr;
}

void FillRow(int row, int from, int to) {
  if (SnowCheck) {
    for (int c = from; c <= to; ++c) PutCell(c, row, ' ', CurrentAttr);
    return;
  }
  pc::NoteActivity();
  if (to < from) return;
  // One blank cell, then the run copied onto itself doubling: a row in a few copies.
  uint8_t* cells = CellAt(from, row);
  cells[0] = ' ';
  cells[1] = CurrentAttr;
  const size_t bytes = static_cast<size_t>(to - from + 1) * 2;
  for (size_t done = 2; done < bytes; done *= 2) std::memcpy(cells + done, cells, std::min(done, bytes - done));
}

void ScrollWindowUp() {
  // A window's part of a row is one run of cells: a row moves up in one copy.
  const size_t rowBytes = static_cast<size_t>(console.right - console.left + 1) * 2;
  for (int r = console.top; r < console.bottom; ++r) {
    std::memmove(CellAt(console.left, r), CellAt(console.left, r + 1), rowBytes);
  }
  FillRow(console.bottom, console.left, console.right);
}

// The bytes ConsoleWriteChar acts on rather than shows.
bool IsConsoleControl(uint8_t byte) { return byte == 7 || byte == 8 || byte == 10 || byte == 13; }

void LineFeed() {
  if (console.row < console.bottom) ++console.row;
  else ScrollWindowUp();
}

}  // namespace

void ConsoleInit() {
  console = ConsoleState();
  CurrentAttr = 0x07;
  // The model's colour adapter is a CGA in a text mode: the console avoids snow.
  SnowCheck = pc::StartupVideoMode() != 7;
  SyncCursor();
}

void ConsoleWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > pc::kScreenColumns || bottom > pc::kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  console.left = left - 1;
  console.top = top - 1;
  console.right = right - 1;
  console.bottom = bottom - 1;
  console.column = console.left;
  console.row = console.top;
  SyncCursor();
}

int WindowLeft() { return console.left + 1; }
int WindowTop() { return console.top + 1; }
int WindowRight() { return console.right + 1; }
int WindowBottom() { return console.bottom + 1; }

void GotoXY(int column, int row) {
  int c = console.left + column - 1;
  int r = console.top + row - 1;
  if (column < 1 || row < 1 || c > console.right || r > console.bottom) return;
  console.column = c;
  console.row = r;
  SyncCursor();
}

int WhereX() { return console.column - console.left + 1; }
int WhereY() { return console.row - console.top + 1; }

void ClrScr() {
  for (int r = console.top; r <= console.bottom; ++r) FillRow(r, console.left, console.right);
  console.column = console.left;
  console.row = console.top;
  SyncCursor();
  pc::NoteScreenChanged();
}

void ClrEol() {
  FillRow(console.row, console.column, console.right);
  pc::NoteScreenChanged();
}

void ConsoleWriteChar(uint8_t byte) {
  switch (byte) {
    case 7:  // BEL sounds and leaves no glyph
      pc::SoundBell();
      break;
    case 8:
      if (console.column > console.left) --console.column;
      break;
    case 13:
      console.column = console.left;
      break;
    case 10:
      LineFeed();
      break;
    default:
      PutCell(console.column, console.row, byte, CurrentAttr);
      if (++console.column > console.right) {
        console.column = console.left;
        LineFeed();
      }
      break;
  }
  SyncCursor();
  pc::NoteScreenChanged();
}

void ConsoleWriteGlyphs(const uint8_t* bytes, int length) {
  if (length <= 0) return;
  pc::NoteActivity();
  // A row's part of the run at a time, up to the window's edge: straight into the cells, or a
  // cell at a time where each waits for the retrace.
  while (length > 0) {
    int run = std::min(length, console.right - console.column + 1);
    if (SnowCheck) {
      for (int i = 0; i < run; ++i) PutCell(console.column + i, console.row, bytes[i], CurrentAttr);
    } else {
      uint8_t* cell = CellAt(console.column, console.row);
      for (int i = 0; i < run; ++i, cell += 2) {
        cell[0] = bytes[i];
        cell[1] = CurrentAttr;
      }
    }
    bytes += run;
    length -= run;
    console.column += run;
    if (console.column > console.right) {
      console.column = console.left;
      LineFeed();
    }
  }
  SyncCursor();
  pc::NoteScreenChanged();
}

void ConsoleWrite(const Text& text) {
  // Runs of glyphs go in at once; BEL, backspace, CR and LF one at a time.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.Data());
  int i = 0;
  while (i < text.Length()) {
    int end = i;
    while (end < text.Length() && !IsConsoleControl(bytes[end])) ++end;
    if (end > i) ConsoleWriteGlyphs(bytes + i, end - i);
    if (end < text.Length()) ConsoleWriteChar(bytes[end++]);
    i = end;
  }
}

void ConsoleWriteLine(const Text& text) {
  ConsoleWrite(text);
  ConsoleWriteChar('\r');
  ConsoleWriteChar('\n');
}

bool KeyPressed() {
  if (console.pendingScan >= 0) return true;
  return pc::KeystrokeWaiting();
}

// The host folds the door's own keyboard and the controlling console into SysopAtKeyboard:
// an ended standard input counts there only as the keyboard that ended, never against a
// console that can still press Esc.
bool SysopCanType() { return pc::SysopAtKeyboard(); }

uint8_t ReadKey() {
  if (console.pendingScan >= 0) {
    uint8_t scan = static_cast<uint8_t>(console.pendingScan);
    console.pendingScan = -1;
    return scan;
  }
  for (;;) {
    // Only a key can end this wait: the machine may sleep until one comes.
    pc::SetUntimedWait();
    if (pc::KeystrokeWaiting()) break;
    // Nothing can come any more: DOS reads end of file as Ctrl-Z.
    if (pc::KeyboardEnded()) return 0x1A;
  }
  uint16_t key = pc::ReadKeystroke();
  uint8_t ch = static_cast<uint8_t>(key & 0xFF);
  if (ch == 0 || ch == 0xE0) {
    uint8_t scan = static_cast<uint8_t>(key >> 8);
    if (ch == 0 || scan != 0) {
      console.pendingScan = scan;
      return 0;
    }
  }
  return ch;
}

bool ConsoleReadLine(Text& line) {
  line.Clear();
  for (;;) {
    if (!KeyPressed() && pc::KeyboardEnded()) return false;
    uint8_t c = ReadKey();
    if (c == 0) {
      ReadKey();  // a two-byte key does nothing in a typed line
      continue;
    }
    if (c == 13) {
      ConsoleWriteChar('\r');
      ConsoleWriteChar('\n');
      return true;
    }
    if (c == 8) {
      if (!line.Empty()) {
        line.Truncate(line.Length() - 1);
        ConsoleWriteChar(8);
        ConsoleWriteChar(' ');
        ConsoleWriteChar(8);
      }
      continue;
    }
    if (c < 32 || line.Length() >= Text::kCapacity) continue;
    line.Append(static_cast<char>(c));
    ConsoleWriteChar(c);
  }
}

void Delay(int milliseconds) {
  int64_t start = pc::NanosOfDay();
  int64_t wanted = static_cast<int64_t>(milliseconds) * 1'000'000;
  for (;;) {
    // Nothing to watch but the clock: the machine may sleep through to the end.
    pc::SetWakeDeadline(start + wanted);
    pc::PollPoint();
    int64_t now = pc::NanosOfDay();
    int64_t elapsed = now >= start ? now - start : now + kNanosPerDay - start;
    if (elapsed >= wanted) return;
  }
}

uint8_t LastMode() { return pc::StartupVideoMode(); }
