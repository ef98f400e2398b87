#include "platform/host/line/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// The codec with its answers kept until a test takes them, as a link's output buffer would.
class TestCodec : public TelnetCodec {
 public:
  TestCodec() = default;
  explicit TestCodec(Settings settings) : TelnetCodec(std::move(settings)) {}
  using TelnetCodec::Start;
  void Start() { TelnetCodec::Start(reply); }
  size_t ReplyLength() const { return reply.size(); }
  void ClearReply() { reply.clear(); }
  std::string reply;
};

Bytes Decode(TestCodec& codec, const Bytes& in) {
  std::string up;
  codec.Decode(in, up, codec.reply);
  return Bytes(up.begin(), up.end());
}

Bytes TakeReply(TestCodec& codec) {
  Bytes reply(codec.reply.begin(), codec.reply.end());
  codec.ClearReply();
  return reply;
}

// Encodes in as one span, and byte by byte on a copy of the codec: both must agree.
Bytes Encode(TestCodec& codec, const Bytes& in) {
  TestCodec byByte = codec;
  std::string whole;
  codec.Encode(in, whole);
  std::string pieces;
  for (uint8_t byte : in) {
    size_t before = pieces.size();
    byByte.Encode(std::span<const uint8_t>(&byte, 1), pieces);
    EXPECT_LE(pieces.size() - before, TelnetCodec::kMaxEncoded);
  }
  EXPECT_EQ(whole, pieces) << "a span encoded otherwise than its bytes one by one";
  EXPECT_LE(whole.size(), codec.MaxEncodedSize(in.size()));
  return Bytes(whole.begin(), whole.end());
}

// A codec that has made its offers and had them all accepted by the client.
TestCodec AgreedCodec() {
  TestCodec codec;
  codec.Start();
  codec.ClearReply();
  Decode(codec, B({kIac, kDo, kOptionEcho, kIac, kDo, kOptionSga, kIac, kDo, kOptionBinary,
                   kIac, kWill, kOptionSga, kIac, kWill, kOptionBinary}));
  return codec;
}

struct DecodeCase {
  const char* name;
  std::vector<Bytes> reads;  // what arrives, read by read
  Bytes data;                // what the door gets
};

TEST(TelnetDecode, DeliversTheCallersDataWithoutCommandsWhateverTheReadBoundaries) {
  const DecodeCase cases[] = {
      {"plain data", {B({'a', 'b', 0x80, 0xFE})}, B({'a', 'b', 0x80, 0xFE})},
      {"IAC IAC is a data 0xFF", {B({'a', kIac, kIac, 'b'})}, B({'a', 0xFF, 'b'})},
      {"IAC IAC split across reads", {B({'a', kIac}), B({kIac, 'b'})}, B({'a', 0xFF, 'b'})},
      {"CR LF arrives as CR", {B({'x', '\r', '\n', 'y'})}, B({'x', '\r', 'y'})},
      {"CR NUL arrives as CR", {B({'\r', 0, 'y'})}, B({'\r', 'y'})},
      {"CR then another byte passes both", {B({'\r', 'y'})}, B({'\r', 'y'})},
      {"CR CR LF keeps both CRs", {B({'\r', '\r', '\n'})}, B({'\r', '\r'})},
      {"CR at the end of a read, LF in the next", {B({'a', '\r'}), B({'\n', 'b'})},
       B({'a', '\r', 'b'})},
      {"CR at the end of a read, NUL in the next", {B({'\r'}), B({0})}, B({'\r'})},
      {"LF alone passes", {B({'\n'})}, B({'\n'})},
      {"NUL alone passes", {B({0})}, B({0})},
      {"CR then escaped 0xFF passes both", {B({'\r', kIac, kIac})}, B({'\r', 0xFF})},
      {"negotiation split byte by byte", {B({'a', kIac}), B({kWill}), B({31}), B({'b'})},
       B({'a', 'b'})},
      {"two-byte commands are dropped", {B({kIac, kNop, 'a', kIac, 246, kIac, 249, 'b'})},
       B({'a', 'b'})},
      {"subnegotiation is dropped",
       {B({'a', kIac, kSb, 24, 0, 'v', 't', '1', '0', '0', kIac, kSe, 'b'})}, B({'a', 'b'})},
      {"subnegotiation split across reads",
       {B({kIac, kSb, 31, 0}), B({80, 0, 25, kIac}), B({kSe, 'z'})}, B({'z'})},
      {"escaped 0xFF inside a subnegotiation does not end it",
       {B({kIac, kSb, 31, kIac, kIac, 'q', kIac, kSe, 'z'})}, B({'z'})},
      {"a subnegotiation broken by a command ends there",
       {B({kIac, kSb, 31, 'g', kIac, kWill, 24, 'z'})}, B({'z'})},
      {"a stray SE is dropped", {B({'a', kIac, kSe, 'b'})}, B({'a', 'b'})},
  };
  for (const DecodeCase& c : cases) {
    TestCodec codec;
    Bytes data;
    for (const Bytes& read : c.reads) {
      Bytes part = Decode(codec, read);
      data.insert(data.end(), part.begin(), part.end());
    }
    EXPECT_EQ(data, c.data) << c.name;
  }
}

TEST(TelnetDecode, AnEndlessSubnegotiationIsSkippedAndDataAfterItsEndArrives) {
  TestCodec codec;
  Decode(codec, B({kIac, kSb, 24}));
  Bytes garbage(64 * 1024);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7);
  for (uint8_t& byte : garbage) {
    if (byte == kIac) byte = 0;  // keep it one subnegotiation
  }
  for (int i = 0; i < 160; ++i) EXPECT_TRUE(Decode(codec, garbage).empty());  // 10 MB
  EXPECT_EQ(Decode(codec, B({kIac, kSe, 'o', 'k'})), B({'o', 'k'}));
}

TEST(TelnetNegotiation, StartOffersEchoSgaAndBinaryAndAsksForSgaAndBinary) {
  TestCodec codec;
  codec.Start();
  EXPECT_EQ(TakeReply(codec),
            B({kIac, kWill, kOptionEcho, kIac, kWill, kOptionSga, kIac, kWill, kOptionBinary,
               kIac, kDo, kOptionSga, kIac, kDo, kOptionBinary}));
  EXPECT_FALSE(codec.LocalEnabled(kOptionBinary));
}

TEST(TelnetNegotiation, AcceptedOffersAreEnabledWithoutAnAnswer) {
  TestCodec codec = AgreedCodec();
  EXPECT_TRUE(TakeReply(codec).empty());
  EXPECT_TRUE(codec.LocalEnabled(kOptionEcho));
  EXPECT_TRUE(codec.LocalEnabled(kOptionSga));
  EXPECT_TRUE(codec.LocalEnabled(kOptionBinary));
  EXPECT_TRUE(codec.RemoteEnabled(kOptionSga));
  EXPECT_TRUE(codec.RemoteEnabled(kOptionBinary));
  // Repeating an agreement changes nothing and is not answered.
  Decode(codec, B({kIac, kDo, kOptionEcho, kIac, kWill, kOptionBinary}));
  EXPECT_TRUE(TakeReply(codec).empty());
}

TEST(TelnetNegotiation, RefusedOffersStayOffWithoutAnAnswer) {
  TestCodec codec;
  codec.Start();
  codec.ClearReply();
  Decode(codec, B({kIac, kDont, kOptionEcho, kIac, kWont, kOptionBinary}));
  EXPECT_TRUE(TakeReply(codec).empty());
  EXPECT_FALSE(codec.LocalEnabled(kOptionEcho));
  EXPECT_FALSE(codec.RemoteEnabled(kOptionBinary));
}

struct NegotiationCase {
  const char* name;
  Bytes request;
  Bytes reply;
};

TEST(TelnetNegotiation, AnswersTheClientsRequestsAndRefusesWhatItDoesNotSupport) {
  const NegotiationCase cases[] = {
      {"terminal type is refused", B({kIac, kDo, 24}), B({kIac, kWont, 24})},
      {"window size offer is refused", B({kIac, kWill, 31}), B({kIac, kDont, 31})},
      {"the client echoing is refused", B({kIac, kWill, kOptionEcho}),
       B({kIac, kDont, kOptionEcho})},
      {"an unasked DO ECHO is agreed", B({kIac, kDo, kOptionEcho}),
       B({kIac, kWill, kOptionEcho})},
      {"an unasked WILL BINARY is agreed", B({kIac, kWill, kOptionBinary}),
       B({kIac, kDo, kOptionBinary})},
      {"DONT for an option that is off is not answered", B({kIac, kDont, 24}), B({})},
      {"WONT for an option that is off is not answered", B({kIac, kWont, 31}), B({})},
  };
  for (const NegotiationCase& c : cases) {
    TestCodec codec;
    Decode(codec, c.request);
    EXPECT_EQ(TakeReply(codec), c.reply) << c.name;
  }
}

TEST(TelnetNegotiation, TurningAnEnabledOptionOffIsAcknowledgedOnce) {
  TestCodec codec = AgreedCodec();
  Decode(codec, B({kIac, kDont, kOptionBinary, kIac, kWont, kOptionSga}));
  EXPECT_EQ(TakeReply(codec), B({kIac, kWont, kOptionBinary, kIac, kDont, kOptionSga}));
  EXPECT_FALSE(codec.LocalEnabled(kOptionBinary));
  Decode(codec, B({kIac, kDont, kOptionBinary}));
  EXPECT_TRUE(TakeReply(codec).empty());
}

TEST(TelnetNegotiation, TwoDoorsFacingEachOtherFallQuiet) {
  TestCodec a;
  TestCodec b;
  a.Start();
  b.Start();
  int rounds = 0;
  while ((a.ReplyLength() > 0 || b.ReplyLength() > 0) && rounds < 10) {
    Bytes fromA = TakeReply(a);
    Bytes fromB = TakeReply(b);
    Decode(b, fromA);
    Decode(a, fromB);
    ++rounds;
  }
  EXPECT_LT(rounds, 10);
  EXPECT_TRUE(a.LocalEnabled(kOptionBinary));
  EXPECT_FALSE(a.RemoteEnabled(kOptionEcho));
}

TEST(TelnetNegotiation, AFloodOfRequestsFillsTheReplyQueueAndNoMore) {
  TestCodec codec;
  Bytes flood;
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), {kIac, kDo, 24});
  Decode(codec, flood);
  EXPECT_LE(codec.ReplyLength(), TelnetCodec::kReplyCapacity);
  EXPECT_GT(codec.ReplyLength(), 0u);
}

// A codec of an `auto` line: it offers CHARSET and reports what the client names.
class CharsetTelnet : public ::testing::Test {
 protected:
  std::vector<CharsetVerdict> decided;
  TelnetCodec codec{[this](CharsetVerdict v) { decided.push_back(v); }};
  std::string reply;
  std::string Decode(const Bytes& in) {
    std::string up;
    reply.clear();
    codec.Decode(in, up, reply);
    return up;
  }
  static Bytes Sub(const std::string& body) {
    Bytes bytes = B({kIac, kSb, kOptionCharset});
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(kIac);
    bytes.push_back(kSe);
    return bytes;
  }
};

TEST_F(CharsetTelnet, TheDoorAsksOnceTheClientAgreesAndTakesItsAnswer) {
  codec.Start(reply);
  EXPECT_EQ(reply.substr(0, 3), std::string("\xFF\xFB\x2A"));
  Decode(B({kIac, kDo, kOptionCharset}));
  EXPECT_EQ(reply, "\xFF\xFA\x2A\x01;UTF-8;IBM437\xFF\xF0");
  EXPECT_EQ(Decode(Sub("\x02utf-8")), "");
  EXPECT_EQ(decided, std::vector<CharsetVerdict>{CharsetVerdict::kUtf8});
}

TEST_F(CharsetTelnet, AClientsOwnRequestIsAnsweredAndSettlesIt) {
  const struct {
    std::string request;
    std::string answer;
    std::vector<CharsetVerdict> decided;
  } cases[] = {
      {"\x01;ISO-8859-1;UTF-8", "\xFF\xFA\x2A\x02UTF-8\xFF\xF0", {CharsetVerdict::kUtf8}},
      {"\x01 CP437 UTF-8", "\xFF\xFA\x2A\x02" "CP437\xFF\xF0", {CharsetVerdict::kCp437}},
      {"\x01;KOI8-R", "\xFF\xFA\x2A\x03\xFF\xF0", {}},  // refused: the probe decides
  };
  Decode(B({kIac, kWill, kOptionCharset}));
  EXPECT_EQ(reply, "\xFF\xFD\x2A");
  for (const auto& c : cases) {
    decided.clear();
    EXPECT_EQ(Decode(Sub(c.request)), "") << c.request;
    EXPECT_EQ(reply, c.answer) << c.request;
    EXPECT_EQ(decided, c.decided) << c.request;
  }
}

TEST_F(CharsetTelnet, AnAcceptanceNobodyAskedForOrAnOverlongOneIsIgnoredAndDataFollows) {
  EXPECT_EQ(Decode(Sub("\x02UTF-8")), "");  // the door never asked
  codec.Start(reply);
  Decode(B({kIac, kDo, kOptionCharset}));
  Bytes longOne = Sub("\x02" + std::string(TelnetCodec::kMaxSubnegotiation + 10, 'U'));
  longOne.push_back('z');
  EXPECT_EQ(Decode(longOne), "z");  // never typed at the door
  EXPECT_TRUE(decided.empty());
}

TEST(TelnetNegotiation, WithoutACharsetStageCharsetIsRefused) {
  TestCodec codec;
  Decode(codec, B({kIac, kWill, kOptionCharset, kIac, kDo, kOptionCharset}));
  EXPECT_EQ(TakeReply(codec), B({kIac, kDont, kOptionCharset, kIac, kWont, kOptionCharset}));
}

TEST(TelnetEncode, DoublesIacAndPassesOtherBytes) {
  TestCodec codec = AgreedCodec();
  EXPECT_EQ(Encode(codec, B({'a', 0xFF, 0xFE, 0})), B({'a', 0xFF, 0xFF, 0xFE, 0}));
}

TEST(TelnetEncode, ALoneCrGetsItsNulUntilBinaryOutputIsAgreed) {
  TestCodec codec;
  codec.Start();
  EXPECT_EQ(Encode(codec, B({'\r', '\n', 'a', '\r', 'b', '\r', 0, '\r', 0xFF})),
            B({'\r', '\n', 'a', '\r', 0, 'b', '\r', 0, '\r', 0, 0xFF, 0xFF}));
  TestCodec binary = AgreedCodec();
  EXPECT_EQ(Encode(binary, B({'\r', 'b', '\r', '\n'})), B({'\r', 'b', '\r', '\n'}));
}

// ---- the caller's window size and terminal type -------------------------------------------

Bytes Sub(uint8_t option, const Bytes& body) {
  Bytes bytes = B({kIac, kSb, option});
  for (uint8_t byte : body) {
    bytes.push_back(byte);
    if (byte == kIac) bytes.push_back(kIac);  // escaped as a client must
  }
  bytes.push_back(kIac);
  bytes.push_back(kSe);
  return bytes;
}

Bytes Naws(int columns, int rows) {
  return Sub(kOptionNaws, B({columns >> 8, columns & 0xFF, rows >> 8, rows & 0xFF}));
}

Bytes TtypeIs(const std::string& name) {
  Bytes body = B({kTtypeIs});
  body.insert(body.end(), name.begin(), name.end());
  return Sub(kOptionTtype, body);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kSendTtype = B({kIac, kSb, kOptionTtype, kTtypeSend, kIac, kSe});
const Bytes kAgreeBoth = B({kIac, kWill, kOptionNaws, kIac, kWill, kOptionTtype});

// A codec on a line the door owns, started, writing into facts.
struct TerminalTelnet {
  LineFacts facts;
  TestCodec codec;
  explicit TerminalTelnet(bool askTerminal = true) : codec(TelnetCodec::Settings{.askTerminal = askTerminal}) {
    codec.UseFacts(&facts);
    codec.Start();
  }
};

TEST(TelnetTerminal, OnTheDoorsOwnLineTheGreetingAlsoAsksForTheWindowAndTheType) {
  TerminalTelnet line;
  EXPECT_EQ(TakeReply(line.codec),
            B({kIac, kWill, kOptionEcho, kIac, kWill, kOptionSga, kIac, kWill, kOptionBinary,
               kIac, kDo, kOptionSga, kIac, kDo, kOptionBinary, kIac, kDo, kOptionNaws,
               kIac, kDo, kOptionTtype}));
}

TEST(TelnetTerminal, TakesWhatTheClientTellsWhateverTheReadBoundaries) {
  const struct {
    const char* name;
    Bytes wire;            // what the client sends after the greeting
    Bytes reply;           // what the door answers
    int columns, rows;     // the facts after it
    std::string type;
    Bytes data;            // what the door gets as typed
  } cases[] = {
      {"both agreed and told", Join({kAgreeBoth, Naws(100, 30), TtypeIs("XTERM-256color"), B({'k'})}),
       kSendTtype, 100, 30, "xterm-256color", B({'k'})},
      {"a new size after a resize wins", Join({kAgreeBoth, Naws(100, 30), Naws(132, 43)}), kSendTtype, 132, 43,
       "", {}},
      {"0xFF in a size arrives doubled", Join({kAgreeBoth, Naws(0x01FF, 0xFF00)}), kSendTtype, 0x01FF, 0xFF00,
       "", {}},
      // IAC 0 ends the subnegotiation there (a broken one ends at its first command), so what
      // follows is data.
      {"an undoubled 0xFF garbles the size: no size",
       Join({kAgreeBoth, B({kIac, kSb, kOptionNaws, 0, 0xFF, 0, 25, kIac, kSe, 'z'})}), kSendTtype, 0, 0, "",
       B({25, 'z'})},
      {"a size of the wrong length is none", Join({kAgreeBoth, Sub(kOptionNaws, B({0, 80, 0})), B({'z'})}),
       kSendTtype, 0, 0, "", B({'z'})},
      {"both refused: no SEND, later subnegotiations ignored",
       Join({B({kIac, kWont, kOptionNaws, kIac, kWont, kOptionTtype}), Naws(100, 30), TtypeIs("vt100"),
             B({'z'})}),
       {}, 0, 0, "", B({'z'})},
      {"a name sent before it was asked for is ignored", Join({TtypeIs("vt100"), B({kIac, kWill, kOptionTtype})}),
       kSendTtype, 0, 0, "", {}},
      {"an overlong name is no name",
       Join({kAgreeBoth, TtypeIs(std::string(LineFacts::kMaxTerminalType + 1, 'x')), B({'z'})}), kSendTtype, 0, 0,
       "", B({'z'})},
      {"a name of the longest length is kept",
       Join({kAgreeBoth, TtypeIs(std::string(LineFacts::kMaxTerminalType, 'x'))}), kSendTtype, 0, 0,
       std::string(LineFacts::kMaxTerminalType, 'x'), {}},
      {"a name with controls is no name", Join({kAgreeBoth, TtypeIs("vt\x1b[2J"), B({'z'})}), kSendTtype, 0, 0, "",
       B({'z'})},
      {"a name with a blank or 8-bit bytes is no name",
       Join({kAgreeBoth, TtypeIs("ansi bbs"), TtypeIs("ans\xC3\xA9"), B({'z'})}), kSendTtype, 0, 0, "", B({'z'})},
      {"an empty name or a SEND back is no name", Join({kAgreeBoth, TtypeIs(""), Sub(kOptionTtype, B({kTtypeSend}))}),
       kSendTtype, 0, 0, "", {}},
  };
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      TerminalTelnet line;
      line.codec.ClearReply();
      Bytes data;
      if (byteByByte) {
        for (uint8_t byte : c.wire) {
          Bytes part = Decode(line.codec, B({byte}));
          data.insert(data.end(), part.begin(), part.end());
        }
      } else {
        data = Decode(line.codec, c.wire);
      }
      std::string how = std::string(c.name) + (byteByByte ? ", byte by byte" : "");
      EXPECT_EQ(TakeReply(line.codec), c.reply) << how;
      EXPECT_EQ(line.facts.Columns(), c.columns) << how;
      EXPECT_EQ(line.facts.Rows(), c.rows) << how;
      EXPECT_EQ(line.facts.TerminalType(), c.type) << how;
      EXPECT_EQ(data, c.data) << how;
    }
  }
}

TEST(TelnetTerminal, TheClientsOwnOfferIsTakenAndItsNameAskedForOnce) {
  TerminalTelnet line;
  line.codec.ClearReply();
  Decode(line.codec, B({kIac, kWont, kOptionTtype}));  // refused the door's request
  Decode(line.codec, B({kIac, kWill, kOptionTtype}));  // then offers after all
  EXPECT_EQ(TakeReply(line.codec), Join({B({kIac, kDo, kOptionTtype}), kSendTtype}));
  Decode(line.codec, Join({B({kIac, kWont, kOptionTtype, kIac, kWill, kOptionTtype}), TtypeIs("ANSI")}));
  EXPECT_EQ(TakeReply(line.codec), B({kIac, kDont, kOptionTtype, kIac, kDo, kOptionTtype})) << "no second SEND";
  EXPECT_EQ(line.facts.TerminalType(), "ansi");
}

TEST(TelnetTerminal, TheDoorsOwnWindowIsNotForTheClientToAskFor) {
  TerminalTelnet line;
  line.codec.ClearReply();
  Decode(line.codec, B({kIac, kDo, kOptionNaws, kIac, kDo, kOptionTtype}));
  EXPECT_EQ(TakeReply(line.codec), B({kIac, kWont, kOptionNaws, kIac, kWont, kOptionTtype}));
}

TEST(TelnetTerminal, OffTheDoorsOwnLinesNothingIsAskedAndAnOfferIsRefused) {
  TerminalTelnet line(false);
  EXPECT_EQ(TakeReply(line.codec).size(), 15u) << "the greeting of a line a BBS may have spoken on";
  Decode(line.codec, Join({kAgreeBoth, Naws(100, 30)}));
  EXPECT_EQ(TakeReply(line.codec), B({kIac, kDont, kOptionNaws, kIac, kDont, kOptionTtype}));
  EXPECT_EQ(line.facts.Columns(), 0);
}

TEST(TelnetTerminal, AClientThatNeverAnswersHoldsNothingBack) {
  TerminalTelnet line;
  EXPECT_EQ(line.codec.ReleaseAt(), -1);
  EXPECT_EQ(Decode(line.codec, B({'y'})), B({'y'}));
  EXPECT_EQ(Encode(line.codec, B({'o', 'k'})), B({'o', 'k'}));
  EXPECT_EQ(LineFactsText(line.facts), "");
}


// ---- the telnet CHARSET option ------------------------------------------------------------

TEST(CharsetOption, BuildsTheMessagesByteForByte) {
  const std::string_view names[] = {"UTF-8", "IBM437"};
  EXPECT_EQ(host::CharsetRequest(names), "\xFF\xFA\x2A\x01;UTF-8;IBM437\xFF\xF0");
  EXPECT_EQ(host::CharsetAccepted("UTF-8"), "\xFF\xFA\x2A\x02UTF-8\xFF\xF0");
  EXPECT_EQ(host::CharsetRejected(), std::string("\xFF\xFA\x2A\x03\xFF\xF0"));
}

TEST(CharsetOption, ReadsRequestsAcceptsAndRejects) {
  using Kind = CharsetMessage::Kind;
  struct Case {
    std::string body;
    Kind kind;
    std::vector<std::string> names;
  } cases[] = {
      {"\x01;UTF-8;IBM437", Kind::kRequest, {"UTF-8", "IBM437"}},
      {"\x01 utf-8", Kind::kRequest, {"utf-8"}},
      {"\x01[TTABLE ]\x01;UTF-8", Kind::kRequest, {"UTF-8"}},
      {"\x01;;UTF-8;", Kind::kRequest, {"UTF-8"}},  // empty names skipped
      {"\x01;", Kind::kMalformed, {}},
      {"\x01", Kind::kMalformed, {}},
      {"\x01[TTABLE ]", Kind::kMalformed, {}},
      {"\x02UTF-8", Kind::kAccepted, {"UTF-8"}},
      {"\x02", Kind::kMalformed, {}},
      {"\x03", Kind::kRejected, {}},
      {"\x04\x01", Kind::kOther, {}},
      {"", Kind::kMalformed, {}},
  };
  for (const Case& c : cases) {
    CharsetMessage m = host::ParseCharsetMessage(AsBytes(c.body));
    EXPECT_EQ(m.kind, c.kind) << c.body;
    EXPECT_EQ(m.names, c.names) << c.body;
  }
  std::string many = "\x01";
  for (int i = 0; i < 100; ++i) many += ";x";
  EXPECT_EQ(host::ParseCharsetMessage(AsBytes(many)).names.size(), host::charset_option::kMaxNames);
}

TEST(CharsetOption, AcceptsTheFirstCharacterSetTheDoorSpeaks) {
  struct Case {
    std::string body;
    std::string answer;
    CharsetVerdict verdict;
  } cases[] = {
      {"\x01;ISO-8859-1;utf-8;IBM437", host::CharsetAccepted("utf-8"), CharsetVerdict::kUtf8},
      {"\x01 CP437 UTF-8", host::CharsetAccepted("CP437"), CharsetVerdict::kCp437},
      {"\x01;KOI8-R", host::CharsetRejected(), CharsetVerdict::kUndecided},
      {"\x02UTF-8", host::CharsetRejected(), CharsetVerdict::kUndecided},
  };
  for (const Case& c : cases) {
    CharsetVerdict verdict = CharsetVerdict::kCp437;
    EXPECT_EQ(host::AnswerCharsetRequest(host::ParseCharsetMessage(AsBytes(c.body)), &verdict),
              c.answer)
        << c.body;
    EXPECT_EQ(verdict, c.verdict) << c.body;
  }
}

}  // namespace
}  // namespace host
