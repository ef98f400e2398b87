// Frames of the door's console protocol: encoding, and a decoder that checks every length
// before it trusts it.
#include "platform/host/console/console_protocol.h"

#include <algorithm>
#include <cstring>

namespace host::console {

namespace {

constexpr size_t kHelloPayload = 6;  // magic, version, role

// A screen's payload: the fixed fields below, then the caller's and the line's texts (of the
// lengths the fixed part gives), the cells, then the trailer's texts. The fixed fields in
// their order, each placed after the one before: the encoder writes and the decoder reads
// every field by its name here, so the layout has this one description.
struct FixedField {
  size_t offset;
  size_t width;  // 1 or 2 bytes (big-endian)
};
constexpr size_t After(FixedField field) { return field.offset + field.width; }
constexpr FixedField kCursorColumnField{0, 1};
constexpr FixedField kCursorRowField{After(kCursorColumnField), 1};
constexpr FixedField kCursorShapeField{After(kCursorRowField), 2};
constexpr FixedField kFlagsField{After(kCursorShapeField), 1};
constexpr FixedField kNodeField{After(kFlagsField), 2};
constexpr FixedField kMinutesLeftField{After(kNodeField), 2};
constexpr FixedField kCallerLengthField{After(kMinutesLeftField), 1};
constexpr FixedField kLineLengthField{After(kCallerLengthField), 1};
constexpr size_t kScreenFixed = After(kLineLengthField);
static_assert(kScreenFixed == 11, "the screen's fixed part is version 1's");
// After the cells, the texts a screen may end with, in this order, each its length and the
// text: the terminal, the line's name. Only up to the last that is not empty are sent.
constexpr size_t kTrailerTexts = 2;
constexpr size_t kMaxScreenTrailer = kTrailerTexts * (1 + kMaxTextLength);
constexpr uint8_t kFlagMonochrome = 0x01;
constexpr uint8_t kFlagKeyLegend = 0x02;

// High byte first whatever the host's own order: 0x1234 goes out as 12 34, and Get16 reads it back
// the same way.
void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

uint16_t Get16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void PutField(uint8_t* fixed, FixedField field, uint16_t value) {
  if (field.width == 2) {
    fixed[field.offset] = static_cast<uint8_t>(value >> 8);
    fixed[field.offset + 1] = static_cast<uint8_t>(value & 0xFF);
  } else {
    fixed[field.offset] = static_cast<uint8_t>(value & 0xFF);
  }
}

uint16_t GetField(const uint8_t* payload, FixedField field) {
  return field.width == 2 ? Get16(payload + field.offset) : payload[field.offset];
}

// The length is cut to 16 bits without a check, so callers must keep payloads under 65536 bytes.
// One type byte and two length bytes are written, the layout Next reads.
void PutHeader(std::string& out, Type type, size_t length) {
  out.push_back(static_cast<char>(type));
  Put16(out, static_cast<uint16_t>(length));
}

// Cuts by bytes. EncodeScreen sends each text's length in a single byte, so kMaxTextLength must
// not exceed 255.
std::string Cut(const std::string& text) { return text.substr(0, std::min(text.size(), kMaxTextLength)); }

// The payload limits of each type: {smallest, largest}; a type not listed is unknown.
bool LengthFits(Type type, size_t length) {
  switch (type) {
    case Type::kHello:
      return length == kHelloPayload;
    case Type::kScreen:
      // The smallest screen has two empty texts and no trailer. These bounds make the fixed fields
      // readable; whether the inner lengths agree with the total is checked in Next.
      return length >= kScreenFixed + kScreenBytes &&
             length <= kScreenFixed + 2 * kMaxTextLength + kScreenBytes + kMaxScreenTrailer;
    case Type::kKeys:
      return length >= 2 && length <= 2 * kMaxKeys && length % 2 == 0;
    case Type::kBye:
      return length <= kMaxTextLength;
    case Type::kWall:
      return length >= 1 && length <= kMaxPathLength;
    case Type::kShellStart:
    case Type::kShellEnd:
    case Type::kWatcher:
      return length == 0;
  }
  // A type byte off the wire may match no enumerator; it ends up here and is refused.
  return false;
}

// A screen's payload of length bytes (whose bounds LengthFits has checked); false when its
// parts do not add up.
bool DecodeScreen(const uint8_t* payload, size_t length, Screen& screen) {
  screen.cursorColumn = static_cast<uint8_t>(GetField(payload, kCursorColumnField));
  screen.cursorRow = static_cast<uint8_t>(GetField(payload, kCursorRowField));
  screen.cursorShape = GetField(payload, kCursorShapeField);
  uint16_t flags = GetField(payload, kFlagsField);
  if ((flags & ~(kFlagMonochrome | kFlagKeyLegend)) != 0) return false;
  screen.monochrome = flags & kFlagMonochrome;
  screen.keyLegend = flags & kFlagKeyLegend;
  screen.summary.node = GetField(payload, kNodeField);
  screen.summary.minutesLeft = static_cast<int16_t>(GetField(payload, kMinutesLeftField));
  size_t callerLength = GetField(payload, kCallerLengthField);
  size_t lineLength = GetField(payload, kLineLengthField);
  size_t cellsEnd = kScreenFixed + callerLength + lineLength + kScreenBytes;
  if (callerLength > kMaxTextLength || lineLength > kMaxTextLength || length < cellsEnd) return false;
  // Nothing after the cells, or up to kTrailerTexts texts that fill the rest exactly,
  // the last of them not empty.
  std::string* trailerTexts[kTrailerTexts] = {&screen.summary.terminal, &screen.summary.lineName};
  size_t at = cellsEnd;
  size_t lastLength = 1;
  for (size_t i = 0; i < kTrailerTexts && at < length; ++i) {
    lastLength = payload[at];
    if (lastLength > kMaxTextLength || length < at + 1 + lastLength) return false;
    trailerTexts[i]->assign(reinterpret_cast<const char*>(payload + at + 1), lastLength);
    at += 1 + lastLength;
  }
  if (at != length || lastLength == 0) return false;
  const char* text = reinterpret_cast<const char*>(payload + kScreenFixed);
  screen.summary.caller.assign(text, callerLength);
  screen.summary.line.assign(text + callerLength, lineLength);
  std::memcpy(screen.cells.data(), payload + kScreenFixed + callerLength + lineLength, kScreenBytes);
  return true;
}

}  // namespace

size_t MaxFrameSize() {
  // The keys payload is left out of the maximum, so the result holds only while 2 * kMaxKeys stays
  // within the larger of these two.
  return kHeaderSize + std::max(kScreenFixed + 2 * kMaxTextLength + kScreenBytes + kMaxScreenTrailer, kMaxPathLength);
}

void EncodeHello(std::string& out, Role role) {
  PutHeader(out, Type::kHello, kHelloPayload);
  Put16(out, static_cast<uint16_t>(kHelloMagic >> 16));
  Put16(out, static_cast<uint16_t>(kHelloMagic & 0xFFFF));
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(role));
}

void EncodeScreen(std::string& out, const Screen& screen) {
  std::string caller = Cut(screen.summary.caller);
  std::string line = Cut(screen.summary.line);
  std::string terminal = Cut(screen.summary.terminal);
  std::string lineName = Cut(screen.summary.lineName);
  std::string trailer;
  if (!terminal.empty() || !lineName.empty()) trailer += static_cast<char>(terminal.size()) + terminal;
  if (!lineName.empty()) trailer += static_cast<char>(lineName.size()) + lineName;
  PutHeader(out, Type::kScreen, kScreenFixed + caller.size() + line.size() + kScreenBytes + trailer.size());
  uint8_t fixed[kScreenFixed] = {};
  PutField(fixed, kCursorColumnField, screen.cursorColumn);
  PutField(fixed, kCursorRowField, screen.cursorRow);
  PutField(fixed, kCursorShapeField, screen.cursorShape);
  PutField(fixed, kFlagsField, (screen.monochrome ? kFlagMonochrome : 0) | (screen.keyLegend ? kFlagKeyLegend : 0));
  PutField(fixed, kNodeField, screen.summary.node);
  PutField(fixed, kMinutesLeftField, static_cast<uint16_t>(screen.summary.minutesLeft));
  PutField(fixed, kCallerLengthField, static_cast<uint16_t>(caller.size()));
  PutField(fixed, kLineLengthField, static_cast<uint16_t>(line.size()));
  out.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  out += caller;
  out += line;
  out.append(reinterpret_cast<const char*>(screen.cells.data()), screen.cells.size());
  out += trailer;
}

void EncodeKeys(std::string& out, const uint16_t* keys, size_t count) {
  count = std::min(count, kMaxKeys);
  // Zero keys write no frame, because LengthFits wants at least 2 bytes. Keys past kMaxKeys are
  // dropped, not split into a second frame.
  if (count == 0) return;
  PutHeader(out, Type::kKeys, count * 2);
  for (size_t i = 0; i < count; ++i) Put16(out, keys[i]);
}

void EncodeBye(std::string& out, const std::string& why) {
  std::string text = Cut(why);
  PutHeader(out, Type::kBye, text.size());
  out += text;
}

void EncodeWall(std::string& out, const std::string& path) {
  // A path that does not fit is left out whole, as a shortened one would name a different file;
  // out is then unchanged and the caller is not told.
  if (path.empty() || path[0] != '/' || path.size() > kMaxPathLength) return;
  PutHeader(out, Type::kWall, path.size());
  out += path;
}

void EncodeEmpty(std::string& out, Type type) { PutHeader(out, type, 0); }

void Decoder::Feed(const uint8_t* bytes, size_t length) {
  if (failed_) return;
  if (start_ > 0) {
    // Frames already read are dropped here, once per Feed, rather than after each message, so Next
    // mostly just moves start_.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

// Failure is final: once a frame is refused, its length cannot be relied on to find where the next
// begins. Later Feed calls are ignored and Next repeats the same result.
DecodeResult Decoder::Fail(DecodeResult result) {
  failed_ = true;
  failure_ = result;
  buffer_.clear();
  start_ = 0;
  return result;
}

DecodeResult Decoder::Next(Message& message) {
  if (failed_) return failure_;
  size_t available = buffer_.size() - start_;
  if (available < kHeaderSize) return DecodeResult::kNeedMore;
  const uint8_t* frame = buffer_.data() + start_;
  auto type = static_cast<Type>(frame[0]);
  size_t length = Get16(frame + 1);
  // Checked before the payload is waited for: a bad length never makes us hold more bytes.
  if (!LengthFits(type, length)) {
    // A hello of another layout is another version's, not garbage: say so.
    if (type == Type::kHello && length >= kHelloPayload) return Fail(DecodeResult::kBadVersion);
    return Fail(DecodeResult::kBad);
  }
  if (available < kHeaderSize + length) return DecodeResult::kNeedMore;
  const uint8_t* payload = frame + kHeaderSize;
  message = Message();
  message.type = type;
  switch (type) {
    case Type::kHello: {
      uint32_t magic = static_cast<uint32_t>(Get16(payload)) << 16 | Get16(payload + 2);
      if (magic != kHelloMagic) return Fail(DecodeResult::kBad);
      if (payload[4] != kVersion) return Fail(DecodeResult::kBadVersion);
      uint8_t role = payload[5];
      if (role < static_cast<uint8_t>(Role::kDoor) || role > static_cast<uint8_t>(Role::kQuery)) {
        return Fail(DecodeResult::kBad);
      }
      message.role = static_cast<Role>(role);
      break;
    }
    case Type::kScreen:
      if (!DecodeScreen(payload, length, message.screen)) return Fail(DecodeResult::kBad);
      break;
    case Type::kKeys:
      for (size_t i = 0; i < length; i += 2) message.keys.push_back(Get16(payload + i));
      break;
    case Type::kBye:
      message.text.assign(reinterpret_cast<const char*>(payload), length);
      break;
    case Type::kWall:
      // A path the console would take for the wall: absolute, and a C string.
      if (payload[0] != '/' || std::memchr(payload, 0, length) != nullptr) return Fail(DecodeResult::kBad);
      message.text.assign(reinterpret_cast<const char*>(payload), length);
      break;
    case Type::kShellStart:
    case Type::kShellEnd:
    case Type::kWatcher:
      break;
  }
  start_ += kHeaderSize + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return DecodeResult::kMessage;
}

}  // namespace host::console
