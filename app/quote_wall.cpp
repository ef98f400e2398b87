#include "app/quote_wall.h"

#include <cstring>
#include <string>

#include "app/door_settings.h"
#include "app/wall_art.h"
#include "app/wall_limits.h"
#include "base/cp437.h"
#include "base/local_time.h"
#include "base/log.h"
#include "base/start_marks.h"
#include "door/door.h"
#include "door/setup/setup.h"
#include "net/quote_send.h"
#include "net/wall_toss.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/session.h"
#include "platform/textfile.h"
#include "settings/quorv_ini.h"
#include "wall/wall_export.h"
#include "wall/wall_filter.h"
#include "wall/wall_history.h"

Text Quotes[kQuoteCount + 1];

namespace {
// The caller's new quote, shifted in again at saving time over the wall as it then stands.
Text NewQuote;
// The word filter refused the caller's quote: its notice waits for a key after the save.
bool QuoteRefused = false;
// What was refused and why, for the wall's history.
Text RefusedQuote;
std::string RefusedWhy;
// A limit of [Limits] refused the typed quote at saving time: the caller reads why.
wall_limits::Refusal LimitRefusal;
}  // namespace

namespace {

const char* const kCredit = "Quorv Board: leave a word for the next caller.";
// In place of the question when the wall cannot be written.
const char* const kWallClosed = "The wall takes no new quotes just now. Press any key to return.";
// Under the refusal of a quote.
const char* const kPressAnyKey = "Press any key to return.";

// A notice the caller is to read before the door hands back: held on the screen until a key,
// under the limits of every key wait (the caller who walked away meets the inactivity limit).
void HoldUntilKey(const char* prompt) {
  DoorWrite(prompt);
  DoorGetKey();
  DoorWriteLine("");
}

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

namespace {
// The wall's real file as the sysop finds it: its absolute path, links followed.
std::string AbsoluteWallFile(std::string hostFile) {
  if (hostFile.empty()) hostFile = kQuoteFile;
  if (hostFile[0] != '/') {
    // The folder the wall lands in, so the sysop sees which one it is.
    std::string folder = GetCurrentDirectory().Str();
    if (folder.size() >= 2 && folder[1] == ':') folder.erase(0, 2);
    hostFile = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + hostFile;
  }
  return hostFile;
}
}  // namespace

std::string CheckQuoteWall(bool* there) {
  std::string hostFile;
  int error = CheckWritable(kQuoteFile, &hostFile, there);
  if (error == 0) return "";
  return std::string("the quote wall ") + AbsoluteWallFile(hostFile) + " cannot be written: " + DosErrorName(error) +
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

namespace {

// A node's save holds the lock for milliseconds; a lock held this long is another program's
// (a sysop's editor, a stuck process), and the caller is not kept waiting for it.
constexpr int32_t kLockWaitHundredths = 10 * 100;
constexpr int kLockRetryMilliseconds = 20;
constexpr int32_t kHundredthsPerDay = 8'640'000;

int32_t HundredthsNow() {
  uint16_t h, m, s, hs;
  GetTime(h, m, s, hs);
  return ((h * 60 + m) * 60 + s) * 100 + hs;
}

// Hundredths since the first call with this start (-1 before it), across midnight.
int32_t HundredthsSince(int32_t& start) {
  int32_t now = HundredthsNow();
  if (start < 0) start = now;
  return now >= start ? now - start : now + kHundredthsPerDay - start;
}

// The save's wait for the wall's lock, asked while another program holds it: a caller who
// hangs up ends the door at once, a signal ends it (the pause is a wait of the machine's),
// and after the bound it gives up.
class LockWait {
 public:
  bool operator()() {
    DoorEndIfCarrierLost();
    if (HundredthsSince(start_) >= kLockWaitHundredths) {
      gaveUp_ = true;
      return false;
    }
    Delay(kLockRetryMilliseconds);
    DoorEndIfCarrierLost();
    return true;
  }
  bool GaveUp() const { return gaveUp_; }

 private:
  int32_t start_ = -1;
  bool gaveUp_ = false;
};

const char* const kWallBusyText = "The wall is busy just now: your quote could not be saved.";

// The caller as the wall's history names them: the alias where the BBS gives one.
wall_history::Origin CallerOrigin() {
  wall_history::Origin origin;
  origin.known = true;
  const Text& name = DoorState.UserAlias.Empty() ? DoorState.UserName : DoorState.UserAlias;
  origin.author = LogTextFromCp437(name.View());
  origin.board = LogTextFromCp437(DoorState.BbsName.View());
  origin.node = std::to_string(DoorState.NodeNumber);
  return origin;
}

// The caller as the limits know them: the history's author and board, and whether this is
// the sysop's own /L logon.
wall_limits::Caller LimitCaller() {
  wall_history::Origin origin = CallerOrigin();
  return {origin.author, origin.board, LocalLogonRequested()};
}

std::string RefusedRecord(const Text& quote, const std::string& why, time_t now) {
  wall_history::Event refused;
  refused.event = wall_history::kRefused;
  refused.time = wall_history::IsoTime(now);
  refused.origin = CallerOrigin();
  refused.quote = quote;
  refused.extras = {{"why", why}};
  return wall_history::FormatEvent(refused);
}

// Records under the wall's lock; a history that cannot take them is the sysop's to know of.
void AppendRecords(const std::string& wallHost, const std::string& records, const char* lost) {
  std::string history = wall_history::HistoryFileOf(wallHost);
  if (int failed = wall_history::AppendHistory(history, wallHost, records)) {
    LogEvent(kLogFault, "the wall's history " + wall_history::HistoryFileOf(AbsoluteWallFile(wallHost)) + " cannot be written (" + std::strerror(failed) +
                            "): " + lost + ": " + records);
  }
}

// The events of this save, worked out under the wall's lock on the wall as it stands. A
// quote over a limit is taken off the save here, so what the limit counted is what stands.
std::string SaveRecords(const WallLines& wall, const std::string& hostFile, time_t now) {
  if (!NewQuote.Empty()) {
    std::vector<wall_history::Event> events = wall_history::RecentEvents(hostFile);
    wall_history::WallOrigins origins = wall_history::Attribute(wall, events);
    LimitRefusal = wall_limits::ForQuote(DoorSettings().Limits, LimitCaller(), wall, origins, events, NewQuote, now,
                                         LocalUtcOffset);
    if (!LimitRefusal.refused) return wall_history::ShiftInRecords(wall, origins, NewQuote, CallerOrigin(), now);
    RefusedQuote = NewQuote;
    RefusedWhy = LimitRefusal.why;
    NewQuote.Clear();
  }
  if (RefusedQuote.Empty()) return "";
  return RefusedRecord(RefusedQuote, RefusedWhy, now);
}

// The limits a caller can be told of before typing, decided under the wall's lock and the
// refusal recorded under it. A lock not had in time asks the caller: the save decides again.
wall_limits::Refusal LimitBeforeQuestion() {
  wall_limits::Refusal refusal;
  if (!wall_limits::LimitsBeforeTyping(DoorSettings().Limits)) return refusal;
  LockWait wait;
  ChangeWallFile(
      kQuoteFile,
      [&](WallLines& wall, const std::string& hostFile) {
        std::vector<wall_history::Event> events = wall_history::RecentEvents(hostFile);
        time_t now = wall_history::Now();
        refusal = wall_limits::BeforeTyping(DoorSettings().Limits, LimitCaller(), wall, wall_history::Attribute(wall, events),
                                            events, now, LocalUtcOffset);
        if (refusal.refused) AppendRecords(hostFile, RefusedRecord(Text(), refusal.why, now), "the refusal is not recorded");
        return false;  // the wall stays as it is
      },
      nullptr, [&wait] { return wait(); });
  return refusal;
}

}  // namespace

namespace {
constexpr const char* kLogInterBbs = "interbbs";

// After the save, never before or instead: the network is not the wall's to wait for.
void SendToOtherBoards() {
  const settings::InterBbsSettings& interBbs = DoorSettings().InterBbs;
  if (!settings::InterBbsJoined(interBbs)) return;
  const Text& author = DoorState.UserAlias.Empty() ? DoorState.UserName : DoorState.UserAlias;
  interbbs::SendResult sent = interbbs::SendSavedQuote(interBbs, DoorState.BbsName, author, NewQuote);
  LogEvent(sent.sent ? kLogInterBbs : kLogFault, sent.note);
}

// Packets read when the door starts: a caller is not kept waiting for hundreds of them
// (quorvnet toss, run by the tosser, takes the rest).
constexpr size_t kStartTossPackets = 50;
// The wall's lock is not waited for at start: the packets wait for the next toss.
constexpr int32_t kStartTossLockHundredths = 100;

// Quotes other boards sent, added to the wall before the caller sees it. True when any was.
bool TossAtStart() {
  const settings::QuorvSettings& ini = DoorSettings();
  if (!settings::InterBbsJoined(ini.InterBbs)) return false;
  interbbs::TossSettings toss;
  std::string why;
  if (!interbbs::TossSettingsOf(ini.InterBbs, toss, why)) {
    LogEvent(kLogFault, why);
    return false;
  }
  toss.maxPackets = kStartTossPackets;
  toss.exportJson = ini.Export.Json.Value;
  toss.exportHtml = ini.Export.Html.Value;
  int32_t start = -1;
  toss.busy = [&start] {
    if (HundredthsSince(start) >= kStartTossLockHundredths) return false;
    Delay(kLockRetryMilliseconds);
    return true;
  };
  time_t now = wall_history::Now();
  interbbs::TossResult result = interbbs::TossIntoWall(kQuoteFile, toss, now);
  for (const std::string& note : result.notes) LogEvent(kLogInterBbs, note);
  for (const std::string& fault : result.faults) LogEvent(kLogFault, fault);
  // A start with nothing waiting leaves no trace: the record is of tosses that did something.
  if (result.scan.taken + result.scan.bad.size() > 0) {
    std::string hostFile;
    if (ResolveLinks(kQuoteFile, hostFile) != 0 || hostFile.empty()) hostFile = kQuoteFile;
    if (!interbbs::WriteTossRecord(hostFile, interbbs::TossSummary(result, now), why)) {
      LogEvent(kLogFault, "the toss's record cannot be written: " + why);
    }
  }
  return result.imported > 0;
}
}  // namespace

void SaveQuotes() {
  // Several nodes share one wall: under the lock, the wall is read as it stands now and the
  // new quote shifted into that, so a quote saved by another node meanwhile is not lost.
  // The wall is the record: its events go to the history once it is written, under the same
  // lock; a history that cannot take them costs the quote its author, never the quote.
  LockWait wait;
  std::string records, wallHost;
  WallLines saved;
  int error = ChangeWallFile(
      kQuoteFile,
      [&](WallLines& wall, const std::string& hostFile) {
        wallHost = hostFile;
        records = SaveRecords(wall, hostFile, wall_history::Now());
        for (int k = 1; k <= kQuoteCount; ++k) Quotes[k] = wall.line[k];
        if (!NewQuote.Empty()) ShiftIn(NewQuote);
        for (int k = 1; k <= kQuoteCount; ++k) wall.line[k] = Quotes[k];
        saved = wall;
        return true;
      },
      [&](int written) {
        if (written != 0 || records.empty()) return;
        AppendRecords(wallHost, records, "the wall is saved, its events are not recorded");
        // Still under the lock, so the web page's copy follows the changes in their order.
        if (!NewQuote.Empty()) {
          const settings::ExportSettings& exports = DoorSettings().Export;
          for (const std::string& failed :
               ExportChangedWall({exports.Json.Value, exports.Html.Value}, saved, wallHost)) {
            LogEvent(kLogFault, failed + "; the quote is saved");
          }
        }
      },
      [&wait] { return wait(); });
  if (error != 0 && wait.GaveUp()) {
    // Not lost without a word: the caller reads why, the log keeps the quote.
    std::string hostFile;
    if (ResolveLinks(kQuoteFile, hostFile) != 0) hostFile.clear();
    LogEvent(kLogFault, "quote not saved: the quote wall " + AbsoluteWallFile(hostFile) +
                            " is held locked by another program (waited 10 s): " + NewQuote.Str());
    DoorSetColor(11, 0);
    DoorWriteLine(kWallBusyText);
  }
  if (error != 0) RunError(error, kQuoteFile);
  if (LimitRefusal.refused) {
    LogEvent(kLogFault, "quote not saved: " + LimitRefusal.why + ": " + LogTextFromCp437(RefusedQuote.View()));
    LogNoteEndReason("quote refused");
    DoorSetColor(11, 0);
    DoorWriteLine(LimitRefusal.notice);
    QuoteRefused = true;
  }
  if (!NewQuote.Empty() && !LimitRefusal.refused) SendToOtherBoards();
}

namespace {
// A refused quote is the sysop's to know of: which word, and what the caller typed.
void NoteRefusedQuote(const Text& quote, const Text& word) {
  RefusedQuote = quote;
  RefusedWhy = "holds \"" + LogTextFromCp437(word.View()) + "\" from quorv.flt";
  LogEvent(kLogFault, "quote not saved: it holds \"" + LogTextFromCp437(word.View()) +
                          "\" from quorv.flt: " + LogTextFromCp437(quote.View()));
  LogNoteEndReason("quote refused");
}
}  // namespace

namespace {
// The board's own header and footer, when the sysop drew them and they fit.
WallArt WallArtInUse;

// Art drawn as it was cleaned, through the door's writes (the sysop's screen through the local
// interpreter, the caller through the line's codecs), a Text at a time.
bool DrawArt(const ArtPiece& piece) {
  if (!piece.Used()) return false;
  std::string_view bytes = piece.Art.Bytes;
  for (size_t at = 0; at < bytes.size(); at += Text::kCapacity) DoorWrite(Text(bytes.substr(at, Text::kCapacity)));
  return true;
}


// Two blanks between a quote and its author.
constexpr int kAuthorGap = 2;
// The last column a quote row may fill: a write into the 80th wraps some terminals a row.
constexpr int kLastColumn = 79;

// The wall's quotes, each followed by its author in the board's colour where the row leaves
// room; a quote is never cut for it, and an author who does not fit whole is left out.
void ShowQuotesWithAuthors() {
  WallLines wall;
  for (int k = 1; k <= kQuoteCount; ++k) wall.line[k] = Quotes[k];
  std::string hostFile;
  if (ResolveLinks(kQuoteFile, hostFile) != 0) hostFile = kQuoteFile;
  wall_history::WallOrigins origins = wall_history::Attribute(wall, wall_history::RecentEvents(hostFile));
  const int colour = DoorSettings().Wall.AuthorColour.Value;
  for (int i = 1; i <= kQuoteCount; ++i) {
    Text row = Text("     ") + Quotes[i];
    Text author(Cp437FromUtf8(origins[i].author));
    bool fits = !Quotes[i].Empty() && origins[i].known && !author.Empty() &&
                row.Length() + kAuthorGap + author.Length() <= kLastColumn;
    if (!fits) {
      DoorWriteLine(row);
      continue;
    }
    DoorWrite(row + Repeat(' ', kAuthorGap));
    DoorSetColor(colour, 0);
    DoorWriteLine(author);
    DoorSetColor(14, 0);
  }
}
}  // namespace

// Art the sysop meant to be seen and that is not is said in the log (absent default files are
// the built-in wall, not worth a word).
void LoadArt() {
  WallArtInUse = LoadWallArt(DoorSettings().Art, DoorState.AnsiEnabled);
  for (const ArtPiece* piece : {&WallArtInUse.Header, &WallArtInUse.Footer}) {
    if (piece->Refusal.empty()) continue;
    const char* which = piece == &WallArtInUse.Header ? "header" : "footer";
    LogEvent(kLogWarning, std::string(which) + " art " + AbsoluteWallFile(piece->Path) + " not drawn (" + piece->Refusal + "); the " +
                              (piece == &WallArtInUse.Header ? "built-in title is" : "built-in end rows are") +
                              " drawn instead");
  }
}

void ShowWall() {
  if (!DrawArt(WallArtInUse.Header)) {
    DoorWrite(Text("  ") + Repeat('\xCD', 30) + "-");
    DoorSetColor(4, 0);
    DoorWrite("THE QUORV BOARD 1.0");
    DoorSetColor(15, 0);
    DoorWriteLine(Text("\xC4") + Repeat('\xCD', 26));
  }

  DoorSetColor(14, 0);
  if (!DoorSettings().Wall.ShowAuthors.Value) {
    for (int i = 1; i <= kQuoteCount; ++i) DoorWriteLine(Text("     ") + Quotes[i]);
  } else {
    ShowQuotesWithAuthors();
  }

  if (!DrawArt(WallArtInUse.Footer)) {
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
  }
  DoorSetColor(4, 0);
}

void AddQuote() {
  NewQuote.Clear();
  QuoteRefused = false;
  RefusedQuote.Clear();
  RefusedWhy.clear();
  LimitRefusal = wall_limits::Refusal();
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
    QuoteRefused = true;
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
  ReadDoorSettings();
  LoadArt();
  // Found before the caller is asked: a quote typed for a wall that cannot keep it is lost.
  bool wallThere = true;
  std::string wallProblem = CheckQuoteWall(&wallThere);
  if (!wallProblem.empty()) LogEvent(kLogFault, wallProblem);
  StartMark("wall-checked");
  // Other boards' quotes go on the wall before the caller reads it.
  if (wallProblem.empty() && TossAtStart()) wallThere = true;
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
    HoldUntilKey(kWallClosed);
    LogNoteEndReason("wall not writable");
    Halt(kExitOk);
  }
  // A wall not there yet holds nobody's lines, and is not made here: the save decides.
  if (wall_limits::Refusal refusal = wallThere ? LimitBeforeQuestion() : wall_limits::Refusal(); refusal.refused) {
    LogEvent(kLogFault, "caller not asked for a quote: " + refusal.why);
    DoorSetColor(11, 0);
    DoorWriteLine(refusal.notice);
    HoldUntilKey(kPressAnyKey);
    LogNoteEndReason("quote limit");
    Halt(kExitOk);
  }
  DoorWrite("Would you like to enter a word of wisdom? (Y/N)");
  uint8_t answer = DoorGetKey();
  if (answer == 'y' || answer == 'Y') {
    DoorWriteLine("Yes");
    AddQuote();
    SaveQuotes();
    // Logged and saved before the wait, so a caller who walks away changes neither.
    if (QuoteRefused) HoldUntilKey(kPressAnyKey);
    if (!NewQuote.Empty()) LogNoteSavedQuote(LogTextFromCp437(NewQuote.View()), CallerOrigin().author);
    LogNoteEndReason(NewQuote.Empty() ? "no quote typed" : "quote saved");
  } else {
    DoorWriteLine("NO");
    LogNoteEndReason("answered no");
  }
  Halt(kExitOk);
}
