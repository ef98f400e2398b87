// Placeholder binding: headless, no lines; replaced by the full host.
#include "platform/host/host.h"

#include "platform/console.h"
#include "platform/pc/machine.h"

void HostStart(int, char**, const HostOptions&) {
  pc::Reset();
  ConsoleInit();
}
