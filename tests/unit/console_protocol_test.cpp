// The console protocol's frames: exact bytes of each message, round trips in any pieces, and
// the garbage the decoder must refuse rather than trust.
#include "platform/host/console/console_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace host::console;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

DecodeResult DecodeAll(const std::string& stream, std::vector<Message>& out, size_t piece = 0) {
  Decoder decoder;
  DecodeResult last = DecodeResult::kNeedMore;
  size_t step = piece == 0 ? stream.size() : piece;
  for (size_t at = 0; at < stream.size(); at += step) {
    size_t n = std::min(step, stream.size() - at);
    decoder.Feed(reinterpret_cast<const uint8_t*>(stream.data() + at), n);
    Message m;
    while ((last = decoder.Next(m)) == DecodeResult::kMessage) out.push_back(m);
    if (last != DecodeResult::kNeedMore) return last;
  }
  return last;
}

TEST(ConsoleProtocol, FramesHaveTheirExactBytes) {
  struct Case {
    const char* name;
    std::string encoded;
    std::vector<uint8_t> bytes;
  };
  std::string hello, keys, bye, shellStart, shellEnd, watcher;
  EncodeHello(hello, Role::kConsole);
  const uint16_t keyWords[] = {0x4100, 0x1C0D};
  EncodeKeys(keys, keyWords, 2);
  EncodeBye(bye, "no");
  EncodeEmpty(shellStart, Type::kShellStart);
  EncodeEmpty(shellEnd, Type::kShellEnd);
  EncodeEmpty(watcher, Type::kWatcher);
  const Case cases[] = {
      {"hello", hello, {1, 0, 6, 'Q', 'V', 'S', 'C', kVersion, 2}},
      {"keys", keys, {3, 0, 4, 0x41, 0x00, 0x1C, 0x0D}},
      {"bye", bye, {6, 0, 2, 'n', 'o'}},
      {"shell start", shellStart, {4, 0, 0}},
      {"shell end", shellEnd, {5, 0, 0}},
      {"watcher", watcher, {7, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.encoded), c.bytes) << c.name;
}

TEST(ConsoleProtocol, ScreenRoundTripsInAnyPieces) {
  Screen screen;
  for (size_t i = 0; i < kScreenBytes; ++i) screen.cells[i] = static_cast<uint8_t>(i * 7);
  screen.cursorColumn = 79;
  screen.cursorRow = 22;
  screen.cursorShape = 0x2000;
  screen.monochrome = true;
  screen.keyLegend = true;
  screen.summary = {3, -2, "Mark \xFE", "COM1 2400"};
  std::string stream;
  EncodeScreen(stream, screen);
  EXPECT_EQ(stream.size(), kHeaderSize + 11 + 6 + 9 + kScreenBytes);
  const uint16_t key = 0x4400;
  EncodeKeys(stream, &key, 1);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
    std::vector<Message> out;
    EXPECT_EQ(DecodeAll(stream, out, piece), DecodeResult::kNeedMore) << piece;
    ASSERT_EQ(out.size(), 2u) << piece;
    EXPECT_EQ(out[0].type, Type::kScreen);
    EXPECT_EQ(out[0].screen, screen) << piece;
    EXPECT_EQ(out[1].keys, std::vector<uint16_t>{key});
  }
}

// What the line knows of the caller's terminal rides after the cells, only when known: a
// screen without it keeps the layout above.
TEST(ConsoleProtocol, TheTerminalFollowsTheCellsWhenKnown) {
  Screen screen;
  screen.cells.fill(0x07);
  screen.summary = {1, 60, "Joe", "COM1 38400", "utf8 100x30 xterm-256color"};
  std::string stream;
  EncodeScreen(stream, screen);
  const std::string terminal = screen.summary.terminal;
  ASSERT_EQ(stream.size(), kHeaderSize + 11 + 3 + 10 + kScreenBytes + 1 + terminal.size());
  EXPECT_EQ(stream.substr(stream.size() - terminal.size() - 1), std::string(1, char(terminal.size())) + terminal);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
    std::vector<Message> out;
    EXPECT_EQ(DecodeAll(stream, out, piece), DecodeResult::kNeedMore) << piece;
    ASSERT_EQ(out.size(), 1u) << piece;
    EXPECT_EQ(out[0].screen, screen) << piece;
  }
  screen.summary.terminal = std::string(200, 't');
  stream.clear();
  EncodeScreen(stream, screen);
  std::vector<Message> out;
  DecodeAll(stream, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].screen.summary.terminal, std::string(kMaxTextLength, 't')) << "cut as the other texts";
  EXPECT_LE(stream.size(), MaxFrameSize());
}

// The line's name as the log gives it rides after the terminal; an unknown terminal is then
// said as empty. A door that names no line (an older one) sends the frame as before.
TEST(ConsoleProtocol, TheLinesNameFollowsTheTerminal) {
  const struct {
    const char* terminal;
    const char* lineName;
    std::string trailer;  // the bytes after the cells
  } cases[] = {
      {"utf8", "stdio", std::string("\x04utf8\x05stdio")},
      {"", "fd:6 telnet", std::string("\x00\x0B" "fd:6 telnet", 13)},
      {"utf8", "", std::string("\x04utf8")},
      {"", "", std::string()},
  };
  for (const auto& c : cases) {
    Screen screen;
    screen.summary = {2, 30, "Ann", "COM1 38400", c.terminal, c.lineName};
    std::string stream;
    EncodeScreen(stream, screen);
    ASSERT_EQ(stream.size(), kHeaderSize + 11 + 3 + 10 + kScreenBytes + c.trailer.size()) << c.lineName;
    EXPECT_EQ(stream.substr(stream.size() - c.trailer.size()), c.trailer) << c.lineName;
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      std::vector<Message> out;
      EXPECT_EQ(DecodeAll(stream, out, piece), DecodeResult::kNeedMore) << piece;
      ASSERT_EQ(out.size(), 1u) << piece;
      EXPECT_EQ(out[0].screen, screen) << c.lineName << " " << piece;
    }
  }
  Screen longest;
  longest.summary.terminal = std::string(200, 't');
  longest.summary.lineName = std::string(200, 'n');
  longest.summary.caller = std::string(200, 'c');
  longest.summary.line = std::string(200, 'l');
  std::string stream;
  EncodeScreen(stream, longest);
  EXPECT_EQ(stream.size(), MaxFrameSize());
  std::vector<Message> out;
  DecodeAll(stream, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].screen.summary.lineName, std::string(kMaxTextLength, 'n'));
}

TEST(ConsoleProtocol, LongTextsAndKeyListsAreCut) {
  Screen screen;
  screen.summary.caller = std::string(200, 'x');
  std::string stream;
  EncodeScreen(stream, screen);
  std::vector<uint16_t> many(100, 0x1E61);
  EncodeKeys(stream, many.data(), many.size());
  std::vector<Message> out;
  DecodeAll(stream, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].screen.summary.caller, std::string(kMaxTextLength, 'x'));
  EXPECT_EQ(out[1].keys.size(), kMaxKeys);
}

TEST(ConsoleProtocol, GarbageIsRefused) {
  std::string goodScreen;
  EncodeScreen(goodScreen, Screen());
  std::string screenBadTexts = goodScreen;
  screenBadTexts[3 + 9] = 5;  // a caller length the payload does not hold
  std::string screenBadFlags = goodScreen;
  screenBadFlags[3 + 4] = 0x40;
  // A terminal text after the cells whose length byte does not say what follows.
  auto withTrailer = [&goodScreen](const std::string& trailer) {
    std::string frame = goodScreen + trailer;
    size_t length = frame.size() - 3;
    frame[1] = static_cast<char>(length >> 8);
    frame[2] = static_cast<char>(length & 0xFF);
    return frame;
  };
  struct Case {
    const char* name;
    std::string stream;
    DecodeResult expected;
  };
  const Case cases[] = {
      {"unknown type", std::string("\x09\x00\x00", 3), DecodeResult::kBad},
      {"type zero", std::string("\x00\x00\x00", 3), DecodeResult::kBad},
      {"text of a terminal", "GET / HTTP/1.0\r\n", DecodeResult::kBad},
      {"keys odd length", std::string("\x03\x00\x03\x01\x02\x03", 6), DecodeResult::kBad},
      {"keys empty", std::string("\x03\x00\x00", 3), DecodeResult::kBad},
      {"keys too many", std::string("\x03\x01\x00", 3), DecodeResult::kBad},
      {"bye too long", std::string("\x06\x00\x51", 3), DecodeResult::kBad},
      {"shell end with payload", std::string("\x05\x00\x01x", 4), DecodeResult::kBad},
      {"screen too long", std::string("\x02\xFF\xFF", 3), DecodeResult::kBad},
      {"screen too short", std::string("\x02\x00\x10", 3), DecodeResult::kBad},
      {"screen text lengths", screenBadTexts, DecodeResult::kBad},
      {"screen flags", screenBadFlags, DecodeResult::kBad},
      {"terminal of length zero", withTrailer(std::string(1, '\0')), DecodeResult::kBad},
      {"terminal shorter than said", withTrailer("\x05utf8"), DecodeResult::kBad},
      {"terminal longer than said", withTrailer("\x03utf8"), DecodeResult::kBad},
      {"terminal beyond the longest text", withTrailer(std::string(1, char(kMaxTextLength + 1)) +
                                                       std::string(kMaxTextLength + 1, 't')), DecodeResult::kBad},
      {"line name of length zero", withTrailer(std::string("\x04utf8\x00", 6)), DecodeResult::kBad},
      {"line name shorter than said", withTrailer("\x04utf8\x06stdio"), DecodeResult::kBad},
      {"a text after the line name", withTrailer("\x04utf8\x05stdio\x01x"), DecodeResult::kBad},
      {"hello wrong magic", std::string("\x01\x00\x06QVSX\x01\x02", 9), DecodeResult::kBad},
      {"hello bad role", std::string("\x01\x00\x06QVSC\x01\x09", 9), DecodeResult::kBad},
      {"hello other version", std::string("\x01\x00\x06QVSC\x02\x02", 9), DecodeResult::kBadVersion},
      {"hello longer layout", std::string("\x01\x00\x08QVSC\x02\x02\x00\x00", 11), DecodeResult::kBadVersion},
      {"wall empty", std::string("\x08\x00\x00", 3), DecodeResult::kBad},
      {"wall relative", std::string("\x08\x00\x09quorv.dat", 12), DecodeResult::kBad},
      {"wall with a NUL", std::string("\x08\x00\x05/a\0/b", 8), DecodeResult::kBad},
      {"wall too long", std::string("\x08\x10\x00", 3), DecodeResult::kBad},
  };
  for (const Case& c : cases) {
    std::vector<Message> out;
    EXPECT_EQ(DecodeAll(c.stream, out), c.expected) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

// The door tells a console where its wall is: the path arrives whole, however it is cut up,
// and a path the console could not use as given is never sent.
TEST(ConsoleProtocol, WallPathRoundTripsAndOnlyAnAbsoluteOneIsSent) {
  const std::string longest = "/" + std::string(kMaxPathLength - 1, 'd');
  for (const std::string& path : {std::string("/bbs/node1/quorv.dat"), std::string("/w\x8E ll/quorv.dat"), longest}) {
    std::string stream;
    EncodeWall(stream, path);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      std::vector<Message> out;
      EXPECT_EQ(DecodeAll(stream, out, piece), DecodeResult::kNeedMore) << piece;
      ASSERT_EQ(out.size(), 1u) << piece;
      EXPECT_EQ(out[0].type, Type::kWall);
      EXPECT_EQ(out[0].text, path);
    }
  }
  std::string exact;
  EncodeWall(exact, "/a");
  EXPECT_EQ(Bytes(exact), (std::vector<uint8_t>{8, 0, 2, '/', 'a'}));
  for (const std::string& unfit : {std::string(), std::string("quorv.dat"), longest + "x"}) {
    std::string stream;
    EncodeWall(stream, unfit);
    EXPECT_TRUE(stream.empty()) << unfit.size();
  }
}

TEST(ConsoleProtocol, FailureSticksAndHoldsNothing) {
  Decoder decoder;
  const uint8_t bad[] = {0x09, 0, 0};
  decoder.Feed(bad, sizeof bad);
  Message m;
  EXPECT_EQ(decoder.Next(m), DecodeResult::kBad);
  std::string hello;
  EncodeHello(hello, Role::kConsole);
  decoder.Feed(reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
  EXPECT_EQ(decoder.Next(m), DecodeResult::kBad);
  EXPECT_EQ(decoder.Buffered(), 0u);
}

}  // namespace
