#include "ftn/address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ftn::Address;
using ftn::FormatAddress;
using ftn::ParseAddress;

TEST(FtnAddress, ReadsEveryFormAndWritesItBackTheSame) {
  struct Case {
    const char* text;
    Address address;
  } cases[] = {
      {"21:1/999", {21, 1, 999, 0, ""}},
      {"2:999/2.1", {2, 999, 2, 1, ""}},
      {"21:1/100@fsxnet", {21, 1, 100, 0, "fsxnet"}},
      {"1:229/426.7@fidonet", {1, 229, 426, 7, "fidonet"}},
      {"1:2/0", {1, 2, 0, 0, ""}},  // a net's host
      {"32767:32767/32767.32767", {32767, 32767, 32767, 32767, ""}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseAddress(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.address) << c.text;
    EXPECT_EQ(FormatAddress(*parsed), c.text);
  }
}

TEST(FtnAddress, LeavesOutAPointOfNoughtAndTheDomainWhenAsked) {
  EXPECT_EQ(FormatAddress(*ParseAddress("21:1/999.0")), "21:1/999");
  EXPECT_EQ(FormatAddress(*ParseAddress("21:1/999.3@fsxnet"), false), "21:1/999.3");
}

TEST(FtnAddress, RefusesBadAddresses) {
  const char* bad[] = {
      "",          "21",          "21:",        "21:1",         "21:1/",     ":1/2",
      "0:1/2",     "21:1/2.",     "21:/2",      "21:1/2@",      "-1:1/2",    "21:+1/2",
      " 21:1/2",   "21:1/2 ",     "21:1 /2",    "21:1/2.3.4",   "21:1/2x",   "32768:1/2",
      "1:65535/1", "1:1/99999",   "1:1/1.40000", "1:1/1@toolongdomain", "1:1/1@fsx net",
      "1:1/1@a/b", "21:1/999@",   "99999999999999999999:1/1",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseAddress(text)) << '"' << text << '"';
}

}  // namespace
