#include "platform/host/line/charset_codec.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "base/control_bytes.h"
#include "base/cp437.h"
#include "platform/host/line/telnet.h"

namespace host {
namespace {


// The range the byte after a lead byte must fall in, which rules out overlongs (E0, F0),
// surrogates (ED) and code points past U+10FFFF (F4) as soon as that byte arrives.
std::pair<uint8_t, uint8_t> SecondByteRange(uint8_t lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// How many bytes a lead byte starts, 0 for a byte that cannot start a character.
size_t SequenceLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

uint8_t Cp437ByteFor(char32_t codePoint) {
  int byte = UnicodeToCp437(codePoint);
  return byte < 0 ? static_cast<uint8_t>('?') : static_cast<uint8_t>(byte);
}

// ---- Utf8CharsetCodec ---------------------------------------------------------------------

Utf8CharsetCodec::Utf8CharsetCodec(MonotonicClock clock) : clock_(std::move(clock)) {}

void Utf8CharsetCodec::Encode(std::span<const uint8_t> in, std::string& down) {
  for (uint8_t byte : in) EncodeByte(byte, down);
}

void Utf8CharsetCodec::EncodeByte(uint8_t byte, std::string& down) {
  // A byte 0x80-0xFF never belongs to an ANSI sequence, so control bytes and sequences pass
  // as they are and every other byte is a character.
  if (byte >= 0x80) {
    AppendUtf8(down, Cp437ToUnicode(byte));
  } else {
    down += static_cast<char>(byte);
  }
}

void Utf8CharsetCodec::Decode(std::span<const uint8_t> in, std::string& up, std::string&) {
  if (in.empty()) return;
  DecodeAt(in, clock_(), up);
}

void Utf8CharsetCodec::DecodeAt(std::span<const uint8_t> in, int64_t nowNanos, std::string& up) {
  for (uint8_t byte : in) DecodeByte(byte, nowNanos, up);
}

void Utf8CharsetCodec::DropHeld(std::string& up) {
  up.append(heldLength_, '?');
  heldLength_ = 0;
  needed_ = 0;
}

void Utf8CharsetCodec::DecodeByte(uint8_t byte, int64_t nowNanos, std::string& up) {
  if (heldLength_ > 0) {
    auto [low, high] = heldLength_ == 1 ? SecondByteRange(held_[0]) : std::pair<uint8_t, uint8_t>{0x80, 0xBF};
    if (byte >= low && byte <= high) {
      held_[heldLength_++] = byte;
      if (heldLength_ < needed_) return;
      char32_t codePoint = held_[0] & (0x7F >> needed_);
      for (size_t i = 1; i < needed_; ++i) codePoint = (codePoint << 6) | (held_[i] & 0x3F);
      heldLength_ = 0;
      needed_ = 0;
      up += static_cast<char>(Cp437ByteFor(codePoint));
      return;
    }
    DropHeld(up);  // cut short: this byte starts afresh
  }
  if (byte < 0x80) {
    up += static_cast<char>(byte);
    return;
  }
  size_t length = SequenceLength(byte);
  if (length == 0) {
    up += '?';
    return;
  }
  held_[0] = byte;
  heldLength_ = 1;
  needed_ = length;
  heldSince_ = nowNanos;
}

int64_t Utf8CharsetCodec::ReleaseAt() const {
  return heldLength_ > 0 ? heldSince_ + kCutSequenceHoldNanos : -1;
}

void Utf8CharsetCodec::Release(int64_t nowNanos, std::string& up, std::string& down) {
  (void)down;
  if (heldLength_ > 0 && nowNanos >= ReleaseAt()) DropHeld(up);
}

// ---- CharsetProbe -------------------------------------------------------------------------

void CharsetProbe::Start(int64_t nowNanos, std::string& down) {
  if (started_) return;
  started_ = true;
  down += kProbe;
  deadline_ = nowNanos + kAnswerDeadlineNanos;
  outstanding_ = 2;
}

void CharsetProbe::Decide(CharsetVerdict verdict, int64_t nowNanos) {
  if (verdict_ != CharsetVerdict::kUndecided || verdict == CharsetVerdict::kUndecided) return;
  verdict_ = verdict;
  graceUntil_ = nowNanos + kAnswerGraceNanos;
}

void CharsetProbe::Answered(int row, int column, int64_t nowNanos) {
  --outstanding_;
  if (verdict_ != CharsetVerdict::kUndecided) return;
  if (outstanding_ == 1) {
    firstRow_ = row;
    firstColumn_ = column;
    return;
  }
  bool oneColumn = row == firstRow_ && column - firstColumn_ == 1;
  Decide(oneColumn ? CharsetVerdict::kUtf8 : CharsetVerdict::kCp437, nowNanos);
}

namespace {

// The bytes between ESC [ and R of a cursor-position report.
bool IsReportByte(uint8_t byte) { return (byte >= '0' && byte <= '9') || byte == ';' || byte == '?'; }

// A byte that ends an escape as a key (ESC [ A, ESC [ 1 ; 5 C, ESC [ 3 ~): a final byte a
// keyboard sends. Lower-case and other printable bytes among an answer's numbers are taken
// as the answer garbled on the line.
bool IsKeyFinal(uint8_t byte) { return (byte >= 0x40 && byte <= 0x5F) || byte == '~'; }

// "ESC [ [?] row ; column [; page] R" with numbers of 1-5 digits: the row and column.
bool ParseAnswer(std::string_view report, int& row, int& column) {
  report.remove_prefix(2);  // ESC [
  if (!report.empty() && report.front() == '?') report.remove_prefix(1);
  int numbers[3] = {};
  int count = 0;
  int digits = 0;
  for (char c : report) {
    if (c >= '0' && c <= '9') {
      // A fourth number (or anything after the R) is no answer.
      if (count == 3 || ++digits > CharsetProbe::kMaxAnswerDigits) return false;
      numbers[count] = numbers[count] * 10 + (c - '0');
    } else if (c == ';' || c == 'R') {
      if (digits == 0 || count == 3) return false;
      ++count;
      digits = 0;
    } else {
      return false;
    }
  }
  if (count < 2) return false;
  row = numbers[0];
  column = numbers[1];
  return true;
}

}  // namespace

bool CharsetProbe::InGrace(int64_t nowNanos) const {
  return verdict_ == CharsetVerdict::kUndecided || nowNanos < graceUntil_;
}

void CharsetProbe::EndPartial(bool key, std::string& typed) {
  if (key || !lenient_) typed += partial_;
  partial_.clear();
  overlong_ = false;
  state_ = State::kText;
}

void CharsetProbe::Completed(int64_t nowNanos, std::string& typed) {
  int row = 0;
  int column = 0;
  bool answer = !overlong_ && ParseAnswer(partial_ + 'R', row, column);
  if (answer && outstanding_ > 0) {
    partial_.clear();
    state_ = State::kText;
    Answered(row, column, nowNanos);
    return;
  }
  // Extra, garbled or over-long: dropped whole in the grace, typed after it.
  if (!lenient_) partial_ += 'R';
  EndPartial(false, typed);
}

void CharsetProbe::Feed(std::span<const uint8_t> in, int64_t nowNanos, std::string& typed) {
  for (uint8_t byte : in) FeedByte(byte, nowNanos, typed);
}

void CharsetProbe::FeedByte(uint8_t byte, int64_t nowNanos, std::string& typed) {
  bool taken = true;
  switch (state_) {
    case State::kText: OnText(byte, nowNanos, typed); return;
    case State::kEscape: taken = OnEscape(byte, typed); break;
    case State::kKeypad: taken = OnKeypad(byte, typed); break;
    case State::kReport: taken = OnReport(byte, nowNanos, typed); break;
  }
  if (!taken) OnText(byte, nowNanos, typed);  // the byte that ended the escape starts afresh
}

void CharsetProbe::OnText(uint8_t byte, int64_t nowNanos, std::string& typed) {
  bool watching = started_ && (InGrace(nowNanos) || outstanding_ > 0);
  if (byte != kEsc || !watching) {
    typed += static_cast<char>(byte);
    return;
  }
  state_ = State::kEscape;
  partial_ += static_cast<char>(byte);
  partialSince_ = nowNanos;
  lenient_ = InGrace(nowNanos);
  numbersSoFar_ = false;
  overlong_ = false;
}

bool CharsetProbe::OnEscape(uint8_t byte, std::string& typed) {
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::kReport : State::kKeypad;
    partial_ += static_cast<char>(byte);
    return true;
  }
  // Anything else cuts the escape short: a lone ESC, or an Alt key that nothing in the
  // first moments of a call asks for, so the ESC of a flood never joins the next key.
  EndPartial(false, typed);
  return false;
}

// ESC O and one more byte: a key of the keypad or the function row.
bool CharsetProbe::OnKeypad(uint8_t byte, std::string& typed) {
  bool key = byte > 0x20 && byte < 0x7F;
  EndPartial(key, typed);
  if (!key) return false;
  typed += static_cast<char>(byte);
  return true;
}

bool CharsetProbe::OnReport(uint8_t byte, int64_t nowNanos, std::string& typed) {
  if (byte == 'R') {
    Completed(nowNanos, typed);
    return true;
  }
  bool garbled = lenient_ && numbersSoFar_ && byte >= 0x20 && byte < 0x7F && !IsKeyFinal(byte);
  if (IsReportByte(byte) || garbled) {
    numbersSoFar_ = true;
    if (partial_.size() < kMaxReportBytes) {
      partial_ += static_cast<char>(byte);
    } else if (lenient_) {
      overlong_ = true;  // dropped up to its R; nothing more is held
    } else {
      EndPartial(false, typed);
      typed += static_cast<char>(byte);
    }
    return true;
  }
  // A key's final byte ends a key (any final right after ESC [); anything else cuts the
  // escape short. The byte starts afresh either way.
  bool key = IsKeyFinal(byte) || (!numbersSoFar_ && byte >= 0x40 && byte < 0x7F);
  EndPartial(key && !overlong_, typed);
  return false;
}

int64_t CharsetProbe::ReleaseAt() const {
  if (verdict_ == CharsetVerdict::kUndecided) {
    if (!started_) return -1;
    return deadline_;  // a held answer waits for the verdict in any case
  }
  return state_ == State::kText ? -1 : partialSince_ + kHeldEscapeNanos;
}

void CharsetProbe::Release(int64_t nowNanos, std::string& typed) {
  if (verdict_ == CharsetVerdict::kUndecided && started_ && nowNanos >= deadline_) {
    Decide(CharsetVerdict::kCp437, nowNanos);  // no answer in time: the door's own character set
  }
  if (verdict_ != CharsetVerdict::kUndecided && state_ != State::kText &&
      nowNanos >= partialSince_ + kHeldEscapeNanos) {
    EndPartial(false, typed);
  }
}

// ---- AutoCharsetCodec ---------------------------------------------------------------------

AutoCharsetCodec::AutoCharsetCodec(MonotonicClock clock) : clock_(std::move(clock)), utf8_(clock_) {}

void AutoCharsetCodec::Start(std::string& down) { probe_.Start(clock_(), down); }

void AutoCharsetCodec::UseFacts(LineFacts* facts) {
  facts_ = facts;
  NoteVerdict();
}

void AutoCharsetCodec::Decide(CharsetVerdict verdict) {
  probe_.Decide(verdict, clock_());
  NoteVerdict();
}

void AutoCharsetCodec::NoteVerdict() {
  if (facts_ && probe_.Verdict() != CharsetVerdict::kUndecided) facts_->SetCharset(probe_.Verdict());
}

void AutoCharsetCodec::EnsureStarted(std::string& down) {
  if (!probe_.Started()) Start(down);
}

void AutoCharsetCodec::KeepTyped(int64_t nowNanos, const std::string& typed, std::string& up) {
  if (probe_.Verdict() == CharsetVerdict::kUndecided) {
    size_t room = kHeldInputCapacity - std::min(kHeldInputCapacity, heldInput_.size());
    heldInput_.append(typed, 0, std::min(room, typed.size()));
    return;
  }
  SettleInput(nowNanos, up);  // what was kept goes first
  if (probe_.Verdict() == CharsetVerdict::kUtf8) {
    utf8_.DecodeAt({reinterpret_cast<const uint8_t*>(typed.data()), typed.size()}, nowNanos, up);
  } else {
    up += typed;
  }
}

void AutoCharsetCodec::SettleInput(int64_t nowNanos, std::string& up) {
  CharsetVerdict verdict = probe_.Verdict();
  if (verdict == CharsetVerdict::kUndecided || heldInput_.empty()) return;
  std::string input = std::move(heldInput_);
  heldInput_.clear();
  if (verdict == CharsetVerdict::kUtf8) {
    utf8_.DecodeAt({reinterpret_cast<const uint8_t*>(input.data()), input.size()}, nowNanos, up);
  } else {
    up += input;
  }
}

void AutoCharsetCodec::SettleOutput(std::string& down) {
  CharsetVerdict verdict = probe_.Verdict();
  if (verdict == CharsetVerdict::kUndecided || heldOutput_.empty()) return;
  std::string output = std::move(heldOutput_);
  heldOutput_.clear();
  if (verdict == CharsetVerdict::kUtf8) {
    utf8_.Encode({reinterpret_cast<const uint8_t*>(output.data()), output.size()}, down);
  } else {
    down += output;
  }
}

void AutoCharsetCodec::Decode(std::span<const uint8_t> in, std::string& up, std::string& down) {
  EnsureStarted(down);
  int64_t now = clock_();
  std::string typed;
  probe_.Feed(in, now, typed);
  KeepTyped(now, typed, up);
  SettleOutput(down);
  NoteVerdict();
}

void AutoCharsetCodec::Encode(std::span<const uint8_t> in, std::string& down) {
  EnsureStarted(down);
  if (probe_.Verdict() == CharsetVerdict::kUndecided) {
    if (heldOutput_.size() + in.size() <= kHeldOutputCapacity) {
      heldOutput_.append(reinterpret_cast<const char*>(in.data()), in.size());
      return;
    }
    // Full before any verdict: the door's own character set, rather than lose its output.
    probe_.Decide(CharsetVerdict::kCp437, clock_());
    NoteVerdict();
  }
  SettleOutput(down);
  if (probe_.Verdict() == CharsetVerdict::kUtf8) {
    utf8_.Encode(in, down);
  } else {
    down.append(reinterpret_cast<const char*>(in.data()), in.size());
  }
}

int64_t AutoCharsetCodec::ReleaseAt() const {
  int64_t at = probe_.ReleaseAt();
  if (probe_.Verdict() != CharsetVerdict::kUndecided &&
      (!heldInput_.empty() || !heldOutput_.empty())) {
    return 0;  // decided with text still kept either way: let it go at once
  }
  int64_t inner = utf8_.ReleaseAt();
  if (at < 0) return inner;
  if (inner < 0) return at;
  return std::min(at, inner);
}

void AutoCharsetCodec::Release(int64_t nowNanos, std::string& up, std::string& down) {
  std::string typed;
  probe_.Release(nowNanos, typed);
  KeepTyped(nowNanos, typed, up);
  SettleInput(nowNanos, up);
  SettleOutput(down);
  if (probe_.Verdict() == CharsetVerdict::kUtf8) utf8_.Release(nowNanos, up, down);
  NoteVerdict();
}

size_t AutoCharsetCodec::MaxEncodedSize(size_t length) const {
  return Utf8CharsetCodec::WorstEncodedSize(length);
}

size_t AutoCharsetCodec::MaxHeldOutput() const {
  return Utf8CharsetCodec::WorstEncodedSize(kHeldOutputCapacity);
}

}  // namespace host
