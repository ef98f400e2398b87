// The sysop's DOS shell (Alt-D) and the repaint of a saved screen, on the model PC with a
// real child program from COMSPEC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/input/input.h"
#include "door_fixture.h"
#include "platform/pc/serial_devices.h"
#include "tests/unit/memory_line.h"

namespace {

namespace fs = std::filesystem;
using doortest::DoorMachine;
using doortest::ScanKey;

// What the child hooks saw; the hooks are plain functions, so this is static.
struct ChildView {
  int before = 0;
  int after = 0;
  std::string firstRowDuringChild;
  std::string statusRowDuringChild;
  uint8_t attrDuringChild = 0;
  bool markerBeforeChild = false;
  bool markerAfterChild = false;
  fs::path marker;
  fs::path moveTo;  // where "the sysop" goes in the shell; DOS shares the directory
  MemoryLine* caller = nullptr;  // types while the shell runs
};
ChildView view;

void BeforeChild() {
  ++view.before;
  view.firstRowDuringChild = DoorMachine::Row(1);
  view.statusRowDuringChild = DoorMachine::Row(24);
  view.attrDuringChild = CurrentAttr;
  view.markerBeforeChild = fs::exists(view.marker);
  if (view.caller) view.caller->Queue("typed meanwhile");
}

void AfterChild() {
  ++view.after;
  view.markerAfterChild = fs::exists(view.marker);
  // On DOS the shell's cd is the door's too; here the child's cannot be, so the move is
  // made for it as the child returns.
  if (!view.moveTo.empty()) fs::current_path(view.moveTo);
}

class DosShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doortest::ScreenAsStartUpLeavesIt();

    // A test before this one may have left the process in a directory it then removed.
    std::error_code error;
    original_ = fs::current_path(error);
    if (error) original_ = fs::temp_directory_path();
    char pattern[] = "/tmp/quorv-shell-XXXXXX";
    root_ = ::mkdtemp(pattern);
    doorDir_ = root_ / "door";
    elsewhere_ = root_ / "elsewhere";
    fs::create_directories(doorDir_);
    fs::create_directories(elsewhere_);
    fs::current_path(doorDir_);
    if (const char* c = std::getenv("COMSPEC")) savedComspec_ = c, hadComspec_ = true;
    view = ChildView{};
    view.marker = elsewhere_ / "marker";
    SetChildHooks(ChildHooks{&BeforeChild, &AfterChild});
  }
  void TearDown() override {
    SetChildHooks(ChildHooks{});
    fs::current_path(original_);
    fs::remove_all(root_);
    if (hadComspec_) ::setenv("COMSPEC", savedComspec_.c_str(), 1);
    else ::unsetenv("COMSPEC");
  }

  // A command interpreter: a script that notes where it started, moves and leaves a marker.
  void UseShell(const std::string& body) {
    fs::path script = root_ / "shell.sh";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("COMSPEC", script.c_str(), 1);
  }

  // A screen with text in several colours on every row of the window.
  void PaintScreen() {
    for (int row = 1; row <= 23; ++row) {
      DoorGotoXY(1, row);
      DoorSetColor(static_cast<int16_t>(row % 15 + 1), static_cast<int16_t>(row % 3));
      std::string text = "row " + std::to_string(row) + " of the wall";
      DoorWrite(text);
      DoorSetColor(14, 1);
      DoorWrite(" yellow on blue");
    }
  }
  static std::array<uint8_t, 4000> Snapshot() {
    std::array<uint8_t, 4000> s;
    std::copy(pc::Screen(), pc::Screen() + 4000, s.begin());
    return s;
  }

  DoorMachine machine;
  fs::path original_, root_, doorDir_, elsewhere_;
  std::string savedComspec_;
  bool hadComspec_ = false;
};

TEST_F(DosShellTest, AltDRunsTheShellAndGivesBackScreenCursorColoursAndDirectory) {
  UseShell("pwd > \"" + (root_ / "started").string() + "\"\ncd \"" + elsewhere_.string() +
           "\" && echo ran > marker");
  view.moveTo = elsewhere_;
  PaintScreen();
  DoorGotoXY(10, 5);
  DoorSetColor(12, 1);
  auto before = Snapshot();

  machine.TypeKey(ScanKey(kScanAltD));
  EXPECT_EQ(HandleLocalKey(), 0);

  // During the child: the window cleared in light grey with one line, the status kept.
  EXPECT_EQ(view.before, 1);
  EXPECT_EQ(view.after, 1);
  EXPECT_EQ(view.firstRowDuringChild.substr(0, 36), "Type EXIT to return to the door.....");
  EXPECT_NE(view.statusRowDuringChild.find("Ada Lovelace"), std::string::npos);
  EXPECT_EQ(view.attrDuringChild, 0x07);
  EXPECT_FALSE(view.markerBeforeChild);
  EXPECT_TRUE(view.markerAfterChild);
  std::ifstream started(root_ / "started");
  std::string startedIn;
  std::getline(started, startedIn);
  EXPECT_EQ(fs::path(startedIn), doorDir_);

  // Afterwards: the door's directory, the screen as before the message, cursor and colours.
  EXPECT_EQ(fs::current_path(), doorDir_);
  auto after = Snapshot();
  for (int row = 1; row <= 23; ++row) {
    int columns = row == 23 ? 78 : 80;
    for (int column = 1; column <= columns; ++column) {
      int at = ((row - 1) * 80 + column - 1) * 2;
      ASSERT_EQ(after[at], before[at]) << "column " << column << " row " << row;
      ASSERT_EQ(after[at + 1], before[at + 1]) << "column " << column << " row " << row;
    }
  }
  EXPECT_EQ(DoorMachine::Row(23).substr(78), "  ");
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
  EXPECT_EQ(CurrentAttr, 0x1C);
  EXPECT_NE(DoorMachine::Row(24).find("Ada Lovelace"), std::string::npos);
}

TEST_F(DosShellTest, DirectoryGoneAfterTheShellEndsTheDoorWithPathNotFound) {
  UseShell("d=$(pwd)\ncd /\nrmdir \"$d\"");
  machine.TypeKey(ScanKey(kScanAltD));
  ProgramEnd end = machine.Run([] { HandleLocalKey(); });
  EXPECT_TRUE(end.runtimeError);
  EXPECT_EQ(end.code, kDosPathNotFound);
  EXPECT_FALSE(fs::exists(doorDir_));
}

TEST_F(DosShellTest, MissingOrUnstartableInterpreterIsNotReportedAndTheScreenComesBack) {
  struct Case {
    const char* comspec;
    int childHooks;
  };
  const Case cases[] = {{"", 0}, {"/nonexistent/command.com", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec);
    view.before = view.after = 0;
    ::setenv("COMSPEC", c.comspec, 1);
    PaintScreen();
    DoorGotoXY(3, 7);
    auto before = Snapshot();
    machine.TypeKey(ScanKey(kScanAltD));
    EXPECT_EQ(HandleLocalKey(), 0);
    EXPECT_EQ(view.before, c.childHooks);
    EXPECT_EQ(view.after, c.childHooks);
    EXPECT_EQ(fs::current_path(), doorDir_);
    auto after = Snapshot();
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 22 * 160, after.begin()));
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 7);
  }
}

TEST_F(DosShellTest, CallerSeesTheMessageThenTheRepaintAndKeepsWhatItTypedMeanwhile) {
  UseShell("true");
  MemoryLine line;
  doortest::CallerOnCom1(line, 9600);
  view.caller = &line;
  DoorGotoXY(10, 5);
  DoorSetColor(12, 1);
  line.transmitted.clear();

  machine.TypeKey(ScanKey(kScanAltD));
  EXPECT_EQ(HandleLocalKey(), 0);

  std::string sent(line.transmitted.begin(), line.transmitted.end());
  std::string message = AnsiColorSequence(0x0E).Str() + AnsiColorSequence(0x07).Str() + "\r\n" +
                        AnsiColorSequence(0x0E).Str() + "Your sysop has dropped to DOS.....";
  EXPECT_EQ(sent.substr(0, message.size()), message);
  size_t clear = sent.find("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_LT(sent.find("Your sysop"), clear);
  std::string tail = AnsiColorSequence(0x1C).Str() + " \b\x1b[5;10H";
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
  std::string typed;
  KeyPressed();  // the next wait takes in what the line brought
  while (ComCharReady()) typed += static_cast<char>(ComReadChar());
  EXPECT_EQ(typed, "typed meanwhile");
}

TEST_F(DosShellTest, ReplayPaintsRowsOneToTwentyThreeStoppingAtColumn78) {
  std::array<uint8_t, 4000> image;
  for (int i = 0; i < 2000; ++i) {
    image[i * 2] = static_cast<uint8_t>('A' + i % 26);
    image[i * 2 + 1] = static_cast<uint8_t>(0x10 + i / 80 % 7);
  }
  ClrScr();
  ReplayScreen(image.data());
  for (int row = 1; row <= 23; ++row) {
    int columns = row == 23 ? 78 : 80;
    for (int column = 1; column <= columns; ++column) {
      int at = ((row - 1) * 80 + column - 1) * 2;
      ASSERT_EQ(pc::Screen()[at], image[at]) << "column " << column << " row " << row;
      ASSERT_EQ(pc::Screen()[at + 1], image[at + 1]) << "column " << column << " row " << row;
    }
  }
  // No scroll: the cursor waits after column 78 of the last row.
  EXPECT_EQ(WhereX(), 79);
  EXPECT_EQ(WhereY(), 23);
  EXPECT_EQ(DoorMachine::Row(23).substr(78), "  ");
}

TEST_F(DosShellTest, ReplayWithoutAnsiSendsOnlyCharactersInTheCurrentColour) {
  DoorState.AnsiEnabled = false;
  std::array<uint8_t, 4000> image;
  for (int i = 0; i < 2000; ++i) {
    image[i * 2] = 'x';
    image[i * 2 + 1] = static_cast<uint8_t>(0x4E);
  }
  ClrScr();
  ReplayScreen(image.data());
  EXPECT_EQ(DoorMachine::Row(1), std::string(80, 'x'));
  EXPECT_EQ(DoorMachine::AttrAt(40, 10), 0x07);
  EXPECT_EQ(CurrentAttr, 0x07);
}

}  // namespace
