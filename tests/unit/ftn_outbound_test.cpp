// One saved quote as one packet in the tosser's inbound, its MSGID serials across processes,
// and what still waits there.
#include "ftn/outbound.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ftn/ibol.h"
#include "ftn/packet_file.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace ftn;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

OutboundLink SampleLink(const std::string& folder) {
  OutboundLink link;
  link.area = "FSX_DAT";
  link.address = {2, 999, 2, 1, ""};
  link.uplink = {2, 999, 2, 0, ""};
  link.password = "PW";
  link.folder = folder;
  return link;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FtnOutbound, WritesOneIbolMessageAddressedToTheUplink) {
  TempFolder out("ftn-out");
  OutboundQuote quote{"Zed", "Board A", "Caf\x82 at night", 0};
  std::tm local{};
  local.tm_year = 127, local.tm_mon = 0, local.tm_mday = 4, local.tm_hour = 7, local.tm_min = 3, local.tm_sec = 10;
  local.tm_isdst = -1;
  quote.when = std::mktime(&local);
  OutboundWrite w = WriteIbolPacket(SampleLink(out.Path()), quote);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(fs::path(w.path).parent_path(), fs::path(out.Path()));
  EXPECT_EQ(Names(out.Path()), (std::vector<std::string>{".quorv-msgid", fs::path(w.path).filename().string()}))
      << "one packet, no temporary file";

  PacketFileResult r = ReadPacketFile(w.path, "pw");
  ASSERT_EQ(r.packet.error, PacketError::kNone) << PacketErrorText(r.packet.error);
  const PacketHeader& h = r.packet.packet.header;
  EXPECT_EQ(h.orig, (Address{2, 999, 2, 1, ""}));
  EXPECT_EQ(h.dest, (Address{2, 999, 2, 0, ""}));
  EXPECT_EQ(h.password, "PW");
  EXPECT_EQ(h.time, (FtnTime{2027, 1, 4, 7, 3, 10}));
  ASSERT_EQ(r.packet.packet.messages.size(), 1u);
  const PackedMessage& m = r.packet.packet.messages[0];
  EXPECT_EQ(m.dateTime, "04 Jan 27  07:03:10");
  MessageBody body = ParseMessageBody(m.text);
  EXPECT_EQ(body.area, "FSX_DAT");
  EXPECT_EQ("2:999/2.1 " + ReadFile(out / ".quorv-msgid").substr(0, 8), w.msgid);
  EXPECT_EQ(body.msgid, w.msgid);
  EXPECT_EQ(body.chrs, "CP437 2");
  EXPECT_EQ(body.lines, (std::vector<std::string>{"Author: Zed", "Source: Board A", "Oneliner: Caf\x82 at night", "--- ",
                                                  " * Origin: Board A (2:999/2.1)"}))
      << "with no origin set, the origin line names the board";
  IbolQuotes back = ExtractIbolQuotes(m, "FSX_DAT");
  EXPECT_EQ(back.verdict, IbolVerdict::kQuotes);
  EXPECT_EQ(back.quotes, std::vector<std::string>{"Caf\x82 at night"});

  OutboundLink withOrigin = SampleLink(out.Path());
  withOrigin.origin = "Board A - telnet a.example";
  OutboundWrite second = WriteIbolPacket(withOrigin, quote);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_NE(second.msgid, w.msgid);
  body = ParseMessageBody(ReadPacketFile(second.path, "").packet.packet.messages.at(0).text);
  EXPECT_EQ(body.lines.back(), " * Origin: Board A - telnet a.example (2:999/2.1)");
}

TEST(FtnOutbound, SaysWhyNoPacketWasWritten) {
  TempFolder top("ftn-out-fail");
  OutboundWrite w = WriteIbolPacket(SampleLink(top / "missing"), {"Zed", "Board A", "lost", 0});
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.error.find(top / "missing"), std::string::npos) << w.error;
}

TEST(FtnOutbound, GivesMsgidSerialsThatIncreaseFromTheClockOrTheLastOne) {
  TempFolder out("ftn-msgid");
  const std::string file = out / ".quorv-msgid";
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  struct Case {
    const char* what;
    std::string before;  // "" : no file
    uint32_t lowest, highest;
  } cases[] = {
      {"no file: the clock", "", now, now + 5},
      {"a file behind the clock: the clock", "00000010\n", now, now + 5},
      {"a file ahead of the clock: the next one", "fffffff0\n", 0xfffffff1u, 0xfffffff1u},
      {"a damaged file: the clock", "zz\n", now, now + 5},
      {"the last serial of all: the clock", "ffffffff\n", now, now + 5},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (!c.before.empty()) WriteFile(file, c.before);
    uint32_t serial = 0;
    std::string error;
    ASSERT_TRUE(NextMsgidSerial(out.Path(), serial, error)) << error;
    EXPECT_GE(serial, c.lowest) << c.what;
    EXPECT_LE(serial, c.highest) << c.what;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08x\n", static_cast<unsigned>(serial));
    EXPECT_EQ(ReadFile(file), expected) << c.what;
  }
  uint32_t serial = 0;
  std::string error;
  EXPECT_FALSE(NextMsgidSerial(out / "missing", serial, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(FtnOutbound, GivesEachProcessItsOwnIncreasingMsgidSerials) {
  TempFolder out("ftn-msgid-procs");
  constexpr int kProcesses = 8, kEach = 50;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      uint32_t serials[kEach];
      std::string error;
      for (uint32_t& s : serials) {
        if (!NextMsgidSerial(out.Path(), s, error)) ::_exit(1);
      }
      ::_exit(::write(fds[1], serials, sizeof serials) == static_cast<ssize_t>(sizeof serials) ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  std::set<uint32_t> all;
  for (int p = 0; p < kProcesses; ++p) {
    uint32_t serials[kEach];
    size_t got = 0;
    while (got < sizeof serials) {
      ssize_t n = ::read(fds[0], reinterpret_cast<char*>(serials) + got, sizeof serials - got);
      ASSERT_GT(n, 0) << "a child gave fewer serials";
      got += static_cast<size_t>(n);
    }
    // A pipe write of this size is one piece, so each block is one child's, in its order.
    for (int i = 1; i < kEach; ++i) EXPECT_GT(serials[i], serials[i - 1]);
    all.insert(serials, serials + kEach);
  }
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kProcesses * kEach)) << "a serial was given twice";
}

TEST(FtnOutbound, CountsThePacketsWaitingForTheTosser) {
  TempFolder out("ftn-out-status");
  for (const char* name : {"a.pkt", "b.PKT", ".quorv-1-0.tmp", "c.pkt.bad", ".quorv-msgid"}) WriteFile(out / name, "x");
  ASSERT_EQ(::symlink((out / "a.pkt").c_str(), (out / "link.pkt").c_str()), 0);
  fs::create_directory(out / "dir.pkt");
  OutboundStatus s = OutboundFolderStatus(out.Path());
  EXPECT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.packets, 2u);
  OutboundStatus none = OutboundFolderStatus(out / "none");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.error.find("none"), std::string::npos) << none.error;
}

}  // namespace
