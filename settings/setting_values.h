// The kinds of value quorv.ini holds, each read from the text after a key's "=": yes/no
// words, whole numbers in a range, an echo area's tag, a comma-separated list, a path.
// Each reader returns whether the text is good and, when it is not, says why in words a
// warning can carry after the key's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The same word in any letter case (ASCII letters).
bool SameWord(std::string_view a, std::string_view b);
// text without the blanks and tabs around it.
std::string_view Trimmed(std::string_view text);

// yes/no, true/false, on/off, 1/0, in any letter case.
bool ReadBoolean(std::string_view text, bool& value, std::string& why);
// Decimal digits with an optional sign, from low to high inclusive.
bool ReadWholeNumber(std::string_view text, int low, int high, int& value, std::string& why);
// An echomail area tag: letters, digits and _-.! only, at most kMaxAreaTag of them.
inline constexpr size_t kMaxAreaTag = 35;
bool ReadAreaTag(std::string_view text, std::string& value, std::string& why);
// Items between commas, blanks around each cut, empty items dropped.
std::vector<std::string> ReadList(std::string_view text);
// A path as the door spells names (a drive letter, backslashes, letter case ignored where a
// part exists): an absolute one as it stands, a relative one from folder.
std::string ReadPath(std::string_view text, const std::string& folder);

// A value fit to quote in a warning: control bytes and DEL shown as \xNN, so that a file
// cannot move the doctor's cursor or colour its screen.
std::string Printable(std::string_view text);

}  // namespace settings
