#include "platform/host/line/telnet.h"

namespace host {
namespace {

using namespace telnet;

// What the door agrees to do itself: echo (the door echoes typed text), suppress go-ahead and
// send 8-bit bytes (CP437 and ANSI art).
bool LocalSupported(uint8_t option) {
  return option == kOptionBinary || option == kOptionEcho || option == kOptionSga;
}

// What the door accepts from the client. Not echo: the door echoes, a client doing it too
// would show every key twice.
bool RemoteSupported(uint8_t option) {
  return option == kOptionBinary || option == kOptionSga;
}

constexpr std::string_view kDoorCharsets[] = {"UTF-8", "IBM437"};

}  // namespace

bool TelnetCodec::Supported(uint8_t option) const {
  return option == kOptionCharset && charsetDecided_ != nullptr;
}

// Only the client tells these: a client's DO NAWS (the door's window) is refused.
bool TelnetCodec::TerminalOption(uint8_t option) const {
  return askTerminal_ && (option == kOptionNaws || option == kOptionTtype);
}

void TelnetCodec::RemoteOn(uint8_t option, std::string& down) {
  remote_[option] = State::kYes;
  // The name is asked once: a client answers each SEND with its next name, if it has several.
  if (option != kOptionTtype || ttypeAsked_ || replied_ + 6 > kReplyCapacity) return;
  ttypeAsked_ = true;
  replied_ += 6;
  const char send[] = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptionTtype),
                       static_cast<char>(kTtypeSend), static_cast<char>(kIac), static_cast<char>(kSe)};
  down.append(send, sizeof send);
}

void TelnetCodec::Start(std::string& down) {
  replied_ = 0;
  if (charsetDecided_) {
    Queue(kWill, kOptionCharset, down);
    local_[kOptionCharset] = State::kWantYes;
  }
  Queue(kWill, kOptionEcho, down);
  Queue(kWill, kOptionSga, down);
  Queue(kWill, kOptionBinary, down);
  local_[kOptionEcho] = State::kWantYes;
  local_[kOptionSga] = State::kWantYes;
  local_[kOptionBinary] = State::kWantYes;
  Queue(kDo, kOptionSga, down);
  Queue(kDo, kOptionBinary, down);
  remote_[kOptionSga] = State::kWantYes;
  remote_[kOptionBinary] = State::kWantYes;
  if (askTerminal_) {
    Queue(kDo, kOptionNaws, down);
    Queue(kDo, kOptionTtype, down);
    remote_[kOptionNaws] = State::kWantYes;
    remote_[kOptionTtype] = State::kWantYes;
  }
}

void TelnetCodec::Queue(uint8_t verb, uint8_t option, std::string& down) {
  if (replied_ + 3 > kReplyCapacity) return;
  replied_ += 3;
  const char reply[] = {static_cast<char>(kIac), static_cast<char>(verb),
                        static_cast<char>(option)};
  down.append(reply, sizeof reply);
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, std::string& down) {
  switch (verb) {
    case kDo:  // the client wants the door to use an option
      if (local_[option] == State::kYes) return;
      if (local_[option] == State::kWantYes) {  // the answer to our offer
        local_[option] = State::kYes;
        if (option == kOptionCharset && !charsetAsked_ && replied_ + 64 <= kReplyCapacity) {
          charsetAsked_ = true;
          std::string request = CharsetRequest(kDoorCharsets);
          replied_ += request.size();
          down += request;
        }
        return;
      }
      if (LocalSupported(option) || Supported(option)) {
        local_[option] = State::kYes;
        Queue(kWill, option, down);
      } else {
        Queue(kWont, option, down);
      }
      return;
    case kDont:
      if (local_[option] == State::kYes) {
        local_[option] = State::kNo;
        Queue(kWont, option, down);
      } else {
        local_[option] = State::kNo;  // a refusal of our offer, or already off: no answer
      }
      return;
    case kWill:  // the client offers to use an option
      if (remote_[option] == State::kYes) return;
      if (remote_[option] == State::kWantYes) {
        RemoteOn(option, down);
        return;
      }
      if (RemoteSupported(option) || Supported(option) || TerminalOption(option)) {
        Queue(kDo, option, down);
        RemoteOn(option, down);
      } else {
        Queue(kDont, option, down);
      }
      return;
    case kWont:
      if (remote_[option] == State::kYes) {
        remote_[option] = State::kNo;
        Queue(kDont, option, down);
      } else {
        remote_[option] = State::kNo;
      }
      return;
    default:
      return;
  }
}

void TelnetCodec::Command(uint8_t byte) {
  if (byte >= kWill && byte <= kDont) {
    verb_ = byte;
    input_ = Input::kOption;
  } else if (byte == kSb) {
    input_ = Input::kSub;
    sub_.clear();
    subOverflow_ = false;
  } else {
    input_ = Input::kData;  // NOP, AYT, GA, a stray SE ...: nothing for the door
  }
}

void TelnetCodec::Decode(std::span<const uint8_t> in, std::string& up, std::string& down) {
  replied_ = 0;
  for (uint8_t byte : in) {
    switch (input_) {
      case Input::kData:
        if (byte == kIac) {
          input_ = Input::kIac;
          break;
        }
        if (crIn_ && (byte == '\n' || byte == '\0')) {
          crIn_ = false;
          break;
        }
        crIn_ = byte == '\r';
        up.push_back(static_cast<char>(byte));
        break;
      case Input::kIac:
        if (byte == kIac) {  // an escaped data 0xFF
          crIn_ = false;
          up.push_back(static_cast<char>(byte));
          input_ = Input::kData;
        } else {
          Command(byte);
        }
        break;
      case Input::kOption:
        Negotiate(verb_, byte, down);
        input_ = Input::kData;
        break;
      case Input::kSub:
        if (byte == kIac) {
          input_ = Input::kSubIac;
        } else {
          KeepSub(byte);
        }
        break;
      case Input::kSubIac:
        if (byte == kSe) {
          input_ = Input::kData;
          Subnegotiation(down);
        } else if (byte == kIac) {
          input_ = Input::kSub;  // an escaped 0xFF inside the subnegotiation
          KeepSub(byte);
        } else {
          // A broken subnegotiation: the byte is the command that ends it.
          Command(byte);
        }
        break;
    }
  }
}

bool TelnetCodec::ReadsSub(uint8_t option) const {
  if (option == kOptionCharset) return charsetDecided_ != nullptr;
  // A window size or name is taken only from a client that agreed to send it.
  return TerminalOption(option) && remote_[option] == State::kYes;
}

void TelnetCodec::KeepSub(uint8_t byte) {
  // Only the contents of options the door reads are kept, and only on a line that asked.
  if (subOverflow_) return;
  if (sub_.empty() && !ReadsSub(byte)) {
    subOverflow_ = true;
    return;
  }
  if (sub_.size() == kMaxSubnegotiation) {
    subOverflow_ = true;
    sub_.clear();
    return;
  }
  sub_.push_back(static_cast<char>(byte));
}

void TelnetCodec::Subnegotiation(std::string& down) {
  if (subOverflow_ || sub_.size() < 2) return;
  if (static_cast<uint8_t>(sub_[0]) == kOptionCharset) {
    CharsetSub(down);
  } else {
    TerminalSub();
  }
  sub_.clear();
}

// NAWS: width and height, two bytes each, high byte first. TTYPE: IS and the name, once the
// door has asked.
void TelnetCodec::TerminalSub() {
  auto byte = [this](size_t i) { return static_cast<uint8_t>(sub_[i]); };
  if (byte(0) == kOptionNaws) {
    if (sub_.size() != 5 || !facts_) return;
    facts_->SetWindow(static_cast<uint16_t>(byte(1) << 8 | byte(2)),
                      static_cast<uint16_t>(byte(3) << 8 | byte(4)));
  } else if (byte(0) == kOptionTtype && byte(1) == kTtypeIs && ttypeAsked_ && facts_) {
    facts_->SetTerminalType(std::string_view(sub_).substr(2));
  }
}

void TelnetCodec::CharsetSub(std::string& down) {
  std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(sub_.data()) + 1, sub_.size() - 1);
  CharsetMessage message = ParseCharsetMessage(body);
  CharsetVerdict verdict = CharsetVerdict::kUndecided;
  if (message.kind == CharsetMessage::Kind::kRequest) {
    std::string answer = AnswerCharsetRequest(message, &verdict);
    if (replied_ + answer.size() <= kReplyCapacity) {
      replied_ += answer.size();
      down += answer;
    }
  } else if (message.kind == CharsetMessage::Kind::kAccepted && charsetAsked_ &&
             message.names.size() == 1) {
    verdict = CharsetFromName(message.names[0]);
  }
  if (verdict != CharsetVerdict::kUndecided) charsetDecided_(verdict);
}

void TelnetCodec::Encode(std::span<const uint8_t> in, std::string& down) {
  const bool binary = LocalEnabled(kOptionBinary);
  size_t i = 0;
  while (i < in.size()) {
    if (crOut_) {
      crOut_ = false;
      if (in[i] != '\n' && in[i] != '\0') down.push_back('\0');
    }
    // A run of bytes that go out as they are, in one append.
    size_t run = i;
    while (run < in.size() && in[run] != kIac && in[run] != '\r') ++run;
    down.append(reinterpret_cast<const char*>(in.data() + i), run - i);
    i = run;
    if (i == in.size()) break;
    const uint8_t byte = in[i++];
    down.push_back(static_cast<char>(byte));
    if (byte == kIac) down.push_back(static_cast<char>(kIac));
    if (byte == '\r' && !binary) crOut_ = true;
  }
}

}  // namespace host
