/*
 * Checks the text table NodeListText builds from node, minutes, caller, line and terminal: the
 * column layout, and that control bytes in the strings do not get through.
 */
#include "sysop/node_list.h"

#include <gtest/gtest.h>

namespace {

using host::console::Summary;

TEST(NodeList, EachDoorsRowEndsWithWhatItsLineKnowsOfTheTerminal) {
  const std::string listed = NodeListText({
      {1, 60, "Joe Caller", "COM1 38400", "utf8 100x30 xterm-256color"},
      {2, 5, "Ann", "local", ""},
  });
  // An empty terminal adds no padding: Ann's row ends right after "local".
  EXPECT_EQ(listed,
            "Node  Caller                         Time left  Line             Terminal\n"
            "1     Joe Caller                            60  COM1 38400       utf8 100x30 xterm-256color\n"
            "2     Ann                                    5  local\n");
}

TEST(NodeList, NoControlByteADoorSendsReachesTheTerminal) {
  const std::string listed = NodeListText({{3, 9, "Evil\x1b]0;x\x07", "COM2\x1b[2J", "ansi\x1b[31m"}});
  EXPECT_EQ(listed.find('\x1b'), std::string::npos) << listed;
  EXPECT_EQ(listed.find('\x07'), std::string::npos) << listed;
  // The ESC becomes the visible arrow U+2190, while "[31m" stays as plain text.
  EXPECT_NE(listed.find("ansi\u2190[31m\n"), std::string::npos) << listed;
}

}  // namespace
