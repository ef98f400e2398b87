// The sysop's terminal bound to the PC model: its screen is the model's, its keys go to the
// BIOS buffer, and keys typed there count for the console's Alt-D. Internal to the binding.
#pragma once

#include "platform/host/terminal/sysop_terminal.h"

namespace host::binding {

host::SysopTerminal& Terminal();

}  // namespace host::binding
