// Keys from the host become BIOS keystrokes (scan code in the high byte, character in the
// low byte, 0 for the extended keys), the way the PC's keyboard BIOS would deliver them.
//
// Two sources: the sysop's terminal under curses (one key at a time, function keys already
// decoded) and a plain byte stream on standard input (a script, or a terminal without
// curses), whose xterm escape sequences are decoded here. Both are pure state machines; the
// host feeds them and queues what they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/keyboard.h"

namespace host {

constexpr uint16_t BiosKey(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}
// An extended key: a scan code with character 0.
constexpr uint16_t ExtendedKey(uint8_t scan) { return BiosKey(scan, 0); }

// Scan codes of the PC keyboard for the keys the host can deliver.
namespace scan = ::pc::scan;

constexpr uint16_t kKeyEnter = BiosKey(scan::kEnter, 13);
constexpr uint16_t kKeyBackspace = BiosKey(scan::kBackspace, 8);
constexpr uint16_t kKeyEscape = BiosKey(scan::kEscape, 27);
constexpr uint16_t kKeyAltD = ExtendedKey(scan::kAltD);
// The console's own key for the wall; the door takes it as a key it has no use for.
constexpr uint16_t kKeyAltW = ExtendedKey(scan::kAltW);

// The BIOS keystroke of a curses function key code; 0 for keys the PC has no match for.
uint16_t KeystrokeFromCursesKey(int code);

// A byte stream from standard input: LF or CR is Enter (CR LF once), 127 and 8 are
// Backspace, xterm's sequences for the function and cursor keys are those keys, ESC "d" is
// Alt-D and ESC "w" Alt-W, an ESC at the end of a chunk is Esc, every other byte is itself. Unknown sequences
// are dropped. A sequence split between chunks is finished by the next chunk.
class ByteKeyDecoder {
 public:
  void Feed(const uint8_t* bytes, size_t length, std::vector<uint16_t>& out);
  // End of input: a held ESC is Esc, an unfinished sequence is dropped.
  void End(std::vector<uint16_t>& out);
  // Inside an escape sequence: the next bytes finish it.
  bool InSequence() const { return state_ != State::kGround; }

 private:
  enum class State : uint8_t { kGround, kEscape, kCsi, kSs3 };
  // Longest parameter text kept; a longer sequence is no key and is dropped.
  static constexpr size_t kMaxParameters = 16;
  void Ground(uint8_t byte, std::vector<uint16_t>& out);
  void FinishCsi(uint8_t final, std::vector<uint16_t>& out);
  State state_ = State::kGround;
  std::string parameters_;
  bool overlong_ = false;
  bool lastWasCr_ = false;
};

// Keys as curses reports them (get_wch): a function key code (KEY_F(6), KEY_HOME ...) or a
// character. Terminals send Alt-D as ESC followed by "d"; curses hands those over as two
// keys, so an ESC is held until the next key (or Idle) says which it was. A sequence the
// terminal description does not know (ESC "[" ...) is decoded as xterm's, not typed.
class CursesKeyDecoder {
 public:
  // One key; appends the keystrokes it completes (none, one or two).
  void Feed(int code, bool functionKey, std::vector<uint16_t>& out);
  // Nothing more has arrived (curses already waited its escape delay): a held ESC is Esc.
  void Idle(std::vector<uint16_t>& out);

 private:
  void FeedUnheld(int code, bool functionKey, std::vector<uint16_t>& out);
  bool escapeHeld_ = false;
  ByteKeyDecoder sequence_;
};

}  // namespace host
