// The local ANSI interpreter: reproduces on the sysop's screen what the caller's terminal
// shows. Deliberately small, with its own exact rules for what it acts on and what it drops:
// a state machine over the accumulated sequence, each final byte dispatched to one handler.
#include "base/control_bytes.h"
#include "door/output/output.h"
#include "platform/console.h"

LocalAnsiState LocalAnsi;

namespace {

// ANSI colour to PC colour.
constexpr const auto& kPcColor = pc::kPcAnsiColour;

// A move whose target (8-bit, as the console takes it) lies outside the window does nothing.
void MoveTo(int column, int row) {
  column &= 0xFF;
  row &= 0xFF;
  int width = WindowRight() - WindowLeft() + 1;
  int height = WindowBottom() - WindowTop() + 1;
  if (column < 1 || row < 1 || column > width || row > height) return;
  GotoXY(column, row);
}

void ApplyColor(uint16_t n) {
  if (n == 0) CurrentAttr = 0x07;
  else if (n == 1) CurrentAttr |= 0x08;
  else if (n == 5) CurrentAttr |= 0x80;
  else if (n >= 30 && n <= 37) CurrentAttr = static_cast<uint8_t>((CurrentAttr & 0xF8) | kPcColor[n - 30]);
  else if (n >= 40 && n <= 47)
    CurrentAttr = static_cast<uint8_t>((CurrentAttr & 0x8F) | (kPcColor[n - 40] << 4));
}

void WriteTab() {
  ConsoleWriteChar(' ');
  while ((WhereX() - 1) % 8 != 0) ConsoleWriteChar(' ');
}

void PlainByte(uint8_t b) {
  switch (b) {
    case kEsc:
      LocalAnsi.EscapeAccumulator.Assign(std::string_view("\x1b", 1));
      break;
    case 0:
      break;
    case 8:
    case 127:
      if (WhereX() != 1) {
        ConsoleWriteChar(8);
        ConsoleWriteChar(' ');
        ConsoleWriteChar(8);
      }
      break;
    case 9:
      WriteTab();
      break;
    case 12:
      ClrScr();
      break;
    default:
      ConsoleWriteChar(b);
      break;
  }
}

void BracketFinal(uint8_t b) {
  switch (b) {
    case 's':
      LocalAnsi.SavedCursorRow = static_cast<int16_t>(WhereY());
      LocalAnsi.SavedCursorCol = static_cast<int16_t>(WhereX());
      break;
    case 'u': MoveTo(LocalAnsi.SavedCursorCol, LocalAnsi.SavedCursorRow); break;
    case 'K': ClrEol(); break;
    case 'H':
    case 'F': MoveTo(1, 1); break;
    case 'A': MoveTo(WhereX(), WhereY() - 1); break;
    case 'B': MoveTo(WhereX(), WhereY() + 1); break;
    case 'C': MoveTo(WhereX() + 1, WhereY()); break;
    case 'D': MoveTo(WhereX() - 1, WhereY()); break;
    default: break;
  }
}

// params holds the parameter text followed by the final byte.
void ParameterFinal(Text params, uint8_t final) {
  switch (final) {
    case 'H':
    case 'F': {
      uint16_t r = TakeNumber(params);
      if (params[0] != ';') {
        MoveTo(1, r);
        break;
      }
      params.Erase(0, 1);
      if (IsDigit(params[0])) MoveTo(TakeNumber(params), r);
      break;
    }
    case 'A': MoveTo(WhereX(), WhereY() - TakeNumber(params)); break;
    case 'B': MoveTo(WhereX(), WhereY() + TakeNumber(params)); break;
    case 'C': MoveTo(WhereX() + TakeNumber(params), WhereY()); break;
    case 'D': MoveTo(WhereX() - TakeNumber(params), WhereY()); break;
    case 'J':
      if (TakeNumber(params) == 2) ClrScr();
      break;
    case 'm':
      for (;;) {
        ApplyColor(TakeNumber(params));
        if (params[0] != ';') break;
        params.Erase(0, 1);
      }
      break;
    default: break;
  }
}

}  // namespace

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

uint16_t TakeNumber(Text& text) {
  uint16_t n = 0;
  int digits = 0;
  while (digits < text.Length() && IsDigit(text[digits])) {
    n = static_cast<uint16_t>(n * 10 + (text[digits] - '0'));
    ++digits;
  }
  text.Erase(0, digits);
  return n;
}

void LocalWriteChar(uint8_t b) {
  Text& acc = LocalAnsi.EscapeAccumulator;
  switch (acc.Length()) {
    case 0:
      PlainByte(b);
      return;
    case 1:
      if (b == '[') {
        acc.Append('[');
      } else if (b == kEsc) {
        ConsoleWriteChar(kEsc);  // the first ESC is shown; the new one opens a sequence
      } else {
        ConsoleWriteChar(kEsc);
        ConsoleWriteChar(b);
        acc.Clear();
      }
      return;
    case 2:
      if (IsDigit(b)) {
        acc.Append(static_cast<char>(b));
        return;
      }
      acc.Clear();
      BracketFinal(b);
      return;
    default:
      if (IsDigit(b) || b == ';') {
        acc.Append(static_cast<char>(b));  // cut at 255: excess parameter bytes are lost
        return;
      }
      Text params = acc;
      params.Erase(0, 2);
      params.Append(static_cast<char>(b));
      acc.Clear();
      ParameterFinal(params, b);
      return;
  }
}

namespace {

// Shown as itself by both the interpreter and the console: no control byte, no DEL.
bool PlainGlyph(uint8_t b) { return b >= 32 && b != 127; }

}  // namespace

void LocalWriteBytes(const uint8_t* bytes, int length) {
  int i = 0;
  while (i < length) {
    if (!LocalAnsi.GlyphRuns || !LocalAnsi.EscapeAccumulator.Empty() || !PlainGlyph(bytes[i])) {
      LocalWriteChar(bytes[i++]);
      continue;
    }
    int end = i + 1;
    while (end < length && PlainGlyph(bytes[end])) ++end;
    ConsoleWriteGlyphs(bytes + i, end - i);
    i = end;
  }
}
