// The InterBBS one-liners boards exchange (IBOL): an ordinary echomail message, To
// `IBBS1LINE`, Subject `InterBBS Oneliner`, whose body names the author (`Author:`), the board
// (`Source:`) and one quote per `Oneliner:` line. The door writes its quotes in CP437 and says
// so (^ACHRS: CP437 2); it reads others' in any of the few character sets boards send,
// converted to the wall's CP437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/address.h"
#include "ftn/packet.h"

namespace ftn {

constexpr std::string_view kIbolTo = "IBBS1LINE";
constexpr std::string_view kIbolSubject = "InterBBS Oneliner";
// fsxNet's area, where the other boards' readers look.
constexpr std::string_view kIbolDefaultArea = "FSX_DAT";
// A quote as the wall keeps it; the author and board are cut the same.
constexpr size_t kIbolTextLength = 65;
// FTS-0004: an origin line of at most 79 characters.
constexpr size_t kOriginLineLength = 79;

// What the PID kludge names: this program and its version ("QuorvBoard 1.0.0").
std::string ProgramId();

struct IbolPost {
  std::string author;  // CP437
  std::string board;   // CP437
  std::string quote;   // CP437
  Address address;     // this board's
  std::string area = std::string(kIbolDefaultArea);
  std::string origin;  // CP437: the origin line's text
  uint32_t msgidSerial = 0;
  FtnTime time;
};

// The message of one quote: its header (From the author, this board's address both ways: the
// tosser rewrites them hop by hop) and its text, AREA line, MSGID, PID and CHRS kludges, the
// Author, Source and Oneliner lines, the tear line and the origin line, each CR-ended. Control
// bytes are dropped from every text, so none can end a line or the message early; the origin
// text is cut so its line stays within 79 characters.
PackedMessage MakeIbolMessage(const IbolPost& post);

// The character sets of the CHRS kludge taken (FTS-5003); anything else keeps ASCII and
// shows '?' for every other byte.
enum class Charset { kCp437, kUtf8, kLatin1, kAscii, kOther };
// The set a CHRS kludge's value names ("UTF-8 4"); an empty value (no kludge) is CP437.
Charset CharsetOfChrs(std::string_view chrs);
// Bytes in charset as CP437 bytes ('?' for what CP437 has not, or bad UTF-8).
std::string ToCp437(std::string_view bytes, Charset charset);
// A CP437 text as the wall takes it: pipe colour codes |00-|23 and control bytes removed
// (none left however they nest), blanks trimmed at both ends, cut to kIbolTextLength.
std::string CleanIbolText(std::string_view cp437);

enum class IbolVerdict {
  kQuotes,     // the message is an IBOL post; quotes may still be empty
  kOtherArea,  // not in the area asked for
  kNotIbol,    // not To IBBS1LINE
  kNoAuthor,   // no Author: line with a name
  kNoSource,   // no Source: line with a board
};
const char* IbolVerdictText(IbolVerdict verdict);

struct IbolQuotes {
  IbolVerdict verdict = IbolVerdict::kNotIbol;
  std::string author;  // CP437, cleaned
  std::string source;  // CP437, cleaned
  std::vector<std::string> quotes;  // CP437, cleaned, one per non-empty Oneliner: line
  std::string msgid;
};

// The quotes an IBOL message carries, when it is one in area (letter case ignored). The
// Author:, Source: and Oneliner: lines may come in any order; the first Author and Source
// count.
IbolQuotes ExtractIbolQuotes(const PackedMessage& message, std::string_view area);

}  // namespace ftn
