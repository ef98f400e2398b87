// The colour text screen every part of the system shows: 80 columns by 25 rows of cells, a
// character and an attribute each, and the order of the attribute's eight colours. The model's
// video memory, the door's screen code, the sysop's terminal and the console's screen message
// all take their size from here.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;

// An attribute's colour bits count blue 1, green 2, red 4; an ANSI colour number counts red 1,
// green 2, blue 4. Swapping the red and blue bits goes either way, so the one table turns a
// PC colour into its ANSI number and an ANSI number into its PC colour.
inline constexpr std::array<uint8_t, 8> kPcAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace pc
