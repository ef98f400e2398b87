// The host's idle governor: every rule of "look outside now?". The model counts polls, keeps
// the wake deadline its waiting loop named and hands both up at every poll point (one hook,
// pc::HostHooks::idle); the governor says what the host does at that poll: poll on, give way
// to other work, look outside, or sleep for how long. The choices are all here:
//
// - a key test skips its own look when a look since the last key test, a few polls back,
//   already read the lines (the fresh look);
// - a busy door looks outside now and then, reading the clock only once in a while for it;
// - polling with nothing happening for long enough is waiting: the spin towards a sleep gives
//   way to other work, and a loop that tests for keys sleeps at its key test;
// - a waiting door sleeps until input, a signal or its next deadline (capped, so a clock step
//   cannot make it oversleep much); without a deadline it sleeps to the next BIOS tick, so
//   anything that counts ticks sees every one; a deadline the loop stopped naming is gone;
// - a sleep that ran out with nothing reported leaves nothing to read for the rest of the
//   door's pass (the quiet wake); news only a pump can bring (the BBS's hang-up) ends that.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace host {

class IdleGovernor {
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
  // A loop names its deadline on every pass (a handful of polls); one not named again for
  // this many polls was named by a loop the door has left.
  static constexpr int kDeadlinePolls = 64;

  // A loop that tests for keys within this many polls sleeps only at its key test, so the key
  // that wakes it is seen at once rather than after the rest of the loop's pass.
  static constexpr int kKeyTestPassPolls = 16;
  // A key test looks outside itself unless a look since the last key test, at most this many
  // poll points ago, already has (a wake, a pump asked for in the loop's pass): looking again
  // costs a read per line before the key is even seen.
  static constexpr int64_t kFreshLookPolls = 6;

  // After a sleep the door gets this many polls awake, a pass of its loop at least, to look
  // at what woke it (a loop that counts tick changes would otherwise sleep through every
  // other tick at its second poll point).
  static constexpr int kPollsAfterWake = 16;
  // A quiet wake reads nothing for this many polls after its sleep, the pass's key tests
  // among them (each a look at every line and the terminal, a system call each); a byte
  // coming meanwhile ends the next sleep at once.
  static constexpr int kQuietPolls = 2 * kPollsAfterWake;

  // kPoll: poll on at once; kSpin: poll on, but let other work on this processor go first
  // (the door's waiting loop is only waiting to sleep); kPump: look outside now; kSleep: wait
  // for input, a signal or sleepNanos, then look outside.
  enum class Action : uint8_t { kPoll, kSpin, kPump, kSleep };
  struct Step {
    Action action = Action::kPoll;
    int64_t sleepNanos = 0;  // for kSleep
  };

  // The clock the governor reads, only when a decision needs it (a busy door polls between
  // every two port writes): nanoseconds of the day.
  using Clock = int64_t (*)();
  explicit IdleGovernor(Clock clock = &pc::NanosOfDay) : clock_(clock) {}

  // The step for the poll the model describes.
  Step Next(const pc::IdleInfo& info);
  // The wait of a kSleep step has ended; quiet when it ran out with nothing reported.
  void Woke(bool quiet) { quietWake_ = quiet; }
  // A look outside now would read nothing: the pass after a quiet wake.
  bool QuietWake() const { return quietWake_; }
  // Something changed that the model learns only by looking outside (the BBS's hang-up):
  // the next poll looks instead of sleeping.
  void LookOutsideNext() { lookOutside_ = true; }

  // The wake deadline the door's loop still names (kNoWakeDeadline once it stopped naming it).
  static int64_t NamedDeadline(const pc::IdleInfo& info);
  // Whether a key test about to look outside finds the lines freshly looked at.
  static bool FreshLook(const pc::IdleInfo& info);
  // How long a waiting door sleeps at now.
  static int64_t SleepNanos(int64_t wakeDeadline, int64_t now);

 private:
  // Whether this poll's decision needs the time; when false, the poll goes on.
  static bool WantsClock(int polls);
  // The spin's step for a poll at now.
  Step SpinStep(const pc::IdleInfo& info, int64_t now);

  Clock clock_;
  int lastPolls_ = 0;
  int sleptAt_ = -1;  // polls at the last sleep, -1 when there was activity since
  int keyTestAt_ = -1;  // polls at the last key test asked about, -1 when none since activity
  bool spinTimed_ = false;
  int64_t spinStart_ = 0;
  int64_t lastPump_ = 0;
  bool sleepNotStamped_ = false;  // a sleep (and the pump after it) whose time is not in lastPump_
  bool lookOutside_ = false;
  bool quietWake_ = false;
  int quietFromPolls_ = 0;  // the poll count at the sleep a quiet wake ended
};

}  // namespace host
