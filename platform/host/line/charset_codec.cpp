#include "platform/host/line/charset_codec.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "platform/host/cp437.h"
#include "platform/host/line/telnet.h"

namespace host {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCan = 0x18;  // cancels a sequence on an ANSI terminal
constexpr uint8_t kSub = 0x1A;  // so does SUB
constexpr char kHome[] = "\x1b[H";

bool IsControl(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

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
  if (byte >= 0x80) {
    out_ = Out::kText;  // no sequence holds such a byte: it ends one
    AppendUtf8(down, Cp437ToUnicode(byte));
    return;
  }
  down += static_cast<char>(byte);
  switch (out_) {
    case Out::kText:
      if (byte == kEsc) out_ = Out::kEscape;
      return;
    case Out::kEscape:
      if (byte == '[') {
        out_ = Out::kCsi;
        csiLength_ = 0;
      } else if (byte != kEsc && !IsControl(byte)) {
        out_ = Out::kText;  // a two-byte escape
      }
      return;
    case Out::kCsi:
      if (byte == kEsc) {
        out_ = Out::kEscape;
      } else if (byte == kCan || byte == kSub) {
        out_ = Out::kText;
      } else if (IsControl(byte)) {
        // Terminals act on a control byte inside a sequence and carry on with the sequence.
      } else if (byte >= 0x40 && byte <= 0x7E) {
        out_ = Out::kText;
        if (byte == 'J' && csiLength_ == 1 && csiParams_[0] == '2') down += kHome;
      } else {
        if (csiLength_ < sizeof csiParams_) csiParams_[csiLength_] = static_cast<char>(byte);
        if (csiLength_ < sizeof csiParams_) ++csiLength_;
      }
      return;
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

void CharsetProbe::Decide(CharsetVerdict verdict) {
  if (verdict_ == CharsetVerdict::kUndecided) verdict_ = verdict;
}

void CharsetProbe::Answered(int row, int column) {
  --outstanding_;
  if (verdict_ != CharsetVerdict::kUndecided) return;
  if (outstanding_ == 1) {
    firstRow_ = row;
    firstColumn_ = column;
    return;
  }
  bool oneColumn = row == firstRow_ && column - firstColumn_ == 1;
  verdict_ = oneColumn ? CharsetVerdict::kUtf8 : CharsetVerdict::kCp437;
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
  // The grace starts at the first look after the verdict (an answer within a read, or the
  // telnet option, settles it with no clock at hand).
  return verdict_ == CharsetVerdict::kUndecided || graceUntil_ < 0 || nowNanos < graceUntil_;
}

void CharsetProbe::EndPartial(bool key, std::string& typed) {
  if (key || !lenient_) typed += partial_;
  partial_.clear();
  overlong_ = false;
}

void CharsetProbe::Completed(std::string& typed) {
  int row = 0;
  int column = 0;
  bool answer = !overlong_ && ParseAnswer(partial_ + 'R', row, column);
  if (answer && outstanding_ > 0) {
    partial_.clear();
    Answered(row, column);
    return;
  }
  // Extra, garbled or over-long: dropped whole in the grace, typed after it.
  if (!lenient_) partial_ += 'R';
  EndPartial(false, typed);
}

void CharsetProbe::Feed(std::span<const uint8_t> in, int64_t nowNanos, std::string& typed) {
  if (verdict_ != CharsetVerdict::kUndecided && graceUntil_ < 0) graceUntil_ = nowNanos + kAnswerGraceNanos;
  for (uint8_t byte : in) FeedByte(byte, nowNanos, typed);
}

void CharsetProbe::FeedByte(uint8_t byte, int64_t nowNanos, std::string& typed) {
  if (partial_.empty()) {
    bool watching = started_ && (InGrace(nowNanos) || outstanding_ > 0);
    if (byte == kEsc && watching) {
      partial_ += static_cast<char>(byte);
      partialSince_ = nowNanos;
      lenient_ = InGrace(nowNanos);
      overlong_ = false;
    } else {
      typed += static_cast<char>(byte);
    }
    return;
  }
  if (partial_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      partial_ += static_cast<char>(byte);
      return;
    }
    // Anything else cuts the escape short: a lone ESC, or an Alt key that nothing in the
    // first moments of a call asks for, so the ESC of a flood never joins the next key.
    EndPartial(false, typed);
    FeedByte(byte, nowNanos, typed);
    return;
  }
  if (partial_[1] == 'O') {
    // ESC O and one more byte: a key of the keypad or the function row.
    EndPartial(byte > 0x20 && byte < 0x7F, typed);
    if (byte <= 0x20 || byte >= 0x7F) FeedByte(byte, nowNanos, typed);
    else typed += static_cast<char>(byte);
    return;
  }
  if (byte == 'R') {
    Completed(typed);
    return;
  }
  bool numbersSoFar = partial_.size() > 2;
  bool garbled = lenient_ && numbersSoFar && byte >= 0x20 && byte < 0x7F && !IsKeyFinal(byte);
  if (IsReportByte(byte) || garbled) {
    if (partial_.size() < kMaxReportBytes) {
      partial_ += static_cast<char>(byte);
    } else if (lenient_) {
      overlong_ = true;  // dropped up to its R; nothing more is held
    } else {
      EndPartial(false, typed);
      typed += static_cast<char>(byte);
    }
    return;
  }
  // A key's final byte ends a key (any final right after ESC [); anything else cuts the
  // escape short. The byte starts afresh either way.
  bool key = IsKeyFinal(byte) || (!numbersSoFar && byte >= 0x40 && byte < 0x7F);
  EndPartial(key && !overlong_, typed);
  FeedByte(byte, nowNanos, typed);
}

int64_t CharsetProbe::ReleaseAt() const {
  if (verdict_ == CharsetVerdict::kUndecided) {
    if (!started_) return -1;
    return deadline_;  // a held answer waits for the verdict in any case
  }
  return partial_.empty() ? -1 : partialSince_ + kHeldEscapeNanos;
}

void CharsetProbe::Release(int64_t nowNanos, std::string& typed) {
  if (verdict_ == CharsetVerdict::kUndecided && started_ && nowNanos >= deadline_) {
    verdict_ = CharsetVerdict::kCp437;  // no answer in time: the door's own character set
  }
  if (verdict_ != CharsetVerdict::kUndecided && graceUntil_ < 0) graceUntil_ = nowNanos + kAnswerGraceNanos;
  if (verdict_ != CharsetVerdict::kUndecided && !partial_.empty() &&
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
  probe_.Decide(verdict);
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
    probe_.Decide(CharsetVerdict::kCp437);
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

// ---- the telnet CHARSET option -----------------------------------------------------------

namespace {

using telnet::kIac;
using telnet::kSb;
using telnet::kSe;

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    out += c;
    if (static_cast<uint8_t>(c) == kIac) out += static_cast<char>(kIac);
  }
}

std::string Subnegotiation(uint8_t command, std::string_view body) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb),
                  static_cast<char>(telnet::kOptionCharset), static_cast<char>(command)};
  AppendEscaped(out, body);
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string CharsetRequest(std::span<const std::string_view> names) {
  std::string body;
  for (std::string_view name : names) {
    body += ';';
    body += name;
  }
  return Subnegotiation(charset_option::kRequest, body);
}

std::string CharsetAccepted(std::string_view name) {
  return Subnegotiation(charset_option::kAccepted, name);
}

std::string CharsetRejected() { return Subnegotiation(charset_option::kRejected, {}); }

CharsetMessage ParseCharsetMessage(std::span<const uint8_t> body) {
  using namespace charset_option;
  CharsetMessage message;
  if (body.empty()) return message;  // malformed
  std::string_view rest(reinterpret_cast<const char*>(body.data()) + 1, body.size() - 1);
  switch (body[0]) {
    case kRequest: {
      constexpr std::string_view kTtable = "[TTABLE ]";
      if (rest.substr(0, kTtable.size()) == kTtable) {
        if (rest.size() < kTtable.size() + 1) return message;
        rest.remove_prefix(kTtable.size() + 1);  // and the version octet
      }
      // The first octet is the separator; at least one name must follow it.
      if (rest.size() < 2) return message;
      char separator = rest[0];
      rest.remove_prefix(1);
      for (;;) {
        size_t end = rest.find(separator);
        std::string_view name = rest.substr(0, end);
        if (!name.empty() && name.size() <= kMaxNameLength && message.names.size() < kMaxNames) {
          message.names.emplace_back(name);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      if (message.names.empty()) return message;
      message.kind = CharsetMessage::Kind::kRequest;
      return message;
    }
    case kAccepted:
      if (rest.empty() || rest.size() > kMaxNameLength) return message;
      message.kind = CharsetMessage::Kind::kAccepted;
      message.names.emplace_back(rest);
      return message;
    case kRejected:
      message.kind = rest.empty() ? CharsetMessage::Kind::kRejected : CharsetMessage::Kind::kMalformed;
      return message;
    default:
      message.kind = CharsetMessage::Kind::kOther;  // translation tables: not taken
      return message;
  }
}

CharsetVerdict CharsetFromName(std::string_view name) {
  for (std::string_view utf8 : {"UTF-8", "UTF8", "csUTF8"}) {
    if (EqualsIgnoringCase(name, utf8)) return CharsetVerdict::kUtf8;
  }
  for (std::string_view cp437 : {"IBM437", "CP437", "437", "IBM-437", "csPC8CodePage437"}) {
    if (EqualsIgnoringCase(name, cp437)) return CharsetVerdict::kCp437;
  }
  return CharsetVerdict::kUndecided;
}

std::string AnswerCharsetRequest(const CharsetMessage& request, CharsetVerdict* verdict) {
  *verdict = CharsetVerdict::kUndecided;
  if (request.kind == CharsetMessage::Kind::kRequest) {
    for (const std::string& name : request.names) {
      CharsetVerdict v = CharsetFromName(name);
      if (v != CharsetVerdict::kUndecided) {
        *verdict = v;
        return CharsetAccepted(name);
      }
    }
  }
  return CharsetRejected();
}

}  // namespace host
