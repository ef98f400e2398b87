// A fresh folder under /tmp for one test, removed with all it holds when the test ends, and
// the whole-file reads and writes, stats and folder listings the file tests check with.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

class TempFolder {
 public:
  // name: a word for the folder ("/tmp/quorv-NAME-XXXXXX"), so a folder left by a crash says
  // which test made it.
  explicit TempFolder(const std::string& name) {
    std::string pattern = "/tmp/quorv-" + name + "-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The file's bytes, or "<none>" where it cannot be opened (so a missing file reads apart from
// an empty one in a failure's message).
inline std::string ReadFileOrNone(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// stat(2) of path; all zero where it fails.
inline struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// The names in folder, "." and ".." left out; none where it cannot be read.
inline std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  while (struct dirent* e = d ? ::readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (d) ::closedir(d);
  return names;
}

}  // namespace testsupport
