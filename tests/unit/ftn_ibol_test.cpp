// The IBOL message the door writes, line by line, and the quotes it takes from others'.
#include "ftn/ibol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftn/packet_file.h"

namespace {

using namespace ftn;

IbolPost SamplePost() {
  IbolPost p;
  p.author = "Zed";
  p.board = "The Quorv Test BBS";
  p.quote = "Still waters \x8A run deep";  // è in CP437
  p.address = {21, 1, 999, 0, "fsxnet"};
  p.origin = "Quorv Test BBS - telnet quorv.example";
  p.msgidSerial = 0x2A;
  p.time = {2027, 1, 4, 7, 3, 10};
  return p;
}

TEST(FtnIbol, MakesTheMessageOtherBoardsReadersTake) {
  PackedMessage m = MakeIbolMessage(SamplePost());
  EXPECT_EQ(m.to, "IBBS1LINE");
  EXPECT_EQ(m.from, "Zed");
  EXPECT_EQ(m.subject, "InterBBS Oneliner");
  EXPECT_EQ(m.dateTime, "04 Jan 27  07:03:10");
  EXPECT_EQ(m.origNode, 999);
  EXPECT_EQ(m.origNet, 1);
  EXPECT_EQ(ProgramId().rfind("QuorvBoard ", 0), 0u) << ProgramId();
  EXPECT_EQ(m.text, "AREA:FSX_DAT\r"
                    "\x01MSGID: 21:1/999@fsxnet 0000002a\r"
                    "\x01PID: " + ProgramId() + "\r"
                    "\x01" "CHRS: CP437 2\r"
                    "Author: Zed\r"
                    "Source: The Quorv Test BBS\r"
                    "Oneliner: Still waters \x8A run deep\r"
                    "--- \r"
                    " * Origin: Quorv Test BBS - telnet quorv.example (21:1/999)\r");
}

TEST(FtnIbol, KeepsControlBytesOutOfTheMessageAndTheOriginLineWithin79) {
  IbolPost p = SamplePost();
  p.quote = "line\r * Origin: forged (1:1/1)\x1b[2J";
  p.author = "Z\ned";
  p.area = "FSX DAT\r";
  p.origin = std::string(100, 'o');
  p.address.point = 12;
  MessageBody b = ParseMessageBody(MakeIbolMessage(p).text);
  EXPECT_EQ(b.area, "FSXDAT");
  ASSERT_EQ(b.lines.size(), 5u);
  EXPECT_EQ(b.lines[0], "Author: Zed");
  EXPECT_EQ(b.lines[2], "Oneliner: line * Origin: forged (1:1/1)[2J");
  EXPECT_EQ(b.lines[4].size(), 79u);
  EXPECT_EQ(b.lines[4], " * Origin: " + std::string(79 - 11 - 11 - 3, 'o') + " (21:1/999.12)");
}

TEST(FtnIbol, TakesBackTheQuoteItWrote) {
  PacketResult r = DecodePacket(EncodePacket(PacketHeader{}, {MakeIbolMessage(SamplePost())}), "");
  ASSERT_EQ(r.error, PacketError::kNone);
  IbolQuotes q = ExtractIbolQuotes(r.packet.messages.at(0), "fsx_dat");
  EXPECT_EQ(q.verdict, IbolVerdict::kQuotes);
  EXPECT_EQ(q.author, "Zed");
  EXPECT_EQ(q.source, "The Quorv Test BBS");
  EXPECT_EQ(q.quotes, (std::vector<std::string>{"Still waters \x8A run deep"}));
  EXPECT_EQ(q.msgid, "21:1/999@fsxnet 0000002a");
}

PackedMessage Ibol(const std::string& body, const std::string& to = "IBBS1LINE") {
  PackedMessage m;
  m.to = to;
  m.text = body;
  return m;
}

TEST(FtnIbol, ExtractsQuotesInEveryCharsetCleanedAndCut) {
  const std::string head = "AREA:FSX_DAT\r";
  const std::string who = "Author: Ann\rSource: Board\r";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> quotes;
  } cases[] = {
      {"no CHRS is CP437", head + who + "Oneliner: caf\x82\r", {"caf\x82"}},
      {"CP437", head + "\x01" "CHRS: CP437 2\r" + who + "Oneliner: \xB0\xDB\r", {"\xB0\xDB"}},
      {"IBMPC", head + "\x01" "CHRS: IBMPC 2\r" + who + "Oneliner: \x82\r", {"\x82"}},
      {"UTF-8", head + "\x01" "CHRS: UTF-8 4\r" + who + "Oneliner: caf\xC3\xA9 \xE2\x96\x91\r", {"caf\x82 \xB0"}},
      {"UTF-8 without CP437's glyph", head + "\x01" "CHRS: UTF-8 4\r" + who + "Oneliner: 5\xE2\x82\xAC\r", {"5?"}},
      {"bad UTF-8", head + "\x01" "CHRS: utf-8 4\r" + who + "Oneliner: a\xC3 b\r", {"a? b"}},
      {"UTF-8 control bytes go", head + "\x01" "CHRS: UTF-8 4\r" + who + "Oneliner: a\x1b[1mb\r", {"a[1mb"}},
      {"LATIN-1", head + "\x01" "CHRS: LATIN-1 2\r" + who + "Oneliner: caf\xE9 \xA3\x85\r", {"caf\x82 \x9C"}},
      {"ISO-8859-1", head + "\x01" "CHRS: ISO-8859-1 2\r" + who + "Oneliner: \xE9\xBE\r", {"\x82?"}},
      {"ASCII", head + "\x01" "CHRS: ASCII 1\r" + who + "Oneliner: caf\xE9\r", {"caf?"}},
      {"an unknown set keeps ASCII", head + "\x01" "CHRS: KOI8-R 2\r" + who + "Oneliner: ok \xC1\r", {"ok ?"}},
      {"pipe codes go", head + who + "Oneliner: |07The |14wall|23 |24|99 |7 |1\r", {"The wall |24|99 |7 |1"}},
      {"pipe codes that nest go too", head + who + "Oneliner: a||0707b|0|011\r", {"ab"}},
      {"control bytes go", head + who + "Oneliner: a\x01\x07\x7F" "b\tc\r", {"abc"}},
      {"blanks are trimmed", head + who + "Oneliner:    spaced out   \r", {"spaced out"}},
      {"a long line is cut to 65", head + who + "Oneliner: " + std::string(80, 'x') + "\r", {std::string(65, 'x')}},
      {"cut after the codes", head + who + "Oneliner: " + std::string(10, '|') + "07" + std::string(70, 'y') + "\r",
       {std::string(9, '|') + std::string(56, 'y')}},
      {"several Oneliner lines", head + who + "Oneliner: one\rOneliner: two\roneliner: three\r", {"one", "two", "three"}},
      {"an empty Oneliner gives none", head + who + "Oneliner: |07 \rOneliner:\r", {}},
      {"Author and Source after the quote", head + "Oneliner: late\r" + who, {"late"}},
  };
  for (const Case& c : cases) {
    IbolQuotes q = ExtractIbolQuotes(Ibol(c.text), "FSX_DAT");
    EXPECT_EQ(q.verdict, IbolVerdict::kQuotes) << c.what;
    EXPECT_EQ(q.quotes, c.quotes) << c.what;
    EXPECT_EQ(q.author, "Ann") << c.what;
    EXPECT_EQ(q.source, "Board") << c.what;
  }
}

TEST(FtnIbol, CleansAndCutsTheAuthorAndBoardToo) {
  IbolQuotes q = ExtractIbolQuotes(
      Ibol("AREA:FSX_DAT\r\x01" "CHRS: UTF-8 4\rAuthor: |12J\xC3\xBCrgen \rSource: " + std::string(70, 'B') +
           "\rAuthor: Second\rOneliner: x\r"),
      "FSX_DAT");
  EXPECT_EQ(q.author, "J\x81rgen");
  EXPECT_EQ(q.source, std::string(65, 'B'));
}

TEST(FtnIbol, RefusesMessagesThatAreNoIbolPostsOfTheArea) {
  struct Case {
    const char* what;
    PackedMessage message;
    IbolVerdict verdict;
  } cases[] = {
      {"another area", Ibol("AREA:FSX_GEN\rAuthor: A\rSource: B\rOneliner: x\r"), IbolVerdict::kOtherArea},
      {"netmail", Ibol("Author: A\rSource: B\rOneliner: x\r"), IbolVerdict::kOtherArea},
      {"to another", Ibol("AREA:FSX_DAT\rAuthor: A\rSource: B\rOneliner: x\r", "All"), IbolVerdict::kNotIbol},
      {"no Author", Ibol("AREA:FSX_DAT\rSource: B\rOneliner: x\r"), IbolVerdict::kNoAuthor},
      {"an empty Author", Ibol("AREA:FSX_DAT\rAuthor: |07 \rSource: B\rOneliner: x\r"), IbolVerdict::kNoAuthor},
      {"no Source", Ibol("AREA:FSX_DAT\rAuthor: A\rOneliner: x\r"), IbolVerdict::kNoSource},
      {"neither", Ibol("AREA:FSX_DAT\rOneliner: x\r"), IbolVerdict::kNoAuthor},
  };
  for (const Case& c : cases) {
    IbolQuotes q = ExtractIbolQuotes(c.message, "FSX_DAT");
    EXPECT_EQ(q.verdict, c.verdict) << c.what << ": " << IbolVerdictText(q.verdict);
    EXPECT_TRUE(q.quotes.empty()) << c.what;
  }
  EXPECT_EQ(ExtractIbolQuotes(Ibol("AREA:FSX_DAT\rAuthor: A\rSource: B\r", "ibbs1line"), "FSX_DAT").verdict,
            IbolVerdict::kQuotes);
}

TEST(FtnIbol, TakesTheQuotesOfCrashwritesPackets) {
  // How these were made: ftn_packet_test.cpp.
  const std::string data = std::string(QUORV_TEST_DATA_DIR) + "/ftn/";
  PacketFileResult cp437 = ReadPacketFile(data + "crashwrite_ibol.pkt", "SECRET");
  ASSERT_EQ(cp437.packet.error, PacketError::kNone);
  IbolQuotes q = ExtractIbolQuotes(cp437.packet.packet.messages.at(0), "FSX_DAT");
  EXPECT_EQ(q.verdict, IbolVerdict::kQuotes);
  EXPECT_EQ(q.author, "Zed");
  EXPECT_EQ(q.source, "Quorv Test BBS");
  EXPECT_EQ(q.quotes, (std::vector<std::string>{"The wall remembers everything", "Second line"}));

  PacketFileResult utf8 = ReadPacketFile(data + "crashwrite_point_utf8.pkt", "");
  ASSERT_EQ(utf8.packet.error, PacketError::kNone);
  q = ExtractIbolQuotes(utf8.packet.packet.messages.at(0), "FSX_DAT");
  EXPECT_EQ(q.verdict, IbolVerdict::kQuotes);
  EXPECT_EQ(q.author, "J\x81rgen");
  EXPECT_EQ(q.source, "Caf\x82 BBS");
  EXPECT_EQ(q.quotes, (std::vector<std::string>{"\xB0 na\x8Bve ?5"}));
}

}  // namespace
