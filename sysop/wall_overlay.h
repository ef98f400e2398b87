// The wall over the sysop's console view: while attached to a node the sysop opens the
// node's quote wall with Alt-W, picks a quote (who wrote it shows in the frame under the
// list) and removes it, puts the last removed one back, or adds a quote of the sysop's own,
// through the same edits as `quorvsysop wall`. The overlay is drawn over a copy of the
// door's screen in the console only: the door keeps running underneath, the caller sees
// nothing of it, and Esc gives the sysop the door's screen again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/pc/text_screen.h"
#include "sysop/wall_edit.h"
#include "wall/wall_file.h"

namespace wall_overlay {

// The cells of the door's 80x25 text screen: character and attribute, row by row.
constexpr int kColumns = pc::kScreenColumns;
constexpr int kRows = pc::kScreenRows;

// What the overlay does to the wall. The console's (RealWall) works on the node's file; the
// tests may give their own.
struct WallAccess {
  std::function<std::string(WallLines& wall)> read;  // "" when read, else why not (UTF-8)
  std::function<wall_edit::Outcome(int line, const Text& expected)> remove;
  std::function<wall_edit::Outcome()> restore;
  // Who wrote the lines just read; none known without it.
  std::function<wall_history::WallOrigins(const WallLines& wall)> whoWrote;
  // Posts the sysop's quote (CP437); without it the add key is refused.
  std::function<wall_edit::Outcome(const Text& quote)> add;
};

// The wall at path (as the door names it, a link to be followed), changed as user who; each
// change is also handed to log, one line each (see LogWallChanges).
WallAccess RealWall(const std::string& path, const std::string& who,
                    const std::function<void(const std::string&)>& log);

class Overlay {
 public:
  enum class Mode { kClosed, kList, kConfirmRemove, kConfirmRestore, kAdd };

  explicit Overlay(WallAccess access) : access_(std::move(access)) {}

  // Reads the wall and shows it, the newest quote chosen.
  void Open();
  bool IsOpen() const { return mode_ != Mode::kClosed; }
  Mode CurrentMode() const { return mode_; }
  // Takes one of the sysop's keys (a BIOS keystroke) while open.
  void Key(uint16_t key);

  int Selected() const { return selected_; }
  const WallLines& Lines() const { return wall_; }
  // The line under the list: a question, what the last change did, or why it was refused.
  const std::string& Message() const { return message_; }
  // Who wrote the lines, as far as the history tells.
  const wall_history::WallOrigins& Origins() const { return origins_; }
  // The sysop's quote being typed (kAdd), CP437.

  // Draws the overlay over cells (kColumns x kRows, character and attribute each).
  void Draw(uint8_t* cells) const;

 private:
  void Reload();
  void Remove();
  void Restore();
  void Report(const wall_edit::Outcome& outcome, const char* event);
  void TypeKey(uint16_t key);

  WallAccess access_;
  Mode mode_ = Mode::kClosed;
  WallLines wall_;
  wall_history::WallOrigins origins_;
  Text typed_;
  int selected_ = kQuoteCount;
  std::string message_;  // UTF-8
};

// The console's own key, added to the door's sysop-key legend (shown while the door's
// status line shows the legend): "[ALT]+[W] Wall" on row 25.
void DrawLegendKey(uint8_t* cells);

}  // namespace wall_overlay
