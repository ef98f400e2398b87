// Signals: the handlers only set flags; the model's boundary hook takes them, so the door
// ends through its own exit procedure. Internal to the host binding.
#pragma once

namespace host::binding {

void InstallSignalHandlers();
// What a signal does, also done for a Ctrl-C on the raw terminal and a terminal gone.
void OnSignal(int signal);
// Something for the boundary to act on: a wait ends at once.
bool SignalPending();
// The door is told to end, or the BBS hung up: waiting for a caller stops.
bool StopRequested();
// Each is true once per signal, and clears it.
bool TakeSnapshotRequest();
bool TakeHangUp();
bool TakeTermination();
// A SIGHUP drops the caller's carrier (a line is wired) rather than end the door.
void SetHangUpDropsCarrier(bool drops);

}  // namespace host::binding
