// The sysop's screen on the host terminal: the model's 80x25 text cells drawn with curses
// (wide characters), CP437 glyphs as Unicode, the PC's 16 colours and blink, and the BIOS
// cursor with its shape. The mapping from a cell to curses is kept in small pure functions
// so that it can be tested without a terminal.
#pragma once

#include <curses.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/pc/text_screen.h"

namespace host {

// How many colours the terminal gives us.
enum class ColourDepth : uint8_t {
  kNone,     // no colour: attributes only (bold, reverse, blink)
  kEight,    // 8 colours: the bright foregrounds by A_BOLD, 64 pairs
  kSixteen,  // 16 colours: bright foregrounds as colours 8-15, 128 pairs
};

// The richest depth whose pairs (numbered from 0) the terminal has.

ColourDepth ChooseColourDepth(bool hasColours, int colours, int colourPairs);
// Number of colour pairs the depth uses, numbered from 0; pair 0 is light grey on black.
int ColourPairCount(ColourDepth depth);
// The curses foreground and background colours of a pair.
void PairColours(ColourDepth depth, int pair, short& foreground, short& background);

struct CellStyle {
  short pair = 0;
  attr_t attributes = A_NORMAL;
};
// How a PC attribute byte shows: bits 0-3 foreground, 4-6 background, 7 blink. On a
// monochrome adapter the same byte means normal, bright, underlined, reverse or invisible.
CellStyle StyleForAttribute(uint8_t attribute, ColourDepth depth, bool monochromeAdapter);

// curs_set value for a BIOS cursor shape: 0 hidden (bit 0x2000), 2 for a tall block, else 1.
int CursorVisibility(uint16_t shape);

// The screen as UTF-8 text: 25 lines of 80 characters, each ended by "\n", NUL as a blank.
std::string ScreenDumpText(const uint8_t* screen);

// Which of the screen's 25 rows each terminal row shows. A terminal of 25 rows or more shows
// them all in place. One of 20-24 rows (at least 80 columns) keeps the two bottom rows (the
// status line) on its last two rows and shows above them as much of rows 1-23 as fits,
// scrolled just far enough to hold the cursor. A smaller terminal shows the top-left part
// and gives its last row to a notice.
struct RowLayout {
  std::array<int8_t, pc::kScreenRows> screenRow{};  // per terminal row from the top; -1: nothing
  int shown = 0;                       // terminal rows that show screen rows
  bool notice = false;                 // terminal row `shown` carries the too-small notice
  bool operator==(const RowLayout&) const = default;
};
constexpr int kMinimumRows = 20;
constexpr int kMinimumColumns = pc::kScreenColumns;
RowLayout LayOutRows(int terminalRows, int terminalColumns, int cursorRow);
// The notice on a terminal too small to keep the status line in view.
std::string SmallTerminalNotice(int terminalRows, int terminalColumns);

// The glyph shown for a CP437 byte when the terminal can show it, else an ASCII stand-in.
wchar_t GlyphFor(uint8_t byte, bool unicodeTerminal);

// Why curses could not take the terminal named term (TERM's value, null when unset), as the
// sysop reads it after "No sysop screen: ". A long or odd name is shown cut and printable.
std::string NoScreenReason(const char* term);

struct CursesLibrary;

class TerminalScreen {
 public:
  // Takes the terminal (curses on stdin/stdout). False when it cannot be used, which is said
  // on standard error ("No sysop screen: ...").
  bool Start(bool monochromeAdapter);
  // Gives the terminal back (endwin). Safe to call when not started or already stopped.
  void Stop();
  // After a child program had the terminal: take it again and redraw everything.
  void Resume();
  bool Active() const { return active_; }

  // Draws the cells (80x25, character and attribute) and the cursor, only what fits the
  // terminal. Skips the work when nothing changed since the last drawing unless forced.
  void Draw(const uint8_t* screen, int cursorColumn, int cursorRow, uint16_t cursorShape,
            bool force = false);
  // Sounds the terminal's bell (or flashes it).
  void Bell();
  // Reads one key without waiting. False when none is there.
  bool ReadKey(int& code, bool& functionKey);
  // The terminal changed size: forget what is on it so the next Draw paints it all.
  void NoteResize();
  // Whether a key ReadKey gave says that the terminal changed size.
  static bool IsResize(int code, bool functionKey) { return functionKey && code == KEY_RESIZE; }
  // The terminal's rows (0 before Start).
  int Rows() const;
  // On a terminal taller than the screen, text (cut at the terminal's width) on the row
  // under it, the rest of that row cleared and the cursor left where Draw put it. Nothing on
  // a terminal without that row.
  void DrawBelowScreen(const std::string& text);

 private:
  const CursesLibrary* curses_ = nullptr;  // loaded by Start
  bool active_ = false;
  bool stopped_ = false;
  bool monochrome_ = false;
  bool unicode_ = false;
  ColourDepth depth_ = ColourDepth::kNone;
  bool drawnValid_ = false;
  RowLayout drawnLayout_{};
  std::array<uint8_t, pc::kScreenBytes> drawn_{};
  int drawnColumn_ = -1;
  int drawnRow_ = -1;
  uint16_t drawnShape_ = 0;
  int visibility_ = -1;
};

}  // namespace host
