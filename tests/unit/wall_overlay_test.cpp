// The console's wall overlay: the sysop's keys on the list (choice, confirmation, what a
// change did), on a real wall file changed through the shared edit, and how it is drawn over
// the door's screen.
#include "sysop/wall_overlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/terminal/keymap.h"
#include "tests/support/temp_folder.h"

namespace {

using wall_overlay::Overlay;
using Mode = Overlay::Mode;

constexpr uint16_t kUp = host::ExtendedKey(host::scan::kUp);
constexpr uint16_t kDown = host::ExtendedKey(host::scan::kDown);
constexpr uint16_t kHome = host::ExtendedKey(host::scan::kHome);
constexpr uint16_t kEnd = host::ExtendedKey(host::scan::kEnd);
constexpr uint16_t kPageUp = host::ExtendedKey(host::scan::kPageUp);
constexpr uint16_t kPageDown = host::ExtendedKey(host::scan::kPageDown);
constexpr uint16_t kDel = host::ExtendedKey(host::scan::kDelete);
constexpr uint16_t kEsc = host::kKeyEscape;
constexpr uint16_t kEnter = host::kKeyEnter;

// A wall of four quotes: a, b, c, d on lines 11-14.
const char kFourQuotes[] = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nb\r\nc\r\nd\r\n";

// A wall whose only quote, on line 14, is quote.
std::string OneQuote(const std::string& quote) {
  std::string wall;
  for (int k = 1; k < kQuoteCount; ++k) wall += "\r\n";
  return wall + quote + "\r\n";
}

class WallOverlay : public ::testing::Test {
 protected:
  void SetUp() override { Write(kFourQuotes); }
  void Write(const std::string& bytes) { testsupport::WriteFile(wall_, bytes); }
  static std::string Read(const std::string& path) { return testsupport::ReadFile(path); }
  Overlay Opened() {
    Overlay overlay(wall_overlay::RealWall(wall_, "sam", [this](const std::string& line) { log_.push_back(line); }));
    overlay.Open();
    return overlay;
  }
  static void Press(Overlay& overlay, std::initializer_list<uint16_t> keys) {
    for (uint16_t key : keys) overlay.Key(key);
  }
  testsupport::TempFolder folder_{"overlay"};
  const std::string dir_ = folder_.Path();
  const std::string wall_ = folder_ / "quorv.dat";
  std::vector<std::string> log_;
};

TEST_F(WallOverlay, OpensOnTheNewestQuoteAndMovesWithinTheFourteenLines) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    int selected;
  } cases[] = {
      {"opened", {}, 14},
      {"up twice", {kUp, kUp}, 12},
      {"down stops at the bottom", {kDown, kDown}, 14},
      {"home", {kHome}, 1},
      {"up stops at the top", {kHome, kUp}, 1},
      {"page up, down", {kPageUp, kDown}, 2},
      {"end", {kHome, kEnd}, 14},
      {"page down", {kHome, kPageDown}, 14},
      {"a door key does nothing here", {host::ExtendedKey(host::scan::kF10), 'x'}, 14},
  };
  for (const Case& c : cases) {
    Overlay overlay = Opened();
    for (uint16_t key : c.keys) overlay.Key(key);
    EXPECT_EQ(overlay.Selected(), c.selected) << c.name;
    EXPECT_EQ(overlay.CurrentMode(), Mode::kList) << c.name;
  }
  EXPECT_EQ(Opened().Lines().line[11], "a");
}

TEST_F(WallOverlay, RemovesTheChosenQuoteOnlyOnYesAndSaysWhatItDid) {
  Overlay overlay = Opened();
  Press(overlay, {kUp, kUp, kDel});
  EXPECT_EQ(overlay.CurrentMode(), Mode::kConfirmRemove);
  EXPECT_EQ(overlay.Message(), "Remove line 12 from the wall? (Y/N)");
  // Keys other than an answer leave the question standing and the choice where it was.
  Press(overlay, {kUp, 'x', kEnter});
  EXPECT_EQ(overlay.CurrentMode(), Mode::kConfirmRemove);
  EXPECT_EQ(Read(wall_), kFourQuotes);

  overlay.Key('Y');
  EXPECT_EQ(overlay.CurrentMode(), Mode::kList);
  EXPECT_EQ(overlay.Message(), "Removed line 12: b");
  EXPECT_EQ(Read(wall_), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nc\r\nd\r\n");
  EXPECT_EQ(overlay.Lines().line[12], "a") << "the list is read again";
  EXPECT_NE(Read(wall_ + ".history").find("\tb\tby=sam\tline=12\tabove=a\tbelow=c\n"), std::string::npos);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "wall " + wall_ + ": removed line 12 by sam: b");

  // Restore asks too, then puts it back where it stood and chooses it.
  Press(overlay, {kEnd, 'r'});
  EXPECT_EQ(overlay.CurrentMode(), Mode::kConfirmRestore);
  overlay.Key('y');
  EXPECT_EQ(overlay.Message(), "Restored to line 12: b");
  EXPECT_EQ(overlay.Selected(), 12);
  EXPECT_EQ(Read(wall_), kFourQuotes);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1], "wall " + wall_ + ": restored to line 12 by sam: b");
}

TEST_F(WallOverlay, NoOrEscTakesTheQuestionBackAndNothingChanges) {
  for (uint16_t answer : {uint16_t{'n'}, uint16_t{'N'}, kEsc}) {
    for (uint16_t ask : {kDel, kEnter, uint16_t{'R'}}) {
      Overlay overlay = Opened();
      Press(overlay, {ask, answer});
      EXPECT_EQ(overlay.CurrentMode(), Mode::kList) << answer << " " << ask;
      EXPECT_EQ(overlay.Message(), "Nothing changed.");
      EXPECT_TRUE(overlay.IsOpen()) << "Esc answers the question; it does not close the list";
    }
  }
  EXPECT_EQ(Read(wall_), kFourQuotes);
  EXPECT_NE(::access((wall_ + ".removed").c_str(), F_OK), 0);
  EXPECT_TRUE(log_.empty());
}

// A node saves between the sysop's look and the answer: every line moves up one, and the
// line number chosen now holds another caller's quote, which must stay.
TEST_F(WallOverlay, AQuoteSavedMeanwhileIsNeverTheOneRemoved) {
  Overlay overlay = Opened();
  Press(overlay, {kUp, kDel});  // line 13: "c"
  ASSERT_EQ(ChangeWallFile(Text(wall_), [](WallLines& wall, const std::string&) {
              for (int k = 1; k < kQuoteCount; ++k) wall.line[k] = wall.line[k + 1];
              wall.line[kQuoteCount] = "e";
              return true;
            }),
            0);
  std::string saved = Read(wall_);
  overlay.Key('y');
  EXPECT_EQ(Read(wall_), saved);
  EXPECT_NE(overlay.Message().find("Nothing changed: line 13 no longer holds the quote chosen"), std::string::npos)
      << overlay.Message();
  EXPECT_EQ(overlay.Lines().line[13], "d") << "the list shows the wall as it now stands";
  EXPECT_TRUE(log_.empty());
}

TEST_F(WallOverlay, RefusalsAreShownAndChangeNothing) {
  Overlay overlay = Opened();
  Press(overlay, {kHome, kDel});
  EXPECT_EQ(overlay.CurrentMode(), Mode::kList);
  EXPECT_EQ(overlay.Message(), "Line 1 is empty: there is nothing to remove.");
  Press(overlay, {'r', 'y'});
  EXPECT_EQ(overlay.Message(), "Nothing changed: no removed quote is waiting to be restored");
  EXPECT_EQ(Read(wall_), kFourQuotes);

  Overlay unknown(wall_overlay::RealWall("", "sam", [](const std::string&) {}));
  unknown.Open();
  EXPECT_EQ(unknown.Message(), "this door did not say where its wall is");
  Overlay missing(wall_overlay::RealWall(dir_ + "/none.dat", "sam", [](const std::string&) {}));
  missing.Open();
  EXPECT_EQ(missing.Message(), "there is no wall at " + dir_ + "/none.dat yet");
  Press(missing, {'r', 'y'});
  EXPECT_NE(::access((dir_ + "/none.dat").c_str(), F_OK), 0) << "a restore makes no wall";
}

TEST_F(WallOverlay, EscClosesAndAClosedOverlayTakesNoKeys) {
  Overlay overlay = Opened();
  overlay.Key(kEsc);
  EXPECT_FALSE(overlay.IsOpen());
  Press(overlay, {kUp, kDel, 'y', 'r', 'y'});
  EXPECT_FALSE(overlay.IsOpen());
  EXPECT_EQ(Read(wall_), kFourQuotes);
  overlay.Open();
  EXPECT_EQ(overlay.Selected(), 14) << "opened again, it starts afresh";
  EXPECT_EQ(overlay.Message(), "");
}

// Drawing, over a screen of the door's own.
using Cells = std::array<uint8_t, wall_overlay::kColumns * wall_overlay::kRows * 2>;

Cells DoorScreen() {
  Cells cells;
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = 'Z';
    cells[i + 1] = 0x07;
  }
  return cells;
}

std::string Row(const Cells& cells, int row) {
  std::string text;
  for (int c = 0; c < wall_overlay::kColumns; ++c) text += static_cast<char>(cells[2 * (row * wall_overlay::kColumns + c)]);
  return text;
}

uint8_t Attr(const Cells& cells, int row, int column) { return cells[2 * (row * wall_overlay::kColumns + column) + 1]; }

TEST_F(WallOverlay, DrawsTheListInABoxAndLeavesTheRestOfTheDoorsScreen) {
  std::string longest(kQuoteLength, 'q');
  longest[kQuoteLength - 1] = '!';
  Write(OneQuote(longest));
  Overlay overlay = Opened();
  Press(overlay, {kDel});
  Cells cells = DoorScreen();
  overlay.Draw(cells.data());

  const std::string door(80, 'Z');
  for (int row : {0, 1, 21, 22, 23, 24}) EXPECT_EQ(Row(cells, row), door) << "row " << row + 1;
  EXPECT_EQ(Row(cells, 2).substr(0, 3), "ZZ\xC9");
  EXPECT_NE(Row(cells, 2).find(" The wall "), std::string::npos);
  EXPECT_EQ(Row(cells, 20).substr(2, 2), "\xC8\xCD");
  // Line 1 on row 4, line 14 on row 17: its number, then the whole quote, inside the box.
  EXPECT_EQ(Row(cells, 3).substr(2, 6), "\xBA  1  ");
  EXPECT_EQ(Row(cells, 16).substr(3, 4), " 14 ");
  EXPECT_EQ(Row(cells, 16).substr(8, kQuoteLength), longest);
  EXPECT_EQ(Row(cells, 16)[77], '\xBA');
  EXPECT_EQ(Row(cells, 16).substr(78), "ZZ");
  // The chosen line stands out; the others keep the wall's colours.
  EXPECT_EQ(Attr(cells, 16, 10), 0x70);
  EXPECT_EQ(Attr(cells, 15, 10), 0x1E);
  EXPECT_NE(Row(cells, 18).find("Remove line 14 from the wall? (Y/N)"), std::string::npos);
  EXPECT_NE(Row(cells, 19).find("[Esc] Close"), std::string::npos);

  overlay.Key(kEsc);
  overlay.Key(kEsc);
  Cells untouched = DoorScreen();
  overlay.Draw(untouched.data());
  EXPECT_EQ(untouched, DoorScreen()) << "a closed overlay draws nothing";
}

// Who wrote the chosen line stands in the frame under the list, as the history tells it.
TEST_F(WallOverlay, TheFrameNamesWhoWroteTheChosenLine) {
  testsupport::WriteFile(wall_ + ".history",
                         "posted\t2027-01-04T07:36:31Z\tGail\tQuorv BBS\t3\td\n"
                         "posted\t2027-01-04T07:40:00Z\tBob\tQuorv BBS\t2\tc edited\n");
  Overlay overlay = Opened();
  Cells cells = DoorScreen();
  overlay.Draw(cells.data());
  EXPECT_EQ(Row(cells, 20).substr(2, 50), "\xC8\xCD Gail, Quorv BBS, node 3, 2027-01-04 07:36 UTC \xCD");
  overlay.Key(kUp);  // c, changed by hand: the history has another text
  cells = DoorScreen();
  overlay.Draw(cells.data());
  EXPECT_EQ(Row(cells, 20).substr(2, 20), "\xC8\xCD author unknown \xCD\xCD");
}

// A adds a quote of the sysop's own: typed in the message row, posted on Enter as the
// configuration beside the wall names the sysop; Esc takes it back.
TEST_F(WallOverlay, TheAddKeyPostsTheSysopsQuote) {
  testsupport::WriteFile(folder_ / "quorv.cfg", "GAP\r\n.\r\nQuorv BBS\r\nSam Sysop\r\n0\r\n");
  Overlay overlay = Opened();
  Press(overlay, {'a', 'h', 'i', 'x', 0x08, '!'});
  EXPECT_EQ(overlay.CurrentMode(), Mode::kAdd);
  EXPECT_EQ(overlay.Message(), "Add: hi!");
  EXPECT_EQ(Read(wall_), kFourQuotes) << "nothing posted before Enter";
  overlay.Key(kEnter);
  EXPECT_EQ(overlay.CurrentMode(), Mode::kList);
  EXPECT_EQ(overlay.Message(), "Added as line 14: hi!");
  EXPECT_EQ(Read(wall_), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nb\r\nc\r\nd\r\nhi!\r\n");
  EXPECT_EQ(overlay.Lines().line[14], "hi!");
  EXPECT_EQ(overlay.Origins()[14].author, "Sam Sysop");
  EXPECT_EQ(overlay.Origins()[14].board, "Quorv BBS");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "wall " + wall_ + ": added to line 14 by sam: hi!");

  Press(overlay, {'A', 'n', 'o', kEsc});
  EXPECT_EQ(overlay.CurrentMode(), Mode::kList);
  EXPECT_EQ(overlay.Message(), "Nothing changed.");
  Press(overlay, {'a', kEnter});
  EXPECT_EQ(overlay.Message(), "Nothing changed.") << "an empty quote is no quote";
  EXPECT_EQ(log_.size(), 1u);
}

// Alt-W's changes rewrite [Export]'s files as the wall tool's do; one that cannot be written
// is said in the box and logged, and the change stands.
TEST_F(WallOverlay, AChangeRewritesTheExportsAndSaysWhichFailed) {
  testsupport::WriteFile(folder_ / "quorv.cfg", "GAP\r\n.\r\nQuorv BBS\r\nSam Sysop\r\n0\r\n");
  testsupport::WriteFile(folder_ / "quorv.ini", "[Export]\nJson = missing/wall.json\nHtml = wall.html\n");
  Overlay overlay = Opened();
  Press(overlay, {'a', 'h', 'i', '!', kEnter});
  EXPECT_EQ(overlay.Message().rfind("Added as line 14: hi! (JSON export " + folder_ / "missing/wall.json: ", 0), 0u)
      << overlay.Message();
  EXPECT_EQ(Read(wall_), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\na\r\nb\r\nc\r\nd\r\nhi!\r\n");
  EXPECT_NE(Read(folder_ / "wall.html").find("<span class=\"quorv-text\">hi!</span> <span class=\"quorv-author\">Sam Sysop</span>"),
            std::string::npos);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1].rfind("wall " + wall_ + ": JSON export " + folder_ / "missing/wall.json: ", 0), 0u) << log_[1];
  Press(overlay, {kDel, 'y'});
  EXPECT_EQ(Read(folder_ / "wall.html").find("hi!"), std::string::npos) << "the removal reached the fragment";
}

TEST_F(WallOverlay, AMessageShowsTheWallsCharactersAndIsCutAtTheBox) {
  Write(OneQuote("caf\x82 " + std::string(60, 'w')));
  Overlay overlay = Opened();
  Press(overlay, {kDel, 'y'});
  Cells cells = DoorScreen();
  overlay.Draw(cells.data());
  std::string message = Row(cells, 18);
  std::string said = "Removed line 14: caf\x82 " + std::string(60, 'w');
  EXPECT_EQ(message.substr(4, 72), said.substr(0, 72)) << "cut inside the frame";
  EXPECT_EQ(message.substr(76), " \xBAZZ");
}

TEST(WallOverlayLegend, AddsTheConsoleKeyToTheDoorsLegendRowOnly) {
  Cells cells = DoorScreen();
  wall_overlay::DrawLegendKey(cells.data());
  std::string row = Row(cells, 24);
  EXPECT_EQ(row.substr(64, 14), "[ALT]+[W] Wall");
  EXPECT_EQ(row.substr(0, 64), std::string(64, 'Z'));
  EXPECT_EQ(row.substr(78), "ZZ");
  EXPECT_EQ(Attr(cells, 24, 64), 0x70);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(Row(cells, r), std::string(80, 'Z'));
}

}  // namespace
