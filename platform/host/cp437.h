// Code page 437, the PC's character set, as Unicode: one 256-entry table, including the
// glyphs the PC shows for the control bytes 0x01-0x1F and 0x7F. Byte 0x00 shows as a blank.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The Unicode code point the PC shows for a CP437 byte.
char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte that shows as code point, or -1 when no byte does. Printable ASCII maps to
// itself; nothing maps back to the control bytes 0x00-0x1F, 0x7F, which are keys, not glyphs.
int UnicodeToCp437(char32_t codePoint);
// Appends code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace host
