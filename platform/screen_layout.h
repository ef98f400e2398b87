// How the door lays out the 80x25 screen: the caller's window on the rows above, the status
// line on the bottom two. The door draws it; the sysop's terminal fits it onto a shorter
// terminal, so both read it from here.
#pragma once

#include "platform/pc/text_screen.h"

inline constexpr int kStatusRows = 2;
inline constexpr int kWindowRows = pc::kScreenRows - kStatusRows;  // rows 1-23, 1-based
inline constexpr int kStatusTopRow = kWindowRows + 1;              // 24
