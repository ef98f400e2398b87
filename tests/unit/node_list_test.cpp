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

// --list is for scripts: seven tab-separated fields a line, "-" for what is empty or
// unknown, the line as the log names it (not the UART's rate), and no tab or control byte a
// door sends can add or split a field.
TEST(NodeList, TheListForScriptsHasSevenTabbedFieldsALine) {
  const std::string listed = NodeListLines({
      {{1, 60, "Joe Caller", "COM1 38400", "utf8 100x30 xterm-256color", "fd:6 telnet"}, 4242, "/tmp/q/node1.sock"},
      {{1, -3, "", "local", "", ""}, 0, "/tmp/q/node1-77.sock"},
      {{2, 9, "Tab\tber\n\x1b[2J", "COM1 2400", "", "stdio"}, 77, "/tmp/q/node2.sock"},
  });
  EXPECT_EQ(listed,
            "1\t4242\t60\tfd:6 telnet\tJoe Caller\tutf8 100x30 xterm-256color\t/tmp/q/node1.sock\n"
            "1\t-\t-3\t-\t-\t-\t/tmp/q/node1-77.sock\n"
            "2\t77\t9\tstdio\tTab\u25CBber\u25D9\u2190[2J\t-\t/tmp/q/node2.sock\n");
}

TEST(NodeList, TheDoorsOfOneNodeAreNumberedWithTheirPidAndSocket) {
  const std::string listed = DoorChoiceText({
      {{1, 60, "Joe Caller", "COM1 38400", "", "stdio"}, 4242, "/tmp/q/node1.sock"},
      {{1, 5, "Ann", "COM1 38400", "", "stdio"}, 4250, "/tmp/q/node1-4250.sock"},
  });
  EXPECT_EQ(listed,
            "  1  pid 4242     Joe Caller                     stdio            /tmp/q/node1.sock\n"
            "  2  pid 4250     Ann                            stdio            /tmp/q/node1-4250.sock\n");
}

}  // namespace
