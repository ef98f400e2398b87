// quorvdoor: the quote wall, started by a BBS for one caller.
#include "app/quote_wall.h"
#include "platform/dos.h"
#include "platform/host/host.h"

int main(int argc, char** argv) {
  HostStart(argc, argv);
  return RunProgram(argc, argv, QuoteWallMain);
}
