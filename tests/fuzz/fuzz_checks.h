// The checking code of the fuzz targets, shared by their libFuzzer entry points and by the
// unit test that replays the saved crash inputs. Each Check* function runs one input through
// the code under test on a fresh model PC and reports any broken invariant through Fail();
// crashes and undefined behaviour are left to the sanitizers.
//
// Only what a target calls is emitted, so a target links just the libraries it needs.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "door/setup/setup.h"
#include "ftn/address.h"
#include "ftn/ibol.h"
#include "ftn/packet.h"
#include "installer/installer.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/line/link_codec.h"
#include "platform/host/line/charset_codec.h"
#include "platform/host/line/telnet.h"
#include "platform/host/line/wiring.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"
#include "platform/pc/serial_line.h"
#include "tests/support/power_on.h"

namespace fuzzcheck {

using Bytes = std::vector<uint8_t>;

// The layout several checks share: byte 0 holds a flag (bit 7) and, in the bits of countMask,
// how many steering bytes follow (split sizes, operations); the rest is the stream. size > 0.
struct SteeredInput {
  bool flag = false;
  Bytes steering;
  Bytes stream;
};
inline SteeredInput SplitSteered(const uint8_t* data, size_t size, uint8_t countMask) {
  SteeredInput in;
  in.flag = data[0] & 0x80;
  size_t count = data[0] & countMask;
  if (count > size - 1) count = size - 1;
  in.steering.assign(data + 1, data + 1 + count);
  in.stream.assign(data + 1 + count, data + size);
  return in;
}

// ---- failures ------------------------------------------------------------------------------

// Under the fuzzer a broken invariant is a crash (abort), so the input is saved. The replay
// test installs a handler that turns it into a test failure instead.
using FailHandler = void (*)(const std::string& message);
inline FailHandler& CurrentFailHandler() {
  static FailHandler handler = nullptr;
  return handler;
}
inline void Fail(const std::string& message) {
  if (CurrentFailHandler()) {
    CurrentFailHandler()(message);
    return;
  }
  std::fprintf(stderr, "fuzz check failed: %s\n", message.c_str());
  std::abort();
}
#define FUZZ_EXPECT(condition, message)                                         \
  do {                                                                          \
    if (!(condition)) ::fuzzcheck::Fail(std::string(#condition) + ": " + (message)); \
  } while (0)

// ---- files ---------------------------------------------------------------------------------

// One temporary directory per process, made at first use and removed at exit. In memory
// when the host has /dev/shm: rewriting files on a disk file system costs a flush each time.
inline const std::string& FuzzDir() {
  static const std::string dir = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string patternText = base + "/quorv-fuzz-XXXXXX";
    std::vector<char> pattern(patternText.begin(), patternText.end());
    pattern.push_back('\0');
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::string made = pattern.data();
    static std::string toRemove = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(toRemove, ignored);
    });
    return made;
  }();
  return dir;
}

// Plain POSIX: no stream buffering between the input and the file the reader sees.
inline void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = FuzzDir() + "/" + name;
  // A new file rather than a truncated one: truncating a file that has data makes some file
  // systems flush it first.
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Runs in the fuzz directory and goes back, so a replay inside the unit tests leaves their
// current directory as it was.
class InFuzzDir {
 public:
  InFuzzDir() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
    if (::chdir(FuzzDir().c_str()) != 0) std::abort();
  }
  ~InFuzzDir() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) std::abort();
  }
  InFuzzDir(const InFuzzDir&) = delete;
  InFuzzDir& operator=(const InFuzzDir&) = delete;

 private:
  std::string previous_;
};

// ---- model PC ------------------------------------------------------------------------------

// Power-on model PC and console (all the installer uses).
inline void FreshConsole() { testsupport::PowerOnConsole(); }

// Power-on model PC and door state, as every door-layer test starts.
inline void FreshMachine() { testsupport::PowerOnDoor(); }

inline Bytes ScreenBytes(int firstRow, int lastRow) {
  const uint8_t* screen = pc::Screen();
  return Bytes(screen + (firstRow - 1) * 160, screen + lastRow * 160);
}

// Runs part as door code: true when it returned, false when it ended the program.
template <typename F>
bool RunDoorCode(F part, ProgramEnd& end) {
  try {
    part();
    return true;
  } catch (const ProgramEnd& e) {
    end = e;
    return false;
  }
}

// ---- 1. text files: the configuration and the drop-file readers ----------------------------

// The text drop files, each read by its reader.
struct TextReader {
  const char* file;
  void (*reader)();
};
inline constexpr TextReader kTextReaders[] = {
    {"door.sys", ReadDoorSys},       {"dorinfo1.def", ReadDorinfo}, {"callinfo.bbs", ReadCallinfo},
    {"sfdoors.dat", ReadSfdoors},   {"CHAIN.TXT", ReadChain},      {"tribbs.sys", ReadTribbs},
    {"door32.sys", ReadDoor32Sys},
};

// A reader either returns having written nothing, or ends the program with exit code 0 (the
// start-up failure's code once a DOOR32.SYS read says a BBS started the door; never a
// runtime error) after writing its message, which begins with BEL BEL.
inline void CheckReaderOutcome(const char* what, bool returned, const ProgramEnd& end,
                               const Bytes& screenBefore) {
  Bytes screen = ScreenBytes(1, 25);
  if (returned) {
    FUZZ_EXPECT(screen == screenBefore, std::string(what) + " wrote to the screen and returned");
    return;
  }
  FUZZ_EXPECT(end.code == (StartedByBbs() ? kStartupFailureExit : 0) && !end.runtimeError,
              std::string(what) + " ended with code " + std::to_string(end.code));
  FUZZ_EXPECT(screen != screenBefore, std::string(what) + " ended without a message");
}

inline void CheckTextFiles(const uint8_t* data, size_t size) {
  InFuzzDir here;
  // The input serves as the configuration and as every drop file, so a configuration that
  // names a type also reads a drop file (a data path of "." is the fuzz directory).
  WriteFile("quorv.cfg", data, size);
  for (const TextReader& r : kTextReaders) WriteFile(r.file, data, size);
  // PCBOARD.SYS is one 128-byte record; the rest of the input is the USERS file.
  size_t sysSize = size < 128 ? size : 128;
  WriteFile("pcboard.sys", data, sysSize);
  WriteFile("users", data + sysSize, size - sysSize);

  // The configuration, read as the door reads it from its command line.
  {
    FreshMachine();
    static char program[] = "quorvdoor";
    static char config[] = "quorv.cfg";
    char* argv[] = {program, config, nullptr};
    SetCommandLine(2, argv);
    ProgramEnd end{-1, false};
    bool returned = RunDoorCode([] { ReadConfig(); }, end);
    FUZZ_EXPECT(returned || (end.code == (StartedByBbs() ? kStartupFailureExit : 0) && !end.runtimeError),
                "the configuration ended with code " + std::to_string(end.code));
    if (returned) {
      const Text& path = DoorState.DataPath;
      FUZZ_EXPECT(path.Length() > 0 && path[path.Length() - 1] == '\\',
                  "DataPath without its backslash: " + path.Str());
    }
  }

  // Each reader on its own, from the fuzz directory.
  const Text dataPath = Text(FuzzDir() + "\\");
  auto runReader = [&](const char* what, void (*reader)()) {
    FreshMachine();
    DoorState.DataPath = dataPath;
    Bytes before = ScreenBytes(1, 25);
    ProgramEnd end{-1, false};
    bool returned = RunDoorCode(reader, end);
    CheckReaderOutcome(what, returned, end, before);
  };
  for (const TextReader& r : kTextReaders) runReader(r.file, r.reader);
  runReader("pcboard.sys", ReadPcboard);
}

// ---- 2. the local ANSI interpreter ---------------------------------------------------------

// The interpreter's open sequence is always one of: empty, ESC, ESC "[", or ESC "[" digit
// followed by digits and ";".
inline void CheckAccumulator() {
  const Text& a = LocalAnsi.EscapeAccumulator;
  FUZZ_EXPECT(a.Length() <= Text::kCapacity, "accumulator too long");
  if (a.Length() >= 1) FUZZ_EXPECT(a[0] == 27, "accumulator does not start with ESC");
  if (a.Length() >= 2) FUZZ_EXPECT(a[1] == '[', "accumulator's second byte is not [");
  if (a.Length() >= 3) FUZZ_EXPECT(IsDigit(a[2]), "accumulator's parameters start with no digit");
  for (int i = 3; i < a.Length(); ++i) {
    FUZZ_EXPECT(IsDigit(a[i]) || a[i] == ';', "accumulator holds a parameter byte " +
                                                  std::to_string(static_cast<int>(a[i])));
  }
}

inline void CheckCursorInWindow() {
  FUZZ_EXPECT(WindowLeft() == 1 && WindowTop() == 1 && WindowRight() == 80 && WindowBottom() == 23,
              "the window moved");
  FUZZ_EXPECT(WhereX() >= 1 && WhereX() <= 80, "cursor column " + std::to_string(WhereX()));
  FUZZ_EXPECT(WhereY() >= 1 && WhereY() <= 23, "cursor row " + std::to_string(WhereY()));
}

// The door's window with marked status rows, which nothing written through the interpreter
// may touch.
inline Bytes PrepareDoorScreen() {
  FreshMachine();
  ConsoleWindow(1, 1, 80, 23);
  uint8_t* screen = pc::Screen();
  for (int i = 23 * 80; i < 25 * 80; ++i) {
    screen[i * 2] = static_cast<uint8_t>('0' + i % 10);
    screen[i * 2 + 1] = 0x70;
  }
  return ScreenBytes(24, 25);
}

// A serial line that only records what the UART sends.
class RecordingLine : public pc::SerialLine {
 public:
  Bytes transmitted;
  size_t Receive(uint8_t*, size_t) override { return 0; }
  void Transmit(uint8_t byte) override { transmitted.push_back(byte); }
  bool CarrierDetect() override { return true; }
  bool ClearToSend() override { return true; }
  void SetModemControl(bool, bool) override {}
  void SetLineSettings(const pc::LineSettings&) override {}
};

inline void CheckAnsiInterpreter(const uint8_t* data, size_t size) {
  // Byte by byte into the interpreter.
  Bytes statusRows = PrepareDoorScreen();
  for (size_t i = 0; i < size; ++i) {
    LocalWriteChar(data[i]);
    CheckCursorInWindow();
    CheckAccumulator();
  }
  FUZZ_EXPECT(ScreenBytes(24, 25) == statusRows, "the interpreter wrote on the status rows");
  const Bytes screenByChar = ScreenBytes(1, 25);
  const int column = WhereX(), row = WhereY();
  const uint8_t attr = CurrentAttr;
  const LocalAnsiState state = LocalAnsi;

  // The same bytes through DoorWrite in texts of up to 255 bytes to a remote caller: the
  // sysop sees the same screen, and the caller gets every byte unchanged.
  PrepareDoorScreen();
  static RecordingLine line;
  line = RecordingLine{};
  pc::WireSerialPort(1, &line);
  DoorState.ComPort = 1;
  DoorState.BaudRate = 38400;
  ComOpen(1);
  ComSetParams(38400, 8, 0, 1);
  for (size_t at = 0; at < size; at += Text::kCapacity) {
    size_t n = size - at < static_cast<size_t>(Text::kCapacity) ? size - at : Text::kCapacity;
    DoorWrite(Text(std::string_view(reinterpret_cast<const char*>(data + at), n)));
    CheckCursorInWindow();
    CheckAccumulator();
  }
  ComClose();
  FUZZ_EXPECT(ScreenBytes(1, 25) == screenByChar, "DoorWrite showed another screen");
  FUZZ_EXPECT(WhereX() == column && WhereY() == row, "DoorWrite left the cursor elsewhere");
  FUZZ_EXPECT(CurrentAttr == attr, "DoorWrite left another colour");
  FUZZ_EXPECT(LocalAnsi.EscapeAccumulator == state.EscapeAccumulator,
              "DoorWrite left another open sequence");
  FUZZ_EXPECT(line.transmitted == Bytes(data, data + size), "the caller got other bytes");
  pc::WireSerialPort(1, nullptr);
}

// ---- 3. the telnet codec, in the link's chain -------------------------------------------

// A telnet line's codec chain as the wiring builds it, with what it sent towards the wire.
struct TelnetChain {
  host::CodecChain chain{host::MakeCodecs(host::LinkOptions{.telnet = true})};
  Bytes replies;  // answers to the caller, in order (the greeting apart)
  Bytes greeting;
  explicit TelnetChain(bool start) {
    std::string wire;
    if (start) chain.Start(wire);
    greeting.assign(wire.begin(), wire.end());
  }
  const host::TelnetCodec& Codec() const {
    return static_cast<const host::TelnetCodec&>(chain.At(0));
  }
};

// Replies are whole negotiations: IAC, WILL/WONT/DO/DONT, option.
inline void CheckReplies(const Bytes& r) {
  using namespace host::telnet;
  FUZZ_EXPECT(r.size() % 3 == 0, "a reply is not a whole negotiation");
  for (size_t i = 0; i + 2 < r.size(); i += 3) {
    FUZZ_EXPECT(r[i] == kIac && r[i + 1] >= kWill && r[i + 1] <= kDont, "malformed reply");
  }
}

// Whether any one piece's replies reached the codec's capacity (and may have been cut).
inline bool RepliesCapped(size_t pieceReplies) {
  return pieceReplies + 3 > host::TelnetCodec::kReplyCapacity;
}

// Decodes in pieces whose sizes cycle through sizes (0 counts as 1), keeping every reply.
// *capped (may be null) is set when a piece's replies reached the capacity.
inline Bytes DecodeInPieces(TelnetChain& line, const Bytes& wire, const Bytes& sizes,
                            bool* capped = nullptr) {
  Bytes out;
  size_t at = 0, k = 0;
  while (at < wire.size()) {
    size_t piece = sizes.empty() ? wire.size() : (sizes[k++ % sizes.size()] % 64) + 1;
    if (piece > wire.size() - at) piece = wire.size() - at;
    std::string up, answers;
    line.chain.Decode(std::span<const uint8_t>(wire.data() + at, piece), up, answers);
    FUZZ_EXPECT(up.size() <= piece, "decoded more than was read");
    FUZZ_EXPECT(answers.size() <= host::TelnetCodec::kReplyCapacity, "reply overflow");
    if (capped && RepliesCapped(answers.size())) *capped = true;
    out.insert(out.end(), up.begin(), up.end());
    line.replies.insert(line.replies.end(), answers.begin(), answers.end());
    CheckReplies(Bytes(answers.begin(), answers.end()));
    at += piece;
  }
  return out;
}

// Encodes in pieces whose sizes cycle through sizes, each within the chain's worst case.
inline Bytes EncodeInPieces(TelnetChain& line, const Bytes& data, const Bytes& sizes) {
  std::string wire;
  size_t at = 0, k = 0;
  while (at < data.size()) {
    size_t piece = sizes.empty() ? data.size() : (sizes[k++ % sizes.size()] % 64) + 1;
    if (piece > data.size() - at) piece = data.size() - at;
    size_t before = wire.size();
    line.chain.Encode(std::span<const uint8_t>(data.data() + at, piece), wire);
    FUZZ_EXPECT(wire.size() - before <= line.chain.MaxEncodedSize(piece),
                "encoded beyond the worst case");
    at += piece;
  }
  return Bytes(wire.begin(), wire.end());
}

// The data a door codec hands on when a stream arrives: a CR's following LF or NUL is the
// line end's, not data.
inline Bytes CollapseLineEnds(const Bytes& data) {
  Bytes out;
  bool cr = false;
  for (uint8_t b : data) {
    if (cr && (b == '\n' || b == 0)) {
      cr = false;
      continue;
    }
    cr = b == '\r';
    out.push_back(b);
  }
  return out;
}

// Builds a client's wire stream from tokens so that its data is known: plain bytes, commands,
// negotiations, subnegotiations (with escaped 0xFF inside) and escaped data 0xFF.
inline void BuildClientStream(const uint8_t* tokens, size_t size, Bytes& wire, Bytes& expected,
                              size_t& negotiations) {
  using namespace host::telnet;
  for (size_t i = 0; i < size; ++i) {
    uint8_t t = tokens[i];
    auto next = [&]() -> uint8_t { return i + 1 < size ? tokens[++i] : 0; };
    if (t < 0xF0) {
      wire.push_back(t);
      expected.push_back(t);
      if (t == '\r') wire.push_back(0);  // CR NUL: a bare CR on the wire
    } else if (t == kSb) {
      wire.push_back(kIac);
      wire.push_back(kSb);
      size_t length = next() % 16;
      for (size_t k = 0; k < length; ++k) {
        uint8_t b = next();
        wire.push_back(b);
        if (b == kIac) wire.push_back(kIac);
      }
      wire.push_back(kIac);
      wire.push_back(kSe);
    } else if (t >= kWill && t <= kDont) {
      ++negotiations;
      wire.push_back(kIac);
      wire.push_back(t);
      wire.push_back(next());
    } else if (t == kIac) {  // any data byte, 0xFF escaped
      uint8_t b = next();
      wire.push_back(b);
      if (b == kIac) wire.push_back(kIac);
      expected.push_back(b);
      if (b == '\r') wire.push_back(0);
    } else {  // SE, NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
      wire.push_back(kIac);
      wire.push_back(t);
    }
  }
}

// The chains of a telnet line with a character set, as the wiring builds them: whatever the
// caller sends, in any pieces, the door gets no more bytes than arrived (an auto line's kept
// text aside), the wire never more than the promised worst, and every hold ends.
inline void CheckTelnetWithCharset(const Bytes& stream, const Bytes& sizes) {
  for (host::LineCharset charset : {host::LineCharset::kUtf8, host::LineCharset::kAuto}) {
    host::CodecChain chain(host::MakeCodecs({.telnet = true, .charset = charset}));
    std::string wire, up;
    chain.Start(wire);
    size_t at = 0, k = 0;
    while (at < stream.size()) {
      size_t piece = sizes.empty() ? stream.size() : (sizes[k++ % sizes.size()] % 64) + 1;
      if (piece > stream.size() - at) piece = stream.size() - at;
      std::span<const uint8_t> bytes(stream.data() + at, piece);
      size_t before = up.size();
      chain.Decode(bytes, up, wire);
      FUZZ_EXPECT(up.size() - before <= piece + host::AutoCharsetCodec::kHeldInputCapacity + 3,
                  "decoded more than arrived");
      before = wire.size();
      chain.Encode(bytes, wire);
      FUZZ_EXPECT(wire.size() - before <= chain.MaxEncodedSize(piece) + chain.MaxHeldOutput(),
                  "encoded beyond the worst case");
      at += piece;
    }
    for (int step = 0; step < 8 && chain.ReleaseAt() >= 0; ++step) {
      chain.Release(chain.ReleaseAt(), up, wire);
    }
    FUZZ_EXPECT(chain.ReleaseAt() < 0, "bytes still held after their release");
  }
}

inline void CheckTelnet(const uint8_t* data, size_t size) {
  // Layout: byte 0 = flags (bit 7: the codec starts with its offers) and the count of split
  // sizes (bits 0-2); then the split sizes; then the stream.
  if (size == 0) return;
  const SteeredInput steered = SplitSteered(data, size, 0x07);
  const bool start = steered.flag;
  const Bytes& sizes = steered.steering;
  const Bytes& stream = steered.stream;

  // Raw bytes: the same data and replies in one piece and in pieces.
  TelnetChain whole(start), pieces(start);
  CheckReplies(whole.greeting);
  FUZZ_EXPECT(whole.greeting.size() == (start ? 15u : 0u), "another greeting");
  bool capped = false;
  Bytes wholeOut = DecodeInPieces(whole, stream, {}, &capped);
  Bytes piecesOut = DecodeInPieces(pieces, stream, sizes, &capped);
  FUZZ_EXPECT(wholeOut == piecesOut, "decoding in pieces gave other data");
  // A flood of requests is answered only up to the capacity of each read's replies, so the
  // replies can differ only once a read reached it.
  FUZZ_EXPECT(capped || whole.replies == pieces.replies, "decoding in pieces gave other replies");
  for (int option = 0; option < 256; ++option) {
    auto o = static_cast<uint8_t>(option);
    FUZZ_EXPECT(whole.Codec().LocalEnabled(o) == pieces.Codec().LocalEnabled(o) &&
                    whole.Codec().RemoteEnabled(o) == pieces.Codec().RemoteEnabled(o),
                "decoding in pieces agreed other options");
    // Only the options the door supports can ever be on.
    if (o != 0 && o != 1 && o != 3) {
      FUZZ_EXPECT(!whole.Codec().LocalEnabled(o), "unsupported option on");
    }
    if (o != 0 && o != 3) FUZZ_EXPECT(!whole.Codec().RemoteEnabled(o), "unsupported remote option on");
  }

  // A client's stream of known data: commands never reach the data, in any pieces.
  {
    Bytes wire, expected;
    size_t negotiations = 0;
    BuildClientStream(stream.data(), stream.size(), wire, expected, negotiations);
    TelnetChain line(start);
    Bytes out = DecodeInPieces(line, wire, sizes);
    FUZZ_EXPECT(out == expected, "the client's data did not come through as sent");
    // One answer at most per negotiation received: an answer is never multiplied, so no
    // exchange can grow.
    FUZZ_EXPECT(line.replies.size() / 3 <= negotiations, "more answers than requests");
  }

  // Encode then decode, with binary output agreed and without: the data comes back, except
  // that a CR's following LF or NUL is taken as the line end it is on a telnet line. Encoding
  // in pieces gives the same wire as encoding whole.
  for (bool binary : {true, false}) {
    TelnetChain door(true), doorInPieces(true), client(false);
    if (binary) {
      const Bytes agree = {host::telnet::kIac, host::telnet::kDo, host::telnet::kOptionBinary};
      DecodeInPieces(door, agree, {});
      DecodeInPieces(doorInPieces, agree, {});
      FUZZ_EXPECT(door.Codec().LocalEnabled(0), "binary output not agreed");
    }
    Bytes wire = EncodeInPieces(door, stream, {});
    FUZZ_EXPECT(EncodeInPieces(doorInPieces, stream, sizes) == wire,
                "encoding in pieces gave another wire");
    Bytes back = DecodeInPieces(client, wire, sizes);
    FUZZ_EXPECT(back == CollapseLineEnds(stream),
                binary ? "binary round trip lost data" : "text round trip lost data");
    FUZZ_EXPECT(client.replies.empty(), "encoded data held a negotiation");
  }
  CheckTelnetWithCharset(stream, sizes);
}

// ---- 4. the installer's configuration load -------------------------------------------------

// The first four lines by the platform's text-file rules: a line ends at CR (with an LF right
// after it), at a lone LF, at Ctrl-Z or at the end; at most 255 characters are kept.
inline std::vector<std::string> FirstLines(const uint8_t* data, size_t size, int count) {
  std::vector<std::string> lines;
  size_t at = 0;
  bool ended = false;
  for (int n = 0; n < count; ++n) {
    std::string line;
    while (!ended && at < size && data[at] != '\r' && data[at] != '\n') {
      if (data[at] == 0x1A) {
        ended = true;
        break;
      }
      if (line.size() < 255) line += static_cast<char>(data[at]);
      ++at;
    }
    if (!ended && at < size) {
      if (data[at++] == '\r' && at < size && data[at] == '\n') ++at;
    }
    lines.push_back(line);
  }
  return lines;
}

inline void CheckInstallerLoad(const uint8_t* data, size_t size) {
  InFuzzDir here;
  WriteFile(kConfigFileName, data, size);
  FreshConsole();
  ConfigItems = ConfigItemsRecord{};
  ProgramEnd end{-1, false};
  bool returned = RunDoorCode([] { LoadConfig(); }, end);
  const ConfigItemsRecord& c = ConfigItems;
  if (!returned) {
    FUZZ_EXPECT(end.runtimeError && end.code != 0, "the load ended but not as a runtime error");
    FUZZ_EXPECT(c.BbsType.Empty() && c.DataPath.Empty() && c.BbsName.Empty() &&
                    c.SysopName.Empty() && c.LockedBaud == 0,
                "a failed load left items behind");
    return;
  }
  const Text* items[] = {&c.BbsType, &c.DataPath, &c.BbsName, &c.SysopName};
  std::vector<std::string> lines = FirstLines(data, size, 4);
  for (int i = 0; i < 4; ++i) {
    FUZZ_EXPECT(items[i]->Length() <= 255, "item longer than 255");
    FUZZ_EXPECT(items[i]->Str() == lines[static_cast<size_t>(i)],
                "line " + std::to_string(i + 1) + " read as another text");
  }
  // The menu shows whatever was loaded.
  ProgramEnd menuEnd{-1, false};
  FUZZ_EXPECT(RunDoorCode([] { ShowMenu(); }, menuEnd), "the menu ended the program");
}

// ---- console protocol ----------------------------------------------------------------------

// Decodes a stream cut at the given sizes (cycled), collecting messages until the first
// failure; returns the last result.
inline host::console::DecodeResult DecodeConsoleStream(const Bytes& stream, const Bytes& sizes,
                                                       std::vector<host::console::Message>& out) {
  host::console::Decoder decoder;
  host::console::DecodeResult last = host::console::DecodeResult::kNeedMore;
  size_t at = 0;
  size_t cut = 0;
  while (at < stream.size()) {
    size_t step = sizes.empty() ? stream.size() : static_cast<size_t>(sizes[cut++ % sizes.size()] % 64 + 1);
    step = std::min(step, stream.size() - at);
    decoder.Feed(stream.data() + at, step);
    at += step;
    host::console::Message message;
    while ((last = decoder.Next(message)) == host::console::DecodeResult::kMessage) out.push_back(message);
    FUZZ_EXPECT(decoder.Buffered() <= host::console::MaxFrameSize() + 64, "the decoder held more than a frame");
    if (last != host::console::DecodeResult::kNeedMore) break;
  }
  return last;
}

inline void CheckConsoleProtocol(const uint8_t* data, size_t size) {
  // Layout: byte 0 = count of split sizes (bits 0-2); then the split sizes; then the stream.
  using namespace host::console;
  if (size == 0) return;
  const SteeredInput steered = SplitSteered(data, size, 0x07);
  const Bytes& sizes = steered.steering;
  const Bytes& stream = steered.stream;
  std::vector<Message> whole, pieces;
  DecodeResult wholeEnd = DecodeConsoleStream(stream, {}, whole);
  DecodeResult piecesEnd = DecodeConsoleStream(stream, sizes, pieces);
  FUZZ_EXPECT(whole.size() == pieces.size(), "decoding in pieces gave another count of messages");
  FUZZ_EXPECT(wholeEnd == piecesEnd || wholeEnd == DecodeResult::kNeedMore || piecesEnd == DecodeResult::kNeedMore,
              "decoding in pieces ended otherwise");
  // Every accepted message encodes back to a stream that decodes to the same message.
  std::string again;
  for (const Message& m : whole) {
    switch (m.type) {
      case Type::kHello: EncodeHello(again, m.role); break;
      case Type::kScreen: EncodeScreen(again, m.screen); break;
      case Type::kKeys: EncodeKeys(again, m.keys.data(), m.keys.size()); break;
      case Type::kBye: EncodeBye(again, m.text); break;
      case Type::kWall: EncodeWall(again, m.text); break;
      default: EncodeEmpty(again, m.type); break;
    }
  }
  std::vector<Message> back;
  DecodeResult backEnd = DecodeConsoleStream(Bytes(again.begin(), again.end()), {}, back);
  FUZZ_EXPECT(backEnd == DecodeResult::kNeedMore, "re-encoded messages did not decode");
  FUZZ_EXPECT(back.size() == whole.size(), "re-encoded messages decoded to another count");
  for (size_t i = 0; i < back.size() && i < whole.size(); ++i) {
    FUZZ_EXPECT(back[i].type == whole[i].type && back[i].screen == whole[i].screen && back[i].keys == whole[i].keys &&
                    back[i].text == whole[i].text && back[i].role == whole[i].role,
                "a re-encoded message changed");
  }
}

// ---- 5. the character-set stages ----------------------------------------------------------

// Whether bytes are well-formed UTF-8 (what a UTF-8 caller must always get).
inline bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
             : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

inline std::span<const uint8_t> AsSpan(const Bytes& b, size_t at, size_t n) {
  return {b.data() + at, n};
}

// Layout: byte 0 = flags (bit 7: an auto line, else a UTF-8 line) and the count of operation
// bytes (bits 0-3); then the operations, then the stream. Each operation byte says what to do
// with the next piece of the stream: bits 0-1 decode / encode / let time pass / release when
// due, bits 2-7 the piece's length or the milliseconds.
inline void CheckCharset(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const SteeredInput steered = SplitSteered(data, size, 0x0F);
  const bool autoLine = steered.flag;
  const Bytes& ops = steered.steering;
  const Bytes& stream = steered.stream;

  int64_t now = 1'000'000'000;
  auto clock = [&now] { return now; };
  host::Utf8CharsetCodec utf8(clock);
  host::AutoCharsetCodec autoCodec(clock);
  host::LinkCodec& codec = autoLine ? static_cast<host::LinkCodec&>(autoCodec) : utf8;

  std::string up, down;
  codec.Start(down);
  size_t decodedIn = 0, encodedIn = 0, at = 0, k = 0;
  while (at < stream.size()) {
    uint8_t op = ops.empty() ? 0 : ops[k++ % ops.size()];
    size_t piece = std::min<size_t>((op >> 2) + 1, stream.size() - at);
    switch (op & 3) {
      case 0: {
        size_t before = up.size();
        codec.Decode(AsSpan(stream, at, piece), up, down);
        // One byte in is at most one byte up (a held one counts when it leaves), plus what
        // an auto line kept before its verdict.
        FUZZ_EXPECT(up.size() - before <= piece + host::AutoCharsetCodec::kHeldInputCapacity + 3,
                    "decoded more than arrived");
        decodedIn += piece;
        at += piece;
        break;
      }
      case 1: {
        size_t before = down.size();
        codec.Encode(AsSpan(stream, at, piece), down);
        // The link keeps room for this and nothing more.
        FUZZ_EXPECT(down.size() - before <= codec.MaxEncodedSize(piece) + codec.MaxHeldOutput(),
                    "encoded beyond the worst case");
        encodedIn += piece;
        at += piece;
        break;
      }
      case 2:
        now += static_cast<int64_t>(op >> 2) * 20'000'000;
        ++at;  // every step uses a byte, so operations that feed nothing still end
        break;
      default: {
        int64_t due = codec.ReleaseAt();
        FUZZ_EXPECT(due < 0 || due <= now + 1'000'000'000, "held for more than a second");
        if (due >= 0 && due > now) now = due;
        codec.Release(now, up, down);
        ++at;
        break;
      }
    }
  }
  // Never a stall: releasing whenever due empties every hold within a bounded number of steps.
  for (int step = 0; step < 8 && codec.ReleaseAt() >= 0; ++step) {
    now = std::max(now, codec.ReleaseAt());
    codec.Release(now, up, down);
  }
  FUZZ_EXPECT(codec.ReleaseAt() < 0, "bytes still held after their release");
  if (autoLine) {
    FUZZ_EXPECT(autoCodec.Verdict() != host::CharsetVerdict::kUndecided, "no verdict");
    FUZZ_EXPECT(autoCodec.HeldOutput() == 0, "door output still held");
    FUZZ_EXPECT(autoCodec.HeldInput() == 0, "typed text still held");
  } else {
    FUZZ_EXPECT(utf8.HeldInput() == 0, "typed bytes still held");
    FUZZ_EXPECT(up.size() <= decodedIn, "decoded more than arrived");
    FUZZ_EXPECT(up.size() * 4 >= decodedIn, "a typed byte vanished");
  }
  if (!autoLine || autoCodec.Verdict() == host::CharsetVerdict::kUtf8) {
    FUZZ_EXPECT(IsUtf8(down), "a UTF-8 caller got bytes that are not UTF-8");
  }
  (void)encodedIn;

  // The door's bytes through a UTF-8 line and back: the same bytes, whatever the pieces (the
  // J of a clear is left out so no cursor home is added).
  Bytes door = stream;
  for (uint8_t& b : door) {
    if (b == 'J') b = 'K';
  }
  host::Utf8CharsetCodec out(clock), in(clock);
  std::string wire, back, ignored;
  size_t pos = 0;
  k = 0;
  while (pos < door.size()) {
    size_t piece = std::min<size_t>((ops.empty() ? 0 : ops[k++ % ops.size()] >> 2) + 1, door.size() - pos);
    out.Encode(AsSpan(door, pos, piece), wire);
    pos += piece;
  }
  FUZZ_EXPECT(IsUtf8(wire), "encoded bytes are not UTF-8");
  in.Decode({reinterpret_cast<const uint8_t*>(wire.data()), wire.size()}, back, ignored);
  FUZZ_EXPECT(in.HeldInput() == 0, "a whole encoding left bytes held");
  FUZZ_EXPECT(back == std::string(door.begin(), door.end()), "round trip changed the bytes");
}

// ---- 6. FTN packets and the IBOL quotes in them ---------------------------------------------

// A quote, author or board as the wall takes it: within its length, no control byte, no pipe
// colour code, no blank at either end.
inline void CheckIbolText(const std::string& text, const char* what) {
  FUZZ_EXPECT(text.size() <= ftn::kIbolTextLength, std::string(what) + " over 65 characters");
  FUZZ_EXPECT(text.empty() || (text.front() != ' ' && text.back() != ' '), std::string(what) + " not trimmed");
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    FUZZ_EXPECT(c >= 0x20 && c != 0x7F, std::string(what) + " kept a control byte");
    if (c == '|' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '2' && text[i + 2] >= '0' &&
        text[i + 2] <= '9') {
      FUZZ_EXPECT((text[i + 1] - '0') * 10 + (text[i + 2] - '0') > 23, std::string(what) + " kept a pipe code");
    }
  }
}

inline void CheckIbolExtraction(const ftn::PackedMessage& message, std::string_view area) {
  const ftn::IbolQuotes q = ftn::ExtractIbolQuotes(message, area);
  if (q.verdict != ftn::IbolVerdict::kQuotes) {
    FUZZ_EXPECT(q.quotes.empty(), "a refused message gave quotes");
    return;
  }
  FUZZ_EXPECT(!q.author.empty() && !q.source.empty(), "quotes without an author or board");
  CheckIbolText(q.author, "the author");
  CheckIbolText(q.source, "the board");
  for (const std::string& quote : q.quotes) {
    FUZZ_EXPECT(!quote.empty(), "an empty quote");
    CheckIbolText(quote, "a quote");
  }
}

// The input as a packet (read with small bounds, so the message bound is reached too): a
// refused packet gives no messages; a read one has every field within its bound, and written
// again reads back the same. Each message, and each as if it were To IBBS1LINE in its own
// area, gives only quotes the wall can take. The input's cleaning in every charset, and the
// input as an address, whose text reads back as the same address.
inline void CheckFtnPacket(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ftn::PacketLimits limits{1 << 16, 1 << 12};
  const ftn::PacketResult r = ftn::DecodePacket(bytes, "", limits);
  if (r.error != ftn::PacketError::kNone) {
    FUZZ_EXPECT(r.packet.messages.empty(), "a refused packet gave messages");
  } else {
    // One letter more is another password, while it still fits the header's eight.
    if (r.packet.header.password.size() < ftn::pkt::kPasswordSize) {
      FUZZ_EXPECT(ftn::DecodePacket(bytes, "x" + r.packet.header.password, limits).error ==
                      ftn::PacketError::kWrongPassword,
                  "another password was taken");
    }
    for (const ftn::PackedMessage& m : r.packet.messages) {
      FUZZ_EXPECT(m.to.size() < ftn::msg::kToSize && m.from.size() < ftn::msg::kFromSize &&
                      m.subject.size() < ftn::msg::kSubjectSize && m.dateTime.size() < ftn::msg::kDateTimeSize &&
                      m.text.size() <= limits.maxMessage,
                  "a field over its bound");
      FUZZ_EXPECT((m.to + m.from + m.subject + m.dateTime + m.text).find('\0') == std::string::npos,
                  "a field holds a NUL");
      CheckIbolExtraction(m, "FSX_DAT");
      ftn::PackedMessage toIbol = m;
      toIbol.to = "IBBS1LINE";
      CheckIbolExtraction(toIbol, ftn::ParseMessageBody(m.text).area);
    }
    const std::string again = ftn::EncodePacket(r.packet.header, r.packet.messages);
    const ftn::PacketResult back = ftn::DecodePacket(again, r.packet.header.password, {again.size(), limits.maxMessage});
    FUZZ_EXPECT(back.error == ftn::PacketError::kNone, "a packet written again was refused");
    FUZZ_EXPECT(back.packet.messages == r.packet.messages, "a packet written again gave other messages");
    const ftn::PacketHeader& a = r.packet.header;
    const ftn::PacketHeader& b = back.packet.header;
    FUZZ_EXPECT(a.orig == b.orig && a.dest == b.dest && a.time == b.time && a.password == b.password &&
                    a.productCode == b.productCode && a.baud == b.baud,
                "a packet written again gave another header");
  }
  for (ftn::Charset charset : {ftn::Charset::kCp437, ftn::Charset::kUtf8, ftn::Charset::kLatin1,
                               ftn::Charset::kAscii, ftn::Charset::kOther}) {
    CheckIbolText(ftn::CleanIbolText(ftn::ToCp437(bytes.substr(0, 512), charset)), "cleaned input");
  }
  if (auto address = ftn::ParseAddress(bytes.substr(0, 64))) {
    FUZZ_EXPECT(ftn::ParseAddress(ftn::FormatAddress(*address)) == address, "an address read back as another");
  }
}

}  // namespace fuzzcheck
