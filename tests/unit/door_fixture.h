// A model PC for door-layer tests: power-on state, a settable clock, a scripted keyboard,
// and a way to run door code as a program and see how it ended.
//
// Time only moves when the door waits: each time the model goes idle, the clock jumps to
// the next scripted event (or by the step), and the events due are carried out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"
#include "platform/pc/serial_line.h"
#include "tests/support/power_on.h"
#include "tests/unit/test_idle.h"

namespace doortest {

constexpr int64_t kSecond = 1'000'000'000;

inline int64_t Clock(int hour, int minute, int second) {
  return ((hour * 60LL + minute) * 60 + second) * kSecond;
}

// BIOS keystrokes.
inline uint16_t Key(char c) { return static_cast<uint8_t>(c); }
inline uint16_t ScanKey(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

struct Event {
  int64_t at;  // nanoseconds of the day
  std::function<void()> action;
};

class DoorMachine {
 public:
  DoorMachine() { Reset(); }

  void Reset(int64_t startClock = Clock(12, 0, 0)) {
    testsupport::PowerOnDoor();
    pc::SetTestClock(startClock);
    events_.clear();
    pendingKeys_.clear();
    idleStep_ = kSecond;
    sleepsLikeTheHost_ = false;
    waits_ = 0;
    Current() = this;
    pc::SetHostHooks(testidle::HooksWaitingWith(&DoorMachine::Wait));
  }
  // From now on an idle wait lasts as long as the host would sleep (to the deadline the
  // door's loop named, capped, or to the next tick) instead of the idle step.
  void SleepLikeTheHost() {
    sleepsLikeTheHost_ = true;
    pc::SetHostHooks(testidle::HooksWaitingWith(&DoorMachine::Wait, true));
  }
  // Idle waits so far: how often a real door would have woken.
  int Waits() const { return waits_; }

  // Keys typed now; the BIOS buffer holds 15, so the rest go in as the door takes them.
  void Type(const std::string& keys) {
    for (char c : keys) pendingKeys_.push_back(Key(c));
    Refill();
  }
  void TypeKey(uint16_t keystroke) {
    pendingKeys_.push_back(keystroke);
    Refill();
  }
  void TypeAt(int64_t at, uint16_t keystroke) {
    At(at, [keystroke] { pc::PushKeystroke(keystroke); });
  }
  void At(int64_t at, std::function<void()> action) { events_.push_back({at, std::move(action)}); }
  // How far the clock moves at an idle wait with no event due sooner.
  void SetIdleStep(int64_t nanos) { idleStep_ = nanos; }

  // Runs body as the program: exit hooks run at its end as on every real end.
  ProgramEnd Run(std::function<void()> body, std::vector<std::string> args = {"quorvdoor"}) {
    body_ = std::move(body);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramEnd end{-1, false};
    end.code = RunProgram(static_cast<int>(args.size()), argv.data(), &DoorMachine::Body);
    end.runtimeError = lastRuntimeError_;
    return end;
  }

  // Screen rows as text (1-based screen rows, 80 characters) and attributes.
  static std::string Row(int row) {
    std::string s;
    const uint8_t* screen = pc::Screen();
    for (int c = 0; c < 80; ++c) s += static_cast<char>(screen[((row - 1) * 80 + c) * 2]);
    return s;
  }
  static uint8_t AttrAt(int column, int row) {
    return pc::Screen()[((row - 1) * 80 + (column - 1)) * 2 + 1];
  }

 private:
  static DoorMachine*& Current() {
    static DoorMachine* current = nullptr;
    return current;
  }

  static void Body() {
    Current()->lastRuntimeError_ = false;
    try {
      Current()->body_();
    } catch (const ProgramEnd& e) {
      Current()->lastRuntimeError_ = e.runtimeError;
      throw;
    }
  }

  void Refill() {
    while (!pendingKeys_.empty() && pc::PushKeystroke(pendingKeys_.front())) {
      pendingKeys_.erase(pendingKeys_.begin());
    }
  }

  void RunDue() {
    int64_t now = pc::NanosOfDay();
    for (size_t i = 0; i < events_.size();) {
      if (events_[i].at <= now) {
        auto action = std::move(events_[i].action);
        events_.erase(events_.begin() + static_cast<long>(i));
        action();
      } else {
        ++i;
      }
    }
  }

  static void Wait(int64_t timeoutNanos) {
    DoorMachine& m = *Current();
    ++m.waits_;
    if (!m.pendingKeys_.empty()) {
      m.Refill();
      return;
    }
    int64_t now = pc::NanosOfDay();
    int64_t next = now + (m.sleepsLikeTheHost_ ? timeoutNanos : m.idleStep_);
    for (const Event& e : m.events_) {
      if (e.at < next) next = e.at;
    }
    if (next > now) pc::AdvanceTestClock(next - now);
    m.RunDue();
  }

  std::vector<Event> events_;
  std::vector<uint16_t> pendingKeys_;
  int64_t idleStep_ = kSecond;
  bool sleepsLikeTheHost_ = false;
  int waits_ = 0;
  std::function<void()> body_;
  bool lastRuntimeError_ = false;
};

// The screen as start-up leaves it: the window on rows 1-23 and the status line drawn on
// rows 24-25 for a caller named Ada Lovelace who came in at noon.
inline void ScreenAsStartUpLeavesIt() {
  DoorState.StartTime = DoorTime{12, 0, 0};
  DoorState.UserName = "Ada Lovelace";
  SnowCheck = false;
  ConsoleWindow(1, 1, 80, 25);
  ClrScr();
  ConsoleWindow(1, 1, 80, 23);
  DrawStatusLine(true);
}

// A remote caller on COM1 at baud, wired to line, with the port opened as start-up opens it.
inline void CallerOnCom1(pc::SerialLine& line, int32_t baud) {
  pc::WireSerialPort(1, &line);
  DoorState.ComPort = 1;
  DoorState.BaudRate = baud;
  ComOpen(1);
  ComSetParams(baud, 8, 0, 1);
}

}  // namespace doortest
