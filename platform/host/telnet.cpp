#include "platform/host/telnet.h"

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

}  // namespace

void TelnetCodec::Start() {
  Queue(kWill, kOptionEcho);
  Queue(kWill, kOptionSga);
  Queue(kWill, kOptionBinary);
  local_[kOptionEcho] = State::kWantYes;
  local_[kOptionSga] = State::kWantYes;
  local_[kOptionBinary] = State::kWantYes;
  Queue(kDo, kOptionSga);
  Queue(kDo, kOptionBinary);
  remote_[kOptionSga] = State::kWantYes;
  remote_[kOptionBinary] = State::kWantYes;
}

void TelnetCodec::Queue(uint8_t verb, uint8_t option) {
  if (replyLength_ + 3 > reply_.size()) return;
  reply_[replyLength_++] = kIac;
  reply_[replyLength_++] = verb;
  reply_[replyLength_++] = option;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option) {
  switch (verb) {
    case kDo:  // the client wants the door to use an option
      if (local_[option] == State::kYes) return;
      if (local_[option] == State::kWantYes) {  // the answer to our offer
        local_[option] = State::kYes;
        return;
      }
      if (LocalSupported(option)) {
        local_[option] = State::kYes;
        Queue(kWill, option);
      } else {
        Queue(kWont, option);
      }
      return;
    case kDont:
      if (local_[option] == State::kYes) {
        local_[option] = State::kNo;
        Queue(kWont, option);
      } else {
        local_[option] = State::kNo;  // a refusal of our offer, or already off: no answer
      }
      return;
    case kWill:  // the client offers to use an option
      if (remote_[option] == State::kYes) return;
      if (remote_[option] == State::kWantYes) {
        remote_[option] = State::kYes;
        return;
      }
      if (RemoteSupported(option)) {
        remote_[option] = State::kYes;
        Queue(kDo, option);
      } else {
        Queue(kDont, option);
      }
      return;
    case kWont:
      if (remote_[option] == State::kYes) {
        remote_[option] = State::kNo;
        Queue(kDont, option);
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
  } else {
    input_ = Input::kData;  // NOP, AYT, GA, a stray SE ...: nothing for the door
  }
}

size_t TelnetCodec::Decode(const uint8_t* in, size_t length, uint8_t* out) {
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = in[i];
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
        out[written++] = byte;
        break;
      case Input::kIac:
        if (byte == kIac) {  // an escaped data 0xFF
          crIn_ = false;
          out[written++] = byte;
          input_ = Input::kData;
        } else {
          Command(byte);
        }
        break;
      case Input::kOption:
        Negotiate(verb_, byte);
        input_ = Input::kData;
        break;
      case Input::kSub:
        if (byte == kIac) input_ = Input::kSubIac;
        break;
      case Input::kSubIac:
        if (byte == kSe) {
          input_ = Input::kData;
        } else if (byte == kIac) {
          input_ = Input::kSub;  // an escaped 0xFF inside the subnegotiation
        } else {
          // A broken subnegotiation: the byte is the command that ends it.
          Command(byte);
        }
        break;
    }
  }
  return written;
}

size_t TelnetCodec::Encode(uint8_t byte, uint8_t* out) {
  size_t n = 0;
  if (crOut_) {
    crOut_ = false;
    if (byte != '\n' && byte != '\0') out[n++] = '\0';
  }
  out[n++] = byte;
  if (byte == kIac) out[n++] = kIac;
  if (byte == '\r' && !LocalEnabled(kOptionBinary)) crOut_ = true;
  return n;
}

}  // namespace host
