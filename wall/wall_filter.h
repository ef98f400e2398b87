// Words a sysop will not have on the wall: quorv.flt beside the wall's real file, one word or
// phrase a line in code page 437. A quote holding one, ignoring letter case, is not saved.
#pragma once

#include <vector>

#include "platform/text.h"

constexpr char kFilterFileName[] = "quorv.flt";

// The words and phrases of the filter beside the wall named wallName, blanks around each
// taken off and empty lines passed over; none when there is no such file (or it cannot be
// read: the wall then takes quotes as it always has).
std::vector<Text> LoadWallFilter(const Text& wallName);

// The first listed word or phrase quote holds as a whole word (not inside a longer word, so
// "ass" does not bar "class"), letters compared ignoring case, the CP437 accented letters
// with their capitals included. Empty when it holds none.
Text BarredWordIn(const Text& quote, const std::vector<Text>& words);

// What the door tells a caller whose quote the filter refused, in one line.
constexpr char kQuoteRefusedText[] = "Your quote was not saved: it holds a word this board does not allow.";
