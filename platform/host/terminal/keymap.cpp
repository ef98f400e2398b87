#include "platform/host/terminal/keymap.h"

#include <curses.h>

#include "base/control_bytes.h"
#include "base/cp437.h"

namespace host {
namespace {

// A character key: Enter, Backspace and Esc carry their scan codes; other characters come
// as themselves; a character CP437 cannot show is no key.
void CharacterKey(int code, std::vector<uint16_t>& out) {
  switch (code) {
    case '\r':
    case '\n':
      out.push_back(kKeyEnter);
      return;
    case 8:
    case 127:
      out.push_back(kKeyBackspace);
      return;
    case kEsc:
      out.push_back(kKeyEscape);
      return;
    case '\t':
      out.push_back(BiosKey(scan::kTab, '\t'));
      return;
    default:
      break;
  }
  if (code > 0 && code < 0x80) {
    out.push_back(static_cast<uint8_t>(code));
    return;
  }
  int byte = UnicodeToCp437(static_cast<char32_t>(code));
  if (byte > 0) out.push_back(static_cast<uint8_t>(byte));
}

// The key of xterm's "ESC [ n ~" sequences.
uint16_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return ExtendedKey(scan::kHome);
    case 2: return ExtendedKey(scan::kInsert);
    case 3: return ExtendedKey(scan::kDelete);
    case 4:
    case 8: return ExtendedKey(scan::kEnd);
    case 5: return ExtendedKey(scan::kPageUp);
    case 6: return ExtendedKey(scan::kPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return ExtendedKey(static_cast<uint8_t>(scan::kF1 + n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return ExtendedKey(static_cast<uint8_t>(scan::kF1 + 5 + n - 17));
    case 23: return ExtendedKey(scan::kF11);
    case 24: return ExtendedKey(scan::kF12);
    default: return 0;
  }
}

// The key of a final letter after "ESC [" or "ESC O" (cursor keys, Home, End, F1-F4).
uint16_t LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return ExtendedKey(scan::kUp);
    case 'B': return ExtendedKey(scan::kDown);
    case 'C': return ExtendedKey(scan::kRight);
    case 'D': return ExtendedKey(scan::kLeft);
    case 'H': return ExtendedKey(scan::kHome);
    case 'F': return ExtendedKey(scan::kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return ExtendedKey(static_cast<uint8_t>(scan::kF1 + final - 'P'));
    default: return 0;
  }
}

}  // namespace

uint16_t KeystrokeFromCursesKey(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(10)) {
    return ExtendedKey(static_cast<uint8_t>(scan::kF1 + code - KEY_F(1)));
  }
  switch (code) {
    case KEY_F(11): return ExtendedKey(scan::kF11);
    case KEY_F(12): return ExtendedKey(scan::kF12);
    case KEY_ENTER: return kKeyEnter;
    case KEY_BACKSPACE: return kKeyBackspace;
    case KEY_UP: return ExtendedKey(scan::kUp);
    case KEY_DOWN: return ExtendedKey(scan::kDown);
    case KEY_LEFT: return ExtendedKey(scan::kLeft);
    case KEY_RIGHT: return ExtendedKey(scan::kRight);
    case KEY_HOME:
    case KEY_A1: return ExtendedKey(scan::kHome);
    case KEY_END:
    case KEY_C1: return ExtendedKey(scan::kEnd);
    case KEY_PPAGE:
    case KEY_A3: return ExtendedKey(scan::kPageUp);
    case KEY_NPAGE:
    case KEY_C3: return ExtendedKey(scan::kPageDown);
    case KEY_IC: return ExtendedKey(scan::kInsert);
    case KEY_DC: return ExtendedKey(scan::kDelete);
    default: return 0;
  }
}

void CursesKeyDecoder::Feed(int code, bool functionKey, std::vector<uint16_t>& out) {
  if (sequence_.InSequence()) {
    if (!functionKey && code > 0 && code < 0x7F) {
      uint8_t byte = static_cast<uint8_t>(code);
      sequence_.Feed(&byte, 1, out);
      return;
    }
    sequence_.End(out);  // not a sequence after all: what was gathered is dropped
  }
  if (escapeHeld_) {
    escapeHeld_ = false;
    if (!functionKey && (code == 'd' || code == 'D' || code == 'w' || code == 'W')) {
      out.push_back(code == 'd' || code == 'D' ? kKeyAltD : kKeyAltW);
      return;
    }
    if (!functionKey && (code == '[' || code == 'O')) {
      const uint8_t introducer[2] = {kEsc, static_cast<uint8_t>(code)};
      sequence_.Feed(introducer, sizeof introducer, out);
      return;
    }
    out.push_back(kKeyEscape);
  }
  FeedUnheld(code, functionKey, out);
}

void CursesKeyDecoder::FeedUnheld(int code, bool functionKey, std::vector<uint16_t>& out) {
  if (functionKey) {
    if (uint16_t key = KeystrokeFromCursesKey(code)) out.push_back(key);
    return;
  }
  if (code == kEsc) {
    escapeHeld_ = true;
    return;
  }
  CharacterKey(code, out);
}

void CursesKeyDecoder::Idle(std::vector<uint16_t>& out) {
  if (sequence_.InSequence()) sequence_.End(out);
  if (!escapeHeld_) return;
  escapeHeld_ = false;
  out.push_back(kKeyEscape);
}

void ByteKeyDecoder::Feed(const uint8_t* bytes, size_t length, std::vector<uint16_t>& out) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = bytes[i];
    switch (state_) {
      case State::kGround:
        Ground(byte, out);
        break;
      case State::kEscape:
        if (byte == '[' || byte == 'O') {
          state_ = byte == '[' ? State::kCsi : State::kSs3;
          parameters_.clear();
          overlong_ = false;
        } else if (byte == 'd' || byte == 'D' || byte == 'w' || byte == 'W') {
          state_ = State::kGround;
          out.push_back(byte == 'd' || byte == 'D' ? kKeyAltD : kKeyAltW);
        } else {
          // Esc, then whatever came after it on its own.
          state_ = State::kGround;
          out.push_back(kKeyEscape);
          Ground(byte, out);
        }
        break;
      case State::kCsi:
      case State::kSs3:
        if (byte >= 0x20 && byte <= 0x3F) {
          if (parameters_.size() < kMaxParameters) parameters_ += static_cast<char>(byte);
          else overlong_ = true;
        } else if (byte >= 0x40 && byte <= 0x7E) {
          FinishCsi(byte, out);
        } else {
          // Not a sequence after all: drop what was gathered, take the byte as typed.
          state_ = State::kGround;
          Ground(byte, out);
        }
        break;
    }
  }
  // Nothing followed the ESC in this chunk: the Esc key itself.
  if (state_ == State::kEscape) {
    state_ = State::kGround;
    out.push_back(kKeyEscape);
  }
}

void ByteKeyDecoder::End(std::vector<uint16_t>& out) {
  if (state_ == State::kEscape) out.push_back(kKeyEscape);
  state_ = State::kGround;
  parameters_.clear();
}

void ByteKeyDecoder::Ground(uint8_t byte, std::vector<uint16_t>& out) {
  bool afterCr = lastWasCr_;
  lastWasCr_ = false;
  switch (byte) {
    case kEsc:
      state_ = State::kEscape;
      return;
    case '\r':
      lastWasCr_ = true;
      out.push_back(kKeyEnter);
      return;
    case '\n':
      if (!afterCr) out.push_back(kKeyEnter);
      return;
    case 8:
    case 127:
      out.push_back(kKeyBackspace);
      return;
    case '\t':
      out.push_back(BiosKey(scan::kTab, '\t'));
      return;
    case 0:
      return;  // a NUL is no keystroke (it would read as the start of a two-byte key)
    default:
      out.push_back(byte);
      return;
  }
}

void ByteKeyDecoder::FinishCsi(uint8_t final, std::vector<uint16_t>& out) {
  bool ss3 = state_ == State::kSs3;
  state_ = State::kGround;
  if (overlong_) return;
  uint16_t key = 0;
  if (ss3 && final == 'M') {
    key = kKeyEnter;  // the keypad's Enter in application mode
  } else if (!ss3 && final == '~') {
    // The key number is the first parameter; a modifier may follow after ';'.
    int n = 0;
    for (char c : parameters_) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      if (n > 1000) break;
    }
    key = TildeKey(n);
  } else {
    key = LetterKey(final);
  }
  if (key) out.push_back(key);
}

}  // namespace host
