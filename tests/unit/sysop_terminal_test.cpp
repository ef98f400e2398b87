// The sysop-terminal part on its own: a fake screen and a fake model (with a settable clock)
// in place of curses and the PC, a pipe in place of a piped standard input.
#include "platform/host/terminal/sysop_terminal.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using host::SysopTerminal;

// Stands in for curses: keys are handed out from a list the test fills, and draws and resizes are
// recorded instead of shown. What would be drawn is not kept, just whether the draw was forced.
struct FakeScreen : host::SysopScreen {
  bool startWorks = true;
  bool active = false;
  std::deque<std::pair<int, bool>> keys;  // code, function key
  std::vector<bool> draws;                // force flag of each draw
  int resizes = 0;

  // An assignment, not a comparison: the screen becomes active exactly when the start is set to
  // work, and the same value is returned.
  bool Start(bool) override { return active = startWorks; }
  void Stop() override { active = false; }
  void Resume() override { active = true; }
  bool Active() const override { return active; }
  void Draw(const uint8_t*, int, int, uint16_t, bool force) override { draws.push_back(force); }
  void Bell() override {}
  bool ReadKey(int& code, bool& functionKey) override {
    // False means no key is waiting. It ends the reading loop of the terminal under test, so an
    // empty list must not leave a key behind.
    if (keys.empty()) return false;
    std::tie(code, functionKey) = keys.front();
    keys.pop_front();
    return true;
  }
  void NoteResize() override { ++resizes; }
};

// Stands in for the PC side. The tests move the clock and the screen generation by hand, so pacing
// is checked to the nanosecond without sleeping.
struct FakeModel : SysopTerminal::Model {
  uint8_t cells[4000] = {};
  // Raised by a test to say that the screen has changed; the cells themselves need not differ.
  uint64_t generation = 1;
  int64_t now = 1'000'000'000;
  // A limit on the total number of keys taken, since nothing removes keys from pushed. Raising it
  // later in a test plays the part of the door reading its buffer.
  size_t bufferRoom = 15;
  std::vector<uint16_t> pushed;
  std::vector<uint16_t> noted;
  bool ended = false;
  int interrupts = 0;

  uint64_t ScreenGeneration() override { return generation; }
  const uint8_t* Screen() override { return cells; }
  int CursorColumn() override { return 0; }
  int CursorRow() override { return 0; }
  uint16_t CursorShape() override { return 0x0607; }
  bool PushKeystroke(uint16_t key) override {
    // A refused key is not stored, so the caller has to keep it and offer it again.
    if (pushed.size() >= bufferRoom) return false;
    pushed.push_back(key);
    return true;
  }
  void KeyboardEnded() override { ended = true; }
  int64_t Now() override { return now; }
  void NoteLocalKeys(const std::vector<uint16_t>& keys) override {
    noted.insert(noted.end(), keys.begin(), keys.end());
  }
  void Interrupt() override { ++interrupts; }
};

// A terminal with the fake screen up (or headless on a pipe when screen is false).
struct Fixture {
  // Declared before the terminal, which holds a reference to it: members are destroyed in reverse
  // order, so the terminal goes first.
  FakeModel model;
  // Not an owner. The terminal owns the fake, and this pointer is valid for as long as the
  // terminal keeps it.
  FakeScreen* screen;
  int pipeFds[2] = {-1, -1};
  std::unique_ptr<SysopTerminal> terminal;

  explicit Fixture(bool withScreen) {
    EXPECT_EQ(::pipe(pipeFds), 0);
    auto owned = std::make_unique<FakeScreen>();
    // The pointer is taken before the move, after which owned is empty.
    screen = owned.get();
    terminal = std::make_unique<SysopTerminal>(model, std::move(owned), pipeFds[0]);
    terminal->Start(withScreen, false, false);
  }
  ~Fixture() {
    ::close(pipeFds[0]);
    // EndInput may have closed the write end already; closing the same number twice could hit a
    // descriptor opened since.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(pipeFds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void EndInput() {
    ::close(pipeFds[1]);
    // Marks the end as closed for the destructor. With no writer left, a reader gets the remaining
    // bytes and then end of file.
    pipeFds[1] = -1;
  }
};

TEST(SysopTerminalStart, TheScreenOrStandardInputGivesTheSysopsKeysUnlessTheyAreTheCallers) {
  struct Case {
    const char* name;
    bool screenWanted, startWorks, stdinIsCallers;
    bool screenActive, stdinKeys;
  } cases[] = {
      {"a terminal: the screen", true, true, false, true, false},
      {"no terminal: keys from standard input", false, true, false, false, true},
      {"curses fails: headless", true, false, false, false, true},
      {"the caller's terminal: neither", true, true, true, false, false},
  };
  for (const Case& c : cases) {
    FakeModel model;
    auto screen = std::make_unique<FakeScreen>();
    screen->startWorks = c.startWorks;
    // The descriptor -1 can never be read, which is enough here because the test starts the
    // terminal and reads no keys.
    SysopTerminal terminal(model, std::move(screen), -1);
    terminal.Start(c.screenWanted, false, c.stdinIsCallers);
    EXPECT_EQ(terminal.ScreenActive(), c.screenActive) << c.name;
    EXPECT_EQ(terminal.StdinKeys(), c.stdinKeys) << c.name;
  }
}

TEST(SysopTerminalKeys, TerminalKeysAreDecodedQueuedAndHandedOnWhileTheBiosTakesThem) {
  Fixture f(true);
  // A function key becomes a scan code in the high byte with a zero low byte, so F1 is 0x3B00,
  // while 'a' stays its plain character code.
  f.screen->keys = {{'a', false}, {KEY_F(1), true}, {'\n', false}};
  f.model.bufferRoom = 2;
  f.terminal->ReadKeys();
  EXPECT_EQ(f.model.noted, (std::vector<uint16_t>{'a', 0x3B00, host::kKeyEnter})) << "the console sees local keys";
  f.terminal->PushQueuedKeys();
  EXPECT_EQ(f.model.pushed, (std::vector<uint16_t>{'a', 0x3B00}));
  // Two keys fit, the third is refused. It has to stay at the head of the queue, or typing faster
  // than the door reads would lose keys.
  EXPECT_EQ(f.terminal->Queue(), (std::deque<uint16_t>{host::kKeyEnter})) << "a full BIOS buffer leaves the key queued";
  f.model.bufferRoom = 15;
  f.terminal->PushQueuedKeys();
  EXPECT_EQ(f.model.pushed.back(), host::kKeyEnter);
  EXPECT_TRUE(f.terminal->Queue().empty());
  EXPECT_FALSE(f.model.ended) << "a terminal never ends the keyboard";
}

TEST(SysopTerminalKeys, TheQueueStopsAtItsLimitAndTheRestStayInTheTerminal) {
  Fixture f(true);
  // Five more keys than the queue can take; the surplus must still be in the fake afterwards,
  // which shows that reading stops before a key is fetched that has no place.
  for (size_t i = 0; i < SysopTerminal::kKeyQueueLimit + 5; ++i) f.screen->keys.push_back({'x', false});
  f.terminal->ReadKeys();
  EXPECT_EQ(f.terminal->Queue().size(), SysopTerminal::kKeyQueueLimit);
  EXPECT_EQ(f.screen->keys.size(), 5u);
}

TEST(SysopTerminalKeys, CtrlCIsAnInterruptOnlyWhereItEndsTheProgram) {
  for (bool ends : {false, true}) {
    Fixture f(true);
    f.terminal->SetInterruptKeyEnds(ends);
    // Code 3 is Ctrl-C. The 'y' behind it shows that reading goes on after the interrupt, and that
    // the interrupt itself never enters the queue.
    f.screen->keys = {{3, false}, {'y', false}};
    f.terminal->ReadKeys();
    EXPECT_EQ(f.model.interrupts, ends ? 1 : 0);
    std::deque<uint16_t> expected = ends ? std::deque<uint16_t>{'y'} : std::deque<uint16_t>{3, 'y'};
    EXPECT_EQ(f.terminal->Queue(), expected) << (ends ? "ends" : "typed");
  }
}

TEST(SysopTerminalKeys, AResizeRedrawsEverythingAndIsNoKey) {
  Fixture f(true);
  f.screen->keys = {{KEY_RESIZE, true}};
  f.terminal->ReadKeys();
  EXPECT_EQ(f.screen->resizes, 1);
  // The single draw is forced: the generation has not changed, so an unforced one could be skipped
  // and leave the resized terminal stale.
  EXPECT_EQ(f.screen->draws, (std::vector<bool>{true}));
  EXPECT_TRUE(f.terminal->Queue().empty());
}

TEST(SysopTerminalKeys, PipedKeysAreReadOnlyWhenTheQueueIsEmptyAndTheirEndEndsTheKeyboard) {
  Fixture f(false);
  EXPECT_TRUE(f.terminal->WaitsOnStdin());
  f.terminal->ReadKeys();  // nothing there: no wait, nothing queued
  EXPECT_TRUE(f.terminal->Queue().empty());
  // The literal is split because "\x1bd" would be read as one hex escape. ESC followed by d is
  // decoded as the single key Alt-D, so four bytes give three keys.
  f.Type("ab\x1b" "d");
  f.model.bufferRoom = 1;
  f.terminal->ReadKeys();
  EXPECT_EQ(f.terminal->Queue(), (std::deque<uint16_t>{'a', 'b', host::kKeyAltD}));
  EXPECT_FALSE(f.terminal->WaitsOnStdin()) << "queued keys first: the pipe waits";
  // Room for one key lets 'a' through and leaves 'b' and Alt-D queued, which is the size of 2
  // checked after the next read.
  f.terminal->PushQueuedKeys();
  f.Type("c");
  f.terminal->ReadKeys();
  EXPECT_EQ(f.terminal->Queue().size(), 2u) << "not read while keys are queued";
  // The 'c' is still in the pipe when the write end closes. It must be delivered before the end
  // counts, so StdinTyping stays true until a later read finds nothing more.
  f.EndInput();
  f.model.bufferRoom = 15;
  f.terminal->PushQueuedKeys();
  EXPECT_TRUE(f.terminal->StdinTyping());
  f.terminal->ReadKeys();  // 'c'
  f.terminal->PushQueuedKeys();
  f.terminal->ReadKeys();  // end of the pipe
  EXPECT_FALSE(f.terminal->StdinTyping());
  EXPECT_FALSE(f.terminal->WaitsOnStdin());
  f.terminal->PushQueuedKeys();
  // Order is kept across the refused pushes and the late read, with no key lost or doubled.
  EXPECT_EQ(f.model.pushed, (std::vector<uint16_t>{'a', 'b', host::kKeyAltD, 'c'}));
  EXPECT_TRUE(f.model.ended);
}

TEST(SysopTerminalKeys, GivenToTheCallerTheScreenGoesAndQueuedKeysAreDropped) {
  Fixture f(true);
  f.screen->keys = {{'a', false}};
  f.terminal->ReadKeys();
  // The key read above has not reached the model yet. Dropping it keeps what the sysop typed from
  // turning up as the caller's input.
  f.terminal->GiveToCaller();
  EXPECT_FALSE(f.terminal->ScreenActive());
  EXPECT_TRUE(f.terminal->Queue().empty());
  EXPECT_FALSE(f.terminal->StdinKeys());
  EXPECT_FALSE(f.terminal->WaitsOnStdin());
}

TEST(SysopTerminalDraw, ABusyDoorRedrawsAChangeOnlyAfterThePacingInterval) {
  Fixture f(true);
  // Sets the starting point for both tests of need: the generation last drawn and the time of that
  // draw.
  f.terminal->Draw(true);
  ASSERT_EQ(f.screen->draws.size(), 1u);
  f.terminal->DrawWhenBusy();
  EXPECT_EQ(f.screen->draws.size(), 1u) << "nothing changed";
  f.model.generation++;
  // One nanosecond short of the interval, then exactly on it below, so the limit itself already
  // allows the draw.
  f.model.now += SysopTerminal::kBusyDrawNanos - 1;
  f.terminal->DrawWhenBusy();
  EXPECT_EQ(f.screen->draws.size(), 1u) << "too soon";
  f.model.now += 1;
  f.terminal->DrawWhenBusy();
  EXPECT_EQ(f.screen->draws, (std::vector<bool>{true, false}));
  // The paced draw has recorded the new generation, which leaves nothing for this one to do.
  f.terminal->Draw(false);
  EXPECT_EQ(f.screen->draws.size(), 2u) << "an unforced draw of the drawn screen is skipped";
}

TEST(SysopTerminalDraw, AWaitEndsWhenTheIdleRedrawFallsDueOrDrawsAtOnce) {
  const int64_t idle = SysopTerminal::kIdleDrawNanos;
  struct Case {
    const char* name;
    bool changed;
    int64_t sinceDraw;
    int64_t wait;
    int64_t expectedWait;
    bool drawsNow;
  } cases[] = {
      {"nothing changed: the full wait", false, 0, 5 * idle, 5 * idle, false},
      {"changed just now: wait until due", true, idle / 4, 5 * idle, idle - idle / 4, false},
      {"changed, wait shorter anyway", true, idle / 4, idle / 2, idle / 2, false},
      {"due: drawn before the wait", true, idle, 5 * idle, 5 * idle, true},
  };
  // With a change and a quarter of the idle interval gone, the wait is cut to the remaining three
  // quarters. Once the interval has fully passed, the draw happens first and the wait keeps its
  // whole length.
  for (const Case& c : cases) {
    Fixture f(true);
    f.terminal->Draw(true);
    // Removes the forced first draw, so the count below holds just what DrawBeforeWait did.
    f.screen->draws.clear();
    if (c.changed) f.model.generation++;
    int64_t start = f.model.now + c.sinceDraw;
    f.model.now = start;
    EXPECT_EQ(f.terminal->DrawBeforeWait(start, start + c.wait) - start, c.expectedWait) << c.name;
    EXPECT_EQ(f.screen->draws.size(), c.drawsNow ? 1u : 0u) << c.name;
  }
  Fixture headless(false);
  headless.model.generation++;
  EXPECT_EQ(headless.terminal->DrawBeforeWait(0, 5 * idle), 5 * idle) << "no screen: no pacing";
}

TEST(SysopTerminalDump, TheScreenIsWrittenWholeOrNotAtAll) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  std::string dir = std::filesystem::temp_directory_path() / ("quorv-dump-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Fixture f(false);
  EXPECT_EQ(f.terminal->WriteDump(), 0) << "no path: nothing to do";
  f.model.cells[0] = 'H';
  // A cell is two bytes, character then attribute, so the second character is at index 2.
  f.model.cells[2] = 'i';
  f.terminal->SetDumpPath(dir + "/screen.txt");
  EXPECT_EQ(f.terminal->WriteDump(), 0);
  std::ifstream in(dir + "/screen.txt");
  std::string first;
  std::getline(in, first);
  // The blank comes from a cell holding 0: a NUL is written as a space when more text or padding
  // follows "Hi".
  EXPECT_EQ(first.substr(0, 3), "Hi ");
  f.terminal->SetDumpPath(dir + "/missing/screen.txt");
  // A failure is returned as an errno value, and 0 means success or nothing to do.
  EXPECT_EQ(f.terminal->WriteDump(), ENOENT);
  std::filesystem::remove(dir + "/screen.txt");
  // The finished dump has just been removed, so anything still here would be a leftover of either
  // write.
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no partial file left";
  std::filesystem::remove_all(dir);
}

}  // namespace
