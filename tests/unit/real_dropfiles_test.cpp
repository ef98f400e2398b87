// Drop files written by real BBS software, read where they lie in the shared test data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/setup/setup.h"
#include "drop_fixture.h"

namespace {

namespace fs = std::filesystem;

// The source tree this test was built from, found now: the build directory above the
// program names it in its cache, and a build inside the tree has the tree above it.
fs::path SourceTree() {
  std::error_code error;
  fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path();
  for (; !error && dir.has_relative_path(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
      const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    if (fs::exists(dir / "CMakeLists.txt") && fs::exists(dir / "door")) return dir;
  }
  return {};
}

// The real drop files: QUORV_SHARED/testdata/dropfiles, by default ../shared beside the
// source tree (CI has it there; a fresh clone does not).
fs::path DropFilesDir() {
  const char* shared = std::getenv("QUORV_SHARED");
  if (shared && *shared) return fs::path(shared) / "testdata" / "dropfiles";
  fs::path tree = SourceTree();
  return tree.empty() ? fs::path() : tree.parent_path() / "shared" / "testdata" / "dropfiles";
}

class RealDropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dropFiles = DropFilesDir();
    if (dropFiles.empty() || !fs::is_directory(dropFiles)) {
      GTEST_SKIP() << "no real drop files: ../shared/testdata/dropfiles is not beside the repository ("
                   << (dropFiles.empty() ? "source tree not found" : dropFiles.string())
                   << "; QUORV_SHARED names another place)";
    }
    machine.Reset();
  }
  // Reads the drop file of one sample folder; the message left, empty when it read.
  std::string Read(const std::string& folder, void (*reader)()) {
    machine.Reset();
    DoorState.DataPath = Text((dropFiles / folder).string() + "\\");
    ProgramEnd end = machine.Run([reader] { reader(); });
    EXPECT_EQ(end.code, 0);
    return droptest::ScreenMessage();
  }
  doortest::DoorMachine machine;
  fs::path dropFiles;
};

TEST_F(RealDropFiles, DoorSysSamplesReadWithTheirCallers) {
  struct Case {
    const char* folder;
    int16_t port;
    int32_t rate;
    const char* name;
    int16_t security;
    int16_t minutes;
  } cases[] = {
      {"gap-demoscene", 1, 38400, "Dexter Cellfish", 255, 999},
      {"gap-edandd", 0, 0, "John Stephenson", 100, 1440},
      {"gap-openolms", 0, 0, "Pete Rocca", -1, 599},  // 65535 kept in 16 bits
      {"gap-roo", 4, 19200, "Frank Boyd", 9, 998},
      {"gap-spaceace", 0, 0, "BEAN ZILLA", 99, 452},  // LF and CR LF mixed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.folder, ReadDoorSys), "") << c.folder;
    EXPECT_EQ(DoorState.ComPort, c.port) << c.folder;
    EXPECT_EQ(DoorState.BaudRate, c.rate) << c.folder;
    EXPECT_EQ(DoorState.UserName, c.name) << c.folder;
    EXPECT_EQ(DoorState.SecurityLevel, c.security) << c.folder;
    EXPECT_EQ(DoorState.MinutesAllowed, c.minutes) << c.folder;
    EXPECT_TRUE(DoorState.AnsiEnabled) << c.folder;
    EXPECT_EQ(DoorState.NodeNumber, 1) << c.folder;
  }
  Read("gap-edandd", ReadDoorSys);
  EXPECT_EQ(DoorState.CallerCity, "Kingston, Ont");
  EXPECT_EQ(DoorState.CallerPhone, "(613)542-8848");
  Read("gap-openolms", ReadDoorSys);
  EXPECT_EQ(DoorState.UserAlias, "a");
  EXPECT_TRUE(DoorState.ErrorCorrecting);
}

TEST_F(RealDropFiles, DoorSysWithAnExtraParityLineStopsAtItsNodeLine) {
  // This sample carries the parity ("N") on line 4, where the node number belongs.
  std::string message = Read("gap-esterian", ReadDoorSys);
  // The file is named as the host found it: the folder as given, the name as on disk.
  EXPECT_EQ(message, "\xFE ERROR: Could not read from file: " + (dropFiles / "gap-esterian" / "DOOR.SYS").string());
  EXPECT_EQ(DoorState.ComPort, 1);
  EXPECT_EQ(DoorState.BaudRate, 19200);
  EXPECT_EQ(DoorState.NodeNumber, 0);
}

TEST_F(RealDropFiles, DorinfoSamplesReadWithTheirCallers) {
  // Every DORINFO1.DEF sample folder is read; each is recognised by the caller it names.
  struct Case {
    const char* name;
    int16_t port;
    int32_t rate;
    const char* city;
    bool ansi;
    int16_t security;
    int16_t minutes;
  } cases[] = {
      {"TEST USER", 0, 0, "UNKNOWN LOCATION", true, 10, 60},
      {"PETE ROCCA", 0, 0, "LONDON             ON CAN", false, -1, 599},
      {"anubis", 2, 2400, "", true, 0, 19},  // no last name: no blank after the first
  };
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(dropFiles)) {
    std::string folder = entry.path().filename().string();
    if (folder.rfind("rbbs-", 0) == 0) folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end());
  ASSERT_EQ(folders.size(), std::size(cases));
  for (const std::string& folder : folders) {
    EXPECT_EQ(Read(folder, ReadDorinfo), "") << folder;
    const Case* c = nullptr;
    for (const Case& candidate : cases) {
      if (DoorState.UserName == candidate.name) c = &candidate;
    }
    ASSERT_NE(c, nullptr) << folder << ": " << DoorState.UserName.Str();
    EXPECT_EQ(DoorState.ComPort, c->port) << folder;
    EXPECT_EQ(DoorState.BaudRate, c->rate) << folder;
    EXPECT_EQ(DoorState.UserAlias, c->name) << folder;
    EXPECT_EQ(DoorState.CallerCity, c->city) << folder;
    EXPECT_EQ(DoorState.AnsiEnabled, c->ansi) << folder;
    EXPECT_EQ(DoorState.SecurityLevel, c->security) << folder;
    EXPECT_EQ(DoorState.MinutesAllowed, c->minutes) << folder;
  }
}

TEST_F(RealDropFiles, ChainSamplesGiveTheirTimeLeftInMinutes) {
  // "   2259.58" seconds and "3600" seconds.
  EXPECT_EQ(Read("wwiv-dominion", ReadChain), "");
  EXPECT_EQ(DoorState.UserAlias, "ANTONIN ARTAUD");
  EXPECT_EQ(DoorState.UserName, "MARK S. ATKINSON");
  EXPECT_EQ(DoorState.SecurityLevel, 90);
  EXPECT_TRUE(DoorState.AnsiEnabled);
  EXPECT_EQ(DoorState.MinutesAllowed, 37);
  EXPECT_EQ(DoorState.BaudRate, 2400);
  EXPECT_EQ(DoorState.ComPort, 1);

  EXPECT_EQ(Read("wwiv-esterian", ReadChain), "");
  EXPECT_EQ(DoorState.UserName, "Sysop");
  EXPECT_EQ(DoorState.SecurityLevel, 25);
  EXPECT_EQ(DoorState.MinutesAllowed, 60);
  EXPECT_EQ(DoorState.BaudRate, 115200);
  EXPECT_EQ(DoorState.ComPort, 1);
}

}  // namespace
