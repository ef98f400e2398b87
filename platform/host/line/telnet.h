// The telnet codec of a caller's line (link_codec.h), as a pure state machine over bytes: no
// descriptors, no clock. The link's chain feeds it what was read and what the door sends, and
// carries the replies it produces towards the far end.
//
// The door speaks as the host a caller dialled into: it offers to echo, to suppress go-ahead
// and to send binary, and asks the client to suppress go-ahead and send binary. Anything else
// is refused. Negotiation follows the request/acknowledge discipline of RFC 1143 in a reduced
// form (the door never asks to turn an option off), so an acknowledgement is never answered
// and two ends can never loop.
//
// Input: commands and subnegotiations are removed; IAC IAC is a data 0xFF; a client's CR LF
// or CR NUL arrives as CR alone (also across reads); CR followed by anything else passes both.
// Subnegotiation contents are skipped, never stored (those of the options the door reads up
// to a bound, below), so an endless one costs no memory and never turns into data.
// Output: 0xFF is doubled; while binary output is not agreed, a CR not followed by LF gets
// the NUL that network virtual terminals expect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/host/line/charset_codec.h"
#include "platform/host/line/link_codec.h"
#include "platform/host/line/telnet_charset.h"

namespace host {

namespace telnet {
constexpr uint8_t kSe = 240;    // end of subnegotiation
constexpr uint8_t kNop = 241;   // no operation
constexpr uint8_t kSb = 250;    // start of subnegotiation
constexpr uint8_t kWill = 251;  // sender will (or does) use an option
constexpr uint8_t kWont = 252;  // sender will not (or no longer) use an option
constexpr uint8_t kDo = 253;    // sender asks the receiver to use an option
constexpr uint8_t kDont = 254;  // sender asks the receiver not to use an option
constexpr uint8_t kIac = 255;   // interpret as command

constexpr uint8_t kOptionBinary = 0;  // 8-bit transmission
constexpr uint8_t kOptionEcho = 1;    // the sender echoes what it receives
constexpr uint8_t kOptionSga = 3;     // suppress go-ahead: full-duplex, character at a time
constexpr uint8_t kOptionTtype = 24;    // the client's terminal type (RFC 1091)
constexpr uint8_t kOptionNaws = 31;     // the client's window size (RFC 1073)
constexpr uint8_t kOptionCharset = 42;  // agreeing a character set (RFC 2066)

constexpr uint8_t kTtypeIs = 0;    // SB TTYPE IS name: the client's answer
constexpr uint8_t kTtypeSend = 1;  // SB TTYPE SEND: the door's question
}  // namespace telnet

// On a line whose character set is to be found out (`auto`), the door also offers CHARSET:
// once the client agrees, it asks for UTF-8 or IBM437; a client's own request is answered
// the same way. Whichever the client names is handed to the line's charset stage, so a
// client that says so is never probed for nothing. The contents of a CHARSET subnegotiation
// are read up to kMaxSubnegotiation bytes (a longer one is skipped whole, never data).
//
// On a line the door owns it also asks the client for its window size (DO NAWS) and its
// terminal type (DO TTYPE, then SB TTYPE SEND once the client agrees), and writes what the
// client says into the line's facts (UseFacts): every window size it sends, and a terminal
// type that is a printable name of at most LineFacts::kMaxTerminalType characters (anything
// else is no answer). Nothing waits for these answers: a client that never gives them only
// leaves the facts unknown.
class TelnetCodec : public LinkCodec {
 public:
  using CharsetDecided = std::function<void(CharsetVerdict)>;
  // Longest subnegotiation read; a CHARSET request of many names still fits.
  static constexpr size_t kMaxSubnegotiation = 512;

  struct Settings {
    // Ask for the client's window size and terminal type: only where nobody but the door
    // speaks to the client (a BBS may have asked already, and would get the answers).
    bool askTerminal = false;
    // Offer CHARSET and tell this what the client named (null: no CHARSET).
    CharsetDecided charsetDecided;
  };

  TelnetCodec() = default;
  // Offers CHARSET and tells decided what the client named.
  explicit TelnetCodec(CharsetDecided decided) : charsetDecided_(std::move(decided)) {}
  explicit TelnetCodec(Settings settings)
      : askTerminal_(settings.askTerminal), charsetDecided_(std::move(settings.charsetDecided)) {}

  void UseFacts(LineFacts* facts) override { facts_ = facts; }

  // Most bytes one door byte can become on the wire (NUL owed to a CR, then IAC IAC).
  static constexpr size_t kMaxEncoded = 3;
  // Reply bytes one Decode call may produce; more are dropped (only a flood of requests
  // fills it).
  static constexpr size_t kReplyCapacity = 256;

  // Queues the door's opening offers. Called once when the line comes up.
  void Start(std::string& down) override;

  // Strips telnet from what arrived: the caller's data to up (never longer than in), replies
  // to negotiations to down.
  void Decode(std::span<const uint8_t> in, std::string& up, std::string& down) override;

  // The door's bytes as they go on the wire.
  void Encode(std::span<const uint8_t> in, std::string& down) override;
  size_t MaxEncodedSize(size_t length) const override { return 2 * length + 1; }

  // Whether the door is using an option (local) or the client is (remote).
  bool LocalEnabled(uint8_t option) const { return local_[option] == State::kYes; }
  bool RemoteEnabled(uint8_t option) const { return remote_[option] == State::kYes; }

 private:
  enum class State : uint8_t { kNo, kYes, kWantYes };
  enum class Input : uint8_t {
    kData,       // plain data
    kIac,        // after IAC
    kOption,     // after IAC WILL/WONT/DO/DONT, waiting for the option byte
    kSub,        // inside a subnegotiation
    kSubIac,     // after IAC inside a subnegotiation
  };

  // The byte after an IAC that is not a data 0xFF.
  void Command(uint8_t byte);
  void Negotiate(uint8_t verb, uint8_t option, std::string& down);
  void Queue(uint8_t verb, uint8_t option, std::string& down);
  bool Supported(uint8_t option) const;
  // The client's side of an option the door asks for only on its own lines.
  bool TerminalOption(uint8_t option) const;
  // The client has agreed to use option.
  void RemoteOn(uint8_t option, std::string& down);
  // Whether the contents of a subnegotiation of option are read.
  bool ReadsSub(uint8_t option) const;
  void KeepSub(uint8_t byte);
  // A whole subnegotiation's contents have arrived (escaped 0xFF undone).
  void Subnegotiation(std::string& down);
  void CharsetSub(std::string& down);
  void TerminalSub();

  Input input_ = Input::kData;
  uint8_t verb_ = 0;
  bool crIn_ = false;   // the last data byte in was CR: a following LF or NUL is dropped
  bool crOut_ = false;  // the last byte out was a CR that still owes its NUL
  std::array<State, 256> local_{};
  std::array<State, 256> remote_{};
  size_t replied_ = 0;  // reply bytes of the present Decode call
  bool askTerminal_ = false;
  bool ttypeAsked_ = false;  // the door's SEND has gone
  LineFacts* facts_ = nullptr;
  CharsetDecided charsetDecided_;
  bool charsetAsked_ = false;  // the door's REQUEST has gone
  std::string sub_;            // the subnegotiation being read (options the door reads)
  bool subOverflow_ = false;
};

}  // namespace host
