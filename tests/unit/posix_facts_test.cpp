// Reading a descriptor up to a bound: the one read loop behind the settings, the art, the zone
// file, the history's end, the packets and the removal file.
#include "base/posix_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// A pipe holding bytes, its writing end closed: the reader meets its end after them.
int PipeHolding(const std::string& bytes) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  ::close(ends[1]);
  return ends[0];
}

TEST(ReadToLimit, ReadsToTheEndOrTheLimitAfterWhatTheTextHeld) {
  const std::string tenK(10'000, 'x');
  struct Case {
    const char* what;
    std::string held, bytes;
    size_t limit;
    std::string read;
  } cases[] = {
      {"all of a short input", "", "abc", 100, "abc"},
      {"the limit of a longer one", "", "abcdef", 4, "abcd"},
      {"one byte past a bound, to tell the input over it", "", tenK + "y", 10'001, tenK + "y"},
      {"more than one read's worth", "", tenK, 20'000, tenK},
      {"after what the text held, counted in the limit", "12", "abcdef", 4, "12ab"},
      {"nothing where the text already holds the limit", "1234", "abc", 4, "1234"},
      {"nothing of an empty input", "", "", 10, ""},
  };
  for (const Case& c : cases) {
    int fd = PipeHolding(c.bytes);
    ASSERT_GE(fd, 0) << c.what;
    std::string text = c.held;
    EXPECT_EQ(ReadToLimit(fd, text, c.limit), 0) << c.what;
    EXPECT_EQ(text, c.read) << c.what;
    ::close(fd);
  }
}

TEST(ReadToLimit, AFailedReadSaysWhyAndKeepsWhatCameBefore) {
  std::string text = "kept";
  EXPECT_EQ(ReadToLimit(-1, text, 10), EBADF);
  EXPECT_EQ(text, "kept");
}

}  // namespace
