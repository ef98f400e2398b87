// The messages between a running door and a sysop's console program over the door's
// Unix-domain socket. Every message is a frame: one type byte, a two-byte big-endian payload
// length, then the payload; lengths are bounded per type, so a reader never holds more than
// one largest frame. Both sides start with a hello naming the protocol version and their
// role; a peer speaking another version is refused with a bye that says why.
//
//   door -> console: hello, wall (where the door's quote wall is, once, after a console's
//                    hello), screen (the whole text memory, cursor and the call's summary,
//                    with what the line knows of the caller's terminal when it knows any
//                    and the line's name as the log gives it),
//                    watcher ("another console controls this door"), shell start, bye
//   console -> door: hello, keys (BIOS keystroke words), shell end, bye
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/text_screen.h"

namespace host::console {

constexpr uint8_t kVersion = 1;
constexpr uint32_t kHelloMagic = 0x51565343;  // "QVSC": a stray client fails at its first bytes
constexpr size_t kHeaderSize = 3;
constexpr size_t kScreenBytes = pc::kScreenBytes;  // 80x25 cells, character and attribute
constexpr size_t kMaxTextLength = 80;  // caller's name, line, bye reason
constexpr size_t kMaxKeys = 64;        // keys in one message
constexpr size_t kMaxPathLength = 4095;  // the wall's path (PATH_MAX less its terminator)

enum class Type : uint8_t {
  kHello = 1,
  kScreen = 2,
  kKeys = 3,
  kShellStart = 4,
  kShellEnd = 5,
  kBye = 6,
  kWatcher = 7,
  kWall = 8,
};

enum class Role : uint8_t {
  kDoor = 1,
  kConsole = 2,  // wants the screen and sends keys
  kQuery = 3,    // wants one screen's summary for a list of the running doors
};

// What the sysop's list shows of a door: its node, the caller, the minutes left, the line
// and what it knows of the caller's terminal.
struct Summary {
  uint16_t node = 0;
  int16_t minutesLeft = 0;
  std::string caller;  // CP437 bytes, at most kMaxTextLength
  std::string line;    // "COM1 2400", "local": at most kMaxTextLength
  // "utf8 100x30 xterm-256color" (line_facts.h), at most kMaxTextLength; "" when nothing is
  // known. Sent after the cells only when not empty, so a screen without it has the layout
  // every console of this version reads.
  std::string terminal;
  // The line as the door's log names it ("stdio", "fd:6 telnet", "local"), at most
  // kMaxTextLength; "" from a door that does not say. Sent after the terminal (an empty
  // terminal then said as such) only when not empty.
  std::string lineName;

  bool operator==(const Summary&) const = default;
};

struct Screen {
  std::array<uint8_t, kScreenBytes> cells{};
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
  uint16_t cursorShape = 0;
  bool monochrome = false;
  bool keyLegend = false;  // the status line shows the sysop-key legend
  Summary summary;

  bool operator==(const Screen&) const = default;
};

struct Message {
  Type type = Type::kBye;
  Role role = Role::kConsole;  // hello
  Screen screen;               // screen
  std::vector<uint16_t> keys;  // keys
  std::string text;            // bye: why (may be empty); wall: its absolute path
};

// Appends one encoded frame to out. Texts longer than kMaxTextLength and key lists longer
// than kMaxKeys are cut (a caller sends more keys as several messages).
void EncodeHello(std::string& out, Role role);
void EncodeScreen(std::string& out, const Screen& screen);
void EncodeKeys(std::string& out, const uint16_t* keys, size_t count);
void EncodeBye(std::string& out, const std::string& why);
// The wall's absolute path (the door's own name for it, a link not followed); nothing is
// encoded for a path that is empty, not absolute or longer than kMaxPathLength.
void EncodeWall(std::string& out, const std::string& path);
// The messages without payload: shell start, shell end, watcher.
void EncodeEmpty(std::string& out, Type type);

enum class DecodeResult : uint8_t {
  kNeedMore,    // no whole frame yet
  kMessage,     // one message decoded and consumed
  kBad,         // garbage: unknown type, bad length or payload; the peer is to be closed
  kBadVersion,  // a hello of another version (or not ours): refuse the peer with a message
};

// Gathers a byte stream into frames. Holds at most one frame (plus what arrived with it);
// after kBad or kBadVersion it stays failed.
class Decoder {
 public:
  void Feed(const uint8_t* bytes, size_t length);
  DecodeResult Next(Message& message);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  DecodeResult Fail(DecodeResult result);
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
  DecodeResult failure_ = DecodeResult::kBad;
};

// Largest encoded frame of any type (a screen with every text full, or a wall's longest path).
size_t MaxFrameSize();

}  // namespace host::console
