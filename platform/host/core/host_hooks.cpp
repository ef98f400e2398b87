// The model's hooks: pump, idle and wait, flush, the clock, the instruction boundary (where
// the signals' flags are acted on) and the bell.
#include "platform/host/core/host_hooks.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "platform/dos.h"
#include "platform/host/console/console_host.h"
#include "platform/host/core/caller_line.h"
#include "platform/host/core/host_end.h"
#include "platform/host/core/host_signals.h"
#include "platform/host/core/host_terminal.h"
#include "platform/host/core/idle_policy.h"
#include "platform/host/line/link.h"
#include "platform/host/local_time.h"
#include "platform/host/posix_facts.h"
#include "platform/pc/machine.h"

namespace host::binding {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86400;
// The local UTC offset changes twice a year; looking it up once a minute is plenty.
constexpr time_t kOffsetRefreshSeconds = 60;

// The local UTC offset as last looked up.
int64_t utcOffsetSeconds = 0;
time_t offsetCheckedAt = 0;
bool offsetKnown = false;

host::IdlePolicy idle;
// Something changed that the model learns only by pumping (the BBS's hang-up): the next
// poll looks outside instead of sleeping.
bool lookOutside = false;
// A sleep whose time ran out with nothing reported leaves nothing to read: the rest of the
// door's pass (each key test a look at every line and the terminal, a system call each) does
// not look again until the door does something or has polled longer than a pass. A byte
// coming meanwhile ends the next sleep at once.
bool quietWake = false;
int quietFromPolls = 0;  // the poll count at that sleep
constexpr int kQuietPolls = 2 * host::IdlePolicy::kPollsAfterWake;

// Sleeps until something arrives, a signal comes (a resize among them) or timeoutNanos pass.
void HookWait(int64_t timeoutNanos) {
  quietWake = false;
  if (SignalPending()) return;
  int64_t start = MonotonicNanos();
  host::SysopTerminal& terminal = Terminal();
  int64_t deadline = terminal.DrawBeforeWait(start, start + timeoutNanos);
  // A slow draw may have used up the wait (the next tick is due now): no sleep at all.
  if (MonotonicNanos() >= deadline) return;
  pollfd keys[1 + host::kConsoleMaxPollFds] = {{-1, POLLIN, 0}};
  // The terminal always; a piped standard input only while its keys are wanted.
  if (terminal.WaitsOnStdin()) keys[0].fd = STDIN_FILENO;
  size_t waited = 1 + host::ConsolePollFds(keys + 1);
  // A console connection's hello falling due wakes the door; nothing else of theirs does.
  if (int64_t consoleAt = host::ConsoleWakeAt(); consoleAt >= 0) deadline = std::min(deadline, consoleAt);
  quietWake = host::WaitForLinks(std::span<pollfd>(keys, waited), deadline - MonotonicNanos());
  host::ConsoleAfterWait(std::span<const pollfd>(keys + 1, waited - 1), terminal.Queue(),
                         host::SysopTerminal::kKeyQueueLimit);
  // The sysop's terminal went away (with or without a SIGHUP reaching the door): the door
  // ends, rather than spin on a dead descriptor or wait on with no console.
  if (terminal.ScreenActive() && keys[0].fd >= 0 && (keys[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
    OnSignal(SIGTERM);
  }
  // Any signal ends the sleep early: a resize is drawn at the pump that follows, and the
  // policy puts the door back to sleep when nothing came of it.
}

bool TerminalGone() {
  if (!Terminal().ScreenActive()) return false;
  pollfd terminal = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&terminal, 1, 0) > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL));
}

[[gnu::hot]] void HookPump() {
  if (quietWake) return;
  host::SysopTerminal& terminal = Terminal();
  terminal.ReadKeys();
  host::ConsolePump(terminal.Queue(), host::SysopTerminal::kKeyQueueLimit);
  terminal.PushQueuedKeys();
  // Keys still queued count as a sysop at the keyboard until the door has taken them.
  pc::SetSysopAtKeyboard(terminal.ScreenActive() || terminal.StdinTyping() || !terminal.Queue().empty() ||
                         host::ConsoleHasController());
  host::PumpAllLinks();
  terminal.DrawWhenBusy();
}

[[gnu::hot]] void HookFlush() {
  if (host::FlushAllLinks()) host::ConsoleCallerServed();
}

void HookBell() { Terminal().Screen().Bell(); }

[[gnu::hot]] pc::IdleOutcome HookIdle(const pc::IdleInfo& info) {
  if (quietWake && (info.polls < quietFromPolls || info.polls - quietFromPolls > kQuietPolls)) quietWake = false;
  if (lookOutside) {
    lookOutside = false;
    quietWake = false;
    return pc::IdleOutcome::kLookOutside;
  }
  if (!host::IdlePolicy::WantsClock(info.polls)) return pc::IdleOutcome::kGoOn;
  host::IdlePolicy::Step step = idle.Next(info, pc::NanosOfDay());
  switch (step.action) {
    case host::IdlePolicy::Action::kPoll:
      return pc::IdleOutcome::kGoOn;
    case host::IdlePolicy::Action::kSpin:
      // Whoever else wants this processor (the caller's telnet server forwarding the echo
      // just sent) goes first.
      sched_yield();
      return pc::IdleOutcome::kGoOn;
    case host::IdlePolicy::Action::kPump:
      return pc::IdleOutcome::kLookOutside;
    case host::IdlePolicy::Action::kSleep:
      quietFromPolls = info.polls;
      HookWait(step.sleepNanos);
      return pc::IdleOutcome::kLookOutside;
  }
  return pc::IdleOutcome::kGoOn;
}

[[gnu::hot]] int64_t HookClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!offsetKnown || now.tv_sec - offsetCheckedAt >= kOffsetRefreshSeconds || now.tv_sec < offsetCheckedAt) {
    utcOffsetSeconds = LocalUtcOffset(now.tv_sec);
    offsetCheckedAt = now.tv_sec;
    offsetKnown = true;
  }
  int64_t seconds = (static_cast<int64_t>(now.tv_sec) + utcOffsetSeconds) % kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  return seconds * kNanosPerSecond + now.tv_nsec;
}

[[gnu::hot]] void HookBoundary() {
  // The sysop (or a test) asked for the screen as it stands now.
  if (TakeSnapshotRequest()) WriteScreenDump();
  // The door must act on this at once: no poll that follows may sleep to an old deadline.
  if (StopRequested()) pc::NoteActivity();
  if (TakeHangUp()) {
    // A hang-up is the BBS dropping the caller, unless it is the sysop's terminal that went:
    // then nobody is left at the console (a chat would wait for the sysop's Esc for ever).
    if (TerminalGone()) {
      RequestTermination();
      ActOnTerminationRequest();
    } else {
      host::HangUpAllLinks();
      lookOutside = true;
    }
  }
  if (TakeTermination()) ActOnTerminationRequest();
}

}  // namespace

void InstallHostHooks() {
  pc::HostHooks hooks;
  hooks.pump = HookPump;
  hooks.idle = HookIdle;
  hooks.flush = HookFlush;
  hooks.clock = HookClock;
  hooks.boundary = HookBoundary;
  hooks.bell = HookBell;
  pc::SetHostHooks(hooks);
}

}  // namespace host::binding
