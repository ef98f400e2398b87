// Child programs: the door hands the terminal (and Ctrl-C) to a shell and takes them back.
// Internal to the host binding.
#pragma once

namespace host::binding {

void BeforeChild();
void AfterChild();

}  // namespace host::binding
