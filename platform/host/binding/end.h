// The end: the screen dump, the start-up messages said again on stderr, the links closed and
// the terminal given back. Internal to the host binding.
#pragma once

namespace host::binding {

// To QUORV_SCREEN_DUMP, if set (also on SIGUSR1).
void WriteScreenDump();
void AfterExitHooks(int code, bool runtimeError);
// The terminal is given back even on an end that bypasses the shutdown hook.
void RestoreTerminalAtExit();

}  // namespace host::binding
