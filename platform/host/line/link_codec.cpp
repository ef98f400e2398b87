#include "platform/host/line/link_codec.h"

#include <utility>

namespace host {

CodecChain::CodecChain(std::vector<std::unique_ptr<LinkCodec>> codecs)
    : codecs_(std::move(codecs)) {}

void CodecChain::UseFacts(LineFacts* facts) {
  for (auto& codec : codecs_) codec->UseFacts(facts);
}

void CodecChain::Start(std::string& wire) {
  for (size_t i = 0; i < codecs_.size(); ++i) {
    answer_.clear();
    codecs_[i]->Start(answer_);
    if (!answer_.empty()) EncodeThrough(i, AsBytes(answer_), wire);
  }
  answer_.clear();
}

void CodecChain::Decode(std::span<const uint8_t> in, std::string& up, std::string& wire) {
  DecodeFrom(0, in, up, wire);
}

void CodecChain::Encode(std::span<const uint8_t> in, std::string& wire) {
  EncodeThrough(codecs_.size(), in, wire);
}

size_t CodecChain::MaxEncodedSize(size_t length) const {
  for (size_t i = codecs_.size(); i-- > 0;) length = codecs_[i]->MaxEncodedSize(length);
  return length;
}

size_t CodecChain::MaxHeldOutput() const {
  size_t total = 0;
  for (size_t i = 0; i < codecs_.size(); ++i) {
    size_t held = codecs_[i]->MaxHeldOutput();
    for (size_t below = i; below-- > 0 && held > 0;) held = codecs_[below]->MaxEncodedSize(held);
    total += held;
  }
  return total;
}

int64_t CodecChain::ReleaseAt() const {
  int64_t earliest = -1;
  for (const auto& codec : codecs_) {
    int64_t at = codec->ReleaseAt();
    if (at >= 0 && (earliest < 0 || at < earliest)) earliest = at;
  }
  return earliest;
}

void CodecChain::Release(int64_t nowNanos, std::string& up, std::string& wire) {
  for (size_t i = 0; i < codecs_.size(); ++i) {
    int64_t at = codecs_[i]->ReleaseAt();
    if (at < 0 || at > nowNanos) continue;
    released_.clear();
    releasedDown_.clear();
    codecs_[i]->Release(nowNanos, released_, releasedDown_);
    if (!releasedDown_.empty()) EncodeThrough(i, AsBytes(releasedDown_), wire);
    if (!released_.empty()) DecodeFrom(i + 1, AsBytes(released_), up, wire);
  }
}

void CodecChain::EncodeThrough(size_t count, std::span<const uint8_t> in, std::string& wire) {
  std::span<const uint8_t> current = in;
  for (size_t i = count; i-- > 0;) {
    std::string& out = i == 0 ? wire : ((count - i) % 2 ? encodeA_ : encodeB_);
    if (i != 0) out.clear();
    codecs_[i]->Encode(current, out);
    current = AsBytes(out);
  }
  if (count == 0) wire.append(reinterpret_cast<const char*>(in.data()), in.size());
}

void CodecChain::DecodeFrom(size_t first, std::span<const uint8_t> in, std::string& up,
                            std::string& wire) {
  std::span<const uint8_t> current = in;
  const size_t last = codecs_.size();
  for (size_t i = first; i < last; ++i) {
    std::string& out = i + 1 == last ? up : ((i - first) % 2 ? decodeB_ : decodeA_);
    if (i + 1 != last) out.clear();
    answer_.clear();
    codecs_[i]->Decode(current, out, answer_);
    if (!answer_.empty()) EncodeThrough(i, AsBytes(answer_), wire);
    current = AsBytes(out);
  }
  if (first >= last) up.append(reinterpret_cast<const char*>(in.data()), in.size());
}

}  // namespace host
