// The terminal library, loaded when a sysop screen is first wanted rather than linked: a door
// a BBS starts has no screen of its own, and should not map, relocate or set up a library it
// never calls (a fifth of its memory). Only the calls TerminalScreen makes are here.
#pragma once

#include <curses.h>

namespace host {

struct CursesLibrary {
  decltype(&::newterm) NewTerm;
  decltype(&::set_escdelay) SetEscDelay;
  decltype(&::raw) Raw;
  decltype(&::noecho) NoEcho;
  decltype(&::nonl) NoNl;
  decltype(&::intrflush) IntrFlush;
  decltype(&::keypad) Keypad;
  decltype(&::nodelay) NoDelay;
  decltype(&::has_colors) HasColors;
  decltype(&::start_color) StartColor;
  decltype(&::assume_default_colors) AssumeDefaultColors;
  decltype(&::init_pair) InitPair;
  decltype(&::werase) Erase;
  decltype(&::endwin) EndWin;
  decltype(&::wrefresh) Refresh;
  decltype(&::clearok) ClearOk;
  decltype(&::wmove) Move;
  decltype(&::wclrtoeol) ClrToEol;
  decltype(&::waddnstr) AddNStr;
  decltype(&::setcchar) SetCChar;
  decltype(&::wadd_wchnstr) AddWchNStr;
  decltype(&::curs_set) CursSet;
  decltype(&::beep) Beep;
  decltype(&::wget_wch) GetWch;
  // The library's variables, read after newterm.
  WINDOW** stdscr;
  WINDOW** curscr;
  int* lines;
  int* cols;
  int* colors;
  int* colorPairs;
};

// The library, loaded at the first call; null (and stays so) when it or a name in it is
// missing, which is said on standard error.
const CursesLibrary* LoadCurses();

}  // namespace host
