#include "ftn/ibol.h"

#include <cstdio>

#include "base/cp437.h"

namespace ftn {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string WithoutControls(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (!IsControl(c)) out += static_cast<char>(c);
  }
  return out;
}

// The rest of line after key, when line starts with it (letter case ignored).
bool AfterKey(std::string_view line, std::string_view key, std::string_view& rest) {
  if (line.size() < key.size() || !SameLetters(line.substr(0, key.size()), key)) return false;
  rest = line.substr(key.size());
  return true;
}

bool EndsWithPipeCode(const std::string& s) {
  if (s.size() < 3 || s[s.size() - 3] != '|') return false;
  char tens = s[s.size() - 2], units = s[s.size() - 1];
  if (tens < '0' || tens > '2' || units < '0' || units > '9') return false;
  return (tens - '0') * 10 + (units - '0') <= 23;
}

std::string Trimmed(std::string_view s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::string ProgramId() { return std::string("QuorvBoard ") + QUORV_VERSION; }

PackedMessage MakeIbolMessage(const IbolPost& post) {
  const std::string author = WithoutControls(post.author);
  const std::string address = FormatAddress(post.address);
  std::string area;
  for (char c : WithoutControls(post.area)) {
    if (c != ' ') area += c;
  }

  PackedMessage m;
  m.origNode = m.destNode = post.address.node;
  m.origNet = m.destNet = post.address.net;
  m.dateTime = FormatMessageDate(post.time);
  m.to = kIbolTo;
  m.from = author;
  m.subject = kIbolSubject;

  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(post.msgidSerial));
  const std::string originAddress = FormatAddress(post.address, false);
  const std::string originHead = " * Origin: ";
  const size_t originRoom = kOriginLineLength - originHead.size() - originAddress.size() - 3;
  std::string origin = WithoutControls(post.origin);
  if (origin.size() > originRoom) origin.resize(originRoom);

  const std::string lines[] = {
      "AREA:" + area,
      "\x01MSGID: " + address + " " + serial,
      "\x01PID: " + ProgramId(),
      "\x01" "CHRS: CP437 2",
      "Author: " + author,
      "Source: " + WithoutControls(post.board),
      "Oneliner: " + WithoutControls(post.quote),
      "--- ",
      originHead + origin + " (" + originAddress + ")",
  };
  for (const std::string& line : lines) m.text += line + "\r";
  return m;
}

Charset CharsetOfChrs(std::string_view chrs) {
  std::string_view name = chrs.substr(0, chrs.find(' '));
  struct Row {
    std::string_view name;
    Charset charset;
  };
  // IBMPC is FTS-5003's older name for the PC's own code page.
  static constexpr Row kNames[] = {
      {"CP437", Charset::kCp437},   {"IBMPC", Charset::kCp437},      {"UTF-8", Charset::kUtf8},
      {"LATIN-1", Charset::kLatin1}, {"ISO-8859-1", Charset::kLatin1}, {"ASCII", Charset::kAscii},
  };
  if (Trimmed(chrs).empty()) return Charset::kCp437;
  for (const Row& row : kNames) {
    if (SameLetters(name, row.name)) return row.charset;
  }
  return Charset::kOther;
}

std::string ToCp437(std::string_view bytes, Charset charset) {
  std::string out;
  switch (charset) {
    case Charset::kCp437:
      return std::string(bytes);
    case Charset::kUtf8:
      // ASCII's control bytes never occur inside a UTF-8 sequence, and would convert to '?':
      // they go first, as they would from any other set.
      return Cp437FromUtf8(WithoutControls(bytes));
    case Charset::kLatin1:
      for (unsigned char c : bytes) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (c >= 0xA0) {  // 0x80-0x9F are Latin-1's control codes: dropped
          int b = UnicodeToCp437(c);
          out += b < 0 ? '?' : static_cast<char>(b);
        }
      }
      return out;
    case Charset::kAscii:
    case Charset::kOther:
      for (unsigned char c : bytes) out += c < 0x80 ? static_cast<char>(c) : '?';
      return out;
  }
  return out;
}

std::string CleanIbolText(std::string_view cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    if (IsControl(c)) continue;
    out += static_cast<char>(c);
    // Removing a code as it completes leaves none, even where removing one joins another.
    if (EndsWithPipeCode(out)) out.resize(out.size() - 3);
  }
  out = Trimmed(out);
  if (out.size() > kIbolTextLength) out = Trimmed(out.substr(0, kIbolTextLength));
  return out;
}

const char* IbolVerdictText(IbolVerdict verdict) {
  switch (verdict) {
    case IbolVerdict::kQuotes: return "quotes";
    case IbolVerdict::kOtherArea: return "another area";
    case IbolVerdict::kNotIbol: return "not to IBBS1LINE";
    case IbolVerdict::kNoAuthor: return "no Author line";
    case IbolVerdict::kNoSource: return "no Source line";
  }
  return "?";
}

IbolQuotes ExtractIbolQuotes(const PackedMessage& message, std::string_view area) {
  IbolQuotes result;
  const MessageBody body = ParseMessageBody(message.text);
  result.msgid = body.msgid;
  if (!SameLetters(body.area, area)) {
    result.verdict = IbolVerdict::kOtherArea;
    return result;
  }
  if (!SameLetters(message.to, kIbolTo)) {
    result.verdict = IbolVerdict::kNotIbol;
    return result;
  }
  const Charset charset = CharsetOfChrs(body.chrs);
  bool haveAuthor = false, haveSource = false;
  for (const std::string& line : body.lines) {
    std::string_view rest;
    if (AfterKey(line, "Oneliner:", rest)) {
      std::string quote = CleanIbolText(ToCp437(rest, charset));
      if (!quote.empty()) result.quotes.push_back(std::move(quote));
    } else if (!haveAuthor && AfterKey(line, "Author:", rest)) {
      result.author = CleanIbolText(ToCp437(rest, charset));
      haveAuthor = !result.author.empty();
    } else if (!haveSource && AfterKey(line, "Source:", rest)) {
      result.source = CleanIbolText(ToCp437(rest, charset));
      haveSource = !result.source.empty();
    }
  }
  if (!haveAuthor || !haveSource) {
    result.verdict = haveAuthor ? IbolVerdict::kNoSource : IbolVerdict::kNoAuthor;
    result.quotes.clear();
    return result;
  }
  result.verdict = IbolVerdict::kQuotes;
  return result;
}

}  // namespace ftn
