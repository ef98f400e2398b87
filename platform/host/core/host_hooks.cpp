// The model's hooks: pump, idle and wait, flush, the clock, the instruction boundary (where
// the signals' flags are acted on) and the bell.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "platform/dos.h"
#include "platform/host/console/console_host.h"
#include "platform/host/core/host_state.h"
#include "platform/host/line/link.h"
#include "platform/host/posix_facts.h"
#include "platform/pc/machine.h"

namespace host::binding {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86400;
// The local UTC offset changes twice a year; looking it up once a minute is plenty.
constexpr time_t kOffsetRefreshSeconds = 60;
// While the door is busy the screen is redrawn at most this often...
constexpr int64_t kBusyDrawNanos = 30'000'000;
// ...and when it waits, at most this often (an echo must show at once).
constexpr int64_t kIdleDrawNanos = 10'000'000;

// Sleeps until something arrives, a signal comes (a resize among them) or timeoutNanos pass.
void HookWait(int64_t timeoutNanos) {
  if (SignalPending()) return;
  int64_t start = MonotonicNanos();
  int64_t deadline = start + timeoutNanos;
  if (state.screen.Active() && pc::ScreenGeneration() != state.drawnGeneration) {
    int64_t sinceDraw = start - state.lastDrawNanos;
    if (sinceDraw >= kIdleDrawNanos) DrawScreen(false);
    else if (kIdleDrawNanos - sinceDraw < timeoutNanos) deadline = start + kIdleDrawNanos - sinceDraw;
  }
  // A slow draw may have used up the wait (the next tick is due now): no sleep at all.
  if (MonotonicNanos() >= deadline) return;
  pollfd keys[1 + host::kConsoleMaxPollFds] = {{-1, POLLIN, 0}};
  // The terminal always; a piped standard input only while its keys are wanted.
  if (state.screen.Active() || (state.stdinKeys && !state.stdinEnded && state.keyQueue.empty())) {
    keys[0].fd = STDIN_FILENO;
  }
  size_t waited = 1 + host::ConsolePollFds(keys + 1);
  // A console connection's hello falling due wakes the door; nothing else of theirs does.
  if (int64_t consoleAt = host::ConsoleWakeAt(); consoleAt >= 0) deadline = std::min(deadline, consoleAt);
  host::WaitForLinks(std::span<pollfd>(keys, waited), deadline - MonotonicNanos());
  host::ConsoleAfterWait(std::span<const pollfd>(keys + 1, waited - 1), state.keyQueue, kKeyQueueLimit);
  // The sysop's terminal went away (with or without a SIGHUP reaching the door): the door
  // ends, rather than spin on a dead descriptor or wait on with no console.
  if (state.screen.Active() && keys[0].fd >= 0 && (keys[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
    OnSignal(SIGTERM);
  }
  // Any signal ends the sleep early: a resize is drawn at the pump that follows, and the
  // policy puts the door back to sleep when nothing came of it.
}

bool TerminalGone() {
  if (!state.screen.Active()) return false;
  pollfd terminal = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&terminal, 1, 0) > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

void HookPump() {
  if (state.screen.Active()) ReadTerminalKeys();
  else if (state.stdinKeys) ReadStdinKeys();
  host::ConsolePump(state.keyQueue, kKeyQueueLimit);
  PushQueuedKeys();
  // Keys still queued count as a sysop at the keyboard until the door has taken them.
  bool stdinTyping = state.stdinKeys && !state.stdinEnded;
  pc::SetSysopAtKeyboard(state.screen.Active() || stdinTyping || !state.keyQueue.empty() ||
                         host::ConsoleHasController());
  host::PumpAllLinks();
  if (state.screen.Active() && pc::ScreenGeneration() != state.drawnGeneration &&
      MonotonicNanos() - state.lastDrawNanos >= kBusyDrawNanos) {
    DrawScreen(false);
  }
}

void HookFlush() { host::FlushAllLinks(); }

void HookBell() { state.screen.Bell(); }

pc::IdleOutcome HookIdle(const pc::IdleInfo& info) {
  if (state.lookOutside) {
    state.lookOutside = false;
    return pc::IdleOutcome::kLookOutside;
  }
  if (!host::IdlePolicy::WantsClock(info.polls)) return pc::IdleOutcome::kGoOn;
  host::IdlePolicy::Step step = state.idle.Next(info, pc::NanosOfDay());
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
      HookWait(step.sleepNanos);
      return pc::IdleOutcome::kLookOutside;
  }
  return pc::IdleOutcome::kGoOn;
}

int64_t HookClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!state.offsetKnown || now.tv_sec - state.offsetCheckedAt >= kOffsetRefreshSeconds ||
      now.tv_sec < state.offsetCheckedAt) {
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    state.utcOffsetSeconds = local.tm_gmtoff;
    state.offsetCheckedAt = now.tv_sec;
    state.offsetKnown = true;
  }
  int64_t seconds = (static_cast<int64_t>(now.tv_sec) + state.utcOffsetSeconds) % kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  return seconds * kNanosPerSecond + now.tv_nsec;
}

void HookBoundary() {
  if (snapshotSignal) {
    // The sysop (or a test) asked for the screen as it stands now.
    snapshotSignal = 0;
    WriteScreenDump();
  }
  if (hangUpSignal || terminationSignal) {
    // The door must act on this at once: no poll that follows may sleep to an old deadline.
    pc::NoteActivity();
  }
  if (hangUpSignal) {
    hangUpSignal = 0;
    // A hang-up is the BBS dropping the caller, unless it is the sysop's terminal that went:
    // then nobody is left at the console (a chat would wait for the sysop's Esc for ever).
    if (TerminalGone()) {
      RequestTermination();
      ActOnTerminationRequest();
    } else {
      host::HangUpAllLinks();
      state.lookOutside = true;
    }
  }
  if (terminationSignal) {
    terminationSignal = 0;
    ActOnTerminationRequest();
  }
}

}  // namespace host::binding
