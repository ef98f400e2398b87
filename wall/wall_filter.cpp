#include "wall/wall_filter.h"

#include <array>

#include "platform/textfile.h"
#include "wall/wall_file.h"

namespace {

// Each CP437 byte's small letter: A-Z and the capitals of the accented letters code page 437
// has both cases of (Ç ü é ä å æ ö ñ and their partners).
constexpr std::array<uint8_t, 256> FoldTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 'a');
  constexpr uint8_t kPairs[][2] = {{0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},
                                   {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};
  for (const auto& pair : kPairs) table[pair[0]] = pair[1];
  return table;
}
constexpr std::array<uint8_t, 256> kFold = FoldTable();

// Letters and digits, CP437's accented and Greek letters included, make up a word.
bool IsWordByte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0x80 && c <= 0xA5) || (c >= 0xE0 && c <= 0xEB);
}

bool MatchesAt(const Text& quote, int at, const Text& word) {
  if (at + word.Length() > quote.Length()) return false;
  for (int i = 0; i < word.Length(); ++i) {
    if (kFold[quote[at + i]] != kFold[word[i]]) return false;
  }
  // A word's edge must not run on into more of a word in the quote.
  bool openStart = at == 0 || !IsWordByte(quote[at - 1]) || !IsWordByte(word[0]);
  int end = at + word.Length();
  bool openEnd = end == quote.Length() || !IsWordByte(quote[end]) || !IsWordByte(word[word.Length() - 1]);
  return openStart && openEnd;
}

Text Trimmed(const Text& line) {
  int start = 0, end = line.Length();
  while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return Text(line.View().substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

}  // namespace

std::vector<Text> LoadWallFilter(const Text& wallName) {
  std::vector<Text> words;
  TextFile file;
  if (file.OpenRead(Text(WallFolder(wallName) + kFilterFileName)) != 0) return words;
  while (!file.AtEnd() && file.Error() == 0) {
    Text line;
    file.ReadLine(line);
    line = Trimmed(line);
    if (!line.Empty()) words.push_back(line);
  }
  file.Close();
  return words;
}

Text BarredWordIn(const Text& quote, const std::vector<Text>& words) {
  for (const Text& word : words) {
    for (int at = 0; at + word.Length() <= quote.Length(); ++at) {
      if (MatchesAt(quote, at, word)) return word;
    }
  }
  return Text();
}
