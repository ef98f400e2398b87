#include "app/wall_art.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/posix_facts.h"
#include "platform/dos.h"
#include "wall/wall_file.h"

namespace {

// The SAUCE record: 128 bytes at the very end, "SAUCE00" first.
constexpr size_t kSauceRecordBytes = 128;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr size_t kSauceTitleAt = 7, kSauceTitleBytes = 35;
constexpr size_t kSauceAuthorAt = 42, kSauceAuthorBytes = 20;
constexpr size_t kSauceCommentsAt = 104;  // how many 64-byte comment lines precede the record
// The comment block before the record: "COMNT", then the lines.
constexpr std::string_view kCommentId = "COMNT";
constexpr size_t kCommentLineBytes = 64;
constexpr char kEndOfFile = '\x1A';

constexpr char kEsc = 27;
// A sequence longer than this is no colour or move: it is dropped whole.
constexpr size_t kMaxSequenceBytes = 32;
constexpr int kTabWidth = 8;

std::string Trimmed(std::string_view field) {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  return std::string(field);
}

// What a caller's terminal and the local interpreter both read the same way, one ANSI
// colour parameter at a time: reset, bright, blink, the eight foregrounds and backgrounds.
bool SharedColourParameter(int n) { return n == 0 || n == 1 || n == 5 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47); }

// Parameters of a sequence: numbers between semicolons, an empty one -1.
std::vector<int> Parameters(std::string_view text) {
  std::vector<int> numbers;
  int n = -1;
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(n);
      n = -1;
    } else {
      n = std::min((n < 0 ? 0 : n) * 10 + (c - '0'), 9999);
    }
  }
  numbers.push_back(n);
  return numbers;
}

int Count(const std::vector<int>& numbers) { return numbers[0] <= 0 ? 1 : numbers[0]; }

// Walks the art as a terminal would, keeping the cursor (its row from the art's first, its
// column from 0) and writing out what may pass.
class Cleaner {
 public:
  Cleaner(bool ansi, int topRow, int lineRows) : ansi_(ansi), topRow_(topRow), lineRows_(lineRows) {}

  CleanArtResult Run(std::string_view body) {
    for (size_t i = 0; i < body.size();) {
      char c = body[i];
      if (c == kEsc) {
        i = Sequence(body, i);
        continue;
      }
      ++i;
      if (c == '\r' || c == '\n') {
        // CR LF, CR alone, LF alone: one line end each (a bare LF is a file edited on Unix).
        if (c == '\r' && i < body.size() && body[i] == '\n') {
          ++i;
          LineEnd();
        } else if (c == '\n') {
          LineEnd();
        } else {
          CarriageReturn();
        }
      } else if (c == '\t') {
        do {
          Glyph(' ');
        } while (logicalColumn_ % kTabWidth != 0);
      } else if (static_cast<uint8_t>(c) >= 32 && c != 127) {
        Glyph(c);
      }
      // Other control bytes (BEL, BS, FF, NUL ...) act on a terminal, not draw: dropped.
    }
    Finish();
    return result_;
  }

 private:
  size_t Sequence(std::string_view body, size_t at) {
    // ESC and one byte other than '[' is a two-byte escape (a terminal reset among them).
    if (at + 1 >= body.size()) return body.size();
    if (body[at + 1] != '[') return at + 2;
    size_t end = at + 2;
    while (end < body.size() && !(body[end] >= 0x40 && body[end] <= 0x7E)) ++end;
    if (end >= body.size()) return body.size();  // never ended: dropped
    std::string_view params = body.substr(at + 2, end - at - 2);
    char final = body[end];
    bool plain = params.size() <= kMaxSequenceBytes &&
                 params.find_first_not_of("0123456789;") == std::string_view::npos;
    if (ansi_ && plain) Act(final, Parameters(params));
    return end + 1;
  }

  void Act(char final, const std::vector<int>& numbers) {
    switch (final) {
      case 'm': Colour(numbers); break;
      case 'A': Vertical(-Count(numbers)); break;
      case 'B': Vertical(Count(numbers)); break;
      case 'C': Horizontal(Count(numbers), true); break;
      case 'D': Horizontal(Count(numbers), false); break;
      case 'H':
      case 'f': Place(numbers); break;
      case 's':
        Settle();
        saved_ = true, savedRow_ = row_, savedColumn_ = column_;
        Emit("\x1b[s");
        break;
      case 'u':
        if (!saved_) break;
        Settle();
        row_ = savedRow_, column_ = savedColumn_, logicalColumn_ = column_;
        Emit("\x1b[u");
        break;
      default: break;  // clears, scrolls, modes, reports: never the art's to send
    }
  }

  void Colour(const std::vector<int>& numbers) {
    std::string kept;
    for (size_t i = 0; i < numbers.size(); ++i) {
      int n = numbers[i] < 0 ? 0 : numbers[i];  // ESC[m and ESC[;1m reset as ESC[0m does
      if ((n == 38 || n == 48) && i + 1 < numbers.size()) {
        // An indexed or direct colour's own numbers (5;N or 2;R;G;B) are no attributes.
        i += numbers[i + 1] == 5 ? 2 : numbers[i + 1] == 2 ? 4 : 0;
        continue;
      }
      if (!SharedColourParameter(n)) continue;
      kept += (kept.empty() ? "" : ";") + std::to_string(n);
    }
    if (!kept.empty()) Emit("\x1b[" + kept + "m");
  }

  void Vertical(int by) {
    Settle();
    int target = row_ + by;
    if (target < 0 || target >= lineRows_ || by == 0) return;
    row_ = target;
    Emit("\x1b[" + std::to_string(by < 0 ? -by : by) + (by < 0 ? "A" : "B"));
  }

  // A terminal stops at the screen's edge, the local interpreter ignores a move past it: the
  // count is cut to the edge so both land alike.
  void Horizontal(int count, bool forward) {
    Settle();
    count = std::min(count, forward ? kMaxArtColumns - 1 - column_ : column_);
    if (count <= 0) return;
    column_ += forward ? count : -count;
    logicalColumn_ = column_;
    Emit("\x1b[" + std::to_string(count) + (forward ? "C" : "D"));
  }

  // Absolute positions are the screen's: kept only where they land on the art's own rows.
  void Place(const std::vector<int>& numbers) {
    int row = numbers[0] <= 0 ? 1 : numbers[0];
    int column = numbers.size() < 2 || numbers[1] <= 0 ? 1 : numbers[1];
    if (row < topRow_ || row - topRow_ >= lineRows_ || column > kMaxArtColumns) return;
    Settle();
    row_ = row - topRow_;
    column_ = logicalColumn_ = column - 1;
    // Both numbers always: the local interpreter reads "ESC[r;cH" and "ESC[rH", not "ESC[;cH".
    Emit("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
  }

  void Glyph(char c) {
    Emit(std::string(1, c));
    Taken(row_);
    ++logicalColumn_;
    result_.Columns = std::max(result_.Columns, logicalColumn_);
    // Past a full row the art is too wide and refused: its row is measured, not wrapped.
    if (column_ + 1 >= kMaxArtColumns) {
      pendingWrap_ = true;
    } else {
      ++column_;
    }
  }

  void LineEnd() {
    Taken(row_);
    if (pendingWrap_) {
      // After a row of all 80 columns the sysop's screen has wrapped already and a caller's
      // terminal waits to: a position both read alike ends the row, or (without ANSI) the
      // wrap itself does.
      pendingWrap_ = false;
      if (ansi_) Emit("\x1b[" + std::to_string(topRow_ + row_ + 1) + ";1H");
    } else {
      Emit("\r\n");
    }
    ++row_;
    column_ = logicalColumn_ = 0;
  }

  void CarriageReturn() {
    if (pendingWrap_) return;  // the row's end, as above: a CR cannot bring both sides back alike
    column_ = logicalColumn_ = 0;
    Emit("\r");
  }

  // Before a move: a full row's pending wrap is made a real line end first.
  void Settle() {
    if (pendingWrap_) LineEnd();
  }

  // The cursor ends at the start of the row under the art, as a written line leaves it.
  void Finish() {
    if (pendingWrap_) LineEnd();
    if (column_ > 0) Taken(row_);
    rowsTaken_ = std::max(rowsTaken_, row_);
    if (row_ < rowsTaken_) {
      if (ansi_ && row_ < rowsTaken_ - 1) Emit("\x1b[" + std::to_string(rowsTaken_ - 1 - row_) + "B");
      Emit("\r\n");
    }
    result_.Rows = rowsTaken_;
  }

  void Taken(int row) { rowsTaken_ = std::max(rowsTaken_, row + 1); }
  void Emit(const std::string& bytes) { result_.Bytes += bytes; }

  bool ansi_;
  int topRow_;
  int lineRows_;  // the rows the art's line ends give it: vertical moves stay within them
  int row_ = 0, column_ = 0;
  int logicalColumn_ = 0;  // the row's width so far, past the screen's edge too
  bool pendingWrap_ = false;
  bool saved_ = false;
  int savedRow_ = 0, savedColumn_ = 0;
  int rowsTaken_ = 0;
  CleanArtResult result_;
};

int LineRows(std::string_view body) {
  int rows = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
  size_t last = body.find_last_of('\n');
  if (!body.empty() && (last == std::string_view::npos || last + 1 < body.size())) ++rows;
  return rows;
}

// "" and the file's bytes, or why it cannot be read. Opened without waiting (a FIFO in its
// place would hold the door at its start) and only a regular file is taken.
std::string ReadArtFile(const std::string& path, std::string& bytes, bool& there) {
  there = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "not found";
    there = true;
    return std::string("cannot be opened (") + std::strerror(errno) + ")";
  }
  there = true;
  struct stat st {};
  std::string fault;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fault = "not a regular file";
  } else if (st.st_size > kMaxArtFileBytes) {
    fault = "larger than " + std::to_string(kMaxArtFileBytes / 1024) + " KiB";
  } else {
    bytes.clear();
    ReadToLimit(fd, bytes, static_cast<size_t>(st.st_size));  // a failed read keeps what came
  }
  ::close(fd);
  return fault;
}

std::string Counted(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }


ArtPiece LoadPiece(const std::string& named, const char* defaultName, bool ansi, int topRow) {
  ArtPiece piece;
  piece.Named = !named.empty();
  std::string path = piece.Named ? named : HostPath(defaultName);
  piece.Path = ansi ? path : PlainArtPath(path);
  if (!ansi) piece.Path = HostPath(piece.Path);
  std::string bytes;
  std::string fault = ReadArtFile(piece.Path, bytes, piece.There);
  if (!piece.There) {
    if (piece.Named) piece.Refusal = fault;
    return piece;
  }
  if (!fault.empty()) {
    piece.Refusal = fault;
    return piece;
  }
  ArtText text = SplitSauce(bytes);
  piece.Sauce = text.Sauce;
  piece.Art = CleanArt(text.Body, ansi, topRow);
  piece.Refusal = piece.Art.Refusal;
  return piece;
}

}  // namespace

ArtText SplitSauce(std::string_view file) {
  ArtText text;
  std::string_view body = file;
  if (file.size() >= kSauceRecordBytes && file.substr(file.size() - kSauceRecordBytes, kSauceId.size()) == kSauceId) {
    std::string_view record = file.substr(file.size() - kSauceRecordBytes);
    text.Sauce.Present = true;
    text.Sauce.Title = Trimmed(record.substr(kSauceTitleAt, kSauceTitleBytes));
    text.Sauce.Author = Trimmed(record.substr(kSauceAuthorAt, kSauceAuthorBytes));
    size_t end = file.size() - kSauceRecordBytes;
    size_t comments = static_cast<uint8_t>(record[kSauceCommentsAt]);
    size_t block = kCommentId.size() + comments * kCommentLineBytes;
    if (comments > 0 && end >= block && file.substr(end - block, kCommentId.size()) == kCommentId) end -= block;
    body = file.substr(0, end);
  }
  size_t eof = body.find(kEndOfFile);
  if (eof != std::string_view::npos) body = body.substr(0, eof);
  text.Body = body;
  return text;
}

CleanArtResult CleanArt(std::string_view body, bool ansi, int topRow) {
  CleanArtResult result = Cleaner(ansi, topRow, LineRows(body)).Run(body);
  if (result.Columns > kMaxArtColumns) {
    result.Refusal = ArtSize(result) + ": a row is wider than " + std::to_string(kMaxArtColumns) + " columns";
  } else if (result.Rows > kMaxArtRows) {
    result.Refusal = ArtSize(result) + ": taller than the " + std::to_string(kMaxArtRows) + " rows the wall can spare";
  }
  return result;
}

std::string ArtSize(const CleanArtResult& art) {
  return Counted(art.Rows, "row", "rows") + " x " + Counted(art.Columns, "column", "columns");
}

std::string PlainArtPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".asc";
  return path.substr(0, dot) + ".asc";
}

WallArt LoadWallArt(const settings::ArtSettings& settings, bool ansi) {
  WallArt art;
  art.Header = LoadPiece(settings.Header.Value, kHeaderArtFile, ansi, 1);
  int headerRows = art.Header.Used() ? art.Header.Art.Rows : kBuiltInHeaderRows;
  // The footer's first row: under the header and the fourteen quote rows.
  art.Footer = LoadPiece(settings.Footer.Value, kFooterArtFile, ansi, headerRows + kQuoteCount + 1);
  if (!art.Header.Used() && !art.Footer.Used()) return art;
  int footerRows = art.Footer.Used() ? art.Footer.Art.Rows : kBuiltInFooterRows;
  if (headerRows + footerRows <= kMaxArtRows) return art;
  std::string why = "the header's " + std::to_string(headerRows) + (art.Header.Used() ? "" : " built-in") +
                    " rows and the footer's " + std::to_string(footerRows) + (art.Footer.Used() ? "" : " built-in") +
                    " make " + std::to_string(headerRows + footerRows) + ", more than the " +
                    std::to_string(kMaxArtRows) + " rows the wall can spare";
  for (ArtPiece* piece : {&art.Header, &art.Footer}) {
    if (piece->Used()) piece->Refusal = ArtSize(piece->Art) + ": " + why;
  }
  return art;
}
