// Placeholder readers until the drop-file formats land.
#include "door/setup/setup.h"

// A weak definition gives way at link time to an ordinary one of the same function, so both can
// coexist.
#define PENDING __attribute__((weak))

PENDING void ReadDoorSys() {}
PENDING void ReadDorinfo() {}
PENDING void ReadCallinfo() {}
PENDING void ReadSfdoors() {}
PENDING void ReadPcboard() {}
PENDING void ReadChain() {}
PENDING void ReadTribbs() {}
PENDING bool FileExists(const Text&) { return false; }
PENDING void TrimSpaces(Text&) {}
