// The idle hook: what the model counts and hands the host (polls, the wake deadline), and the
// host's idle governor that turns it into polling, pumping or sleeping.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory_line.h"
#include "platform/host/binding/idle_governor.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_devices.h"

namespace {

using host::IdleGovernor;

constexpr int64_t kMilli = 1'000'000;
constexpr int64_t kSecond = 1'000 * kMilli;
constexpr int64_t kDay = 86'400 * kSecond;
constexpr int64_t kNoon = 12 * 3600 * kSecond;

// ---- the governor --------------------------------------------------------------------------

struct SleepCase {
  const char* what;
  int64_t deadline;
  int64_t now;
  int64_t expected;  // -1: to the next tick
};

TEST(IdleGovernor, SleepsToTheDeadlineCappedOrElseToTheNextTick) {
  const SleepCase cases[] = {
      {"no deadline: the next tick", pc::kNoWakeDeadline, kNoon, -1},
      {"a deadline one second away", kNoon + kSecond, kNoon, kSecond},
      {"a deadline inside the tick", kNoon + 10 * kMilli, kNoon, 10 * kMilli},
      {"a deadline a minute away: the cap", kNoon + 60 * kSecond, kNoon, IdleGovernor::kLongestSleepNanos},
      {"no clock watched: the cap", pc::kUntimedWait, kNoon, IdleGovernor::kLongestSleepNanos},
      {"a deadline just passed: the next tick", kNoon - kMilli, kNoon, -1},
      {"a deadline hours past: the next tick", kNoon - 5 * 3600 * kSecond, kNoon, -1},
      {"a deadline after midnight", 200 * kMilli, kDay - 500 * kMilli, 700 * kMilli},
      {"a deadline before midnight seen after it: passed", kDay - kSecond, 300 * kMilli, -1},
  };
  for (const SleepCase& c : cases) {
    int64_t expected = c.expected >= 0 ? c.expected : pc::NanosToNextTick(c.now);
    EXPECT_EQ(IdleGovernor::SleepNanos(c.deadline, c.now), expected) << c.what;
  }
}

TEST(IdleGovernor, TheNextTickIsNeverMoreThanATickAway) {
  for (int64_t now : {int64_t{0}, kNoon, kNoon + 54 * kMilli, kDay - 1}) {
    int64_t until = pc::NanosToNextTick(now);
    EXPECT_GT(until, 0);
    EXPECT_LE(until, 55 * kMilli);
  }
}

TEST(IdleGovernor, TickCountsRunAcrossMidnightAndEachTickStartsWhereTheClockSaysSo) {
  pc::SetHostHooks(pc::HostHooks{});  // the test clock
  pc::Reset();
  struct ChangeCase {
    const char* what;
    int32_t from, to, changes;
  };
  const ChangeCase changes[] = {
      {"none", 100, 100, 0},
      {"one", 100, 101, 1},
      {"a long sleep", 100, 137, 37},
      {"the day's last tick to its first", pc::kBiosTicksPerDay - 1, 0, 1},
      {"across midnight", pc::kBiosTicksPerDay - 5, 3, 8},
  };
  for (const ChangeCase& c : changes) EXPECT_EQ(pc::TickChangesBetween(c.from, c.to), c.changes) << c.what;

  // NanosAtTick is the first moment of a tick: the count reads it there and the one before
  // it a nanosecond earlier, and the next tick is as far as NanosToNextTick says.
  for (int32_t tick : {1, 18, 65'535, 65'536, 786'520, pc::kBiosTicksPerDay - 1}) {
    SCOPED_TRACE(tick);
    const int64_t at = pc::NanosAtTick(tick);
    pc::SetTestClock(at);
    EXPECT_EQ(pc::BiosTicksSinceMidnight(), tick);
    EXPECT_EQ(pc::BiosTickCount(), static_cast<uint16_t>(tick));
    pc::SetTestClock(at - 1);
    EXPECT_EQ(pc::BiosTicksSinceMidnight(), tick - 1);
    if (tick + 1 < pc::kBiosTicksPerDay) {
      EXPECT_EQ(pc::NanosAtTick(tick + 1) - at, pc::NanosToNextTick(at));
    }
  }
  EXPECT_EQ(pc::NanosAtTick(pc::kBiosTicksPerDay), 0) << "the day's last tick ends at midnight";
  pc::SetTestClock(kDay - 1);
  EXPECT_EQ(pc::BiosTicksSinceMidnight(), pc::kBiosTicksPerDay - 1);
}

// The governor's clock in the tests that feed it polls.
int64_t governorNow = 0;
int64_t GovernorClock() { return governorNow; }

// Feeds the governor polls from one spin, each step apart, and says what it did at each.
struct Spin {
  IdleGovernor governor{&GovernorClock};
  int64_t now = kNoon;
  int polls = 0;
  IdleGovernor::Step Poll(int64_t step, int64_t deadline = pc::kNoWakeDeadline, bool keyTest = false) {
    now += step;
    ++polls;
    governorNow = now;
    pc::IdleInfo info;
    info.point = keyTest ? pc::IdlePoint::kKeyTest : pc::IdlePoint::kPoll;
    info.polls = polls;
    info.wakeDeadline = deadline;
    return governor.Next(info);
  }
};

TEST(IdleGovernor, ABusyDoorNeverSleepsAndLooksOutsideNowAndThen) {
  Spin spin;
  int pumps = 0;
  // Ten seconds of work: every few polls there is activity, so the count starts again.
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 5 == 0) spin.polls = 0;
    IdleGovernor::Step step = spin.Poll(10'000);
    ASSERT_NE(step.action, IdleGovernor::Action::kSleep) << "poll " << i;
    if (step.action == IdleGovernor::Action::kPump) ++pumps;
  }
  EXPECT_GE(pumps, 10 * kSecond / IdleGovernor::kPumpIntervalNanos / 2);
  EXPECT_LE(pumps, 10 * kSecond / IdleGovernor::kPumpIntervalNanos + 1);
}

// The wake's own pump has just read the line: the key it brought, and the work on it, must not
// cost a second read of a line known to be empty (an echo waited on it). A door busy as long
// as the pump interval after the wake looks outside again as usual.
TEST(IdleGovernor, TheFirstPollAfterAWakeDoesNotPumpAgain) {
  struct WakeCase {
    const char* what;
    int64_t workAfterWake;  // time from the wake to the door's next poll that reads the clock
    bool pumps;
  };
  const WakeCase cases[] = {
      {"a key echoed at once", 10'000, false},
      {"work as long as the pump interval", IdleGovernor::kPumpIntervalNanos + 10'000, true},
  };
  for (const WakeCase& c : cases) {
    Spin spin;
    int guard = 0;
    while (spin.Poll(20'000, kNoon + kSecond).action != IdleGovernor::Action::kSleep) ASSERT_LT(++guard, 10'000);
    spin.now += 20 * kMilli;  // asleep until the key
    spin.polls = 0;           // the key: activity
    EXPECT_EQ(spin.Poll(10'000).action, IdleGovernor::Action::kPoll) << c.what;
    spin.polls = 0;  // the echo
    EXPECT_EQ(spin.Poll(c.workAfterWake).action == IdleGovernor::Action::kPump, c.pumps) << c.what;
  }
}

// A sleep that ran out with nothing reported leaves nothing to read: the pass after it does
// not look at the lines again (a system call each) until the door does something, the pass
// is over, or a hang-up is news only a look can bring.
TEST(IdleGovernor, AQuietWakeReadsNothingUntilThePassIsOverOrThereIsNews) {
  struct QuietCase {
    const char* what;
    bool quiet;  // the wait ran out with nothing reported
    int pollsAfter;
    bool activity;  // the door did something before those polls
    bool hangUp;
    bool quietAfter;
  };
  const QuietCase cases[] = {
      {"a wake with something reported reads at once", false, 1, false, false, false},
      {"a quiet wake: the pass reads nothing", true, 1, false, false, true},
      {"the pass's last poll", true, IdleGovernor::kQuietPolls, false, false, true},
      {"a poll past the pass reads again", true, IdleGovernor::kQuietPolls + 1, false, false, false},
      {"the door did something", true, 1, true, false, false},
      {"a hang-up looks outside at the next poll", true, 1, false, true, false},
  };
  for (const QuietCase& c : cases) {
    Spin spin;
    int guard = 0;
    while (spin.Poll(20'000, kNoon + kSecond).action != IdleGovernor::Action::kSleep) ASSERT_LT(++guard, 10'000);
    spin.governor.Woke(c.quiet);
    if (c.activity) spin.polls = 0;
    if (c.hangUp) spin.governor.LookOutsideNext();
    IdleGovernor::Step step;
    // A deadline just passed keeps the door polling, so no second sleep starts in the pass.
    for (int i = 0; i < c.pollsAfter; ++i) step = spin.Poll(1'000, spin.now);
    EXPECT_EQ(spin.governor.QuietWake(), c.quietAfter) << c.what;
    if (c.hangUp) {
      EXPECT_EQ(step.action, IdleGovernor::Action::kPump) << c.what;
    }
  }
}

// A waiting loop that tests for keys sleeps at a key test, so the key that wakes it is taken
// at once; a loop with no key test (or one long left) sleeps wherever the spin ends.
TEST(IdleGovernor, ALoopThatTestsForKeysSleepsAtItsKeyTest) {
  struct LoopCase {
    const char* what;
    int keyTestEvery;  // polls; 0: no key tests
    int keyTestsUntil;  // polls after which the loop tests no more keys
  };
  const LoopCase cases[] = {
      {"a key wait: a key test every fourth poll", 4, 1'000'000},
      {"a pause loop with no key test", 0, 0},
      {"key tests long left behind", 4, 20},
  };
  for (const LoopCase& c : cases) {
    Spin spin;
    int sleptAt = 0;
    for (int i = 1; i <= 10'000 && !sleptAt; ++i) {
      bool keyTest = c.keyTestEvery > 0 && i % c.keyTestEvery == 0 && i <= c.keyTestsUntil;
      if (spin.Poll(20'000, kNoon + kSecond, keyTest).action == IdleGovernor::Action::kSleep) sleptAt = i;
    }
    ASSERT_NE(sleptAt, 0) << c.what;
    bool atKeyTest = c.keyTestEvery > 0 && sleptAt % c.keyTestEvery == 0 && sleptAt <= c.keyTestsUntil;
    EXPECT_EQ(atKeyTest, c.keyTestEvery > 0 && c.keyTestsUntil > sleptAt) << c.what << ", slept at poll " << sleptAt;
    EXPECT_LE(sleptAt, IdleGovernor::kSpinPolls + 4) << c.what;
  }
}

TEST(IdleGovernor, SleepsOnlyAfterEnoughPollsAndEnoughTimeWithNothingHappening) {
  // Fast polls: the count is reached long before the time.
  Spin fast;
  int firstSleep = 0;
  for (int i = 1; i <= 10'000 && !firstSleep; ++i) {
    if (fast.Poll(1'000).action == IdleGovernor::Action::kSleep) firstSleep = i;
  }
  EXPECT_GE(firstSleep, IdleGovernor::kSpinTimerPolls + IdleGovernor::kSpinNanos / 1'000);
  EXPECT_LE(firstSleep, IdleGovernor::kSpinTimerPolls + IdleGovernor::kSpinNanos / 1'000 + 1);
  // ...then a pass awake to look at what woke it, and a sleep again without a new spin.
  for (int i = 1; i < IdleGovernor::kPollsAfterWake; ++i) {
    EXPECT_NE(fast.Poll(1'000).action, IdleGovernor::Action::kSleep) << "poll " << i << " after the wake";
  }
  EXPECT_EQ(fast.Poll(1'000).action, IdleGovernor::Action::kSleep);
  // Slow polls (a long pause between two): the time is reached before the count.
  Spin slow;
  for (int i = 1; i < IdleGovernor::kSpinPolls; ++i) {
    EXPECT_NE(slow.Poll(kSecond).action, IdleGovernor::Action::kSleep) << "poll " << i;
  }
  EXPECT_EQ(slow.Poll(kSecond).action, IdleGovernor::Action::kSleep);
}

TEST(IdleGovernor, OnlyTheSpinBeforeASleepGivesWayToOtherWork) {
  // Giving way costs a system call: a busy door's polls, a woken door's look and a loop that
  // named no deadline (work held up, such as a send to a full line) must not.
  const int64_t deadline = kNoon + 60 * kSecond;
  Spin spin;
  auto spins = [&](int polls, int64_t named) {
    int count = 0;
    for (int i = 0; i < polls; ++i) count += spin.Poll(1'000, named).action == IdleGovernor::Action::kSpin;
    return count;
  };
  EXPECT_EQ(spins(IdleGovernor::kSpinTimerPolls - 1, deadline), 0) << "a busy door";
  int spun = 0;
  IdleGovernor::Step step;
  while ((step = spin.Poll(1'000, deadline)).action != IdleGovernor::Action::kSleep) {
    spun += step.action == IdleGovernor::Action::kSpin;
  }
  EXPECT_GE(spun, IdleGovernor::kSpinPolls / 2) << "waiting to sleep";
  EXPECT_EQ(spins(IdleGovernor::kPollsAfterWake - 1, deadline), 0) << "the look after a wake";
  Spin working;
  for (int i = 0; i < IdleGovernor::kSpinPolls; ++i) {
    EXPECT_NE(working.Poll(1'000).action, IdleGovernor::Action::kSpin) << "no deadline named, poll " << i;
  }
}

TEST(IdleGovernor, ADeadlineJustPassedKeepsTheDoorPollingUntilItLooks) {
  Spin spin;
  for (int i = 1; i < IdleGovernor::kSpinPolls; ++i) spin.Poll(100'000);  // a spin long enough
  IdleGovernor::Step step = spin.Poll(1'000, spin.now + IdleGovernor::kLongestSleepNanos + kSecond);
  EXPECT_EQ(step.action, IdleGovernor::Action::kSleep);
  EXPECT_EQ(step.sleepNanos, IdleGovernor::kLongestSleepNanos);
  for (int i = 1; i < IdleGovernor::kPollsAfterWake; ++i) spin.Poll(1'000);
  EXPECT_EQ(spin.Poll(1'000, spin.now - kMilli).action, IdleGovernor::Action::kPoll);
  step = spin.Poll(1'000, spin.now - kSecond);  // long past: nobody watches it
  EXPECT_EQ(step.action, IdleGovernor::Action::kSleep);
  EXPECT_EQ(step.sleepNanos, pc::NanosToNextTick(spin.now));
}

// ---- what the model hands the governor -------------------------------------------------------

std::vector<pc::IdleInfo> seen;
bool lookOutsideNext = false;  // the next poll's answer is "look outside", once
pc::IdleOutcome Record(const pc::IdleInfo& info) {
  // A key test's own look is the host's rule (FreshLook); the polls are what the tests see.
  if (info.point == pc::IdlePoint::kKeyTestLook) {
    return IdleGovernor::FreshLook(info) ? pc::IdleOutcome::kGoOn : pc::IdleOutcome::kLookOutside;
  }
  seen.push_back(info);
  if (lookOutsideNext) {
    lookOutsideNext = false;
    return pc::IdleOutcome::kLookOutside;
  }
  return pc::IdleOutcome::kGoOn;
}

// The deadline as the host takes it: the one the door's loop still names.
int64_t Deadline(const pc::IdleInfo& info) { return IdleGovernor::NamedDeadline(info); }

class IdleHook : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetHostHooks(pc::HostHooks{});
    pc::Reset();
    pc::SetTestClock(kNoon);
    pc::WireSerialPort(1, &line);
    pc::HostHooks hooks;
    hooks.idle = Record;
    pc::SetHostHooks(hooks);
    seen.clear();
    lookOutsideNext = false;
  }
  void TearDown() override {
    pc::SetHostHooks(pc::HostHooks{});
    pc::Reset();  // unwires the line before it goes away
  }
  // Polls a while with a deadline named: the door is asleep at it.
  void WaitWithDeadline() {
    pc::SetWakeDeadline(kNoon + 60 * kSecond);
    for (int i = 0; i < 10; ++i) pc::PollPoint();
    ASSERT_EQ(Deadline(seen.back()), kNoon + 60 * kSecond);
    ASSERT_GE(seen.back().polls, 10);
  }
  MemoryLine line;
};

TEST_F(IdleHook, CountsPollsSinceActivityAndForgetsTheDeadlineAtActivity) {
  pc::NoteActivity();
  pc::PollPoint();
  pc::PollPoint();
  EXPECT_EQ(seen.back().polls, 2);
  EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
  WaitWithDeadline();
  pc::PortOut(0x3F8 + 7, 0x55);  // work: a port write
  pc::PollPoint();
  EXPECT_EQ(seen.back().polls, 1);
  EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
}

TEST_F(IdleHook, AHangUpWakesTheDoorFromItsDeadline) {
  WaitWithDeadline();
  line.carrier = false;  // no interrupt is enabled for it: only the pump sees it
  pc::InputPollPoint();
  EXPECT_EQ(seen.back().polls, 1);
  EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
}

// A byte the pump takes from the line into the UART is activity for the very poll that took
// it: the governor is asked after the pump, and must not put the door to sleep on a byte it
// has already read (the interrupt comes only at the boundary after that decision, or not at
// all while interrupts are off). Bytes left where they were, or no bytes, are no activity:
// a door not reading its UART must still sleep.
TEST_F(IdleHook, AByteTakenIntoTheUartWakesTheDoorAtThePollThatTookIt) {
  struct Case {
    const char* what;
    const char* queued;   // bytes the caller sends while the door waits
    bool fullBefore;      // the receiver already holds a byte it cannot be given more than
    bool governorLooks;   // the governor's own look outside pumps, not a key test
    bool readReceiver;    // the door reads the receiver, which refills from the line
    bool woken;
  };
  const Case cases[] = {
      {"a key test's pump takes a key", "k", false, false, false, true},
      {"the governor's look outside takes a key", "k", false, true, false, true},
      {"a read of the receiver takes the next key", "k", true, false, true, true},
      {"nothing came", "", false, false, false, false},
      {"the receiver is full: the key stays at the line", "k", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line = MemoryLine{};
    SetUp();
    pc::DisableInterrupts();  // no interrupt may be what wakes the door
    if (c.fullBefore) {
      line.Queue('f');
      pc::InputPollPoint();
      ASSERT_TRUE(line.incoming.empty());
    }
    WaitWithDeadline();
    line.Queue(c.queued);
    if (c.readReceiver) pc::PortIn(0x3F8);
    if (c.governorLooks) {
      lookOutsideNext = true;
      pc::PollPoint();  // asks, looks outside
      pc::PollPoint();  // the next decision
    } else {
      pc::InputPollPoint();
    }
    EXPECT_TRUE(line.incoming.empty() || !c.woken);
    if (c.woken) {
      EXPECT_EQ(seen.back().polls, 1);
      EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
    } else {
      EXPECT_GT(seen.back().polls, 10);
      EXPECT_NE(Deadline(seen.back()), pc::kNoWakeDeadline);
    }
    pc::EnableInterrupts();
  }
}

// The same ordering with the host's own governor on the model's clock: a door waiting at a
// key test spins, sleeps, wakes and spins again; whichever poll a key is pumped in at, the
// decision at that poll is not a sleep (it was: a 2 s sleep with the key already taken from
// the socket, so nothing was left to end it).
IdleGovernor wakeGovernor;
IdleGovernor::Action wakeDecision;
pc::IdleOutcome DecideWithGovernor(const pc::IdleInfo& info) {
  bool ownLook = info.point == pc::IdlePoint::kKeyTestLook;
  if (!ownLook) pc::AdvanceTestClock(20'000);  // a pass of the door's waiting loop
  IdleGovernor::Action action = wakeGovernor.Next(info).action;
  if (!ownLook) wakeDecision = action;
  // A sleep would end with a look outside, as would a pump.
  bool looks = action == IdleGovernor::Action::kSleep || action == IdleGovernor::Action::kPump;
  return looks ? pc::IdleOutcome::kLookOutside : pc::IdleOutcome::kGoOn;
}

TEST(IdleWake, NoPollThatPumpsAKeyDecidesToSleep) {
  for (int offset = 0; offset <= 2 * IdleGovernor::kPollsAfterWake + IdleGovernor::kSpinPolls; ++offset) {
    SCOPED_TRACE(offset);
    pc::SetHostHooks(pc::HostHooks{});
    pc::Reset();
    pc::SetTestClock(kNoon);
    MemoryLine line;
    pc::WireSerialPort(1, &line);
    wakeGovernor = IdleGovernor{};
    pc::HostHooks hooks;
    hooks.idle = DecideWithGovernor;
    pc::SetHostHooks(hooks);
    auto keyTest = [] {
      pc::SetUntimedWait();
      pc::KeystrokeWaiting();
    };
    int polls = 0;
    do {
      keyTest();
    } while (wakeDecision != IdleGovernor::Action::kSleep && ++polls < 1000);
    ASSERT_EQ(wakeDecision, IdleGovernor::Action::kSleep) << "the door never slept";
    for (int i = 0; i < offset; ++i) keyTest();
    line.Queue('k');
    // A key test straight after a look outside does not pump again; the key is then still at
    // the line (in the socket) and would end a sleep by itself. The poll that takes it counts.
    for (int i = 0; i < 3 && !line.incoming.empty(); ++i) keyTest();
    ASSERT_TRUE(line.incoming.empty());
    EXPECT_NE(wakeDecision, IdleGovernor::Action::kSleep);
    pc::SetHostHooks(pc::HostHooks{});
    pc::Reset();
  }
}

// A key test reads the line itself unless a look outside since the last key test, a few
// polls back, has just done so: a door woken at the clock read in its loop's pass (the sleep
// ends with a look) must not read the socket again before it sees the key and echoes it.
int pumps = 0;
void CountPump() { ++pumps; }
TEST_F(IdleHook, AKeyTestLooksOutsideUnlessTheLoopHasJustLooked) {
  struct Case {
    const char* what;
    int lookAtPoll;  // which of the pass's polls looks outside (a wake), -1: none
    int pollsBetween;  // further poll points before the key test
    int expectedPumps;  // in the key test and the pass before it
  };
  const Case cases[] = {
      {"no look in the pass: the key test reads", -1, 0, 1},
      {"a wake at the pass's clock read: no second read", 0, 1, 1},
      {"a wake at the last poll before the key test", 1, 0, 1},
      {"a look long before the key test: read again", 0, 8, 2},
  };
  for (const Case& c : cases) {
    pc::HostHooks hooks = pc::GetHostHooks();
    hooks.pump = CountPump;
    pc::SetHostHooks(hooks);
    pc::InputPollPoint();  // the last pass's key test
    pumps = 0;
    for (int poll = 0; poll < 2; ++poll) {
      lookOutsideNext = poll == c.lookAtPoll;
      pc::PollPoint();  // the carrier, the clock
    }
    for (int i = 0; i < c.pollsBetween; ++i) pc::PollPoint();
    pc::InputPollPoint();
    EXPECT_EQ(pumps, c.expectedPumps) << c.what;
  }
}

TEST_F(IdleHook, TheKeyboardsEndWakesTheDoorFromItsDeadline) {
  WaitWithDeadline();
  pc::SetKeyboardEnded(true);
  pc::PollPoint();
  EXPECT_EQ(seen.back().polls, 1);
  EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
}

TEST_F(IdleHook, ATickReaderOrALoopThatStopsNamingItLosesTheDeadline) {
  WaitWithDeadline();
  pc::BiosTickCount();  // a loop counting ticks must see each one
  EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
  WaitWithDeadline();
  for (int i = 0; i < 100; ++i) pc::PollPoint();  // nobody names it again
  EXPECT_EQ(Deadline(seen.back()), pc::kNoWakeDeadline);
}

}  // namespace
