// Code page 437, the PC's character set, as Unicode: one 256-entry table, including the
// glyphs the PC shows for the control bytes 0x01-0x1F and 0x7F. Byte 0x00 shows as a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point the PC shows for a CP437 byte.
char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte that shows as code point, or -1 when no byte does. Printable ASCII maps to
// itself; nothing maps back to the control bytes 0x00-0x1F, 0x7F, which are keys, not glyphs.
int UnicodeToCp437(char32_t codePoint);
// Appends code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// CP437 text as the PC shows it, in UTF-8: every byte its glyph (control bytes included, so
// none reaches a terminal as a command).
std::string Cp437ToUtf8(std::string_view cp437);
// The same for a tool's terminal: UTF-8 where the terminal takes it, else printable ASCII
// with '?' for every other byte.
std::string Cp437ForTerminal(std::string_view cp437, bool utf8);
// The glyph to byte: the reverse of Cp437ToUtf8 for a text a tool wrote or read in UTF-8,
// the control bytes' glyphs included; '?' for a character CP437 has not, or bad UTF-8.
std::string Cp437FromUtf8(std::string_view utf8);

