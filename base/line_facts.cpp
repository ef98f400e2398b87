#include "base/line_facts.h"

namespace {

LineFactsSource source = nullptr;

}  // namespace

void LineFacts::SetCharset(CallerCharset charset) {
  if (charset == charset_) return;
  charset_ = charset;
  ++changes_;
}

void LineFacts::SetWindow(uint16_t columns, uint16_t rows) {
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  ++changes_;
}

bool LineFacts::SetTerminalType(std::string_view name) {
  if (name.empty() || name.size() > kMaxTerminalType) return false;
  std::string lower;
  lower.reserve(name.size());
  for (char c : name) {
    if (c <= ' ' || c > '~') return false;  // blanks, controls and 8-bit bytes
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (lower != terminalType_) {
    terminalType_ = std::move(lower);
    ++changes_;
  }
  return true;
}

std::string LineFactsText(const LineFacts& facts) {
  std::string text;
  auto add = [&text](const std::string& word) {
    if (!text.empty()) text += ' ';
    text += word;
  };
  if (facts.Charset() == CallerCharset::kUtf8) add("utf8");
  if (facts.Charset() == CallerCharset::kCp437) add("cp437");
  if (facts.Columns() > 0 && facts.Rows() > 0) {
    add(std::to_string(facts.Columns()) + "x" + std::to_string(facts.Rows()));
  }
  if (!facts.TerminalType().empty()) add(facts.TerminalType());
  return text;
}

const LineFacts& CallerLineFacts() {
  static const LineFacts nothing;
  const LineFacts* facts = source ? source() : nullptr;
  return facts ? *facts : nothing;
}

void SetLineFactsSource(LineFactsSource newSource) { source = newSource; }
