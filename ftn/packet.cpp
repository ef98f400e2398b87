#include "ftn/packet.h"

#include <algorithm>
#include <cstdio>

namespace ftn {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void PutWord(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

void AppendWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

uint16_t GetWord(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}

// A field as written: NULs dropped (one would end it early), cut to fit its bound with the NUL.
std::string FieldText(std::string_view text, size_t bound) {
  std::string out;
  for (char c : text) {
    if (out.size() + 1 >= bound) break;
    if (c != '\0') out += c;
  }
  return out;
}

void AppendField(std::string& out, std::string_view text, size_t bound) {
  out += FieldText(text, bound);
  out += '\0';
}

// The text up to its first NUL.
std::string_view UpToNul(std::string_view field) {
  size_t end = field.find('\0');
  return end == std::string_view::npos ? field : field.substr(0, end);
}

enum class FieldEnd { kOk, kEnded, kTooLong };

// The NUL-ended field at at, at most bound bytes with its NUL; at moves past the NUL.
FieldEnd ReadField(std::string_view in, size_t& at, size_t bound, std::string& field) {
  size_t room = std::min(bound, in.size() - at);
  size_t nul = in.substr(at, room).find('\0');
  if (nul == std::string_view::npos) return room < bound ? FieldEnd::kEnded : FieldEnd::kTooLong;
  field.assign(in.substr(at, nul));
  at += nul + 1;
  return FieldEnd::kOk;
}

PacketHeader DecodeHeader(std::string_view in) {
  PacketHeader h;
  h.orig.node = GetWord(in, pkt::kOrigNode);
  h.dest.node = GetWord(in, pkt::kDestNode);
  h.time = {GetWord(in, pkt::kYear),  GetWord(in, pkt::kMonth) + 1, GetWord(in, pkt::kDay),
            GetWord(in, pkt::kHour),  GetWord(in, pkt::kMinute),    GetWord(in, pkt::kSecond)};
  h.baud = GetWord(in, pkt::kBaud);
  h.orig.net = GetWord(in, pkt::kOrigNet);
  h.dest.net = GetWord(in, pkt::kDestNet);
  h.productCode = static_cast<uint16_t>(static_cast<uint8_t>(in[pkt::kProductCodeLow]) |
                                        static_cast<uint8_t>(in[pkt::kProductCodeHigh]) << 8);
  h.revisionMajor = static_cast<uint8_t>(in[pkt::kRevisionMajor]);
  h.revisionMinor = static_cast<uint8_t>(in[pkt::kRevisionMinor]);
  h.password = UpToNul(in.substr(pkt::kPassword, pkt::kPasswordSize));
  h.capability = GetWord(in, pkt::kCapability);
  uint16_t copy = GetWord(in, pkt::kCapabilityCopy);
  uint16_t swapped = static_cast<uint16_t>(copy >> 8 | (copy & 0xFF) << 8);
  h.type2Plus = h.capability == swapped && (h.capability & kCapabilityType2Plus) != 0;
  if (h.type2Plus) {
    h.orig.zone = GetWord(in, pkt::kOrigZone);
    h.dest.zone = GetWord(in, pkt::kDestZone);
    h.orig.point = GetWord(in, pkt::kOrigPoint);
    h.dest.point = GetWord(in, pkt::kDestPoint);
    // FSC-0048's point origin; FSC-0039's has the net in place and needs nothing.
    if (h.orig.point != 0 && h.orig.net == 0xFFFF) h.orig.net = GetWord(in, pkt::kAuxNet);
  } else {
    h.orig.zone = GetWord(in, pkt::kQOrigZone);
    h.dest.zone = GetWord(in, pkt::kQDestZone);
  }
  return h;
}

}  // namespace

std::string FormatMessageDate(const FtnTime& t) {
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "???";
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", (t.day % 100 + 100) % 100, month,
                (t.year % 100 + 100) % 100, (t.hour % 100 + 100) % 100, (t.minute % 100 + 100) % 100,
                (t.second % 100 + 100) % 100);
  return text;
}

std::string EncodePacket(const PacketHeader& h, const std::vector<PackedMessage>& messages) {
  std::string out(pkt::kHeaderSize, '\0');
  PutWord(out, pkt::kOrigNode, h.orig.node);
  PutWord(out, pkt::kDestNode, h.dest.node);
  PutWord(out, pkt::kYear, static_cast<uint16_t>(h.time.year));
  PutWord(out, pkt::kMonth, static_cast<uint16_t>(h.time.month - 1));
  PutWord(out, pkt::kDay, static_cast<uint16_t>(h.time.day));
  PutWord(out, pkt::kHour, static_cast<uint16_t>(h.time.hour));
  PutWord(out, pkt::kMinute, static_cast<uint16_t>(h.time.minute));
  PutWord(out, pkt::kSecond, static_cast<uint16_t>(h.time.second));
  PutWord(out, pkt::kBaud, h.baud);
  PutWord(out, pkt::kPacketType, kPacketType2);
  const bool fromPoint = h.orig.point != 0;
  PutWord(out, pkt::kOrigNet, fromPoint ? 0xFFFF : h.orig.net);
  PutWord(out, pkt::kDestNet, h.dest.net);
  out[pkt::kProductCodeLow] = static_cast<char>(h.productCode & 0xFF);
  out[pkt::kRevisionMajor] = static_cast<char>(h.revisionMajor);
  std::string password = FieldText(h.password, pkt::kPasswordSize + 1);
  std::copy(password.begin(), password.end(), out.begin() + pkt::kPassword);
  PutWord(out, pkt::kQOrigZone, h.orig.zone);
  PutWord(out, pkt::kQDestZone, h.dest.zone);
  PutWord(out, pkt::kAuxNet, fromPoint ? h.orig.net : 0);
  PutWord(out, pkt::kCapabilityCopy, static_cast<uint16_t>(h.capability >> 8 | (h.capability & 0xFF) << 8));
  out[pkt::kProductCodeHigh] = static_cast<char>(h.productCode >> 8);
  out[pkt::kRevisionMinor] = static_cast<char>(h.revisionMinor);
  PutWord(out, pkt::kCapability, h.capability);
  PutWord(out, pkt::kOrigZone, h.orig.zone);
  PutWord(out, pkt::kDestZone, h.dest.zone);
  PutWord(out, pkt::kOrigPoint, h.orig.point);
  PutWord(out, pkt::kDestPoint, h.dest.point);

  for (const PackedMessage& m : messages) {
    AppendWord(out, kMessageType2);
    AppendWord(out, m.origNode);
    AppendWord(out, m.destNode);
    AppendWord(out, m.origNet);
    AppendWord(out, m.destNet);
    AppendWord(out, m.attribute);
    AppendWord(out, m.cost);
    std::string date = FieldText(m.dateTime, msg::kDateTimeSize);
    date.resize(msg::kDateTimeSize, '\0');
    out += date;
    AppendField(out, m.to, msg::kToSize);
    AppendField(out, m.from, msg::kFromSize);
    AppendField(out, m.subject, msg::kSubjectSize);
    for (char c : m.text) {
      if (c != '\0') out += c;
    }
    out += '\0';
  }
  AppendWord(out, 0);
  return out;
}

const char* PacketErrorText(PacketError error) {
  switch (error) {
    case PacketError::kNone: return "a whole packet";
    case PacketError::kTooLarge: return "over the packet size bound";
    case PacketError::kTruncated: return "truncated";
    case PacketError::kNotType2: return "not a type 2 packet";
    case PacketError::kWrongPassword: return "wrong password";
    case PacketError::kMessageTooLarge: return "a message over the message size bound";
    case PacketError::kBadMessage: return "a bad packed message";
  }
  return "?";
}

PacketResult DecodePacket(std::string_view in, std::string_view password, const PacketLimits& limits) {
  PacketResult result;
  auto fail = [&result](PacketError error) {
    result.error = error;
    result.packet = Packet{};
    return result;
  };
  if (in.size() > limits.maxPacket) return fail(PacketError::kTooLarge);
  if (in.size() < pkt::kHeaderSize) return fail(PacketError::kTruncated);
  if (GetWord(in, pkt::kPacketType) != kPacketType2) return fail(PacketError::kNotType2);
  result.packet.header = DecodeHeader(in);
  if (!password.empty() && !SameLetters(result.packet.header.password, password.substr(0, pkt::kPasswordSize))) {
    return fail(PacketError::kWrongPassword);
  }

  size_t at = pkt::kHeaderSize;
  for (;;) {
    if (in.size() - at < 2) return fail(PacketError::kTruncated);
    uint16_t type = GetWord(in, at);
    if (type == 0) break;
    if (type != kMessageType2) return fail(PacketError::kBadMessage);
    if (in.size() - at < msg::kFixedSize) return fail(PacketError::kTruncated);
    PackedMessage m;
    m.origNode = GetWord(in, at + msg::kOrigNode);
    m.destNode = GetWord(in, at + msg::kDestNode);
    m.origNet = GetWord(in, at + msg::kOrigNet);
    m.destNet = GetWord(in, at + msg::kDestNet);
    m.attribute = GetWord(in, at + msg::kAttribute);
    m.cost = GetWord(in, at + msg::kCost);
    // Some writers leave the date without its NUL; its 20 bytes are fixed either way.
    m.dateTime = UpToNul(in.substr(at + msg::kDateTime, msg::kDateTimeSize - 1));
    at += msg::kFixedSize;
    struct {
      std::string* field;
      size_t bound;
    } const fields[] = {{&m.to, msg::kToSize}, {&m.from, msg::kFromSize}, {&m.subject, msg::kSubjectSize}};
    for (const auto& f : fields) {
      FieldEnd end = ReadField(in, at, f.bound, *f.field);
      if (end == FieldEnd::kEnded) return fail(PacketError::kTruncated);
      if (end == FieldEnd::kTooLong) return fail(PacketError::kBadMessage);
    }
    FieldEnd end = ReadField(in, at, limits.maxMessage + 1, m.text);
    if (end == FieldEnd::kEnded) return fail(PacketError::kTruncated);
    if (end == FieldEnd::kTooLong) return fail(PacketError::kMessageTooLarge);
    result.packet.messages.push_back(std::move(m));
  }
  return result;
}

MessageBody ParseMessageBody(std::string_view text) {
  MessageBody body;
  bool otherLineSeen = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (char c : text.substr(at, end - at)) {
      if (c != '\n') line += c;
    }
    at = end + 1;
    if (!line.empty() && line[0] == '\x01') {
      std::string kludge = line.substr(1);
      auto value = [&kludge](std::string_view name) -> const char* {
        return kludge.size() >= name.size() && kludge.compare(0, name.size(), name) == 0
                   ? kludge.c_str() + name.size()
                   : nullptr;
      };
      if (const char* v = value("MSGID: "); v && body.msgid.empty()) body.msgid = v;
      if (const char* v = value("CHRS: "); v && body.chrs.empty()) body.chrs = v;
      body.kludges.push_back(std::move(kludge));
      continue;
    }
    if (!otherLineSeen && line.compare(0, 5, "AREA:") == 0) {
      otherLineSeen = true;
      size_t first = line.find_first_not_of(' ', 5);
      size_t last = line.find_last_not_of(' ');
      if (first != std::string::npos) body.area = line.substr(first, last - first + 1);
      continue;
    }
    otherLineSeen = true;
    body.lines.push_back(std::move(line));
  }
  return body;
}

bool SameLetters(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ftn
