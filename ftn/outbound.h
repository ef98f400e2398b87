// The door's side of the way out: one saved quote as one IBOL message in one packet for the
// board's tosser, left in the tosser's inbound (Outbound=) as a whole *.pkt, and what still
// waits there.
//
// MSGID serials (FTS-0009: unique for the address, for years) come from one small file in the
// outbound folder, ".quorv-msgid" (eight hex digits and a newline), read and rewritten under
// an exclusive lock: each serial is the larger of the last one plus one and the clock's
// seconds, so serials increase across every door and process of the board, and a lost file
// starts again from the clock, past every serial given while the clock was behind. The dot
// keeps tossers from taking the file for mail.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "ftn/address.h"

namespace ftn {

constexpr const char* kMsgidFileName = ".quorv-msgid";

// What a board's packets are written with (quorv.ini [InterBBS], its addresses parsed).
struct OutboundLink {
  std::string area;     // the echo tag
  Address address;      // the door's
  Address uplink;       // the tosser's: the packet's destination
  std::string password; // the link's packet password
  std::string folder;   // Outbound=
  std::string origin;   // CP437: the origin line's text; "": the board name
};

struct OutboundQuote {
  std::string author;  // CP437
  std::string board;   // CP437: the board name sent (Source=, else the BBS's name)
  std::string quote;   // CP437
  std::time_t when = 0;  // the quote's time; 0: now
};

struct OutboundWrite {
  bool ok = false;
  std::string path;   // the packet's, when ok
  std::string msgid;  // the message's MSGID ("2:999/1.1 6797d3c1"), when ok
  std::string error;  // what failed, when not
};

// Writes the quote's packet into link.folder.
OutboundWrite WriteIbolPacket(const OutboundLink& link, const OutboundQuote& quote);

// The next MSGID serial for folder's board, or false with error set.
bool NextMsgidSerial(const std::string& folder, uint32_t& serial, std::string& error);

struct OutboundStatus {
  bool ok = false;
  std::string error;   // when not ok: the folder cannot be read
  size_t packets = 0;  // *.pkt the tosser has not taken yet (the door's, and any a mailer left)
};
OutboundStatus OutboundFolderStatus(const std::string& folder);

}  // namespace ftn
