#include "base/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The parts the settings take from a path, as the C++ library's own path would give them.
TEST(PathText, PartsAreThoseTheLibrarysPathGives) {
  for (const char* path : {"a//b/./c/../d", "/a/b/../../..", "../x/./y", "./", ".", "/", "a/..", "/x/quorv.ini",
                           "quorv.ini", "a/b/c", "../../a/b/../c"}) {
    std::filesystem::path reference(path);
    std::string normal = reference.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();  // no trailing slash here
    EXPECT_EQ(LexicallyNormal(path), normal.empty() ? "." : normal) << path;
    EXPECT_EQ(FolderPart(path), reference.parent_path().string()) << path;
    EXPECT_EQ(FileNamePart(path), reference.filename().string()) << path;
    // Beside a bare name is the current folder.
    std::string parent = reference.parent_path().string();
    EXPECT_EQ(ContainingFolder(path), parent.empty() ? "." : parent) << path;
  }
}

TEST(PathText, AnAbsolutePathIsTakenFromTheCurrentFolder) {
  std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(AbsolutePath("x/../y.ini"), here + "/y.ini");
  EXPECT_EQ(AbsolutePath("/etc/./quorv.cfg"), "/etc/quorv.cfg");
  EXPECT_EQ(CurrentFolder(), here);
}

}  // namespace
