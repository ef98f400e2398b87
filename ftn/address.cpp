#include "ftn/address.h"

namespace ftn {
namespace {

// Reads decimal digits up to one of the stop characters (or the end) into value; false when
// there are none or the number is over kMaxAddressPart.
bool ReadPart(std::string_view text, size_t& at, uint16_t& value) {
  size_t start = at;
  uint32_t number = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    number = number * 10 + static_cast<uint32_t>(text[at] - '0');
    if (number > kMaxAddressPart) return false;
    ++at;
  }
  if (at == start) return false;
  value = static_cast<uint16_t>(number);
  return true;
}

bool IsDomainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool Expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view text) {
  Address a;
  size_t at = 0;
  if (!ReadPart(text, at, a.zone) || a.zone == 0 || !Expect(text, at, ':')) return std::nullopt;
  if (!ReadPart(text, at, a.net) || !Expect(text, at, '/')) return std::nullopt;
  if (!ReadPart(text, at, a.node)) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!ReadPart(text, at, a.point)) return std::nullopt;
  }
  if (at < text.size() && text[at] == '@') {
    std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.size() > kMaxDomainLength) return std::nullopt;
    for (char c : domain) {
      if (!IsDomainChar(c)) return std::nullopt;
    }
    a.domain = domain;
    at = text.size();
  }
  if (at != text.size()) return std::nullopt;
  return a;
}

std::string FormatAddress(const Address& address, bool withDomain) {
  std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                     std::to_string(address.node);
  if (address.point != 0) text += "." + std::to_string(address.point);
  if (withDomain && !address.domain.empty()) text += "@" + address.domain;
  return text;
}

}  // namespace ftn
