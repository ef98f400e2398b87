// The model's hooks: pump, idle and wait, flush, the clock, the instruction boundary (where
// the signals' flags are acted on) and the bell. Internal to the host binding.
#pragma once

namespace host::binding {

void InstallHostHooks();

}  // namespace host::binding
