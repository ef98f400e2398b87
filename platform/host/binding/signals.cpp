// Signals: the handlers only set flags; the model's boundary hook acts on them, so the door
// ends through its own exit procedure.
#include "platform/host/binding/signals.h"

#include <signal.h>

#include "platform/dos.h"

namespace host::binding {

namespace {

volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t hangUpSignal = 0;
volatile sig_atomic_t snapshotSignal = 0;
// Whether a line is wired, where the handler may read it.
volatile sig_atomic_t hangUpDropsCarrier = 0;

bool Take(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

}  // namespace

void OnSignal(int signal) {
  if (signal == SIGUSR1) {
    snapshotSignal = 1;
    return;
  }
  if (signal == SIGHUP && hangUpDropsCarrier) {
    // The BBS hung up: the door sees its carrier drop and ends the way it does on a lost call.
    hangUpSignal = 1;
    return;
  }
  terminationSignal = 1;
  RequestTermination();
}

bool SignalPending() { return terminationSignal || hangUpSignal || snapshotSignal; }

bool StopRequested() { return terminationSignal != 0 || hangUpSignal != 0; }

bool TakeSnapshotRequest() { return Take(snapshotSignal); }
bool TakeHangUp() { return Take(hangUpSignal); }
bool TakeTermination() { return Take(terminationSignal); }

void SetHangUpDropsCarrier(bool drops) { hangUpDropsCarrier = drops ? 1 : 0; }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal must wake the poll
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A log (or any file) past the BBS's file-size limit fails its write with EFBIG, which the
  // door handles, instead of ending the door before the caller sees a byte.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace host::binding
