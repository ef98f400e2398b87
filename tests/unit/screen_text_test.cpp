// What the door said on its screen, as stderr, the shell's terminal and quorvcheck repeat it.
#include "platform/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScreenText, RowsLoseTrailingBlanksAndAFullRowRunsOnWhenWrappedRowsAreJoined) {
  // Eight characters with no trailing blank stand for a row filled to its last column: joined with
  // "tail    " they give "xxxxxxxxtail\n", unjoined "xxxxxxxx\ntail\n".
  const std::string full(8, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    bool join;
    std::string expected;
  };
  // The first case passes the length 6 because the string would otherwise stop at its first NUL
  // and hold none of the NULs to be cut.
  const Case cases[] = {
      {"spaces and NULs after the text are cut", {std::string("ab  \0\0", 6), "c   "}, true, "ab\nc\n"},
      {"a blank row stays a line", {"a   ", "    ", "b   "}, true, "a\n\nb\n"},
      {"a full row runs on into the next", {full, "tail    "}, true, full + "tail\n"},
      {"a full last row has no line end", {"a   ", full}, true, "a\n" + full},
      {"unjoined, a full row ends its line", {full, "tail    "}, false, full + "\ntail\n"},
      {"blanks inside a row are kept", {"a b     "}, true, "a b\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenRowsText(c.rows, c.join), c.expected) << c.what;
}

TEST(ScreenText, DumpRowsSplitsAtLineEndsKeepingEmptyRows) {
  // A line end closes a row rather than opening one, so the final newline adds no fourth, empty
  // row.
  EXPECT_EQ(DumpRows("ab\n\ncd\n"), (std::vector<std::string>{"ab", "", "cd"}));
  EXPECT_EQ(DumpRows("ab\ncd"), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_TRUE(DumpRows("").empty());
}

}  // namespace
