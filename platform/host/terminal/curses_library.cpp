#include "platform/host/terminal/curses_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace host {

const CursesLibrary* LoadCurses() {
  static CursesLibrary library;
  static bool tried = false;
  static bool loaded = false;
  if (tried) return loaded ? &library : nullptr;
  tried = true;
  // Kept for the rest of the process: the screen may be taken again after a child program.
  void* handle = dlopen(QUORV_CURSES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The terminal is still the sysop's: say why it shows no screen.
    std::fprintf(stderr, "No sysop screen: %s\n", dlerror());
    return nullptr;
  }
  struct Entry {
    const char* name;
    void* slot;
    bool variable = false;
  };
  const Entry entries[] = {
      {"newterm", &library.NewTerm},
      {"set_escdelay", &library.SetEscDelay},
      {"raw", &library.Raw},
      {"noecho", &library.NoEcho},
      {"nonl", &library.NoNl},
      {"intrflush", &library.IntrFlush},
      {"keypad", &library.Keypad},
      {"nodelay", &library.NoDelay},
      {"has_colors", &library.HasColors},
      {"start_color", &library.StartColor},
      {"assume_default_colors", &library.AssumeDefaultColors},
      {"init_pair", &library.InitPair},
      {"werase", &library.Erase},
      {"endwin", &library.EndWin},
      {"wrefresh", &library.Refresh},
      {"clearok", &library.ClearOk},
      {"wmove", &library.Move},
      {"wclrtoeol", &library.ClrToEol},
      {"waddnstr", &library.AddNStr},
      {"setcchar", &library.SetCChar},
      {"wadd_wchnstr", &library.AddWchNStr},
      {"curs_set", &library.CursSet},
      {"beep", &library.Beep},
      {"wget_wch", &library.GetWch},
      {"stdscr", &library.stdscr, true},
      {"curscr", &library.curscr, true},
      {"LINES", &library.lines, true},
      {"COLS", &library.cols, true},
      {"COLORS", &library.colors, true},
      {"COLOR_PAIRS", &library.colorPairs, true},
  };
  for (const Entry& entry : entries) {
    // A program that also linked the library would have its own copies of the variables,
    // which the library then uses in place of its own: those are found first.
    void* address = entry.variable ? dlsym(RTLD_DEFAULT, entry.name) : nullptr;
    if (!address) address = dlsym(handle, entry.name);
    if (!address) {
      std::fprintf(stderr, "No sysop screen: %s lacks %s\n", QUORV_CURSES_LIBRARY, entry.name);
      return nullptr;
    }
    // Every slot is a pointer (to a function or a variable) of dlsym's result's size.
    std::memcpy(entry.slot, &address, sizeof address);
  }
  loaded = true;
  return &library;
}

}  // namespace host
