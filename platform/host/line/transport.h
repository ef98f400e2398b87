// The kinds of line a COM port can be wired to, one row each. A row says how a wiring names
// it (NAME:TARGET, or the word NAME alone), how its target is read and shown, and how it is
// opened; the usage text, the wiring's errors and DescribeLine all read the rows. The rows
// live in transport.cpp's table; each is defined next to the wire it opens, in one file per
// transport (tcp_link.cpp, unix_link.cpp, fd_link.cpp, stdio_link.cpp, device_link.cpp).
// Every row's open gives a Link (final) on a Wire of its own (wire.h): a descriptor's
// (descriptor_wire.h) or one the transport defines.
//
// Adding a transport is that one file (its row, and its wire where no descriptor wire
// serves) plus one entry in the table. A row may also be added for a while through
// TransportRegistration (a transport a test defines).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/line/link.h"

namespace host {

struct Wiring;

// A line whose caller has not come yet (a listening socket): AwaitCallers takes it.
class CallerWait {
 public:
  virtual ~CallerWait() = default;
  // Where the caller is awaited, for the sysop: "127.0.0.1:2323".
  virtual std::string BoundAddress() const = 0;
  // Waits for the caller and stops waiting for others. A signal interrupting the wait ends
  // it when stopWaiting (may be null) says so; nullptr with *error set on failure.
  virtual std::unique_ptr<Link> Accept(bool (*stopWaiting)(), std::string* error) = 0;
};

// What opening a wiring gives: the line with its caller, or a wait for one.
struct OpenedLine {
  std::unique_ptr<Link> link;
  std::unique_ptr<CallerWait> wait;
};

struct Transport {
  // "listen": the wiring is "listen:TARGET"; when form is the name alone, the bare word.
  std::string_view name;
  // As the usage text shows it: "listen:[ADDRESS:]PORT".
  std::string_view form;
  // Who dials in is a telnet client, unless told ",raw".
  bool telnetByDefault = false;
  // Nobody but the door speaks on the line, so the caller's terminal may be asked (,auto).
  bool doorOwnsLine = false;
  // The door's own standard input and output: one port at most, and the caller owns stderr.
  bool standardStreams = false;
  // The target may hold a comma (a path): only trailing ",OPTION"s are options.
  bool targetHoldsCommas = false;
  // A descriptor the BBS opened and handed down (open only while the BBS runs the door): a
  // door that cannot start may still say one line on it.
  bool handedDown = false;
  // The description names "raw" on a line without telnet.
  bool namesRaw = true;
  // Non-empty: the row takes NAME:TARGET only where the target begins so, and before a row
  // of the same name that does not say (connect:/PATH is a Unix socket, connect:HOST:PORT
  // TCP).
  std::string_view targetBegins;
  // Reads the target (what follows "NAME:"; empty for a bare word) into the wiring's
  // address, port, fd or path. False when it is malformed.
  bool (*parse)(std::string_view target, Wiring* wiring) = nullptr;
  // The target as the sysop reads it: "listen:127.0.0.1:2323".
  std::string (*describe)(const Wiring& wiring) = nullptr;
  // Opens the line (codecs aside), waiting at most until stopWaiting (may be null) says so.
  // Returns "" or the reason.
  std::string (*open)(const Wiring& wiring, bool (*stopWaiting)(), OpenedLine* opened) = nullptr;

  bool Bare() const { return form == name; }
};

// Every transport: the table's rows in order, then those registered since.
std::span<const Transport* const> Transports();
// The transport a wiring value ("listen:2323,raw", "stdio") names, or nullptr.
const Transport* TransportFor(std::string_view value);
// The transport called name ("fd"), or nullptr; of two rows of one name, the first.
const Transport* TransportNamed(std::string_view name);
// The forms for usage text: "listen:[ADDRESS:]PORT, connect:HOST:PORT, fd:N, stdio" and
// lastSeparator before the last.
std::string TransportForms(std::string_view lastSeparator = " or ");

// Adds a row for as long as this lives (a transport outside the table, such as one a test
// defines). The row must outlive it.
class TransportRegistration {
 public:
  explicit TransportRegistration(const Transport& transport);
  ~TransportRegistration();
  TransportRegistration(const TransportRegistration&) = delete;
  TransportRegistration& operator=(const TransportRegistration&) = delete;

 private:
  const Transport* transport_;
};

// ---- what the rows' parsers share ----

// Decimal digits only, no sign, no blanks, at most max.
bool ParseDecimal(std::string_view text, long max, long* number);
// "[ADDRESS]:PORT" or "ADDRESS:PORT" (split at the last colon) or, when a bare port is
// allowed, "PORT" on the default listening address; the port at least minPort.
bool ParseEndpoint(std::string_view text, bool bareAllowed, long minPort, std::string* address,
                   uint16_t* port);

}  // namespace host
