#include "platform/host/core/idle_policy.h"

namespace host {
bool IdlePolicy::WantsClock(int polls) { return polls >= kSpinTimerPolls || polls % kPumpCheckPolls == 1; }

int64_t IdlePolicy::SleepNanos(int64_t wakeDeadline, int64_t now) {
  int64_t untilTick = pc::NanosToNextTick(now);
  if (wakeDeadline == pc::kNoWakeDeadline) return untilTick;
  if (wakeDeadline == pc::kUntimedWait) return kLongestSleepNanos;
  int64_t until = pc::NanosUntil(wakeDeadline, now);
  if (until <= 0) return untilTick;
  return until < kLongestSleepNanos ? until : kLongestSleepNanos;
}

IdlePolicy::Step IdlePolicy::Next(const pc::IdleInfo& info, int64_t now) {
  // Fewer polls than last time: there was activity in between, so a new spin begins.
  if (info.polls < lastPolls_) {
    spinTimed_ = false;
    sleptAt_ = -1;
    keyTestAt_ = -1;
  }
  if (info.keyTest) keyTestAt_ = info.polls;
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
  bool sleepsHere = info.keyTest || keyTestAt_ < 0 || info.polls - keyTestAt_ > kKeyTestPassPolls;
  if (spinTimed_ && info.polls >= kSpinPolls && now - spinStart_ >= kSpinNanos) {
    if (!sleepsHere) return {Action::kPoll, 0};  // the key test is a few polls on
    if (info.wakeDeadline >= 0) {
      int64_t until = pc::NanosUntil(info.wakeDeadline, now);
      if (until <= 0 && until > -kLateDeadlineNanos) return {Action::kPoll, 0};
    }
    sleptAt_ = info.polls;
    sleepNotStamped_ = true;
    return {Action::kSleep, SleepNanos(info.wakeDeadline, now)};
  }
  if (now - lastPump_ >= kPumpIntervalNanos || now < lastPump_) {
    lastPump_ = now;
    return {Action::kPump, 0};
  }
  // Only a loop that named its deadline is waiting for the world; one that named none is
  // working (a send held by a full line drains faster without giving way).
  bool waiting = spinTimed_ && info.wakeDeadline != pc::kNoWakeDeadline;
  return {waiting ? Action::kSpin : Action::kPoll, 0};
}

}  // namespace host
