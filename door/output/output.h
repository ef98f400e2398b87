// Output internals: the two sides, the local ANSI interpreter, the status line and direct
// copies of screen memory.
#pragma once

#include <cstdint>

#include "platform/screen_layout.h"
#include "platform/text.h"

void RemoteWrite(const Text& text);
void LocalWrite(const Text& text);
void LocalSetColor(int16_t foreground, int16_t background);
Text AnsiColorSequence(uint16_t attribute);
// A clear of the window: the sysop's screen gets `local` (ESC[2J or FF) as it always did; the
// caller with ANSI gets ESC[2J ESC[H, since terminals of today neither home on ESC[2J nor
// clear on FF (only those that follow ANSI.SYS do both); the caller without ANSI gets FF.
void DoorWriteClear(const char* local);

// Local ANSI interpreter.
void LocalWriteChar(uint8_t byte);
// LocalWriteChar for each byte, runs of plain glyphs outside a sequence written at once.
void LocalWriteBytes(const uint8_t* bytes, int length);
bool IsDigit(uint8_t byte);
uint16_t TakeNumber(Text& text);  // removes the leading digits from text
struct LocalAnsiState {
  Text EscapeAccumulator;
  int16_t SavedCursorRow = 1;
  int16_t SavedCursorCol = 1;
  // LocalWriteBytes writes runs of glyphs at once; false: byte by byte.
  bool GlyphRuns = true;
};
extern LocalAnsiState LocalAnsi;

// Status line.
void DrawStatusLine(bool clearFirst);
void HideCursor();
void ShowCursor();
extern uint16_t SavedCursorShape;

// Screen memory (coordinates 1-based, screen-absolute; buffers of cells: char, attribute).
void ReadScreenBlock(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buffer,
                     int bufferBytes);
void WriteScreenBlock(int16_t left, int16_t top, int16_t right, int16_t bottom,
                      const uint8_t* buffer, int bufferBytes);
uint16_t ScreenCellOffset(int16_t column, int16_t row);
void SnowGuardBegin();
void SnowGuardEnd();
