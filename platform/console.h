// The local text console: an 80x25 colour text screen in the PC model's video memory with
// an output window, a cursor, the current attribute and the keyboard.
#pragma once

#include <cstdint>

#include "platform/pc/keyboard.h"
#include "platform/text.h"

// The console's current attribute and snow-check flag (shared with the door layer).
extern uint8_t CurrentAttr;
extern bool SnowCheck;

// Power-on state of the console: full-screen window, cursor home, attribute 7, snow
// checking on (the model's adapter is a CGA).
void ConsoleInit();

// The window, in screen coordinates from 1.
void ConsoleWindow(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();

// Cursor, relative to the window, from 1. A target outside the window is ignored.
void GotoXY(int column, int row);
int WhereX();
int WhereY();

void ClrScr();  // window filled with spaces in CurrentAttr, cursor to 1,1
void ClrEol();  // cursor to the window's right edge, cursor stays

// BEL sounds, BS moves left (not past the window's left edge), CR to column 1, LF one row
// down (scrolling the window at its bottom). Other bytes show as glyphs and advance.
void ConsoleWriteChar(uint8_t byte);
void ConsoleWrite(const Text& text);
// A run of glyph bytes (none of BEL, BS, CR, LF): the same cells, wraps and scrolls as
// ConsoleWriteChar for each, with the cursor placed once at the end.
void ConsoleWriteGlyphs(const uint8_t* bytes, int length);
void ConsoleWriteLine(const Text& text);

// Keyboard. ReadKey waits; a two-byte key reads as 0, then its scan code.
bool KeyPressed();
uint8_t ReadKey();
// Whether a key can come now: the door's own keyboard has not ended, or a console controls
// the door (its keys come whatever became of the door's standard input). A loop that only the
// sysop can end (a chat) gives up when this turns false.
bool SysopCanType();
// Reads a line typed at the keyboard, echoed, ended by Enter (backspace edits). Returns
// false when the keyboard has ended (no key can ever come) before Enter.
bool ConsoleReadLine(Text& line);

void Delay(int milliseconds);

// The video mode at program start.
uint8_t LastMode();

// Scan codes of the keys the door acts on.
constexpr uint8_t kScanAltD = pc::scan::kAltD;
constexpr uint8_t kScanF6 = pc::scan::kF6;
constexpr uint8_t kScanF7 = pc::scan::kF7;
constexpr uint8_t kScanF9 = pc::scan::kF9;
constexpr uint8_t kScanF10 = pc::scan::kF10;
constexpr uint8_t kScanHome = pc::scan::kHome;
