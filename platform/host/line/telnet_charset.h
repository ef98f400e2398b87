// The telnet CHARSET option's messages (RFC 2066): what the door's telnet codec sends to
// agree a character set with the client and reads of the client's, and the names it knows.
// The negotiation itself is the codec's (telnet.cpp); an agreed set settles an auto line
// (charset_codec.h) as the probe's verdict would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/line/charset_codec.h"

namespace host {

// The option's number is telnet::kOptionCharset (telnet.h).
namespace charset_option {
constexpr uint8_t kRequest = 1;
constexpr uint8_t kAccepted = 2;
constexpr uint8_t kRejected = 3;
constexpr uint8_t kTtableIs = 4;
// Names taken from a request: more, or longer, are ignored.
constexpr size_t kMaxNames = 16;
constexpr size_t kMaxNameLength = 40;
}  // namespace charset_option

// What a CHARSET subnegotiation says. `names` are a REQUEST's character sets in the sender's
// order of preference, or the one an ACCEPTED names.
struct CharsetMessage {
  enum class Kind : uint8_t { kRequest, kAccepted, kRejected, kOther, kMalformed };
  Kind kind = Kind::kMalformed;
  std::vector<std::string> names;
};

// IAC SB CHARSET REQUEST <sep> name <sep> name ... IAC SE, with ';' as the separator.
std::string CharsetRequest(std::span<const std::string_view> names);
// IAC SB CHARSET ACCEPTED name IAC SE.
std::string CharsetAccepted(std::string_view name);
// IAC SB CHARSET REJECTED IAC SE.
std::string CharsetRejected();
// Reads a subnegotiation's contents after IAC SB CHARSET, with IAC IAC already undone and
// IAC SE taken off. A REQUEST's "[TTABLE ]" and version octet are skipped.
CharsetMessage ParseCharsetMessage(std::span<const uint8_t> body);
// The character set a name stands for (case ignored): UTF-8 or IBM437 by their registered
// names and aliases; undecided for anything else.
CharsetVerdict CharsetFromName(std::string_view name);
// The door's answer to a client's REQUEST: ACCEPTED for the first name that is UTF-8 or
// CP437, REJECTED when none is; *verdict says which (undecided on REJECTED).
std::string AnswerCharsetRequest(const CharsetMessage& request, CharsetVerdict* verdict);

}  // namespace host
