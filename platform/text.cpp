#include "platform/text.h"

#include <cstring>

void Text::Assign(std::string_view s) {
  length_ = static_cast<uint8_t>(s.size() > kCapacity ? kCapacity : s.size());
  if (length_ > 0) std::memcpy(data_, s.data(), length_);
}

void Text::Append(char c) {
  if (length_ < kCapacity) data_[length_++] = c;
}

void Text::Append(std::string_view s) {
  size_t room = static_cast<size_t>(kCapacity - length_);
  size_t n = s.size() < room ? s.size() : room;
  if (n > 0) std::memcpy(data_ + length_, s.data(), n);
  length_ = static_cast<uint8_t>(length_ + n);
}

void Text::Truncate(int n) {
  if (n < 0) n = 0;
  if (n < length_) length_ = static_cast<uint8_t>(n);
}

void Text::Erase(int index, int count) {
  if (index < 0 || index >= length_ || count <= 0) return;
  if (count > length_ - index) count = length_ - index;
  std::memmove(data_ + index, data_ + index + count, static_cast<size_t>(length_ - index - count));
  length_ = static_cast<uint8_t>(length_ - count);
}

bool ParseInt32(std::string_view s, int32_t& value) {
  value = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;  // blanks only: a TAB makes no number
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return false;
  uint64_t magnitude = 0;
  if (s[i] == '$') {
    ++i;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
      if (magnitude > 0xFFFFFFFFull) return false;
    }
    // Hexadecimal fills the 32 bits as they stand: $FFFFFFFF is -1.
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > 0x80000000ull) return false;
  }
  if (!negative && magnitude > 0x7FFFFFFFull) return false;
  value = negative ? static_cast<int32_t>(0 - static_cast<int64_t>(magnitude))
                   : static_cast<int32_t>(magnitude);
  return true;
}

Text IntToText(int64_t value) {
  return Text(std::to_string(value));
}

Text IntToTextPadded(int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
  return Text(digits);
}
