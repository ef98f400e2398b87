// Text: the one string type of both programs. A byte string of at most 255 CP437 bytes that
// cuts on every set and append, so no text value can ever grow past what the door expects.
// Bytes are bytes: no locale, no UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Text {
 public:
  static constexpr int kCapacity = 255;

  // An empty text is all zero, so the program's own texts (globals) need no code at start.
  constexpr Text() : data_{} {}
  // A text made from bytes writes only those: there is one for every literal the door writes.
  Text(std::string_view s) { Assign(s); }  // NOLINT: texts are built from literals everywhere
  Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT

  int Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  const char* Data() const { return data_; }
  std::string_view View() const { return std::string_view(data_, length_); }
  std::string Str() const { return std::string(data_, length_); }

  // 0-based byte access; reads past the end give 0.
  uint8_t operator[](int i) const {
    return (i >= 0 && i < length_) ? static_cast<uint8_t>(data_[i]) : 0;
  }
  // 1-based, as the door's tables count characters.
  uint8_t At1(int position) const { return (*this)[position - 1]; }

  void Clear() { length_ = 0; }
  void Assign(std::string_view s);
  void Append(char c);
  void Append(std::string_view s);
  void Append(const Text& t) { Append(t.View()); }
  void Append(const std::string& s) { Append(std::string_view(s)); }
  void Append(const char* s) { Append(std::string_view(s)); }
  // Keeps the first n bytes (n below 0 empties the text).
  void Truncate(int n);
  // Removes count bytes from the 0-based index on.
  void Erase(int index, int count);

  Text& operator+=(char c) { Append(c); return *this; }
  Text& operator+=(std::string_view s) { Append(s); return *this; }
  Text& operator+=(const Text& t) { Append(t.View()); return *this; }
  Text& operator+=(const char* s) { Append(std::string_view(s)); return *this; }
  Text& operator+=(const std::string& s) { Append(std::string_view(s)); return *this; }

  friend bool operator==(const Text& a, const Text& b) { return a.View() == b.View(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.View() == std::string_view(b); }
  friend Text operator+(Text a, const Text& b) { a.Append(b); return a; }
  friend Text operator+(Text a, std::string_view b) { a.Append(b); return a; }
  friend Text operator+(Text a, const char* b) { a.Append(std::string_view(b)); return a; }
  friend Text operator+(Text a, char c) { a.Append(c); return a; }

 private:
  uint8_t length_ = 0;
  char data_[kCapacity];  // only the first length_ bytes are ever read
};

// A text of one byte.
inline Text ByteText(uint8_t byte) {
  Text t;
  t.Append(static_cast<char>(byte));
  return t;
}

// The door's number conversion: leading blanks, an optional sign, then decimal digits or a
// dollar sign and hexadecimal digits, and nothing else. On failure the result is false and
// value is 0. Values outside the 32-bit signed range fail (hexadecimal may use all 32 bits,
// as two's complement).
bool ParseInt32(std::string_view s, int32_t& value);

// Decimal with a minus sign when negative, no leading zeros or blanks.
Text IntToText(int64_t value);

// Decimal right-aligned in width columns (a longer number is written whole).
Text IntToTextPadded(int64_t value, int width);
