#include "settings/setting_values.h"

#include <charconv>
#include <cstdio>

#include "base/path_text.h"
#include "platform/dos.h"

namespace settings {

namespace {

// Says why text is refused, quoting it; always false, for the reader to return.
bool Refuse(std::string_view text, std::string& why, const std::string& reason) {
  why = "\"" + Printable(text) + "\" " + reason;
  return false;
}

// A DOS drive letter ("C:") or a leading separator: the name does not hang off a folder.
bool IsAbsolute(std::string_view text) {
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return true;
  }
  return !text.empty() && (text[0] == '/' || text[0] == '\\');
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}


bool ReadBoolean(std::string_view text, bool& value, std::string& why) {
  struct BooleanWord {
    const char* word;
    bool value;
  };
  static constexpr BooleanWord kWords[] = {{"yes", true}, {"no", false},  {"true", true}, {"false", false},
                                           {"on", true},  {"off", false}, {"1", true},    {"0", false}};
  for (const BooleanWord& word : kWords) {
    if (SameWord(text, word.word)) {
      value = word.value;
      return true;
    }
  }
  return Refuse(text, why, "is not yes or no (yes/no, true/false, on/off, 1/0)");
}

bool ReadWholeNumber(std::string_view text, int low, int high, int& value, std::string& why) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  std::string range = std::to_string(low) + " to " + std::to_string(high);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return Refuse(text, why, "is not a whole number (" + range + ")");
  }
  if (error == std::errc::result_out_of_range || number < low || number > high) {
    return Refuse(text, why, "is outside " + range);
  }
  value = static_cast<int>(number);
  return true;
}

bool ReadAreaTag(std::string_view text, std::string& value, std::string& why) {
  if (text.size() > kMaxAreaTag) {
    return Refuse(text, why, "is longer than an area tag's " + std::to_string(kMaxAreaTag) + " characters");
  }
  for (char c : text) {
    bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '.' || c == '!';
    if (!fits) return Refuse(text, why, "is not an area tag (letters, digits and _-.! only)");
  }
  value = std::string(text);
  return true;
}

std::vector<std::string> ReadList(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = Trimmed(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

std::string ReadPath(std::string_view text, const std::string& folder) {
  std::string name = IsAbsolute(text) ? std::string(text) : folder + "/" + std::string(text);
  return LexicallyNormal(HostPath(name));
}

std::string Printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace settings
