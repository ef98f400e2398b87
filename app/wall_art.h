// The board's own art around the wall: a header the sysop draws in place of the title row
// and a footer in place of the end row, the empty row and the credit line, the fourteen
// quote rows between them. Art is the sysop's text, but it must not break the wall, so what
// reaches the caller is a cleaned copy: its SAUCE trailer cut off, and of its escape
// sequences only colours and cursor moves that stay within its own rows, written in the
// forms the door's local interpreter and a caller's terminal read alike (the sysop's screen
// then shows what the caller sees). Bytes stay CP437; the line's codecs convert them.
//
// A caller without ANSI gets the plain-text partner (.asc beside the .ans) with every escape
// sequence dropped. Art that does not fit (taller together than the rows the wall can spare,
// a row wider than 80 columns) is refused and the built-in rows are drawn.
#pragma once

#include <string>
#include <string_view>

#include "settings/quorv_ini.h"

inline constexpr const char* kHeaderArtFile = "quorvhdr.ans";
inline constexpr const char* kFooterArtFile = "quorvftr.ans";
// The 23-row window holds the wall with the question under it: the built-in title, end,
// empty and credit rows are 4, and 3 rows are to spare above the question.
inline constexpr int kMaxArtRows = 7;
inline constexpr int kMaxArtColumns = 80;
inline constexpr int kBuiltInHeaderRows = 1;  // the title row
inline constexpr int kBuiltInFooterRows = 3;  // the end row, the empty row, the credit line
// Art is a screenful of cells and their colours; a file past this is not art.
inline constexpr long kMaxArtFileBytes = 64 * 1024;

// A SAUCE record's facts, CP437, trailing blanks and NULs cut.
struct SauceFacts {
  bool Present = false;
  std::string Title;
  std::string Author;
};

// The art's text without its trailer: up to the 0x1A that begins a valid SAUCE trailer
// (an optional comment block, then the 128-byte record), else up to the first 0x1A (as DOS
// TYPE stops there), else all of it.
struct ArtText {
  std::string_view Body;
  SauceFacts Sauce;
};
ArtText SplitSauce(std::string_view file);

// The art as it is sent: Bytes to write through the door, the rows it takes (the cursor is
// then at the start of the row under it) and its widest row. topRow is the screen row
// (1-based) the art's first row lands on, for the absolute moves. Refusal names why it does
// not fit ("" when it does); the rows and columns are measured either way.
struct CleanArtResult {
  std::string Bytes;
  int Rows = 0;
  int Columns = 0;
  std::string Refusal;
};
CleanArtResult CleanArt(std::string_view body, bool ansi, int topRow);

// One piece (header or footer) as the door would draw it.
struct ArtPiece {
  std::string Path;     // the file looked at (absolute where a setting named it)
  bool Named = false;   // [Art] named it: a missing file is then worth a word
  bool There = false;   // the file exists
  std::string Refusal;  // why it is not drawn, "" when it is (or is not there)
  SauceFacts Sauce;
  CleanArtResult Art;
  bool Used() const { return There && Refusal.empty(); }
};

struct WallArt {
  ArtPiece Header;
  ArtPiece Footer;
};

// The art for a caller with or without ANSI, read from the files [Art] names (else the
// start-up folder's quorvhdr/quorvftr) or their .asc partners. A header and footer that
// together take more rows than the wall can spare are both refused.
WallArt LoadWallArt(const settings::ArtSettings& settings, bool ansi);

// "3 rows x 80 columns".
std::string ArtSize(const CleanArtResult& art);

// The .asc partner of an art file's path: its extension replaced (or added).
std::string PlainArtPath(const std::string& path);
