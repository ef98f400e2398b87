// The packets the door writes, tossed by a real tosser: Debian's crashmail, with a link of its
// own for the door's address, takes them into its area rather than its BAD area or *.pkt.bad;
// and what crashmail leaves for the door's link, found and taken by the inbound scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ftn/bso.h"
#include "ftn/ibol.h"
#include "ftn/inbound.h"
#include "ftn/packet_file.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace ftn;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

bool HaveCrashmail() { return std::system("command -v crashmail >/dev/null 2>&1") == 0; }

TEST(FtnCrashmail, TossesTheDoorsPacketsIntoTheArea) {
  if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed (scripts/deps.sh test installs it)";
  struct Case {
    const char* what;
    Address door;
  } cases[] = {
      {"a point (FSC-0048 header)", {2, 999, 2, 1, ""}},
      {"a node", {2, 999, 3, 0, ""}},
  };
  for (const Case& c : cases) {
    TempFolder top("ftn-crashmail");
    for (const char* sub : {"in", "out", "tmp", "pk", "bad", "area"}) fs::create_directory(top / sub);
    const std::string door = FormatAddress(c.door);
    WriteFile(top / "crashmail.prefs",
              "SYSOP \"Test\"\nLOGFILE \"" + (top / "crashmail.log") + "\"\nLOGLEVEL 5\n"
              "DUPEFILE \"" + (top / "dupes") + "\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n"
              "INBOUND \"" + (top / "in") + "\"\nOUTBOUND \"" + (top / "out") + "\"\n"
              "TEMPDIR \"" + (top / "tmp") + "\"\nCREATEPKTDIR \"" + (top / "tmp") + "\"\n"
              "PACKETDIR \"" + (top / "pk") + "\"\nSTATSFILE \"" + (top / "stats") + "\"\n"
              "AKA 2:999/1\nDOMAIN \"testnet\"\n"
              "NODE " + door + " \"\" \"pw\" HOLD\n"
              "AREA \"BAD\" 2:999/1 MSG \"" + (top / "bad") + "\"\n"
              "AREA \"FSX_DAT\" 2:999/1 MSG \"" + (top / "area") + "\"\nEXPORT " + door + "\n");
    IbolPost post;
    post.author = "Zed";
    post.board = "Quorv Test";
    post.quote = "Tossed at last";
    post.address = c.door;
    post.origin = "Quorv Test";
    post.msgidSerial = 7;
    post.time = {2027, 1, 4, 7, 0, 0};
    PacketHeader header;
    header.orig = c.door;
    header.dest = {2, 999, 1, 0, ""};
    header.time = post.time;
    header.password = "PW";
    PacketWrite w = WritePacketFile(top / "in", EncodePacket(header, {MakeIbolMessage(post)}));
    ASSERT_TRUE(w.ok) << w.error;

    const std::string command = "crashmail SETTINGS " + (top / "crashmail.prefs") + " TOSS >" + (top / "run.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.what << ":\n" << ReadFile(top / "run.txt");
    const std::string log = ReadFile(top / "crashmail.log");
    EXPECT_NE(log.find("from " + door), std::string::npos) << c.what << ":\n" << log;
    EXPECT_TRUE(fs::is_empty(top / "in")) << c.what << ": the packet was refused:\n" << log;
    EXPECT_TRUE(fs::is_empty(top / "bad")) << c.what << ":\n" << log;
    std::string tossed;
    for (const auto& e : fs::directory_iterator(top / "area")) tossed += ReadFile(e.path().string());
    EXPECT_NE(tossed.find("Oneliner: Tossed at last\r"), std::string::npos) << c.what << ":\n" << log;
    EXPECT_NE(tossed.find("\x01MSGID: " + door + " 00000007\r"), std::string::npos) << c.what;
  }
}

TEST(FtnCrashmail, LeavesMailForTheDoorsPointThatTheScanTakes) {
  if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed (scripts/deps.sh test installs it)";
  // Board 2:999/2's tosser, its hub 2:999/1, and the door as its point 2:999/2.1 on hold with
  // no packer: crashmail keeps the door's packet in its packet folder and names it in a flow
  // file in the door's folder under its outbound.
  TempFolder top("ftn-crashmail-in");
  for (const char* sub : {"in", "out", "tmp", "pk", "bad", "area"}) fs::create_directory(top / sub);
  const Address hub{2, 999, 1, 0, ""}, board{2, 999, 2, 0, ""}, door{2, 999, 2, 1, ""};
  WriteFile(top / "crashmail.prefs",
            "SYSOP \"Test\"\nLOGFILE \"" + (top / "crashmail.log") + "\"\nLOGLEVEL 5\n"
            "DUPEFILE \"" + (top / "dupes") + "\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n"
            "INBOUND \"" + (top / "in") + "\"\nOUTBOUND \"" + (top / "out") + "\"\n"
            "TEMPDIR \"" + (top / "tmp") + "\"\nCREATEPKTDIR \"" + (top / "tmp") + "\"\n"
            "PACKETDIR \"" + (top / "pk") + "\"\nSTATSFILE \"" + (top / "stats") + "\"\n"
            "AKA 2:999/2\nDOMAIN \"testnet\"\n"
            "NODE 2:999/1 \"\" \"hubpw\"\n"
            "NODE 2:999/2.1 \"\" \"doorpw\" HOLD\n"
            "AREA \"BAD\" 2:999/2 MSG \"" + (top / "bad") + "\"\n"
            "AREA \"FSX_DAT\" 2:999/2 MSG \"" + (top / "area") + "\"\nEXPORT 2:999/1 2:999/2.1\n");
  IbolPost post;
  post.author = "Ann";
  post.board = "Board A";
  post.quote = "Over the hub and far away";
  post.address = hub;
  post.origin = "Board A";
  post.msgidSerial = 0x10;
  post.time = {2027, 1, 4, 7, 0, 0};
  PacketHeader header;
  header.orig = hub;
  header.dest = board;
  header.time = post.time;
  header.password = "HUBPW";
  auto run = [&] {
    const std::string command = "crashmail SETTINGS " + (top / "crashmail.prefs") + " TOSS >" + (top / "run.txt") + " 2>&1";
    return std::system(command.c_str()) == 0;
  };
  // Hands crashmail one more quote from the hub, and tosses.
  auto toss = [&](const std::string& quote) {
    post.quote = quote;
    ++post.msgidSerial;
    return WritePacketFile(top / "in", EncodePacket(header, {MakeIbolMessage(post)})).ok && run();
  };
  ASSERT_TRUE(toss("Over the hub and far away")) << ReadFile(top / "run.txt");
  const std::string log = ReadFile(top / "crashmail.log");

  const std::string link = top / "out/03e70002.pnt";
  const std::string flow = link + "/00000001.hlo";
  ASSERT_TRUE(fs::exists(flow)) << "crashmail left no flow file for the door:\n" << log;
  const std::vector<FlowLine> lines = ParseFlowFile(ReadFile(flow));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(flow);
  EXPECT_EQ(lines[0].action, FlowAction::kSendDelete);
  EXPECT_EQ(fs::path(lines[0].path).parent_path(), fs::path(top / "pk"));
  ASSERT_TRUE(fs::exists(lines[0].path));

  InboundStatus waiting = InboundFolderStatus(link, door);
  EXPECT_EQ(waiting.flowFiles, 1u);
  EXPECT_EQ(waiting.flowPackets, 1u);

  InboundOptions options;
  options.link = door;
  options.password = "doorpw";
  std::vector<IbolQuotes> got;
  std::string flowWhileScanning;
  InboundReport r = ScanInbound(link, options, [&](const InboundPacket& p) {
    // crashmail knows the scan's busy lock for its own, and keeps off the flow file meanwhile.
    EXPECT_TRUE(toss("Tossed while the door was busy")) << ReadFile(top / "run.txt");
    flowWhileScanning = ReadFile(flow);
    EXPECT_EQ(p.flowFile, flow);
    // The header names the last hop, the message the author's board.
    EXPECT_EQ(p.packet.header.orig, board);
    EXPECT_EQ(p.packet.header.dest, door);
    for (const PackedMessage& m : p.packet.messages) got.push_back(ExtractIbolQuotes(m, "FSX_DAT"));
    return PacketTaken::kTaken;
  });
  EXPECT_EQ(r.state, InboundReport::State::kDone) << r.error;
  EXPECT_TRUE(r.bad.empty() && r.refused.empty() && r.failures.empty());
  ASSERT_EQ(got.size(), 1u) << log;
  EXPECT_EQ(got[0].verdict, IbolVerdict::kQuotes);
  EXPECT_EQ(got[0].author, "Ann");
  EXPECT_EQ(got[0].source, "Board A");
  EXPECT_EQ(got[0].quotes, std::vector<std::string>{"Over the hub and far away"});
  EXPECT_EQ(got[0].msgid, "2:999/1 00000011");
  EXPECT_FALSE(fs::exists(lines[0].path)) << "the '^' line's packet is deleted";
  EXPECT_FALSE(fs::exists(flow)) << "the flow file naming nothing more is removed";
  EXPECT_FALSE(fs::exists(link + "/00000001.bsy"));
  EXPECT_EQ(flowWhileScanning, "^" + lines[0].path + "\n");

  // Its next run names the packet it set aside, and the next scan takes it. (A run that also
  // tosses a new quote within the same second gives both packets one name, and one is lost:
  // crashmail's own doing, which a scan cannot mend.)
  ASSERT_TRUE(run()) << ReadFile(top / "run.txt");
  got.clear();
  r = ScanInbound(link, options, [&](const InboundPacket& p) {
    for (const PackedMessage& m : p.packet.messages) got.push_back(ExtractIbolQuotes(m, "FSX_DAT"));
    return PacketTaken::kTaken;
  });
  std::vector<std::string> quotes;
  for (const IbolQuotes& q : got) quotes.insert(quotes.end(), q.quotes.begin(), q.quotes.end());
  EXPECT_EQ(quotes, std::vector<std::string>{"Tossed while the door was busy"}) << ReadFile(top / "crashmail.log");
  EXPECT_TRUE(fs::is_empty(top / "pk")) << "every packet taken is deleted";
  EXPECT_TRUE(fs::is_empty(link));
}

}  // namespace
