// The door layer's public face: what an application calls. Start with DoorInit; talk to the
// caller and the local screen only through these operations; DoorExit runs by itself at
// every end of the program.
#pragma once

#include <cstdint>

#include "door/setup/door_state.h"
#include "platform/text.h"

// Start-up and shutdown.
void DoorInit();
void DoorExit();  // installed as the exit hook by DoorInit; not called directly
// "/L" as the second argument, in either letter case, is a local logon: the sysop types the
// name and no drop file is read.
bool IsLocalLogonWord(std::string_view word);
bool LocalLogonRequested();  // the command line's second argument is that word

// Output to both sides.
void DoorWrite(const Text& text);
void DoorWriteLine(const Text& text);
void DoorSetColor(int16_t foreground, int16_t background);
int16_t DoorForeground();
int16_t DoorBackground();
void DoorClearScreen();
void DoorGotoXY(int16_t column, int16_t row);

// Input.
uint8_t DoorGetKey();
void DoorReadLine(Text& line);
// For an application's own waits (another program's lock on its file): a remote caller who
// has hung up ends the door as at a key wait ("Loss of Carrier Detected!"); else it returns.
void DoorEndIfCarrierLost();
int16_t MinutesOnline();
int16_t MinutesRemaining();
