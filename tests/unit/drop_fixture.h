// Drop files for reader tests: a fresh temporary directory as DataPath on a model PC, files
// written into it, and a way to run a reader and read what it left on the local screen.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/setup/setup.h"
#include "door_fixture.h"

namespace droptest {

// Lines joined with a line end after each.
inline std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const std::string& line : lines) s += line + end;
  return s;
}

// A file of count lines, all "0", with the given 1-based lines set.
inline std::vector<std::string> Table(int count, std::vector<std::pair<int, std::string>> set) {
  std::vector<std::string> lines(static_cast<size_t>(count), "0");
  for (auto& [line, text] : set) lines[static_cast<size_t>(line - 1)] = text;
  return lines;
}

// What the door wrote on the local console from the top: rows 1-3 (a long message wraps)
// without the trailing blanks.
inline std::string ScreenMessage() {
  std::string row = doortest::DoorMachine::Row(1) + doortest::DoorMachine::Row(2) +
                    doortest::DoorMachine::Row(3);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

class DropDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    Fresh();
  }
  // A model PC at power-on (blank screen, DoorState as at start) reading from dir.
  void Fresh() {
    machine.Reset();
    // The DOS spelling a configuration file would give.
    DoorState.DataPath = Text(dir + "\\");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir, ignored);
  }

  std::string PathOf(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  void PutLines(const std::string& name, const std::vector<std::string>& lines) const {
    Put(name, Lines(lines));
  }
  // The DataPath the messages show: the host's path, as given.
  std::string Shown() const { return HostPath(DoorState.DataPath.View()); }
  // The file a message names.
  std::string ShownFile(const std::string& name) const { return Shown() + name; }

  // Runs the reader as the program would; true when it returned (no fatal end). A fatal end
  // is exit code 0, or the start-up failure's code once a DOOR32.SYS read says a BBS
  // started the door.
  bool Read(void (*reader)()) {
    ProgramEnd end = machine.Run([reader] { reader(); });
    bool fatal = !Message().empty();
    EXPECT_EQ(end.code, fatal && StartedByBbs() ? kStartupFailureExit : 0);
    EXPECT_FALSE(end.runtimeError);
    return Message().empty();
  }
  static std::string Message() { return ScreenMessage(); }

  doortest::DoorMachine machine;
  std::string dir;
};

}  // namespace droptest
