#include "sysop/wall_overlay.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/terminal/keymap.h"
#include "sysop/wall_log.h"
#include "wall/wall_owner.h"

namespace wall_overlay {

namespace {

// The box: rows 3-21 and columns 3-78 of the screen (0-based below), over the door's window
// and clear of its status line, which stays in sight.
constexpr int kTop = 2;
constexpr int kBottom = 20;
constexpr int kLeft = 2;
constexpr int kRight = 77;
constexpr int kFirstLine = kTop + 1;                 // line 1 of the wall
constexpr int kMessageRow = kFirstLine + kQuoteCount + 1;
constexpr int kHelpRow = kMessageRow + 1;
static_assert(kHelpRow + 1 == kBottom);

constexpr uint8_t kFrameAttr = 0x1F;     // bright white on blue
constexpr uint8_t kQuoteAttr = 0x1E;     // the wall's yellow, on blue
constexpr uint8_t kSelectedAttr = 0x70;  // black on grey, as the status line
constexpr uint8_t kMessageAttr = 0x1B;   // bright cyan on blue
constexpr uint8_t kHelpAttr = 0x17;      // grey on blue
constexpr uint8_t kLegendAttr = 0x70;    // the status line's own

const char kHelp[] = "[Up/Down] Choose  [Del] Remove  [R] Restore last  [A] Add  [Esc] Close";
const char kAddHelp[] = "Type the quote  [Enter] Add it  [Backspace] Erase  [Esc] Cancel";
const char kAddPrompt[] = "Add: ";

void Put(uint8_t* cells, int row, int column, uint8_t character, uint8_t attr) {
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
  uint8_t* cell = cells + 2 * (row * kColumns + column);
  cell[0] = character;
  cell[1] = attr;
}

// Writes CP437 text from column on, cut at last; the rest up to last is filled with blanks.
void PutText(uint8_t* cells, int row, int column, int last, const std::string& cp437, uint8_t attr) {
  for (int c = column; c <= last; ++c) {
    size_t at = static_cast<size_t>(c - column);
    Put(cells, row, c, at < cp437.size() ? static_cast<uint8_t>(cp437[at]) : ' ', attr);
  }
}

std::string Cp437(const std::string& utf8) { return wall_edit::Cp437Of(utf8).Str(); }

std::string Utf8Of(const Text& cp437) { return wall_edit::Utf8Of(cp437); }

bool IsChar(uint16_t key, char lower) {
  uint8_t c = static_cast<uint8_t>(key & 0xFF);
  return c == static_cast<uint8_t>(lower) || c == static_cast<uint8_t>(lower - 'a' + 'A');
}

uint8_t Scan(uint16_t key) { return (key & 0xFF) == 0 ? static_cast<uint8_t>(key >> 8) : 0; }

}  // namespace

WallAccess RealWall(const std::string& path, const std::string& who,
                    const std::function<void(const std::string&)>& log) {
  WallAccess access;
  if (path.empty()) {
    const char* unknown = "this door did not say where its wall is";
    access.read = [unknown](WallLines& wall) {
      wall = WallLines();
      return std::string(unknown);
    };
    access.remove = [unknown](int, const Text&) { return wall_edit::Outcome{false, unknown, "", {}, ""}; };
    access.restore = [unknown]() { return wall_edit::Outcome{false, unknown, "", {}, ""}; };
    access.add = [unknown](const Text&) { return wall_edit::Outcome{false, unknown, "", {}, ""}; };
    return access;
  }
  Text name(path);
  bool fits = path.size() <= static_cast<size_t>(Text::kCapacity);
  std::string tooLong = "the wall's path is longer than 255 bytes: " + path;
  access.read = [name, fits, tooLong, path](WallLines& wall) -> std::string {
    wall = WallLines();
    if (!fits) return tooLong;
    wall_owner::ActingAs as(name);
    if (!as.Error().empty()) return as.Error();
    if (!WallFileExists(name)) {
      std::string why = wall_edit::WallUnreadable(name);
      if (why.empty() || why.rfind("there is no wall", 0) == 0) return "there is no wall at " + path + " yet";
    }
    if (int error = ReadWallFile(name, wall); error != 0) return "cannot read " + path + ": " + DosErrorName(error) + as.Note();
    return "";
  };
  access.remove = [name, fits, tooLong, who, log](int line, const Text& expected) {
    if (!fits) return wall_edit::Outcome{false, tooLong, "", {}, ""};
    std::vector<Text> expect{expected};
    wall_edit::Outcome out = wall_edit::RemoveQuotes(name, {line}, &expect, who, std::time(nullptr));
    for (const std::string& entry : WallChangeLines(out, "removed", who)) log(entry);
    return out;
  };
  access.restore = [name, fits, tooLong, who, log]() {
    if (!fits) return wall_edit::Outcome{false, tooLong, "", {}, ""};
    wall_edit::Outcome out = wall_edit::RestoreQuote(name, who, std::time(nullptr));
    for (const std::string& entry : WallChangeLines(out, "restored", who)) log(entry);
    return out;
  };
  access.whoWrote = [name, fits](const WallLines& wall) {
    if (!fits) return wall_history::WallOrigins();
    wall_owner::ActingAs as(name);
    std::string hostFile = as.Error().empty() ? wall_edit::WallHostFile(name) : std::string();
    if (hostFile.empty()) return wall_history::WallOrigins();
    return wall_history::Attribute(wall, wall_history::RecentEvents(hostFile));
  };
  // The sysop posts as the configuration beside the door's wall names them (the door's
  // start-up folder, where its quorv.cfg sits).
  access.add = [name, fits, tooLong, who, log, path](const Text& quote) {
    if (!fits) return wall_edit::Outcome{false, tooLong, "", {}, ""};
    std::string note;
    wall_history::Origin sysop = wall_edit::SysopOrigin(wall_edit::ConfigBeside(path), note);
    wall_edit::Outcome out = wall_edit::PostQuote(name, quote, sysop, who, std::time(nullptr));
    for (const std::string& entry : WallChangeLines(out, "added", who)) log(entry);
    if (out.done && !note.empty()) out.warning = note + (out.warning.empty() ? "" : "; " + out.warning);
    return out;
  };
  return access;
}

void Overlay::Open() {
  mode_ = Mode::kList;
  selected_ = kQuoteCount;
  message_.clear();
  Reload();
}

void Overlay::Reload() {
  std::string why = access_.read(wall_);
  if (!why.empty()) message_ = why;
  origins_ = why.empty() && access_.whoWrote ? access_.whoWrote(wall_) : wall_history::WallOrigins();
}

void Overlay::TypeKey(uint16_t key) {
  uint8_t c = static_cast<uint8_t>(key & 0xFF);
  if (key == host::kKeyEscape) {
    mode_ = Mode::kList;
    message_ = "Nothing changed.";
  } else if (key == host::kKeyEnter) {
    if (typed_.Empty()) {
      mode_ = Mode::kList;
      message_ = "Nothing changed.";
      return;
    }
    Report(access_.add(typed_), "added");
  } else if (c == 0x08 || c == 0x7F) {
    if (!typed_.Empty()) typed_.Truncate(typed_.Length() - 1);
  } else if (c >= 32 && typed_.Length() < kQuoteLength) {
    typed_.Append(static_cast<char>(c));
  }
  if (mode_ == Mode::kAdd) message_ = kAddPrompt + Utf8Of(typed_);
}

void Overlay::Key(uint16_t key) {
  if (mode_ == Mode::kClosed) return;
  if (mode_ == Mode::kAdd) {
    TypeKey(key);
    return;
  }
  if (mode_ == Mode::kConfirmRemove || mode_ == Mode::kConfirmRestore) {
    // Only a plain Y does it; N and Esc take it back, other keys wait for an answer.
    if (IsChar(key, 'y')) {
      if (mode_ == Mode::kConfirmRemove) Remove();
      else Restore();
    } else if (IsChar(key, 'n') || key == host::kKeyEscape) {
      mode_ = Mode::kList;
      message_ = "Nothing changed.";
    }
    return;
  }
  if (key == host::kKeyEscape) {
    mode_ = Mode::kClosed;
    return;
  }
  switch (key == host::kKeyEnter ? host::scan::kDelete : Scan(key)) {
    case host::scan::kUp:
      selected_ = std::max(1, selected_ - 1);
      return;
    case host::scan::kDown:
      selected_ = std::min(kQuoteCount, selected_ + 1);
      return;
    case host::scan::kHome:
    case host::scan::kPageUp:
      selected_ = 1;
      return;
    case host::scan::kEnd:
    case host::scan::kPageDown:
      selected_ = kQuoteCount;
      return;
    case host::scan::kDelete:  // or Enter
      break;
    default:
      if (IsChar(key, 'r')) {
        mode_ = Mode::kConfirmRestore;
        message_ = "Put the quote removed last back on the wall? (Y/N)";
      } else if (IsChar(key, 'a') && access_.add) {
        mode_ = Mode::kAdd;
        typed_.Clear();
        message_ = kAddPrompt;
      }
      return;
  }
  if (wall_.line[selected_].Empty()) {
    message_ = "Line " + std::to_string(selected_) + " is empty: there is nothing to remove.";
    return;
  }
  mode_ = Mode::kConfirmRemove;
  message_ = "Remove line " + std::to_string(selected_) + " from the wall? (Y/N)";
}

void Overlay::Remove() {
  // The text the sysop saw goes with the number: a node that saved since then has moved the
  // lines, and the edit refuses rather than remove another caller's quote.
  Report(access_.remove(selected_, wall_.line[selected_]), "removed");
}

void Overlay::Restore() { Report(access_.restore(), "restored"); }

void Overlay::Report(const wall_edit::Outcome& outcome, const char* event) {
  bool removed = std::string(event) == "removed";
  bool added = std::string(event) == "added";
  mode_ = Mode::kList;
  Reload();
  if (!outcome.done) {
    message_ = "Nothing changed: " + outcome.error;
    return;
  }
  message_.clear();
  for (const wall_edit::Removal& change : outcome.changed) {
    message_ += (removed ? "Removed line " : added ? "Added as line " : "Restored to line ") + std::to_string(change.line) +
                ": " + wall_edit::Utf8Of(change.quote);
    if (!removed) selected_ = change.line;
  }
  if (!outcome.warning.empty()) message_ += " (" + outcome.warning + ")";
  for (const std::string& failed : outcome.exportFailures) message_ += " (" + failed + ")";
}

void Overlay::Draw(uint8_t* cells) const {
  if (mode_ == Mode::kClosed) return;
  const int inner = kRight - kLeft - 1;
  // Frame: double lines, with a single rule above the message.
  for (int row = kTop; row <= kBottom; ++row) {
    bool edge = row == kTop || row == kBottom;
    bool rule = row == kMessageRow - 1;
    uint8_t left = row == kTop ? 0xC9 : row == kBottom ? 0xC8 : rule ? 0xC7 : 0xBA;
    uint8_t right = row == kTop ? 0xBB : row == kBottom ? 0xBC : rule ? 0xB6 : 0xBA;
    Put(cells, row, kLeft, left, kFrameAttr);
    Put(cells, row, kRight, right, kFrameAttr);
    for (int c = kLeft + 1; c < kRight; ++c) Put(cells, row, c, edge ? 0xCD : rule ? 0xC4 : ' ', kFrameAttr);
  }
  std::string title = " The wall ";
  PutText(cells, kTop, kLeft + (inner - static_cast<int>(title.size())) / 2 + 1,
          kLeft + (inner + static_cast<int>(title.size())) / 2, title, kFrameAttr);
  for (int k = 1; k <= kQuoteCount; ++k) {
    int row = kFirstLine + k - 1;
    bool chosen = k == selected_;
    std::string number = (k < 10 ? " " : "") + std::to_string(k);
    PutText(cells, row, kLeft + 1, kLeft + 4, " " + number + " ", chosen ? kSelectedAttr : kFrameAttr);
    PutText(cells, row, kLeft + 5, kRight - 1, " " + wall_.line[k].Str(), chosen ? kSelectedAttr : kQuoteAttr);
  }
  // Who wrote the chosen line, in the frame under the list.
  if (!wall_.line[selected_].Empty()) {
    std::string who = " " + wall_history::Describe(origins_[static_cast<size_t>(selected_)]) + " ";
    int width = std::min(static_cast<int>(who.size()), inner - 2);
    PutText(cells, kBottom, kLeft + 2, kLeft + 1 + width, Cp437(who), kFrameAttr);
  }
  PutText(cells, kMessageRow, kLeft + 2, kRight - 2, Cp437(message_), kMessageAttr);
  PutText(cells, kHelpRow, kLeft + 2, kRight - 2, mode_ == Mode::kAdd ? kAddHelp : kHelp, kHelpAttr);
}

void DrawLegendKey(uint8_t* cells) {
  // Row 25 of the legend has room from column 65, under "[F9] Quit Door".
  PutText(cells, kRows - 1, 64, 77, "[ALT]+[W] Wall", kLegendAttr);
}

}  // namespace wall_overlay
