// Door output by whole runs (the UART's string output, the console's glyph runs) against the
// same output byte by byte: the caller, the sysop and the clock must not be able to tell them
// apart, whatever the line does in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "door_fixture.h"
#include "memory_line.h"
#include "platform/console.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"
#include "platform/pc/uart16550.h"

namespace {

using doortest::Clock;
using doortest::DoorMachine;
using doortest::kSecond;

// A caller's line with a bounded buffer: CTS drops while it holds capacity bytes or more,
// and the far end takes them only when the test drains it. Bytes sent without a carrier are
// lost, as on a real line.
class BufferedLine : public MemoryLine {
 public:
  static constexpr size_t kUnbounded = size_t{1} << 30;
  size_t capacity = kUnbounded;
  size_t buffered = 0;
  void Transmit(uint8_t byte) override {
    if (!carrier) return;
    MemoryLine::Transmit(byte);
    ++buffered;
  }
  bool ClearToSend() override { return buffered < capacity; }
  size_t TransmitRoom() override { return buffered < capacity ? capacity - buffered : 0; }
};

enum class Stimulus { kNone, kXoff, kFull, kNearlyFull, kInput, kCarrierLoss };

struct Step {
  std::string text;  // one DoorWrite
  Stimulus before = Stimulus::kNone;
};

// Random text for the sysop's screen and the caller: plain and high glyphs, controls, colour
// and cursor sequences, broken sequences, and pieces that end inside a sequence.
std::vector<Step> RandomScript(uint32_t seed, size_t steps) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const std::vector<std::string> sequences = {
      "\x1b[1;31m", "\x1b[0;5;44m", "\x1b[12;40H", "\x1b[K", "\x1b[2J", "\x1b[s", "\x1b[u",
      "\x1b[3A",    "\x1b[B",       "\x1b[10C",    "\x1b[D", "\x1bX",   "\x1b\x1b[7m", "\x1b[",
      "\r\n",       "\t",           "\b",          "\x7f",   "\f",     std::string(1, '\0'),
      "\a"};
  std::vector<Step> script;
  for (size_t s = 0; s < steps; ++s) {
    Step step;
    size_t length = 1 + static_cast<size_t>(pick(255));
    while (step.text.size() < length) {
      int kind = pick(10);
      if (kind < 6) {
        for (int n = pick(90) + 1; n > 0; --n) step.text += static_cast<char>(' ' + pick(95));
      } else if (kind < 7) {
        for (int n = pick(20) + 1; n > 0; --n) step.text += static_cast<char>(128 + pick(128));
      } else {
        step.text += sequences[static_cast<size_t>(pick(static_cast<int>(sequences.size())))];
      }
    }
    step.text.resize(length);
    script.push_back(step);
  }
  return script;
}

struct Outcome {
  std::vector<uint8_t> caller;
  std::vector<uint8_t> screen;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
  int64_t clock = 0;
  uint16_t ticks = 0;
  uint32_t stalledTicks = 0;
  std::vector<int16_t> received;
  bool operator==(const Outcome&) const = default;
};

class BlockOutput : public ::testing::Test {
 protected:
  Outcome Play(const std::vector<Step>& script, bool runs, bool snowCheck) {
    machine_.Reset(Clock(10, 0, 0));
    machine_.SetIdleStep(kSecond / 20);
    DoorState.StartTime = DoorTime{10, 0, 0};
    DoorState.AnsiEnabled = true;
    SnowCheck = snowCheck;
    ConsoleWindow(1, 1, 80, 23);
    line_ = BufferedLine{};
    doortest::CallerOnCom1(line_, 38400);
    ComDriver.SendRuns = runs;
    LocalAnsi.GlyphRuns = runs;

    for (const Step& step : script) {
      // Each stimulus moves the clock a little, so the next poll of either path looks at
      // the line; whatever frees the line comes a while later, when the door waits for it.
      const int64_t now = pc::NanosOfDay();
      switch (step.before) {
        case Stimulus::kNone: break;
        case Stimulus::kXoff:
          line_.Queue(uint8_t{0x13});
          machine_.At(now + 2 * kSecond, [this] { line_.Queue(uint8_t{0x11}); });
          break;
        case Stimulus::kFull:
          line_.buffered = line_.capacity;
          machine_.At(now + kSecond, [this] { line_.buffered = 0; });
          break;
        case Stimulus::kNearlyFull:
          // Fills during the next write; the door sees it at the next stimulus.
          line_.capacity = line_.buffered + 100;
          machine_.At(now + kSecond, [this] {
            line_.buffered = 0;
            line_.capacity = BufferedLine::kUnbounded;
          });
          break;
        case Stimulus::kInput: line_.Queue("caller typed"); break;
        case Stimulus::kCarrierLoss: line_.carrier = false; break;
      }
      if (step.before != Stimulus::kNone) {
        pc::AdvanceTestClock(kSecond / 1000);
        // A model without a host looks at its lines only when input is polled: do that here,
        // as a busy door's regular look outside would, so the stimulus is on the line.
        pc::KeystrokeWaiting();
      }
      DoorWrite(Text(step.text));
    }

    Outcome out;
    out.caller = line_.transmitted;
    out.screen.assign(pc::Screen(), pc::Screen() + pc::kScreenBytes);
    out.cursorColumn = pc::BiosCursorColumn();
    out.cursorRow = pc::BiosCursorRow();
    out.clock = pc::NanosOfDay();
    out.ticks = pc::BiosTickCount();
    out.stalledTicks = ComDriver.StalledTicks;
    for (int16_t c = ComReadChar(); c >= 0; c = ComReadChar()) out.received.push_back(c);
    return out;
  }

  DoorMachine machine_;
  BufferedLine line_;
};

TEST_F(BlockOutput, RunsAndSingleBytesGiveTheSameCallerScreenAndClock) {
  struct Case {
    const char* name;
    uint32_t seed;
    bool snowCheck;
    std::vector<std::pair<size_t, Stimulus>> stimuli;  // before which step
  };
  const Case cases[] = {
      {"a free line", 1, false, {}},
      {"XOFF midway", 2, false, {{20, Stimulus::kXoff}}},
      {"XOFF with snow checking", 3, true, {{10, Stimulus::kXoff}, {30, Stimulus::kInput}}},
      {"a full line, then one that fills by itself", 4, false,
       {{5, Stimulus::kFull}, {15, Stimulus::kNearlyFull}, {16, Stimulus::kInput}}},
      {"input mid-write, XOFF and a full line together", 5, false,
       {{8, Stimulus::kInput}, {12, Stimulus::kXoff}, {12, Stimulus::kFull}, {30, Stimulus::kXoff}}},
      {"carrier lost", 6, false, {{10, Stimulus::kXoff}, {25, Stimulus::kCarrierLoss}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> script = RandomScript(c.seed, 40);
    for (const auto& [at, stimulus] : c.stimuli) {
      // Two stimuli before one step: the second gets a step of its own, an empty write.
      if (script[at].before != Stimulus::kNone) script.insert(script.begin() + static_cast<long>(at), Step{});
      script[at].before = stimulus;
    }
    Outcome bytes = Play(script, false, c.snowCheck);
    Outcome runs = Play(script, true, c.snowCheck);
    EXPECT_EQ(runs.caller, bytes.caller);
    EXPECT_EQ(runs.screen, bytes.screen);
    EXPECT_EQ(runs.cursorColumn, bytes.cursorColumn);
    EXPECT_EQ(runs.cursorRow, bytes.cursorRow);
    EXPECT_EQ(runs.clock, bytes.clock);
    EXPECT_EQ(runs.ticks, bytes.ticks);
    EXPECT_EQ(runs.stalledTicks, bytes.stalledTicks);
    EXPECT_EQ(runs.received, bytes.received);
    // The stimuli did something: the clock moved while the door waited.
    if (c.stimuli.size() > 1) {
      EXPECT_GT(bytes.clock, Clock(10, 0, 1));
    }
  }
}

}  // namespace
