// The codec chain with telnet and a probe codec whose every effect is visible: the order the
// codecs run in each way, where each one's answers go, and held-back bytes released late.
#include "platform/host/line/link_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/line/telnet.h"

namespace host {
namespace {

using namespace telnet;

std::string S(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// Encodes 'x' as 0xFF and decodes 0xFF as 'x'; answers a '?' from the caller with an 'x';
// holds an 'h' until its deadline and then gives up IAC IAC for it; greets with 0xFF.
// Records what its encoder saw.
class Probe : public LinkCodec {
 public:
  static constexpr int64_t kDeadline = 100;
  std::string encoded;
  bool holding = false;

  void Start(std::string& down) override { down.push_back(static_cast<char>(0xFF)); }
  void Decode(std::span<const uint8_t> in, std::string& up, std::string& down) override {
    for (uint8_t byte : in) {
      if (byte == '?') down.push_back('x');
      else if (byte == 'h') holding = true;
      else up.push_back(byte == 0xFF ? 'x' : static_cast<char>(byte));
    }
  }
  void Encode(std::span<const uint8_t> in, std::string& down) override {
    for (uint8_t byte : in) {
      encoded.push_back(static_cast<char>(byte));
      down.push_back(byte == 'x' ? static_cast<char>(0xFF) : static_cast<char>(byte));
    }
  }
  int64_t ReleaseAt() const override { return holding ? kDeadline : -1; }
  void Release(int64_t, std::string& up, std::string& down) override {
    holding = false;
    up += S({kIac, kIac});
    down.push_back(static_cast<char>(0xFF));  // held output on its way down
  }
};

struct Chain {
  Probe* probe = nullptr;
  CodecChain chain;
};

// The codecs by name, nearest the wire first.
Chain Make(std::initializer_list<const char*> names) {
  Chain made;
  std::vector<std::unique_ptr<LinkCodec>> codecs;
  for (std::string_view name : names) {
    if (name == "telnet") {
      codecs.push_back(std::make_unique<TelnetCodec>());
    } else {
      auto probe = std::make_unique<Probe>();
      made.probe = probe.get();
      codecs.push_back(std::move(probe));
    }
  }
  made.chain = CodecChain(std::move(codecs));
  return made;
}

std::span<const uint8_t> Span(const std::string& text) { return AsBytes(text); }

TEST(CodecChain, WithNoCodecsBytesPassUnchanged) {
  CodecChain chain;
  std::string up, wire;
  chain.Decode(Span(S({'a', 0xFF})), up, wire);
  EXPECT_EQ(up, S({'a', 0xFF}));
  EXPECT_TRUE(wire.empty());
  chain.Encode(Span("b"), wire);
  EXPECT_EQ(wire, "b");
  EXPECT_EQ(chain.MaxEncodedSize(10), 10u);
}

TEST(CodecChain, OutputIsEncodedNearestTheUartFirstAndInputInReverse) {
  const struct {
    std::initializer_list<const char*> order;
    std::string fromUart, onWire;  // encoding
    std::string fromWire, toUart;  // decoding
  } cases[] = {
      // The probe's 0xFF is escaped by telnet below it; telnet's unescaping feeds the probe.
      {{"telnet", "probe"}, "ax", S({'a', 0xFF, 0xFF}), S({'a', 0xFF, 0xFF}), "ax"},
      // The other way round the probe's 0xFF reaches the wire unescaped, and the probe turns
      // both halves of an escaped 0xFF into 'x' before telnet could join them.
      {{"probe", "telnet"}, "ax", S({'a', 0xFF}), S({'a', 0xFF, 0xFF}), "axx"},
  };
  for (const auto& c : cases) {
    Chain made = Make(c.order);
    std::string wire;
    made.chain.Encode(Span(c.fromUart), wire);
    EXPECT_EQ(wire, c.onWire) << *c.order.begin();
    std::string up, answers;
    made.chain.Decode(Span(c.fromWire), up, answers);
    EXPECT_EQ(up, c.toUart) << *c.order.begin();
    EXPECT_TRUE(answers.empty());
  }
}

TEST(CodecChain, AnAnswerPassesOnlyTheCodecsNearerTheWire) {
  Chain made = Make({"telnet", "probe"});
  std::string up, wire;
  // The probe's answer 'x' is not its own to encode; telnet below passes it as it is.
  made.chain.Decode(Span("?"), up, wire);
  EXPECT_EQ(wire, "x");
  EXPECT_TRUE(up.empty());
  // Telnet's refusal goes straight to the wire: the probe above never sees it.
  wire.clear();
  made.chain.Decode(Span(S({kIac, kDo, 24, 'k'})), up, wire);
  EXPECT_EQ(wire, S({kIac, kWont, 24}));
  EXPECT_EQ(up, "k");
  EXPECT_TRUE(made.probe->encoded.empty());
}

TEST(CodecChain, GreetingsLeaveInOrderThroughTheCodecsBelow) {
  Chain made = Make({"telnet", "probe"});
  std::string wire;
  made.chain.Start(wire);
  ASSERT_EQ(wire.size(), 17u);
  EXPECT_EQ(wire.substr(0, 3), S({kIac, kWill, kOptionEcho}));
  EXPECT_EQ(wire.substr(15), S({0xFF, 0xFF})) << "the probe's greeting escaped by telnet";
}

TEST(CodecChain, HeldBytesAreReleasedAtTheirDeadlineThroughTheCodecsAbove) {
  Chain made = Make({"probe", "telnet"});
  std::string up, wire;
  made.chain.Decode(Span("ah"), up, wire);
  EXPECT_EQ(up, "a");
  EXPECT_EQ(made.chain.ReleaseAt(), Probe::kDeadline);
  made.chain.Release(Probe::kDeadline - 1, up, wire);
  EXPECT_EQ(up, "a");
  made.chain.Release(Probe::kDeadline, up, wire);
  EXPECT_EQ(up, S({'a', 0xFF})) << "the released IAC IAC went through telnet";
  EXPECT_EQ(made.chain.ReleaseAt(), -1);
  EXPECT_EQ(wire, S({0xFF})) << "nothing below the probe: its held output goes as it is";
}

TEST(CodecChain, HeldOutputReleasedGoesThroughTheCodecsBelow) {
  Chain made = Make({"telnet", "probe"});
  std::string up, wire;
  made.chain.Decode(Span("h"), up, wire);
  wire.clear();
  made.chain.Release(Probe::kDeadline, up, wire);
  EXPECT_EQ(wire, S({kIac, kIac})) << "a 0xFF let go by a higher codec is escaped by telnet";
}

TEST(CodecChain, TheWorstCaseCoversEveryCodec) {
  Chain made = Make({"telnet", "probe"});
  EXPECT_EQ(made.chain.MaxEncodedSize(1), TelnetCodec::kMaxEncoded);
  std::string wire;
  std::string worst;
  for (int i = 0; i < 50; ++i) worst += "\rx";
  made.chain.Encode(Span(worst), wire);
  EXPECT_LE(wire.size(), made.chain.MaxEncodedSize(worst.size()));
}

}  // namespace
}  // namespace host
