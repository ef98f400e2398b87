// The control byte every terminal sequence, and the sysop's Esc key, begins with: one name
// and one type wherever the door, the codecs or the key decoders look for it.
#pragma once

#include <cstdint>

inline constexpr uint8_t kEsc = 0x1B;
