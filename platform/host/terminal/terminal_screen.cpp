#include "platform/host/terminal/terminal_screen.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/cp437.h"
#include "platform/host/terminal/curses_library.h"
#include "platform/screen_layout.h"

namespace host {
namespace {

constexpr int kColumns = pc::kScreenColumns;
constexpr int kRows = pc::kScreenRows;

// PC colour numbers (blue is 1, red 4) in curses' order (red is 1, blue 4), which is ANSI's.
constexpr const auto& kPcToCurses = pc::kPcAnsiColour;

short CursesColour(int pcColour, bool sixteen) {
  short base = kPcToCurses[pcColour & 7];
  return static_cast<short>(sixteen && (pcColour & 8) ? base + 8 : base);
}

// Pairs are numbered background * (8 or 16) + foreground, except that light grey on black
// (the commonest cell) takes pair 0, whose colours the screen sets as its defaults, and black
// on black takes light grey's number. So 8 colours fit the 64 pairs (0-63) that xterm, screen
// and the Linux console offer.
constexpr int kLightGreyOnBlack = 7;

int SwapDefaultPair(int index) {
  if (index == kLightGreyOnBlack) return 0;
  if (index == 0) return kLightGreyOnBlack;
  return index;
}

short PairFor(ColourDepth depth, int foreground, int background) {
  switch (depth) {
    case ColourDepth::kSixteen: return static_cast<short>(SwapDefaultPair(background * 16 + foreground));
    case ColourDepth::kEight: return static_cast<short>(SwapDefaultPair(background * 8 + (foreground & 7)));
    case ColourDepth::kNone: break;
  }
  return 0;
}

}  // namespace

ColourDepth ChooseColourDepth(bool hasColours, int colours, int colourPairs) {
  if (!hasColours) return ColourDepth::kNone;
  if (colours >= 16 && colourPairs >= ColourPairCount(ColourDepth::kSixteen)) return ColourDepth::kSixteen;
  if (colours >= 8 && colourPairs >= ColourPairCount(ColourDepth::kEight)) return ColourDepth::kEight;
  return ColourDepth::kNone;
}

int ColourPairCount(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::kSixteen: return 16 * 8;
    case ColourDepth::kEight: return 8 * 8;
    case ColourDepth::kNone: break;
  }
  return 0;
}

void PairColours(ColourDepth depth, int pair, short& foreground, short& background) {
  int index = SwapDefaultPair(pair);
  int perBackground = depth == ColourDepth::kSixteen ? 16 : 8;
  foreground = CursesColour(index % perBackground, depth == ColourDepth::kSixteen);
  background = kPcToCurses[(index / perBackground) & 7];
}

CellStyle StyleForAttribute(uint8_t attribute, ColourDepth depth, bool monochromeAdapter) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  bool bright = (attribute & 0x08) != 0;
  CellStyle style;
  if (attribute & 0x80) style.attributes |= A_BLINK;

  if (monochromeAdapter) {
    // The monochrome adapter knows only these looks; everything else is normal green-grey.
    int low = foreground & 7;
    bool invisible = low == 0 && background == 0;
    if (low == 0 && background == 7) style.attributes |= A_REVERSE;
    else if (low == 1 && background == 0) style.attributes |= A_UNDERLINE;
    if (bright) style.attributes |= A_BOLD;
    if (depth == ColourDepth::kNone) {
      if (invisible) style.attributes |= A_INVIS;
    } else {
      style.pair = invisible ? PairFor(depth, 0, 0) : PairFor(depth, 7, 0);
    }
    return style;
  }

  switch (depth) {
    case ColourDepth::kSixteen:
      style.pair = PairFor(depth, foreground, background);
      break;
    case ColourDepth::kEight:
      style.pair = PairFor(depth, foreground, background);
      if (bright) style.attributes |= A_BOLD;
      break;
    case ColourDepth::kNone:
      // Without colour, a coloured background (the status bar's grey) shows reversed.
      if (bright) style.attributes |= A_BOLD;
      if (background != 0) style.attributes |= A_REVERSE;
      break;
  }
  return style;
}

int CursorVisibility(uint16_t shape) {
  if (shape & 0x2000) return 0;
  int start = (shape >> 8) & 0x1F;
  int end = shape & 0x1F;
  return end - start >= 4 ? 2 : 1;
}

std::string ScreenDumpText(const uint8_t* screen) {
  std::string text;
  text.reserve(kRows * (kColumns * 3 + 1));
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      AppendUtf8(text, Cp437ToUnicode(screen[(row * kColumns + column) * 2]));
    }
    text += '\n';
  }
  return text;
}

RowLayout LayOutRows(int terminalRows, int terminalColumns, int cursorRow) {
  RowLayout layout;
  layout.screenRow.fill(-1);
  if (terminalRows >= kRows && terminalColumns >= kMinimumColumns) {
    layout.shown = kRows;
    for (int row = 0; row < kRows; ++row) layout.screenRow[static_cast<size_t>(row)] = static_cast<int8_t>(row);
    return layout;
  }
  if (terminalRows >= kMinimumRows && terminalColumns >= kMinimumColumns) {
    constexpr int kOutputRows = kWindowRows;
    int height = terminalRows - kStatusRows;
    // Rows 1-23 from the top while the cursor is in view; further down, the view follows it.
    int top = std::clamp(cursorRow - height + 1, 0, kOutputRows - height);
    for (int row = 0; row < height; ++row) layout.screenRow[static_cast<size_t>(row)] = static_cast<int8_t>(top + row);
    layout.screenRow[static_cast<size_t>(height)] = kStatusTopRow - 1;
    layout.screenRow[static_cast<size_t>(height + 1)] = kRows - 1;
    layout.shown = terminalRows;
    return layout;
  }
  layout.notice = terminalRows >= 1;
  layout.shown = std::clamp(terminalRows - 1, 0, kRows);
  for (int row = 0; row < layout.shown; ++row) layout.screenRow[static_cast<size_t>(row)] = static_cast<int8_t>(row);
  return layout;
}

std::string SmallTerminalNotice(int terminalRows, int terminalColumns) {
  return "Terminal " + std::to_string(terminalColumns) + "x" + std::to_string(terminalRows) +
         " is too small: the status line needs " + std::to_string(kMinimumColumns) + "x" +
         std::to_string(kMinimumRows);
}

wchar_t GlyphFor(uint8_t byte, bool unicodeTerminal) {
  if (unicodeTerminal) return static_cast<wchar_t>(Cp437ToUnicode(byte));
  if (byte >= 0x20 && byte < 0x7F) return byte;
  switch (byte) {
    case 0x00:
    case 0xFF: return L' ';
    case 0xC4: return L'-';
    case 0xCD: return L'=';
    case 0xB3:
    case 0xBA: return L'|';
    case 0xFE: return L'#';
    default: return byte >= 0xB0 && byte <= 0xDF ? L'+' : L'?';
  }
}

std::string NoScreenReason(const char* term) {
  if (!term || !*term) return "TERM is not set";
  // A name is short; whatever else TERM holds must not flood or drive the sysop's terminal.
  constexpr size_t kShownLength = 40;
  std::string shown;
  size_t length = std::strlen(term);
  for (size_t i = 0; i < length && i < kShownLength; ++i) {
    unsigned char c = static_cast<unsigned char>(term[i]);
    shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (length > kShownLength) shown += "...";
  return "the terminal type \"" + shown + "\" cannot be used (TERM)";
}

bool TerminalScreen::Start(bool monochromeAdapter) {
  curses_ = LoadCurses();
  if (!curses_) return false;
  const CursesLibrary& c = *curses_;
  std::setlocale(LC_ALL, "");
  unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  monochrome_ = monochromeAdapter;
  // A lone Esc should not feel slow; Alt-D arrives as ESC "d" in one write anyway.
  c.SetEscDelay(50);
  if (!c.NewTerm(nullptr, stdout, stdin)) {
    // The terminal is still the sysop's, and shows nothing now: say why, as when the library
    // is missing.
    std::fprintf(stderr, "No sysop screen: %s\n", NoScreenReason(std::getenv("TERM")).c_str());
    std::fflush(stderr);
    return false;
  }
  active_ = true;
  stopped_ = false;
  WINDOW* screen = *c.stdscr;
  // Raw: keys at once and no terminal signals, so Ctrl-C, Ctrl-Z, Ctrl-\ and Ctrl-S reach the
  // program as the typed bytes 3, 26, 28 and 19 instead of stopping or killing it.
  c.Raw();
  c.NoEcho();
  c.NoNl();
  c.IntrFlush(screen, FALSE);
  c.Keypad(screen, TRUE);
  c.NoDelay(screen, TRUE);
  depth_ = ColourDepth::kNone;
  if (c.HasColors() && c.StartColor() == OK) {
    depth_ = ChooseColourDepth(true, *c.colors, *c.colorPairs);
    // Pair 0 is light grey on black (see PairFor); a terminal that cannot be told its default
    // colours shows that pair in its own.
    if (depth_ != ColourDepth::kNone) c.AssumeDefaultColors(COLOR_WHITE, COLOR_BLACK);
    for (int pair = 1; pair < ColourPairCount(depth_); ++pair) {
      short foreground = 0;
      short background = 0;
      PairColours(depth_, pair, foreground, background);
      c.InitPair(static_cast<short>(pair), foreground, background);
    }
  }
  c.Erase(screen);
  drawnValid_ = false;
  visibility_ = -1;
  return true;
}

void TerminalScreen::Stop() {
  if (!active_ || stopped_) return;
  stopped_ = true;
  curses_->EndWin();
}

void TerminalScreen::Resume() {
  if (!active_) return;
  stopped_ = false;
  curses_->Refresh(*curses_->stdscr);
  curses_->ClearOk(*curses_->curscr, TRUE);
  drawnValid_ = false;
  visibility_ = -1;
}

void TerminalScreen::NoteResize() {
  if (!active_) return;
  curses_->Erase(*curses_->stdscr);
  curses_->ClearOk(*curses_->curscr, TRUE);
  drawnValid_ = false;
}

void TerminalScreen::Draw(const uint8_t* screen, int cursorColumn, int cursorRow, uint16_t cursorShape,
                          bool force) {
  if (!active_ || stopped_) return;
  bool cursorSame = cursorColumn == drawnColumn_ && cursorRow == drawnRow_ && cursorShape == drawnShape_;
  bool full = force || !drawnValid_;
  if (!full && cursorSame && std::memcmp(drawn_.data(), screen, drawn_.size()) == 0) return;

  const CursesLibrary& c = *curses_;
  WINDOW* window = *c.stdscr;
  const int lines = *c.lines;
  const int cols = *c.cols;
  RowLayout layout = LayOutRows(lines, cols, cursorRow);
  if (!(layout == drawnLayout_)) {
    // Another part of the screen is in view (the cursor moved on, the terminal changed size):
    // every row is repainted.
    full = true;
    drawnLayout_ = layout;
  }
  if (full && layout.notice) {
    // Short of the last cell, which would scroll the terminal.
    std::string notice = SmallTerminalNotice(lines, cols);
    c.Move(window, layout.shown, 0);
    c.ClrToEol(window);
    c.AddNStr(window, notice.c_str(), std::min(static_cast<int>(notice.size()), std::max(cols - 1, 0)));
  }
  int columns = std::min(cols, kColumns);
  int terminalCursorRow = -1;
  for (int row = 0; row < layout.shown; ++row) {
    int screenRow = layout.screenRow[static_cast<size_t>(row)];
    if (screenRow == cursorRow) terminalCursorRow = row;
    const uint8_t* cells = screen + screenRow * kColumns * 2;
    if (!full && std::memcmp(drawn_.data() + screenRow * kColumns * 2, cells, kColumns * 2) == 0) continue;
    cchar_t line[kColumns];
    for (int column = 0; column < columns; ++column) {
      CellStyle style = StyleForAttribute(cells[column * 2 + 1], depth_, monochrome_);
      wchar_t glyph[2] = {GlyphFor(cells[column * 2], unicode_), L'\0'};
      c.SetCChar(&line[column], glyph, style.attributes, style.pair, nullptr);
    }
    // Writes the row without moving the cursor or wrapping at the terminal's last cell.
    if (c.Move(window, row, 0) != ERR) c.AddWchNStr(window, line, columns);
  }
  std::memcpy(drawn_.data(), screen, drawn_.size());
  drawnValid_ = true;
  drawnColumn_ = cursorColumn;
  drawnRow_ = cursorRow;
  drawnShape_ = cursorShape;

  int visibility = CursorVisibility(cursorShape);
  if (cursorColumn >= columns || terminalCursorRow < 0) visibility = 0;
  if (visibility != visibility_) {
    c.CursSet(visibility);
    visibility_ = visibility;
  }
  if (visibility != 0) c.Move(window, terminalCursorRow, cursorColumn);
  c.Refresh(window);
}

int TerminalScreen::Rows() const { return active_ ? *curses_->lines : 0; }

void TerminalScreen::DrawBelowScreen(const std::string& text) {
  if (!active_ || stopped_ || *curses_->lines <= kRows) return;
  const CursesLibrary& c = *curses_;
  WINDOW* window = *c.stdscr;
  c.Move(window, kRows, 0);
  c.AddNStr(window, text.c_str(), std::min(static_cast<int>(text.size()), *c.cols));
  c.ClrToEol(window);
  c.Move(window, drawnRow_, drawnColumn_);
  c.Refresh(window);
}

void TerminalScreen::Bell() {
  if (!active_ || stopped_) return;
  curses_->Beep();
}

bool TerminalScreen::ReadKey(int& code, bool& functionKey) {
  if (!active_ || stopped_) return false;
  wint_t key = 0;
  int result = curses_->GetWch(*curses_->stdscr, &key);
  if (result == ERR) return false;
  functionKey = result == KEY_CODE_YES;
  code = static_cast<int>(key);
  return true;
}

}  // namespace host
