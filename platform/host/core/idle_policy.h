// The host's idle policy: when a door that polls is taken to be waiting, when a busy door
// still looks outside, and how long a waiting door sleeps. The model only counts polls since
// the door's last activity and keeps the wake deadline its waiting loop named; the choices
// are all here.
//
// A waiting door sleeps until input, a signal or its next deadline (capped, so a clock step
// cannot make it oversleep much); without a deadline it sleeps to the next BIOS tick, so
// anything that counts ticks sees every one.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace host {

class IdlePolicy {
 public:
  // Polling with nothing happening for this long, and this many times, counts as waiting.
  // The time runs from the spin's first timed poll, so work that polls nothing (reading a
  // file, being preempted) never looks like waiting; the count keeps a poll or two on either
  // side of a long pause from looking like a wait.
  static constexpr int64_t kSpinNanos = 500'000;
  static constexpr int kSpinPolls = 50;
  // The spin's clock starts at this poll: a busy door, which polls a few times between port
  // writes, never reads the clock for it.
  static constexpr int kSpinTimerPolls = 8;
  // A busy door's polls look at the clock for the pump once in this many...
  static constexpr int kPumpCheckPolls = 16;
  // ...and it looks outside at least this often.
  static constexpr int64_t kPumpIntervalNanos = 200'000;
  // Longest sleep towards a deadline. Wakes this rare cost nothing (a hundred nodes waiting
  // wake twenty times a second between them), and a step of the wall clock (the deadline is a
  // time of day) delays the door's limits, counted in minutes, by no more than this.
  static constexpr int64_t kLongestSleepNanos = 5'000'000'000;
  // A deadline passed by less than this is the door about to look at its clock: keep
  // polling rather than sleep a tick. Longer past, the door is not watching it (falls back
  // to the tick).
  static constexpr int64_t kLateDeadlineNanos = 10'000'000;

  // A loop that tests for keys within this many polls sleeps only at its key test, so the key
  // that wakes it is seen at once rather than after the rest of the loop's pass.
  static constexpr int kKeyTestPassPolls = 16;

  // After a sleep the door gets this many polls awake, a pass of its loop at least, to look
  // at what woke it (a loop that counts tick changes would otherwise sleep through every
  // other tick at its second poll point).
  static constexpr int kPollsAfterWake = 16;

  // kSpin: poll on, but let other work on this processor go first (the door's waiting loop
  // is only waiting to sleep); kPoll: poll on at once.
  enum class Action : uint8_t { kPoll, kSpin, kPump, kSleep };
  struct Step {
    Action action = Action::kPoll;
    int64_t sleepNanos = 0;  // for kSleep
  };

  // Whether this poll's decision needs the time; when false, Next is not asked (kPoll).
  static bool WantsClock(int polls);
  // The step for a poll at now (nanoseconds of the day, the model's clock).
  Step Next(const pc::IdleInfo& info, int64_t now);
  // How long a waiting door sleeps at now.
  static int64_t SleepNanos(int64_t wakeDeadline, int64_t now);

 private:
  int lastPolls_ = 0;
  int sleptAt_ = -1;  // polls at the last sleep, -1 when there was activity since
  int keyTestAt_ = -1;  // polls at the last key test asked about, -1 when none since activity
  bool spinTimed_ = false;
  int64_t spinStart_ = 0;
  int64_t lastPump_ = 0;
  bool sleepNotStamped_ = false;  // a sleep (and the pump after it) whose time is not in lastPump_
};

}  // namespace host
