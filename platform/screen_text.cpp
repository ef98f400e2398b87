#include "platform/screen_text.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\0'; }

}  // namespace

std::string ScreenRowsText(const std::vector<std::string>& rows, bool joinWrapped) {
  std::string text;
  for (const std::string& row : rows) {
    size_t length = row.size();
    bool wraps = joinWrapped && length > 0 && !Blank(row[length - 1]);
    while (length > 0 && Blank(row[length - 1])) --length;
    text.append(row, 0, length);
    if (!wraps) text += '\n';
  }
  return text;
}

std::vector<std::string> DumpRows(std::string_view dump) {
  std::vector<std::string> rows;
  for (size_t start = 0; start < dump.size();) {
    size_t end = dump.find('\n', start);
    if (end == std::string_view::npos) end = dump.size();
    rows.emplace_back(dump.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}
