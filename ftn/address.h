// FTN addresses, `zone:net/node[.point][@domain]` as FRL-1002 writes them: what a packet's
// header, a MSGID and an origin line carry. Zone 0 is no zone; a point of 0 is the node
// itself and is not written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ftn {

// The largest zone, net, node and point taken: the packet's words are read as signed by most
// tossers, and a net of 0xFFFF is the point marker of FSC-0048 headers.
constexpr uint16_t kMaxAddressPart = 32767;
// A domain is one word of at most eight letters, digits, '-' or '_' ("fidonet", "fsxnet").
constexpr size_t kMaxDomainLength = 8;

struct Address {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  std::string domain;

  bool operator==(const Address&) const = default;
};

// The address text names, or nothing for a bad one: a missing or empty part, a sign, a
// blank, a part over kMaxAddressPart, zone 0, a domain that is empty or not one short word.
std::optional<Address> ParseAddress(std::string_view text);
// The address as text; the point only when not 0, the domain only when withDomain and set.
std::string FormatAddress(const Address& address, bool withDomain = true);

}  // namespace ftn
