// The PC keyboard's scan codes, as the BIOS puts them in a keystroke's high byte: the host's
// key decoders make keystrokes with them and the door acts on them.
#pragma once

#include <cstdint>

namespace pc::scan {

inline constexpr uint8_t kEscape = 0x01;
inline constexpr uint8_t kBackspace = 0x0E;
inline constexpr uint8_t kTab = 0x0F;
inline constexpr uint8_t kAltW = 0x11;
inline constexpr uint8_t kEnter = 0x1C;
inline constexpr uint8_t kAltD = 0x20;
inline constexpr uint8_t kF1 = 0x3B;  // F1-F10 are consecutive
inline constexpr uint8_t kF6 = kF1 + 5;
inline constexpr uint8_t kF7 = kF1 + 6;
inline constexpr uint8_t kF9 = kF1 + 8;
inline constexpr uint8_t kF10 = kF1 + 9;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPageUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPageDown = 0x51;
inline constexpr uint8_t kInsert = 0x52;
inline constexpr uint8_t kDelete = 0x53;
inline constexpr uint8_t kF11 = 0x85;
inline constexpr uint8_t kF12 = 0x86;

}  // namespace pc::scan
