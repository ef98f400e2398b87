#include "platform/text.h"

#include <gtest/gtest.h>

TEST(Text, CutsAt255OnEverySetAndAppend) {
  Text t(std::string(300, 'a'));
  EXPECT_EQ(t.Length(), 255);
  t.Clear();
  t.Append(std::string(200, 'b'));
  t.Append(std::string(100, 'c'));
  EXPECT_EQ(t.Length(), 255);
  EXPECT_EQ(t[199], 'b');
  EXPECT_EQ(t[200], 'c');
  t.Append('x');
  EXPECT_EQ(t.Length(), 255);
}

TEST(ParseInt32, AcceptsTheDoorsNumberForms) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"9600", true, 9600},       {"  -12", true, -12},          {"+7", true, 7},
      {"$1F", true, 31},          {"-$10", true, -16},           {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},   {"", false, 0},                {"12 ", false, 0},
      {"12a", false, 0},          {"$", false, 0},               {"-", false, 0},
      {"$100000000", false, 0},   {"2259.58", false, 0},
      {"\t3", false, 0},          {" \t5", false, 0},            {"\t", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(ParseInt32(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}
