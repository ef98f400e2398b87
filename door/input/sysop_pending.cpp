// Placeholder sysop operations until the shell, chat and probe land.
#include "door/input/input.h"

// Weak definitions yield at link time to an ordinary definition of the same name, so the block
// copies in screen_memory.cpp replace the two empty ones here without a duplicate-symbol error.
#define PENDING __attribute__((weak))

PENDING uint8_t ShellScreenImage[4000];
PENDING uint8_t ChatScreenImage[4000];
PENDING uint8_t ChatPaneRows[640];
PENDING void DropToDos() {}
PENDING void ReplayScreen(const uint8_t*) {}
PENDING void ChatMode() {}
PENDING int16_t WaitRemoteChar(int16_t) { return -1; }
PENDING bool DetectAnsi() { return true; }
PENDING void ReadScreenBlock(int16_t, int16_t, int16_t, int16_t, uint8_t*, int) {}
PENDING void WriteScreenBlock(int16_t, int16_t, int16_t, int16_t, const uint8_t*, int) {}
