// Every input the fuzzers once failed on, and every seed they start from, run through the same
// checks as under the fuzzer: a fault found once stays found in the ordinary test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> failures;
void RecordFailure(const std::string& message) { failures.push_back(message); }

struct Target {
  const char* name;
  void (*check)(const uint8_t*, size_t);
};
constexpr Target kTargets[] = {
    {"fuzz_textfile_config", fuzzcheck::CheckTextFiles},
    {"fuzz_ansi_interpreter", fuzzcheck::CheckAnsiInterpreter},
    {"fuzz_telnet", fuzzcheck::CheckTelnet},
    {"fuzz_charset", fuzzcheck::CheckCharset},
    {"fuzz_installer_load", fuzzcheck::CheckInstallerLoad},
    {"fuzz_console_protocol", fuzzcheck::CheckConsoleProtocol},
    {"fuzz_ftn_packet", fuzzcheck::CheckFtnPacket},
};

// From the build, not from __FILE__: a compiler cache with a base directory makes __FILE__
// relative to wherever the compiler ran, and the replay would then find no inputs at all.
const fs::path kFuzzDir = QUORV_FUZZ_DIR;

// The inputs of one target in one of the two folders, in name order; none when the folder
// is missing or empty.
std::vector<fs::path> Inputs(const char* folder, const char* target) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(kFuzzDir / folder / target, ignored)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ReplayAll(const char* folder) {
  fuzzcheck::CurrentFailHandler() = RecordFailure;
  for (const Target& target : kTargets) {
    for (const fs::path& file : Inputs(folder, target.name)) {
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      failures.clear();
      target.check(bytes.data(), bytes.size());
      for (const std::string& f : failures) ADD_FAILURE() << file << ": " << f;
    }
  }
  fuzzcheck::CurrentFailHandler() = nullptr;
  pc::SetHostHooks(pc::HostHooks{});
  pc::Reset();
}

// The fuzz targets are the fuzz_*.cpp files (the build and run_fuzzers.sh take them so): a new
// one without its line in kTargets would have its inputs never replayed.
TEST(FuzzInputs, EveryTargetIsReplayed) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(kFuzzDir, ignored)) {
    std::string file = entry.path().filename().string();
    if (file.rfind("fuzz_", 0) != 0 || entry.path().extension() != ".cpp") continue;
    std::string name = entry.path().stem().string();
    EXPECT_TRUE(std::any_of(std::begin(kTargets), std::end(kTargets),
                            [&](const Target& t) { return name == t.name; }))
        << name << " has no line in kTargets";
  }
}

TEST(FuzzInputs, EverySavedCrashInputNowPassesItsTargetsChecks) { ReplayAll("regressions"); }

TEST(FuzzInputs, EverySeedPassesItsTargetsChecks) { ReplayAll("corpus"); }

TEST(FuzzInputs, FindsTheSeedsOfEveryTarget) {
  for (const Target& target : kTargets) {
    EXPECT_FALSE(Inputs("corpus", target.name).empty()) << target.name << " in " << kFuzzDir;
  }
}

TEST(FuzzInputs, ABrokenInvariantIsReportedAsAFailure) {
  fuzzcheck::CurrentFailHandler() = RecordFailure;
  failures.clear();
  // Without this a replay would pass whatever the checks found.
  FUZZ_EXPECT(1 + 1 == 3, "arithmetic");
  fuzzcheck::CurrentFailHandler() = nullptr;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("arithmetic"), std::string::npos);
}

}  // namespace
