// Start-up internals: configuration, the drop-file readers and what they share.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/text.h"

void ReadConfig();
// The start-up steps that learn who is calling, before any port is opened: the video
// segment, the configuration and drop file, the first name and the interrupt line.
void DoorReadCallerData();
// Whether a BBS started the door (--drop, --line or a DOOR32.SYS read): then its terminal is
// the caller's, never the sysop's.
bool StartedByBbs();
// What the door asks the platform for its caller's line, from what start-up has read.
CallerLineRequest DoorCallerLineRequest();
Text UpperText(const Text& text);

// The BBS type words the configuration's first line may hold, in the table's order, as a
// sysop reads them: "GAP, PCB, ... or DOOR32".
Text BbsTypeWords();
// What start-up made of the configuration's first line: whether it got that far (the file
// opened and its five items read), the type as written, whether it is one of the words, and
// the type a --drop file's own name set in its place (nullptr: the configured one counts).
struct BbsTypeChoice {
  bool read = false;
  Text configured;
  bool configuredKnown = false;
  const char* fromDropName = nullptr;
};
extern BbsTypeChoice BbsTypeRead;

// Drop-file readers, chosen by the configured BBS type. Each returns only on success.
void ReadDoorSys();
void ReadDorinfo();
void ReadCallinfo();
void ReadSfdoors();
void ReadPcboard();
void ReadChain();
void ReadTribbs();
void ReadDoor32Sys();
void TrimSpaces(Text& text);
// The speed a remote caller is taken at when the drop file gives none (a DOOR32.SYS's 0, or
// "local" from a BBS that put its caller on the door's terminal): a socket or a pty has no
// rate, and the door must not take the caller for a local one.
inline constexpr int32_t kRemoteCallerRate = 38400;

// True when name is not empty and names a file that opens for reading and writing.
bool FileExists(const Text& name);

// A fatal start-up error: BEL, BEL, the message and a line end on the local console, then
// DoorStartupFailed.
[[noreturn]] void DoorFatal(const Text& message);
// The end of a start-up that failed with message (already on the local console): the
// message goes to the log; a door the sysop started ends with exit code 0; a door a BBS
// started tells its caller kCallerStartupNotice and ends with kStartupFailureExit, the
// code the BBS logs.
[[noreturn]] void DoorStartupFailed(const Text& message);
inline constexpr const char* kCallerStartupNotice = "This door is not set up right; the sysop has been told.";
