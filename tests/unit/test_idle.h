// The idle governor of a model PC without a host: waiting is judged by the number of polls
// alone (the test clock only moves when a test moves it), and a wait goes to the next tick. A
// key test looks outside as the host's governor has it look.
#pragma once

#include <cstdint>

#include "platform/host/binding/idle_governor.h"
#include "platform/pc/machine.h"

namespace testidle {

// Polls with nothing happening before the door counts as waiting, and between two waits.
constexpr int kSpinPolls = 1000;
// A wait is at most this long, as the host's sleep once was: tests step through a tick in
// two waits.
constexpr int64_t kLongestWaitNanos = 50'000'000;

using WaitFunction = void (*)(int64_t timeoutNanos);

inline WaitFunction& CurrentWait() {
  static WaitFunction wait = nullptr;
  return wait;
}

// A key test's own look, as the host decides it.
inline pc::IdleOutcome KeyTestLook(const pc::IdleInfo& info) {
  return host::IdleGovernor::FreshLook(info) ? pc::IdleOutcome::kGoOn : pc::IdleOutcome::kLookOutside;
}

inline pc::IdleOutcome Idle(const pc::IdleInfo& info) {
  if (info.point == pc::IdlePoint::kKeyTestLook) return KeyTestLook(info);
  if (info.polls % kSpinPolls != 0 || !CurrentWait()) return pc::IdleOutcome::kGoOn;
  int64_t untilTick = pc::NanosToNextTick(pc::NanosOfDay());
  CurrentWait()(untilTick < kLongestWaitNanos ? untilTick : kLongestWaitNanos);
  return pc::IdleOutcome::kLookOutside;
}

// Waits as long as the host sleeps: to the deadline the door's loop named (capped), or to the
// next tick when none is named.
inline pc::IdleOutcome IdleLikeTheHost(const pc::IdleInfo& info) {
  if (info.point == pc::IdlePoint::kKeyTestLook) return KeyTestLook(info);
  if (info.polls % kSpinPolls != 0 || !CurrentWait()) return pc::IdleOutcome::kGoOn;
  CurrentWait()(host::IdleGovernor::SleepNanos(host::IdleGovernor::NamedDeadline(info), pc::NanosOfDay()));
  return pc::IdleOutcome::kLookOutside;
}

// Host hooks whose idle governor calls wait (the test's view of time passing) at each wait.
inline pc::HostHooks HooksWaitingWith(WaitFunction wait, bool likeTheHost = false) {
  CurrentWait() = wait;
  pc::HostHooks hooks;
  hooks.idle = likeTheHost ? &IdleLikeTheHost : &Idle;
  return hooks;
}

}  // namespace testidle
