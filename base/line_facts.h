// What the caller's line has learnt about the caller's terminal: its character set, its
// window size and its type. The line's codecs fill them in as the caller's terminal tells
// (a probe's verdict, telnet's window size and terminal type); the door layer, the host's
// consoles and its log read them. A fact not (yet) told is zero or empty: a reader never
// waits for one, since a terminal may never answer.
//
// The wall itself is 80x25 whatever the window says; the facts are for the sysop to read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The caller's character set as far as it is settled.
enum class CallerCharset : uint8_t { kUndecided, kCp437, kUtf8 };

class LineFacts {
 public:
  // Longest terminal type kept; a longer name is no name (registered names are at most 40).
  static constexpr size_t kMaxTerminalType = 40;

  CallerCharset Charset() const { return charset_; }
  uint16_t Columns() const { return columns_; }  // 0: not told
  uint16_t Rows() const { return rows_; }        // 0: not told
  const std::string& TerminalType() const { return terminalType_; }  // "": not told
  // Counts the changes, so a reader can tell a new fact without comparing.
  uint64_t Changes() const { return changes_; }

  void SetCharset(CallerCharset charset);
  // 0 for a side the terminal does not know.
  void SetWindow(uint16_t columns, uint16_t rows);
  // Kept in lower case (terminal types ignore case); false, and nothing kept, for a name
  // that is empty, longer than kMaxTerminalType or holds anything but printable ASCII
  // without blanks.
  bool SetTerminalType(std::string_view name);

 private:
  CallerCharset charset_ = CallerCharset::kUndecided;
  uint16_t columns_ = 0;
  uint16_t rows_ = 0;
  std::string terminalType_;
  uint64_t changes_ = 0;
};

// The known facts as the sysop reads them, in this order, one blank apart: "utf8 100x30
// xterm-256color", "cp437", "" when nothing is known. A window shows only with both sides.
std::string LineFactsText(const LineFacts& facts);

// The facts of the caller's line (the port the drop file named), as the host binding keeps
// them; without a caller's line or a host (tests, tools), a record of nothing known. The
// reference holds until the line is rebound; read it again rather than keep it.
const LineFacts& CallerLineFacts();
// The host's side: where CallerLineFacts looks (nullptr: nothing known).
using LineFactsSource = const LineFacts* (*)();
void SetLineFactsSource(LineFactsSource source);
