#include "platform/host/line/telnet_charset.h"

#include <algorithm>

#include "platform/host/line/telnet.h"

namespace host {

namespace {

using telnet::kIac;
using telnet::kSb;
using telnet::kSe;

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    out += c;
    if (static_cast<uint8_t>(c) == kIac) out += static_cast<char>(kIac);
  }
}

std::string Subnegotiation(uint8_t command, std::string_view body) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb),
                  static_cast<char>(telnet::kOptionCharset), static_cast<char>(command)};
  AppendEscaped(out, body);
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string CharsetRequest(std::span<const std::string_view> names) {
  std::string body;
  for (std::string_view name : names) {
    body += ';';
    body += name;
  }
  return Subnegotiation(charset_option::kRequest, body);
}

std::string CharsetAccepted(std::string_view name) {
  return Subnegotiation(charset_option::kAccepted, name);
}

std::string CharsetRejected() { return Subnegotiation(charset_option::kRejected, {}); }

CharsetMessage ParseCharsetMessage(std::span<const uint8_t> body) {
  using namespace charset_option;
  CharsetMessage message;
  if (body.empty()) return message;  // malformed
  std::string_view rest(reinterpret_cast<const char*>(body.data()) + 1, body.size() - 1);
  switch (body[0]) {
    case kRequest: {
      constexpr std::string_view kTtable = "[TTABLE ]";
      if (rest.substr(0, kTtable.size()) == kTtable) {
        if (rest.size() < kTtable.size() + 1) return message;
        rest.remove_prefix(kTtable.size() + 1);  // and the version octet
      }
      // The first octet is the separator; at least one name must follow it.
      if (rest.size() < 2) return message;
      char separator = rest[0];
      rest.remove_prefix(1);
      for (;;) {
        size_t end = rest.find(separator);
        std::string_view name = rest.substr(0, end);
        if (!name.empty() && name.size() <= kMaxNameLength && message.names.size() < kMaxNames) {
          message.names.emplace_back(name);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      if (message.names.empty()) return message;
      message.kind = CharsetMessage::Kind::kRequest;
      return message;
    }
    case kAccepted:
      if (rest.empty() || rest.size() > kMaxNameLength) return message;
      message.kind = CharsetMessage::Kind::kAccepted;
      message.names.emplace_back(rest);
      return message;
    case kRejected:
      message.kind = rest.empty() ? CharsetMessage::Kind::kRejected : CharsetMessage::Kind::kMalformed;
      return message;
    default:
      message.kind = CharsetMessage::Kind::kOther;  // translation tables: not taken
      return message;
  }
}

CharsetVerdict CharsetFromName(std::string_view name) {
  for (std::string_view utf8 : {"UTF-8", "UTF8", "csUTF8"}) {
    if (EqualsIgnoringCase(name, utf8)) return CharsetVerdict::kUtf8;
  }
  for (std::string_view cp437 : {"IBM437", "CP437", "437", "IBM-437", "csPC8CodePage437"}) {
    if (EqualsIgnoringCase(name, cp437)) return CharsetVerdict::kCp437;
  }
  return CharsetVerdict::kUndecided;
}

std::string AnswerCharsetRequest(const CharsetMessage& request, CharsetVerdict* verdict) {
  *verdict = CharsetVerdict::kUndecided;
  if (request.kind == CharsetMessage::Kind::kRequest) {
    for (const std::string& name : request.names) {
      CharsetVerdict v = CharsetFromName(name);
      if (v != CharsetVerdict::kUndecided) {
        *verdict = v;
        return CharsetAccepted(name);
      }
    }
  }
  return CharsetRejected();
}

}  // namespace host
