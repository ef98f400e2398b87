// Packets byte for byte against the layouts of FSC-0048 (header) and FTS-0001 (packed
// messages), the reader's every reason to refuse one, and packets another program made.
#include "ftn/packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ftn/packet_file.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace ftn;

uint16_t WordAt(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

PacketHeader SampleHeader() {
  PacketHeader h;
  h.orig = {21, 1, 999, 0, ""};
  h.dest = {21, 1, 100, 0, ""};
  h.time = {2027, 1, 4, 7, 3, 10};
  h.password = "SECRET";
  return h;
}

PackedMessage SampleMessage() {
  PackedMessage m;
  m.origNode = 999;
  m.destNode = 100;
  m.origNet = 1;
  m.destNet = 1;
  m.attribute = kAttributeLocal;
  m.cost = 7;
  m.dateTime = "04 Jan 27  07:03:10";
  m.to = "IBBS1LINE";
  m.from = "Zed";
  m.subject = "InterBBS Oneliner";
  m.text = "AREA:FSX_DAT\r\x01MSGID: 21:1/999 0000002a\rhello\r";
  return m;
}

struct Field {
  const char* name;
  size_t offset;
  uint16_t value;
};

void ExpectWords(const std::string& bytes, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    EXPECT_EQ(WordAt(bytes, f.offset), f.value) << f.name << " at 0x" << std::hex << f.offset;
  }
}

TEST(FtnPacket, WritesTheType2PlusHeaderAtItsOffsets) {
  PacketHeader h = SampleHeader();
  h.dest.point = 4;
  h.productCode = 0x12FE;
  h.revisionMajor = 3;
  h.revisionMinor = 9;
  std::string bytes = EncodePacket(h, {});
  ASSERT_EQ(bytes.size(), 58u + 2u);
  ExpectWords(bytes, {
                         {"origNode", 0x00, 999},  {"destNode", 0x02, 100},  {"year", 0x04, 2027},
                         {"month 0-11", 0x06, 0},  {"day", 0x08, 4},         {"hour", 0x0A, 7},
                         {"minute", 0x0C, 3},      {"second", 0x0E, 10},     {"baud", 0x10, 0},
                         {"packet type", 0x12, 2}, {"origNet", 0x14, 1},     {"destNet", 0x16, 1},
                         {"qOrigZone", 0x22, 21},  {"qDestZone", 0x24, 21},  {"auxNet", 0x26, 0},
                         {"capability copy", 0x28, 0x0100}, {"capability", 0x2C, 0x0001},
                         {"origZone", 0x2E, 21},   {"destZone", 0x30, 21},   {"origPoint", 0x32, 0},
                         {"destPoint", 0x34, 4},   {"product data", 0x36, 0}, {"product data", 0x38, 0},
                         {"packet end", 0x3A, 0},
                     });
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x18]), 0xFE) << "product code, low byte";
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x2A]), 0x12) << "product code, high byte";
  EXPECT_EQ(bytes[0x19], 3) << "major revision";
  EXPECT_EQ(bytes[0x2B], 9) << "minor revision";
  EXPECT_EQ(bytes.substr(0x1A, 8), std::string("SECRET\0\0", 8)) << "password, NUL-padded";
}

TEST(FtnPacket, WritesAPointOriginInTheFsc0048Style) {
  PacketHeader h = SampleHeader();
  h.orig = {2, 999, 2, 1, ""};
  std::string bytes = EncodePacket(h, {});
  ExpectWords(bytes, {{"origNet", 0x14, 0xFFFF}, {"auxNet", 0x26, 999}, {"origPoint", 0x32, 1}, {"origNode", 0x00, 2}});
  PacketResult back = DecodePacket(bytes, "");
  ASSERT_EQ(back.error, PacketError::kNone);
  EXPECT_EQ(back.packet.header.orig, h.orig);
}

TEST(FtnPacket, CutsTheHeaderPasswordToEightBytes) {
  PacketHeader h = SampleHeader();
  h.password = "ABCDEFGHIJ";
  std::string bytes = EncodePacket(h, {});
  EXPECT_EQ(bytes.substr(0x1A, 8), "ABCDEFGH");
  EXPECT_EQ(WordAt(bytes, 0x22), 21) << "the password must not run into the zone";
  EXPECT_EQ(DecodePacket(bytes, "abcdefgh").error, PacketError::kNone);
}

TEST(FtnPacket, WritesAPackedMessageAtItsOffsetsAndEndsThePacket) {
  std::string bytes = EncodePacket(SampleHeader(), {SampleMessage()});
  const size_t m = 58;
  ExpectWords(bytes, {{"message type", m + 0x00, 2}, {"origNode", m + 0x02, 999}, {"destNode", m + 0x04, 100},
                      {"origNet", m + 0x06, 1},      {"destNet", m + 0x08, 1},    {"attribute", m + 0x0A, 0x0100},
                      {"cost", m + 0x0C, 7}});
  EXPECT_EQ(bytes.substr(m + 0x0E, 20), std::string("04 Jan 27  07:03:10\0", 20));
  const std::string rest = bytes.substr(m + 0x22);
  const std::string expected = std::string("IBBS1LINE\0Zed\0InterBBS Oneliner\0", 32) +
                               "AREA:FSX_DAT\r\x01MSGID: 21:1/999 0000002a\rhello\r" + std::string("\0\0\0", 3);
  EXPECT_EQ(rest, expected);
}

TEST(FtnPacket, CutsNamesAndSubjectToTheirBoundsAndDropsNuls) {
  PackedMessage m = SampleMessage();
  m.to = std::string(50, 'T');
  m.from = std::string("Ze\0d", 4) + std::string(40, 'F');
  m.subject = std::string(90, 'S');
  m.text = std::string("a\0b\r", 4);
  PacketResult back = DecodePacket(EncodePacket(SampleHeader(), {m}), "");
  ASSERT_EQ(back.error, PacketError::kNone);
  ASSERT_EQ(back.packet.messages.size(), 1u);
  const PackedMessage& r = back.packet.messages[0];
  EXPECT_EQ(r.to, std::string(35, 'T'));
  EXPECT_EQ(r.from, "Zed" + std::string(32, 'F'));
  EXPECT_EQ(r.subject, std::string(71, 'S'));
  EXPECT_EQ(r.text, "ab\r");
}

TEST(FtnPacket, ReadsBackWhatItWrote) {
  PacketHeader h = SampleHeader();
  h.orig.point = 3;
  h.dest = {1, 229, 426, 2, ""};
  PackedMessage second = SampleMessage();
  second.text = "";
  second.to = "";
  PacketResult back = DecodePacket(EncodePacket(h, {SampleMessage(), second}), "secret");
  ASSERT_EQ(back.error, PacketError::kNone);
  EXPECT_EQ(back.packet.header, h);
  ASSERT_EQ(back.packet.messages.size(), 2u);
  EXPECT_EQ(back.packet.messages[0], SampleMessage());
  EXPECT_EQ(back.packet.messages[1], second);
}

TEST(FtnPacket, FormatsTheMessageDate) {
  EXPECT_EQ(FormatMessageDate({2027, 1, 4, 7, 3, 10}), "04 Jan 27  07:03:10");
  EXPECT_EQ(FormatMessageDate({1999, 12, 31, 23, 59, 59}), "31 Dec 99  23:59:59");
  EXPECT_EQ(FormatMessageDate({2000, 13, 1, 0, 0, 0}), "01 ??? 00  00:00:00");
}

TEST(FtnPacket, ReadsAType2HeaderWithoutCapabilityFromItsOlderZoneFields) {
  std::string bytes = EncodePacket(SampleHeader(), {});
  bytes[0x2C] = bytes[0x2D] = 0;  // no capability word: a plain FTS-0001 header
  bytes[0x22] = 5;                // QOrigZone
  PacketResult r = DecodePacket(bytes, "");
  ASSERT_EQ(r.error, PacketError::kNone);
  EXPECT_FALSE(r.packet.header.type2Plus);
  EXPECT_EQ(r.packet.header.orig.zone, 5);
  // A capability word whose copy disagrees is no Type 2+ header either.
  bytes = EncodePacket(SampleHeader(), {});
  bytes[0x29] = 0;  // the copy's 0x01, so it no longer mirrors the word
  EXPECT_FALSE(DecodePacket(bytes, "").packet.header.type2Plus);
}

// Every way a packet is refused, each from a good packet spoilt in one way.
TEST(FtnPacket, GivesTheReasonABadPacketIsRefused) {
  const std::string good = EncodePacket(SampleHeader(), {SampleMessage()});
  const size_t m = 58;
  const size_t text = good.find("AREA:");
  ASSERT_EQ(DecodePacket(good, "SECRET").error, PacketError::kNone);
  struct Case {
    const char* what;
    std::string bytes;
    std::string password;
    PacketLimits limits;
    PacketError error;
  };
  auto with = [&good](size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  std::string longTo = good.substr(0, m + 0x22) + std::string(36, 'T') + good.substr(m + 0x22);
  std::string longSubject = good;
  longSubject.replace(good.find("InterBBS Oneliner"), 0, std::string(60, 'S'));
  const Case cases[] = {
      {"empty", "", "", {}, PacketError::kTruncated},
      {"a header cut short", good.substr(0, 57), "", {}, PacketError::kTruncated},
      {"a header and no end", good.substr(0, 58), "", {}, PacketError::kTruncated},
      {"one byte of the end", good.substr(0, 59), "", {}, PacketError::kTruncated},
      {"a message header cut short", good.substr(0, m + 20), "", {}, PacketError::kTruncated},
      {"a name without its NUL at the end", good.substr(0, m + 0x22 + 4), "", {}, PacketError::kTruncated},
      {"a text without its NUL", good.substr(0, good.size() - 3), "", {}, PacketError::kTruncated},
      {"a text and no end", good.substr(0, good.size() - 2), "", {}, PacketError::kTruncated},
      {"packet type 1", with(0x12, std::string("\x01\x00", 2)), "", {}, PacketError::kNotType2},
      {"packet type 0x0202", with(0x12, "\x02\x02"), "", {}, PacketError::kNotType2},
      {"another password", good, "OTHER", {}, PacketError::kWrongPassword},
      {"a password one letter longer", good, "SECRETS", {}, PacketError::kWrongPassword},
      {"no password where one is expected", with(0x1A, std::string(8, '\0')), "SECRET", {}, PacketError::kWrongPassword},
      {"over the packet bound", good, "", {good.size() - 1, 1024}, PacketError::kTooLarge},
      {"a text over the message bound", good, "", {1 << 20, good.size() - text - 4}, PacketError::kMessageTooLarge},
      {"message type 1", with(m, std::string("\x01\x00", 2)), "", {}, PacketError::kBadMessage},
      {"a To of 36 bytes", longTo, "", {}, PacketError::kBadMessage},
      {"a subject of 77 bytes", longSubject, "", {}, PacketError::kBadMessage},
  };
  for (const Case& c : cases) {
    PacketResult r = DecodePacket(c.bytes, c.password, c.limits);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << PacketErrorText(r.error);
    EXPECT_TRUE(r.packet.messages.empty()) << c.what;
  }
  // At the bounds exactly, both are whole.
  EXPECT_EQ(DecodePacket(good, "", {good.size(), good.size() - text - 3}).error, PacketError::kNone);
  // Letter case is not a password's; bytes after the packet's end are no message.
  EXPECT_EQ(DecodePacket(good, "secret").error, PacketError::kNone);
  EXPECT_EQ(DecodePacket(good + "junk", "").error, PacketError::kNone);
}

TEST(FtnPacket, SplitsAMessageTextIntoAreaKludgesAndLines) {
  MessageBody b = ParseMessageBody(
      "\x01INTL 1:1/1 2:2/2\rAREA:FSX_DAT \r\x01MSGID: 21:1/999 0000abcd\r\x01" "CHRS: UTF-8 4\r"
      "Line one\n\r\rAREA:NOT_AN_AREA\r\x01" "CHRS: LATIN-1 2\r--- \r * Origin: x (21:1/999)");
  EXPECT_EQ(b.area, "FSX_DAT");
  EXPECT_EQ(b.msgid, "21:1/999 0000abcd");
  EXPECT_EQ(b.chrs, "UTF-8 4") << "the first CHRS counts";
  EXPECT_EQ(b.kludges, (std::vector<std::string>{"INTL 1:1/1 2:2/2", "MSGID: 21:1/999 0000abcd", "CHRS: UTF-8 4",
                                                 "CHRS: LATIN-1 2"}));
  EXPECT_EQ(b.lines, (std::vector<std::string>{"Line one", "", "AREA:NOT_AN_AREA", "--- ", " * Origin: x (21:1/999)"}));
  EXPECT_EQ(ParseMessageBody("Hello sysop.\r").area, "") << "netmail has no area";
}

// Packets that crashmail 1.7's crashwrite made (Debian's crashmail package), read as any
// tosser's would be. Each was made in an empty folder and renamed; the text files were
//   printf 'Author: Zed\r\nSource: Quorv Test BBS\r\nOneliner: |07The wall remembers |14everything\r\nOneliner: Second line\r\n' > ibol.txt
//   printf '\001CHRS: UTF-8 4\r\nAuthor: J\xc3\xbcrgen\r\nSource: Caf\xc3\xa9 BBS\r\nOneliner: \xe2\x96\x91 na\xc3\xafve \xe2\x82\xac5\r\n' > utf8.txt
//   printf 'Hello sysop.\r\n' > net.txt
// crashwrite_ibol.pkt:
//   crashwrite DIR a FROMNAME "Zed" FROMADDR 21:1/999 TONAME IBBS1LINE SUBJECT "InterBBS Oneliner" AREA FSX_DAT ORIGIN "Quorv Test BBS" TEXT ibol.txt PKTTOADDR 21:1/100 PASSWORD SECRET
// crashwrite_point_utf8.pkt (a point origin, FSC-0039 style: origNet kept, origPoint set):
//   crashwrite DIR b FROMNAME "Jurgen" FROMADDR 21:1/999.5 TONAME IBBS1LINE SUBJECT "InterBBS Oneliner" AREA FSX_DAT ORIGIN "Cafe BBS" TEXT utf8.txt PKTTOADDR 21:1/100
// crashwrite_netmail.pkt:
//   crashwrite DIR c FROMNAME "Zed" FROMADDR 2:999/2 TONAME "Sysop" TOADDR 2:999/1 SUBJECT "Netmail" TEXT net.txt NOMSGID
const std::string kData = std::string(QUORV_TEST_DATA_DIR) + "/ftn/";

TEST(FtnPacket, ReadsCrashwritesEchomailPacket) {
  PacketFileResult r = ReadPacketFile(kData + "crashwrite_ibol.pkt", "SECRET");
  ASSERT_EQ(r.fileError, NamedFileError::kNone);
  ASSERT_EQ(r.packet.error, PacketError::kNone);
  const PacketHeader& h = r.packet.packet.header;
  EXPECT_TRUE(h.type2Plus);
  EXPECT_EQ(h.orig, (Address{21, 1, 999, 0, ""}));
  EXPECT_EQ(h.dest, (Address{21, 1, 100, 0, ""}));
  EXPECT_EQ(h.time, (FtnTime{2027, 1, 4, 7, 3, 20}));
  EXPECT_EQ(h.password, "SECRET");
  EXPECT_EQ(h.productCode, 0x00FE);
  ASSERT_EQ(r.packet.packet.messages.size(), 1u);
  const PackedMessage& m = r.packet.packet.messages[0];
  EXPECT_EQ(m.to, "IBBS1LINE");
  EXPECT_EQ(m.from, "Zed");
  EXPECT_EQ(m.subject, "InterBBS Oneliner");
  EXPECT_EQ(m.dateTime, "04 Jan 27  07:03:20");
  EXPECT_EQ(m.origNode, 999);
  EXPECT_EQ(m.origNet, 1);
  MessageBody b = ParseMessageBody(m.text);
  EXPECT_EQ(b.area, "FSX_DAT");
  EXPECT_EQ(b.msgid, "21:1/999.0 3b443800");
  EXPECT_EQ(b.chrs, "");
  EXPECT_EQ(b.lines.front(), "Author: Zed");
  EXPECT_EQ(b.lines.back(), " * Origin: Quorv Test BBS (21:1/999.0)");
  EXPECT_EQ(ReadPacketFile(kData + "crashwrite_ibol.pkt", "WRONG").packet.error, PacketError::kWrongPassword);
}

TEST(FtnPacket, ReadsCrashwritesPointPacketAndNetmail) {
  PacketFileResult point = ReadPacketFile(kData + "crashwrite_point_utf8.pkt", "");
  ASSERT_EQ(point.packet.error, PacketError::kNone);
  EXPECT_EQ(point.packet.packet.header.orig, (Address{21, 1, 999, 5, ""}));
  ASSERT_EQ(point.packet.packet.messages.size(), 1u);
  EXPECT_EQ(ParseMessageBody(point.packet.packet.messages[0].text).chrs, "UTF-8 4");

  PacketFileResult net = ReadPacketFile(kData + "crashwrite_netmail.pkt", "");
  ASSERT_EQ(net.packet.error, PacketError::kNone);
  EXPECT_EQ(net.packet.packet.header.orig, (Address{2, 999, 2, 0, ""}));
  ASSERT_EQ(net.packet.packet.messages.size(), 1u);
  const PackedMessage& m = net.packet.packet.messages[0];
  EXPECT_EQ(m.attribute, kAttributePrivate);
  EXPECT_EQ(m.destNode, 1);
  MessageBody b = ParseMessageBody(m.text);
  EXPECT_EQ(b.area, "");
  EXPECT_EQ(b.msgid, "");
  EXPECT_EQ(b.lines, (std::vector<std::string>{"Hello sysop."}));
}

}  // namespace
