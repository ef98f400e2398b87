// The line a launch chooses for the port the drop file names, in its order of precedence.
#include "platform/host/line/launch_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using host::ChooseCallerLine;
using host::DescribeLine;
using host::LineChoice;

struct Case {
  const char* what;
  CallerLineRequest request;
  const char* lineOption;
  std::map<std::string, std::string> environment;
  const char* expected;  // DescribeLine, or "error: ..." start
};

CallerLineRequest Bbs(int port = 1) {
  CallerLineRequest r;
  r.port = port;
  r.startedByBbs = true;
  return r;
}

CallerLineRequest Door32(int commType, int handle) {
  CallerLineRequest r = Bbs();
  r.door32 = true;
  r.commType = commType;
  r.handle = handle;
  return r;
}

CallerLineRequest Sysop(int port) {
  CallerLineRequest r;
  r.port = port;
  return r;
}

TEST(ChooseCallerLine, FollowsTheLaunchsOrder) {
  const Case cases[] = {
      {"--line wins over everything", Door32(2, 7), "connect:127.0.0.1:2300", {{"QUORV_COM1", "fd:9"}},
       "connect:127.0.0.1:2300 raw"},
      {"--line door32 is the file's handle", Door32(2, 7), "door32,telnet", {}, "fd:7 telnet"},
      {"--line door32 without a handle", Door32(2, -1), "door32", {}, "error: --line door32"},
      {"--line door32 with another drop file", Bbs(), "door32", {}, "error: --line door32"},
      {"QUORV_COMn of the named port next", Door32(2, 7), "", {{"QUORV_COM1", "fd:9"}}, "fd:9 raw"},
      {"another port's variable does not count", Bbs(2), "", {{"QUORV_COM1", "fd:9"}}, "stdio"},
      {"DOOR32.SYS socket", Door32(2, 7), "", {}, "fd:7 raw"},
      {"DOOR32.SYS 2 / -1 (ENiGMA)", Door32(2, -1), "", {}, "stdio"},
      {"DOOR32.SYS 0 / -1 (Synchronet stdio)", Door32(0, -1), "", {}, "stdio"},
      {"DOOR32.SYS 0 / socket (WWIV)", Door32(0, 12), "", {}, "stdio"},
      {"DOOR32.SYS 2 / 1 (Mystic on Unix)", Door32(2, 1), "", {}, "stdio"},
      {"DOOR32.SYS serial", Door32(1, 3), "", {}, "stdio"},
      {"any drop file on a BBS's launch", Bbs(3), "", {}, "stdio"},
      {"the sysop's launch keeps the wiring", Sysop(2), "", {{"QUORV_COM2", "listen:2323"}},
       "listen:127.0.0.1:2323 telnet"},
      {"the sysop's launch, unwired", Sysop(1), "", {}, "unwired"},
      // The caller's character set is kept in what the sysop reads (the default unnamed).
      {"--line with a charset", Bbs(), "connect:127.0.0.1:7000,utf8", {}, "connect:127.0.0.1:7000 raw utf8"},
      {"--line stdio in UTF-8", Bbs(), "stdio,UTF-8", {}, "stdio utf8"},
      {"--line stdio telnet in UTF-8", Bbs(), "stdio,telnet,utf8", {}, "stdio telnet utf8"},
      {"--line door32 with auto", Door32(2, 7), "door32,telnet,auto", {}, "fd:7 telnet auto"},
      {"--line with cp437 named", Bbs(), "fd:5,IBM437", {}, "fd:5 raw"},
      {"QUORV_COMn's charset", Sysop(2), "", {{"QUORV_COM2", "listen:2323,utf8"}}, "listen:127.0.0.1:2323 telnet utf8"},
      {"a local caller has no line", Sysop(0), "", {}, "local"},
  };
  for (const Case& c : cases) {
    auto lookup = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    LineChoice choice;
    std::string error = ChooseCallerLine(c.request, c.lineOption, lookup, &choice);
    std::string got = error.empty() ? DescribeLine(choice) : "error: " + error;
    EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << c.what << ": " << got;
  }
}

TEST(CheckLineOption, RefusesWhatNoPortCouldBeWiredTo) {
  EXPECT_EQ(host::CheckLineOption("stdio"), "");
  EXPECT_EQ(host::CheckLineOption("door32,telnet"), "");
  EXPECT_EQ(host::CheckLineOption("fd:5,raw"), "");
  for (const char* bad : {"door33", "fd:", "listen:", "stdio;utf8", "door32:5"}) {
    std::string error = host::CheckLineOption(bad);
    EXPECT_EQ(error.rfind(std::string("--line \"") + bad + "\" is not a valid wiring", 0), 0u) << error;
  }
}

}  // namespace
