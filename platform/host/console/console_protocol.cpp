// Frames of the door's console protocol: encoding, and a decoder that checks every length
// before it trusts it.
#include "platform/host/console/console_protocol.h"

#include <algorithm>
#include <cstring>

namespace host::console {

namespace {

constexpr size_t kHelloPayload = 6;  // magic, version, role
// Cursor column, row, shape (2), flags, node (2), minutes (2), two text lengths.
constexpr size_t kScreenFixed = 11;
// After the cells, when the terminal is known: its text's length and the text.
constexpr size_t kMaxScreenTrailer = 1 + kMaxTextLength;
constexpr uint8_t kFlagMonochrome = 0x01;
constexpr uint8_t kFlagKeyLegend = 0x02;

// High byte first whatever the host's own order: 0x1234 goes out as 12 34, and Get16 reads it back
// the same way.
void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

uint16_t Get16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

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
  // An empty terminal text sends no trailer at all, since Next refuses a trailer of length 0. A
  // text of 3 bytes adds 4: its length and itself.
  size_t trailer = terminal.empty() ? 0 : 1 + terminal.size();
  PutHeader(out, Type::kScreen, kScreenFixed + caller.size() + line.size() + kScreenBytes + trailer);
  out.push_back(static_cast<char>(screen.cursorColumn));
  out.push_back(static_cast<char>(screen.cursorRow));
  Put16(out, screen.cursorShape);
  out.push_back(static_cast<char>((screen.monochrome ? kFlagMonochrome : 0) | (screen.keyLegend ? kFlagKeyLegend : 0)));
  Put16(out, screen.summary.node);
  // Negative minutes survive the trip: -1 goes out as 0xFFFF and Next casts it back to -1.
  Put16(out, static_cast<uint16_t>(screen.summary.minutesLeft));
  out.push_back(static_cast<char>(caller.size()));
  out.push_back(static_cast<char>(line.size()));
  out += caller;
  out += line;
  out.append(reinterpret_cast<const char*>(screen.cells.data()), screen.cells.size());
  if (trailer > 0) {
    out.push_back(static_cast<char>(terminal.size()));
    out += terminal;
  }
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

// One Feed may complete several frames, so call this until it returns something other than
// kMessage. After a failure message may be half filled; use it only with kMessage.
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
  // start_ stays put, so a later call reads this header again once more bytes have come.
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
    case Type::kScreen: {
      Screen& screen = message.screen;
      screen.cursorColumn = payload[0];
      screen.cursorRow = payload[1];
      screen.cursorShape = Get16(payload + 2);
      if ((payload[4] & ~(kFlagMonochrome | kFlagKeyLegend)) != 0) return Fail(DecodeResult::kBad);
      screen.monochrome = payload[4] & kFlagMonochrome;
      screen.keyLegend = payload[4] & kFlagKeyLegend;
      screen.summary.node = Get16(payload + 5);
      screen.summary.minutesLeft = static_cast<int16_t>(Get16(payload + 7));
      size_t callerLength = payload[9];
      size_t lineLength = payload[10];
      size_t cellsEnd = kScreenFixed + callerLength + lineLength + kScreenBytes;
      // Both texts and the cells must end within the payload before anything is copied. With a
      // caller of 5 bytes and a line of 4, cellsEnd is 20 + kScreenBytes.
      if (callerLength > kMaxTextLength || lineLength > kMaxTextLength || length < cellsEnd) {
        return Fail(DecodeResult::kBad);
      }
      // Nothing after the cells, or a terminal text that fills the rest exactly.
      size_t terminalLength = length > cellsEnd ? payload[cellsEnd] : 0;
      // With 4 bytes left after the cells, the first must say 3; a zero, or a count that leaves
      // bytes over or runs short, is refused.
      if (length > cellsEnd &&
          (terminalLength == 0 || terminalLength > kMaxTextLength || length != cellsEnd + 1 + terminalLength)) {
        return Fail(DecodeResult::kBad);
      }
      const char* text = reinterpret_cast<const char*>(payload + kScreenFixed);
      screen.summary.caller.assign(text, callerLength);
      screen.summary.line.assign(text + callerLength, lineLength);
      std::memcpy(screen.cells.data(), payload + kScreenFixed + callerLength + lineLength, kScreenBytes);
      if (terminalLength > 0) {
        screen.summary.terminal.assign(reinterpret_cast<const char*>(payload + cellsEnd + 1), terminalLength);
      }
      break;
    }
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
  // When all bytes are used up, the next Feed has nothing to erase. message holds copies, so
  // clearing the buffer does not touch it.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return DecodeResult::kMessage;
}

}  // namespace host::console
