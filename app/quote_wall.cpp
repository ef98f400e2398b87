#include "app/quote_wall.h"

#include <string>

#include "app/wall_filter.h"
#include "door/door.h"
#include "platform/dos.h"
#include "platform/log.h"
#include "platform/session.h"
#include "platform/start_marks.h"
#include "platform/textfile.h"

Text Quotes[kQuoteCount + 1];

namespace {
// The caller's new quote, shifted in again at saving time over the wall as it then stands.
Text NewQuote;
}  // namespace

namespace {

const char* const kCredit = "Quorv Board: leave a word for the next caller.";
// In place of the question when the wall cannot be written.
const char* const kWallClosed = "The wall takes no new quotes just now. Press any key to return.";

Text Repeat(char c, int n) {
  Text t;
  for (int i = 0; i < n; ++i) t.Append(c);
  return t;
}

// A stored control byte (ESC above all) would be replayed to every later caller's terminal,
// so a new quote keeps printable bytes only.
Text PrintableOnly(const Text& line) {
  Text kept;
  for (int i = 0; i < line.Length(); ++i) {
    uint8_t c = line[i];
    if ((c >= 32 && c <= 126) || c >= 128) kept.Append(static_cast<char>(c));
  }
  return kept;
}

void ShiftIn(const Text& line) {
  for (int i = 1; i < kQuoteCount; ++i) Quotes[i] = Quotes[i + 1];
  Quotes[kQuoteCount] = line;
}

}  // namespace

std::string CheckQuoteWall(bool* there) {
  std::string hostFile;
  int error = CheckWritable(kQuoteFile, &hostFile, there);
  if (error == 0) return "";
  if (hostFile.empty()) hostFile = kQuoteFile;
  if (hostFile[0] != '/') {
    // The folder the wall lands in, so the sysop sees which one it is.
    std::string folder = GetCurrentDirectory().Str();
    if (folder.size() >= 2 && folder[1] == ':') folder.erase(0, 2);
    hostFile = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + hostFile;
  }
  return std::string("the quote wall ") + hostFile + " cannot be written: " + DosErrorName(error) +
         "; callers are not asked for a quote";
}

void LoadQuotes() {
  WallLines wall;
  bool opened = false;
  int error = ReadWallFile(kQuoteFile, wall, &opened);
  if (!opened) return;
  if (error != 0) RunError(error, kQuoteFile);
  for (int k = 1; k <= kQuoteCount; ++k) Quotes[k] = wall.line[k];
}

void SaveQuotes() {
  // Several nodes share one wall: under the lock, the wall is read as it stands now and the
  // new quote shifted into that, so a quote saved by another node meanwhile is not lost.
  int error = ChangeWallFile(kQuoteFile, [](WallLines& wall, const std::string&) {
    for (int k = 1; k <= kQuoteCount; ++k) Quotes[k] = wall.line[k];
    if (!NewQuote.Empty()) ShiftIn(NewQuote);
    for (int k = 1; k <= kQuoteCount; ++k) wall.line[k] = Quotes[k];
    return true;
  });
  if (error != 0) RunError(error, kQuoteFile);
}

namespace {
// A refused quote is the sysop's to know of: which word, and what the caller typed.
void NoteRefusedQuote(const Text& quote, const Text& word) {
  LogEvent(kLogFault, "quote not saved: it holds \"" + word.Str() + "\" from quorv.flt: " + quote.Str());
  LogNoteEndReason("quote refused");
}
}  // namespace

void ShowWall() {
  DoorWrite(Text("  ") + Repeat('\xCD', 30) + "-");
  DoorSetColor(4, 0);
  DoorWrite("THE QUORV BOARD 1.0");
  DoorSetColor(15, 0);
  DoorWriteLine(Text("\xC4") + Repeat('\xCD', 26));

  DoorSetColor(14, 0);
  for (int i = 1; i <= kQuoteCount; ++i) DoorWriteLine(Text("     ") + Quotes[i]);

  DoorSetColor(15, 0);
  DoorWrite(Text("  ") + Repeat('\xCD', 33) + "-");
  DoorSetColor(4, 0);
  DoorWrite("END OF QUOTES");
  DoorSetColor(15, 0);
  DoorWriteLine(Text("\xC4") + Repeat('\xCD', 28));

  DoorWriteLine("");
  DoorWrite(Repeat(' ', 23));
  DoorSetColor(12, 9);
  DoorWriteLine(kCredit);
  DoorSetColor(4, 0);
}

void AddQuote() {
  NewQuote.Clear();
  DoorWriteLine("");
  DoorSetColor(11, 0);
  DoorWriteLine("This program only takes up to 65 characters any more and it will delete.");
  DoorSetColor(14, 0);
  DoorWriteLine("1---5---10---15---20---25---30---40---45---50---55---60---65");
  DoorSetColor(12, 0);
  Text line;
  DoorReadLine(line);
  line = PrintableOnly(line);
  if (line.Empty()) return;
  line.Truncate(kQuoteLength);
  Text barred = BarredWordIn(line, LoadWallFilter(kQuoteFile));
  if (!barred.Empty()) {
    DoorSetColor(11, 0);
    DoorWriteLine(kQuoteRefusedText);
    NoteRefusedQuote(line, barred);
    return;
  }
  NewQuote = line;
  ShiftIn(line);
}

void QuoteWallMain() {
  // The sysop's console lists and edits this node's wall from outside the door, so it is told
  // where the wall is: this folder's file, a link not followed (the console follows it as a
  // save does).
  PublishWallFile(kQuoteFile);
  DoorInit();
  DoorState.DoorTitle = "Quorv Board 1.0";
  // Found before the caller is asked: a quote typed for a wall that cannot keep it is lost.
  bool wallThere = true;
  std::string wallProblem = CheckQuoteWall(&wallThere);
  if (!wallProblem.empty()) LogEvent(kLogFault, wallProblem);
  StartMark("wall-checked");
  // A wall found missing a moment ago is not looked for again before the first caller's quote.
  if (wallThere) LoadQuotes();
  StartMark("wall-read");
  DoorSetColor(15, 0);
  DoorClearScreen();
  StartMark("screen-cleared");
  ShowWall();
  StartMark("wall-shown");
  DoorWriteLine("");
  if (!wallProblem.empty()) {
    DoorWrite(kWallClosed);
    DoorGetKey();
    DoorWriteLine("");
    LogNoteEndReason("wall not writable");
    Halt(kExitOk);
  }
  DoorWrite("Would you like to enter a word of wisdom? (Y/N)");
  uint8_t answer = DoorGetKey();
  if (answer == 'y' || answer == 'Y') {
    DoorWriteLine("Yes");
    AddQuote();
    SaveQuotes();
    LogNoteEndReason(NewQuote.Empty() ? "no quote typed" : "quote saved");
  } else {
    DoorWriteLine("NO");
    LogNoteEndReason("answered no");
  }
  Halt(kExitOk);
}
