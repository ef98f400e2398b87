#include "platform/host/terminal/keymap.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace host;

namespace {

std::vector<uint16_t> Bytes(std::vector<std::string> chunks, bool end = false) {
  ByteKeyDecoder decoder;
  std::vector<uint16_t> out;
  for (const std::string& chunk : chunks) {
    decoder.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), out);
  }
  if (end) decoder.End(out);
  return out;
}

using Keys = std::vector<uint16_t>;

// Bytes as they arrive and the keystrokes they must make.
struct BytesCase {
  const char* name;
  std::string bytes;
  Keys keys;
};

}  // namespace

TEST(ByteKeyDecoder, TurnsTheSysopKeysSequencesIntoBiosKeystrokes) {
  const BytesCase cases[] = {
      {"F6", "\x1b[17~", {0x4000}},
      {"F7", "\x1b[18~", {0x4100}},
      {"F9", "\x1b[20~", {0x4300}},
      {"F10", "\x1b[21~", {0x4400}},
      {"Home CSI H", "\x1b[H", {0x4700}},
      {"Home CSI 1~", "\x1b[1~", {0x4700}},
      {"Home SS3", "\x1bOH", {0x4700}},
      {"Alt-D", "\x1b" "d", {0x2000}},
      {"Alt-Shift-D", "\x1b" "D", {0x2000}},
      {"Alt-W", "\x1b" "w", {0x1100}},
      {"Alt-Shift-W", "\x1b" "W", {0x1100}},
      {"F1 SS3", "\x1bOP", {0x3B00}},
      {"F5", "\x1b[15~", {0x3F00}},
      {"F11, F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
      {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"PgUp PgDn Ins Del End", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[F", {0x4900, 0x5100, 0x5200, 0x5300, 0x4F00}},
      {"modified F6 is still F6", "\x1b[17;5~", {0x4000}},
  };
  for (const BytesCase& c : cases) EXPECT_EQ(Bytes({c.bytes}), c.keys) << c.name;
}

TEST(ByteKeyDecoder, TakesLineEndsBackspacesAndOtherBytesAsTyped) {
  const BytesCase cases[] = {
      {"LF is Enter", "a\n", {'a', kKeyEnter}},
      {"CR is Enter", "a\r", {'a', kKeyEnter}},
      {"CR LF is one Enter", "a\r\nb", {'a', kKeyEnter, 'b'}},
      {"LF CR is two", "\n\r", {kKeyEnter, kKeyEnter}},
      {"two LFs are two", "\n\n", {kKeyEnter, kKeyEnter}},
      {"DEL and BS are Backspace", std::string("x\x7f\x08", 3), {'x', kKeyBackspace, kKeyBackspace}},
      {"CP437 bytes pass", "\xE1\xFE", {0xE1, 0xFE}},
      {"NUL is no key", std::string("a\0b", 3), {'a', 'b'}},
      {"ESC then another letter", "\x1bx", {kKeyEscape, 'x'}},
      {"unknown sequence dropped", "\x1b[99~z\x1b[Zy", {'z', 'y'}},
      {"sequence broken by a control byte", "\x1b[1\ra", {kKeyEnter, 'a'}},
  };
  for (const BytesCase& c : cases) EXPECT_EQ(Bytes({c.bytes}), c.keys) << c.name;
}

TEST(ByteKeyDecoder, ResolvesEscapesAtTheEdgesOfChunks) {
  // An ESC that ends a chunk is the Esc key: nothing followed it.
  EXPECT_EQ(Bytes({"a\x1b"}), (Keys{'a', kKeyEscape}));
  EXPECT_EQ(Bytes({"\x1b", "d"}), (Keys{kKeyEscape, 'd'}));
  // A sequence already under way is finished by the next chunk.
  EXPECT_EQ(Bytes({"\x1b[2", "0~"}), (Keys{0x4300}));
  EXPECT_EQ(Bytes({"\x1bO", "H"}), (Keys{0x4700}));
  // CR at the end of one chunk and LF at the start of the next are still one Enter.
  EXPECT_EQ(Bytes({"a\r", "\nb"}), (Keys{'a', kKeyEnter, 'b'}));
  // At the end of input an unfinished sequence is dropped.
  EXPECT_EQ(Bytes({"x\x1b[1"}, true), (Keys{'x'}));
}

TEST(ByteKeyDecoder, DropsAnOverlongSequenceAndCarriesOn) {
  std::string longSequence = "\x1b[" + std::string(100, '1') + "~ok";
  EXPECT_EQ(Bytes({longSequence}), (Keys{'o', 'k'}));
}

TEST(CursesKeyDecoder, MapsTerminalKeysToBiosKeystrokes) {
  struct Case {
    const char* name;
    int code;
    bool functionKey;
    Keys keys;
  } cases[] = {
      {"F6", KEY_F(6), true, {0x4000}},
      {"F7", KEY_F(7), true, {0x4100}},
      {"F9", KEY_F(9), true, {0x4300}},
      {"F10", KEY_F(10), true, {0x4400}},
      {"F1", KEY_F(1), true, {0x3B00}},
      {"F11", KEY_F(11), true, {0x8500}},
      {"F12", KEY_F(12), true, {0x8600}},
      {"Home", KEY_HOME, true, {0x4700}},
      {"End", KEY_END, true, {0x4F00}},
      {"Up", KEY_UP, true, {0x4800}},
      {"Down", KEY_DOWN, true, {0x5000}},
      {"Left", KEY_LEFT, true, {0x4B00}},
      {"Right", KEY_RIGHT, true, {0x4D00}},
      {"PgUp", KEY_PPAGE, true, {0x4900}},
      {"PgDn", KEY_NPAGE, true, {0x5100}},
      {"Ins", KEY_IC, true, {0x5200}},
      {"Del", KEY_DC, true, {0x5300}},
      {"KEY_ENTER", KEY_ENTER, true, {kKeyEnter}},
      {"KEY_BACKSPACE", KEY_BACKSPACE, true, {kKeyBackspace}},
      {"CR", '\r', false, {kKeyEnter}},
      {"LF", '\n', false, {kKeyEnter}},
      {"DEL", 127, false, {kKeyBackspace}},
      {"BS", 8, false, {kKeyBackspace}},
      {"letter", 'q', false, {'q'}},
      {"CP437 letter typed as Unicode", 0x00E9, false, {0x82}},
      {"box drawing typed as Unicode", 0x2550, false, {0xCD}},
      {"character outside CP437", 0x20AC, false, {}},
      {"function key with no PC match", KEY_F(20), true, {}},
  };
  for (const Case& c : cases) {
    CursesKeyDecoder decoder;
    Keys out;
    decoder.Feed(c.code, c.functionKey, out);
    EXPECT_EQ(out, c.keys) << c.name;
  }
}

TEST(CursesKeyDecoder, ReadsEscFollowedByDAsAltDAndALoneEscAsEsc) {
  CursesKeyDecoder decoder;
  Keys out;
  decoder.Feed(27, false, out);
  EXPECT_TRUE(out.empty()) << "the ESC waits for the next key";
  decoder.Feed('d', false, out);
  EXPECT_EQ(out, (Keys{kKeyAltD}));

  out.clear();
  decoder.Feed(27, false, out);
  decoder.Feed('D', false, out);
  EXPECT_EQ(out, (Keys{kKeyAltD}));

  out.clear();
  decoder.Feed(27, false, out);
  decoder.Feed('w', false, out);
  EXPECT_EQ(out, (Keys{kKeyAltW}));

  out.clear();
  decoder.Feed(27, false, out);
  decoder.Idle(out);
  EXPECT_EQ(out, (Keys{kKeyEscape}));

  out.clear();
  decoder.Feed(27, false, out);
  decoder.Feed('x', false, out);
  EXPECT_EQ(out, (Keys{kKeyEscape, 'x'}));

  out.clear();
  decoder.Feed(27, false, out);
  decoder.Feed(KEY_F(9), true, out);
  EXPECT_EQ(out, (Keys{kKeyEscape, 0x4300}));

  out.clear();
  decoder.Feed(27, false, out);
  decoder.Feed(27, false, out);
  decoder.Idle(out);
  EXPECT_EQ(out, (Keys{kKeyEscape, kKeyEscape}));
}

TEST(CursesKeyDecoder, DecodesSequencesTheTerminalDescriptionDoesNotKnow) {
  // A terminal whose description lacks a key hands its sequence over byte by byte.
  auto feed = [](const std::string& keys, bool idle) {
    CursesKeyDecoder decoder;
    Keys out;
    for (char c : keys) decoder.Feed(static_cast<uint8_t>(c), false, out);
    if (idle) decoder.Idle(out);
    return out;
  };
  EXPECT_EQ(feed("\x1b[1~", true), (Keys{0x4700}));
  EXPECT_EQ(feed("\x1b[20~x", true), (Keys{0x4300, 'x'}));
  EXPECT_EQ(feed("\x1bOH", false), (Keys{0x4700}));
  EXPECT_EQ(feed("\x1b[99~", true), (Keys{})) << "an unknown sequence is not typed";
  EXPECT_EQ(feed("\x1b[2", true), (Keys{})) << "a broken-off sequence is dropped";
}
