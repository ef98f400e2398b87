#include "platform/host/binding/idle_governor.h"

namespace host {

bool IdleGovernor::WantsClock(int polls) { return polls >= kSpinTimerPolls || polls % kPumpCheckPolls == 1; }

int64_t IdleGovernor::NamedDeadline(const pc::IdleInfo& info) {
  return info.deadlineAge <= kDeadlinePolls ? info.wakeDeadline : pc::kNoWakeDeadline;
}

bool IdleGovernor::FreshLook(const pc::IdleInfo& info) {
  // A wake or a pump later than the last key test, and only a few polls back.
  return info.pollsSinceLook <= info.pollsSinceKeyTest && info.pollsSinceLook <= kFreshLookPolls;
}

int64_t IdleGovernor::SleepNanos(int64_t wakeDeadline, int64_t now) {
  int64_t untilTick = pc::NanosToNextTick(now);
  if (wakeDeadline == pc::kNoWakeDeadline) return untilTick;
  if (wakeDeadline == pc::kUntimedWait) return kLongestSleepNanos;
  int64_t until = pc::NanosUntil(wakeDeadline, now);
  if (until <= 0) return untilTick;
  return until < kLongestSleepNanos ? until : kLongestSleepNanos;
}

IdleGovernor::Step IdleGovernor::Next(const pc::IdleInfo& info) {
  // A key test's own look: never a sleep, and nothing the spin counts.
  if (info.point == pc::IdlePoint::kKeyTestLook) return {FreshLook(info) ? Action::kPoll : Action::kPump, 0};
  if (quietWake_ && (info.polls < quietFromPolls_ || info.polls - quietFromPolls_ > kQuietPolls)) quietWake_ = false;
  if (lookOutside_) {
    lookOutside_ = false;
    quietWake_ = false;
    return {Action::kPump, 0};
  }
  if (!WantsClock(info.polls)) return {};
  Step step = SpinStep(info, clock_());
  if (step.action == Action::kSleep) {
    quietWake_ = false;
    quietFromPolls_ = info.polls;
  }
  return step;
}

IdleGovernor::Step IdleGovernor::SpinStep(const pc::IdleInfo& info, int64_t now) {
  const bool keyTest = info.point == pc::IdlePoint::kKeyTest;
  const int64_t deadline = NamedDeadline(info);
  // Fewer polls than last time: there was activity in between, so a new spin begins.
  if (info.polls < lastPolls_) {
    spinTimed_ = false;
    sleptAt_ = -1;
    keyTestAt_ = -1;
  }
  if (keyTest) keyTestAt_ = info.polls;
  lastPolls_ = info.polls;
  // A sleep ends with a look outside: the first time read after it stands for that pump, so
  // the key it brought is not followed by a second read of an empty line.
  if (sleepNotStamped_) {
    sleepNotStamped_ = false;
    lastPump_ = now;
  }
  if (sleptAt_ >= 0 && info.polls - sleptAt_ < kPollsAfterWake) return {Action::kPoll, 0};
  if (info.polls >= kSpinTimerPolls && !spinTimed_) {
    spinTimed_ = true;
    spinStart_ = now;
  }
  // A loop that tests for keys sleeps at its key test: the key that wakes it is then seen at
  // once, not after the rest of the pass (its clock reads, its limits, another look outside).
  bool sleepsHere = keyTest || keyTestAt_ < 0 || info.polls - keyTestAt_ > kKeyTestPassPolls;
  if (spinTimed_ && info.polls >= kSpinPolls && now - spinStart_ >= kSpinNanos) {
    if (!sleepsHere) return {Action::kPoll, 0};  // the key test is a few polls on
    if (deadline >= 0) {
      int64_t until = pc::NanosUntil(deadline, now);
      if (until <= 0 && until > -kLateDeadlineNanos) return {Action::kPoll, 0};
    }
    sleptAt_ = info.polls;
    sleepNotStamped_ = true;
    return {Action::kSleep, SleepNanos(deadline, now)};
  }
  if (now - lastPump_ >= kPumpIntervalNanos || now < lastPump_) {
    lastPump_ = now;
    return {Action::kPump, 0};
  }
  // Only a loop that named its deadline is waiting for the world; one that named none is
  // working (a send held by a full line drains faster without giving way).
  bool waiting = spinTimed_ && deadline != pc::kNoWakeDeadline;
  return {waiting ? Action::kSpin : Action::kPoll, 0};
}

}  // namespace host
