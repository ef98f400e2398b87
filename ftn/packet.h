// FTN packets: the Type-2+ packet of FSC-0039 and FSC-0048 (a 58-byte header, then FTS-0001
// packed messages, then two NULs) and the text of the messages they carry (the `AREA:` line of
// FTS-0004 echomail, the ^A kludges, the body lines). Every word is little-endian.
//
// Written in the FSC-0048 style: a point origin has origNet -1 and its net in auxNet, so an
// older reader takes the packet for its boss node's. Read in both styles: a header whose
// capability word and its byte-swapped copy agree on Type 2+ gives the zones and points at
// 0x2E-0x35; any other type-2 header, the zones at 0x22 and no points.
//
// Reading is bounded: a packet and a message each have a size bound, every field is checked
// against its length, nothing is read past the end, and a bad packet gives its reason, never
// half of its messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/address.h"

namespace ftn {

// ---- the packet header (FSC-0048), byte offsets --------------------------------------------
namespace pkt {
constexpr size_t kOrigNode = 0x00;
constexpr size_t kDestNode = 0x02;
constexpr size_t kYear = 0x04;
constexpr size_t kMonth = 0x06;  // 0-11
constexpr size_t kDay = 0x08;    // 1-31
constexpr size_t kHour = 0x0A;
constexpr size_t kMinute = 0x0C;
constexpr size_t kSecond = 0x0E;
constexpr size_t kBaud = 0x10;
constexpr size_t kPacketType = 0x12;  // always 2
constexpr size_t kOrigNet = 0x14;     // -1 for a point origin (FSC-0048)
constexpr size_t kDestNet = 0x16;
constexpr size_t kProductCodeLow = 0x18;
constexpr size_t kRevisionMajor = 0x19;
constexpr size_t kPassword = 0x1A;  // 8 bytes, NUL-padded
constexpr size_t kPasswordSize = 8;
constexpr size_t kQOrigZone = 0x22;
constexpr size_t kQDestZone = 0x24;
constexpr size_t kAuxNet = 0x26;               // a point origin's net (FSC-0048)
constexpr size_t kCapabilityCopy = 0x28;       // the capability word byte-swapped
constexpr size_t kProductCodeHigh = 0x2A;
constexpr size_t kRevisionMinor = 0x2B;
constexpr size_t kCapability = 0x2C;
constexpr size_t kOrigZone = 0x2E;
constexpr size_t kDestZone = 0x30;
constexpr size_t kOrigPoint = 0x32;
constexpr size_t kDestPoint = 0x34;
constexpr size_t kProductData = 0x36;  // 4 bytes
constexpr size_t kHeaderSize = 0x3A;
static_assert(kPassword + kPasswordSize == kQOrigZone);
static_assert(kProductData + 4 == kHeaderSize && kHeaderSize == 58);
}  // namespace pkt

// ---- a packed message (FTS-0001), byte offsets ---------------------------------------------
namespace msg {
constexpr size_t kMessageType = 0x00;  // always 2; a 0 here ends the packet
constexpr size_t kOrigNode = 0x02;
constexpr size_t kDestNode = 0x04;
constexpr size_t kOrigNet = 0x06;
constexpr size_t kDestNet = 0x08;
constexpr size_t kAttribute = 0x0A;
constexpr size_t kCost = 0x0C;
constexpr size_t kDateTime = 0x0E;  // 20 bytes: "DD Mon YY  HH:MM:SS" and a NUL
constexpr size_t kDateTimeSize = 20;
constexpr size_t kToUserName = 0x22;  // then From, Subject and the text, each NUL-ended
constexpr size_t kFixedSize = kToUserName;
static_assert(kDateTime + kDateTimeSize == kToUserName);
// The NUL-ended fields' bounds, the NUL included.
constexpr size_t kToSize = 36;
constexpr size_t kFromSize = 36;
constexpr size_t kSubjectSize = 72;
}  // namespace msg

constexpr uint16_t kPacketType2 = 2;
constexpr uint16_t kMessageType2 = 2;
// Capability word bit 0: the sender writes Type 2+ headers (FSC-0039).
constexpr uint16_t kCapabilityType2Plus = 0x0001;
// The FTSC's product code for a program with none of its own.
constexpr uint16_t kProductCodeNone = 0x00FE;
// The attribute bits of FTS-0001 a packet may carry.
constexpr uint16_t kAttributePrivate = 0x0001;
constexpr uint16_t kAttributeLocal = 0x0100;

// A time as the packet writes it, month 1-12 (the header's 0-11 is converted).
struct FtnTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const FtnTime&) const = default;
};

// "DD Mon YY  HH:MM:SS", the packed message's date: 19 characters (a month out of range
// writes "???" so the field keeps its length).
std::string FormatMessageDate(const FtnTime& time);

struct PacketHeader {
  Address orig;  // the domain is not carried
  Address dest;
  FtnTime time;
  uint16_t baud = 0;
  uint16_t productCode = kProductCodeNone;  // low byte at 0x18, high at 0x2A
  uint8_t revisionMajor = 1;
  uint8_t revisionMinor = 0;
  std::string password;  // at most 8 bytes, no NUL
  uint16_t capability = kCapabilityType2Plus;
  // Read: whether the capability word and its copy agreed on Type 2+ (the zones and points
  // came from 0x2E-0x35).
  bool type2Plus = true;

  bool operator==(const PacketHeader&) const = default;
};

struct PackedMessage {
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string dateTime;  // at most 19 bytes
  std::string to;        // at most 35 bytes
  std::string from;      // at most 35 bytes
  std::string subject;   // at most 71 bytes
  std::string text;      // CR-ended lines, no NUL

  bool operator==(const PackedMessage&) const = default;
};

// The packet's bytes: the header, each message, the two NULs. Fields are cut to their
// bounds and NULs dropped from them, so every packet written reads back.
std::string EncodePacket(const PacketHeader& header, const std::vector<PackedMessage>& messages);

enum class PacketError {
  kNone,
  kTooLarge,         // the packet is over its size bound
  kTruncated,        // it ends inside its header or a message, or before its two NULs
  kNotType2,         // the header's packet type is not 2
  kWrongPassword,    // the header's password is not the one expected
  kMessageTooLarge,  // a message's text is over its size bound
  kBadMessage,       // a message that is not type 2, or a name or subject over its bound
};
// A few words for a log line: "truncated", "not a type 2 packet", ...
const char* PacketErrorText(PacketError error);

struct PacketLimits {
  size_t maxPacket = 4 * 1024 * 1024;
  size_t maxMessage = 64 * 1024;  // a message's text, its NUL not counted
};

struct Packet {
  PacketHeader header;
  std::vector<PackedMessage> messages;
};

struct PacketResult {
  PacketError error = PacketError::kNone;
  Packet packet;  // empty unless error is kNone
};

// Reads a packet. password: the one this link uses, compared as tossers do, letter case
// ignored; empty checks none.
PacketResult DecodePacket(std::string_view bytes, std::string_view password,
                          const PacketLimits& limits = {});

// ---- the message's text ------------------------------------------------------------------

struct MessageBody {
  std::string area;  // the tag of a first line `AREA:TAG`; empty for netmail
  std::string msgid;  // the MSGID kludge's value (FTS-0009: "<address> <8 hex>")
  std::string chrs;   // the CHRS kludge's value ("CP437 2"); empty without one
  std::vector<std::string> kludges;  // every ^A line, the ^A left off, in order
  std::vector<std::string> lines;    // the other lines, in order
};

// Splits a message's text into its lines (CR-ended; LFs are ignored, as FTS-0001 has it):
// the AREA line when it comes before any other line but kludges, the kludges, the rest.
MessageBody ParseMessageBody(std::string_view text);

// The same text in any letter case (ASCII letters): passwords, area tags, names and keys.
bool SameLetters(std::string_view a, std::string_view b);

}  // namespace ftn
