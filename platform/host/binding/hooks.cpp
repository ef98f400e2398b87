// The model's hooks: pump, idle and wait, flush, the clock, the instruction boundary (where
// the signals' flags are acted on) and the bell.
#include "platform/host/binding/hooks.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "base/local_time.h"
#include "base/posix_facts.h"
#include "base/time_units.h"
#include "platform/dos.h"
#include "platform/host/binding/caller_line.h"
#include "platform/host/binding/end.h"
#include "platform/host/binding/idle_governor.h"
#include "platform/host/binding/signals.h"
#include "platform/host/binding/terminal.h"
#include "platform/host/console/console_host.h"
#include "platform/host/line/link.h"
#include "platform/pc/machine.h"

namespace host::binding {

namespace {

// The local UTC offset changes twice a year; looking it up once a minute is plenty.
constexpr time_t kOffsetRefreshSeconds = 60;

// The local UTC offset as last looked up.
int64_t utcOffsetSeconds = 0;
time_t offsetCheckedAt = 0;
bool offsetKnown = false;

// Every rule of when to look outside, spin or sleep; the hooks below act on its steps.
host::IdleGovernor governor;

// Sleeps until something arrives, a signal comes (a resize among them) or timeoutNanos pass.
// True when the time ran out with nothing reported (a quiet wake).
bool HookWait(int64_t timeoutNanos) {
  if (SignalPending()) return false;
  int64_t start = MonotonicNanos();
  host::SysopTerminal& terminal = Terminal();
  int64_t deadline = terminal.DrawBeforeWait(start, start + timeoutNanos);
  // A slow draw may have used up the wait (the next tick is due now): no sleep at all.
  if (MonotonicNanos() >= deadline) return false;
  pollfd keys[1 + host::kConsoleMaxPollFds] = {{-1, POLLIN, 0}};
  // The terminal always; a piped standard input only while its keys are wanted.
  if (terminal.WaitsOnStdin()) keys[0].fd = STDIN_FILENO;
  size_t waited = 1 + host::ConsolePollFds(keys + 1);
  // A console connection's hello falling due wakes the door; nothing else of theirs does.
  if (int64_t consoleAt = host::ConsoleWakeAt(); consoleAt >= 0) deadline = std::min(deadline, consoleAt);
  bool quiet = host::WaitForLinks(std::span<pollfd>(keys, waited), deadline - MonotonicNanos());
  host::ConsoleAfterWait(std::span<const pollfd>(keys + 1, waited - 1), terminal.Queue(),
                         host::SysopTerminal::kKeyQueueLimit);
  // The sysop's terminal went away (with or without a SIGHUP reaching the door): the door
  // ends, rather than spin on a dead descriptor or wait on with no console.
  if (terminal.ScreenActive() && keys[0].fd >= 0 && (keys[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
    OnSignal(SIGTERM);
  }
  // Any signal ends the sleep early: a resize is drawn at the pump that follows, and the
  // governor puts the door back to sleep when nothing came of it.
  return quiet;
}

bool TerminalGone() {
  if (!Terminal().ScreenActive()) return false;
  pollfd terminal = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&terminal, 1, 0) > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void HookPump() {
  if (governor.QuietWake()) return;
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

void HookFlush() {
  if (host::FlushAllLinksAtKeyTest()) host::ConsoleCallerServed();
}

void HookBell() { Terminal().Screen().Bell(); }

pc::IdleOutcome HookIdle(const pc::IdleInfo& info) {
  host::IdleGovernor::Step step = governor.Next(info);
  switch (step.action) {
    case host::IdleGovernor::Action::kPoll:
      return pc::IdleOutcome::kGoOn;
    case host::IdleGovernor::Action::kSpin:
      // Whoever else wants this processor (the caller's telnet server forwarding the echo
      // just sent) goes first.
      sched_yield();
      return pc::IdleOutcome::kGoOn;
    case host::IdleGovernor::Action::kPump:
      return pc::IdleOutcome::kLookOutside;
    case host::IdleGovernor::Action::kSleep:
      governor.Woke(HookWait(step.sleepNanos));
      return pc::IdleOutcome::kLookOutside;
  }
  return pc::IdleOutcome::kGoOn;
}

int64_t HookClock() {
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

void HookBoundary() {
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
      governor.LookOutsideNext();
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
