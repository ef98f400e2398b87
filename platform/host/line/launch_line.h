// The line a door started by a BBS uses for the port its drop file names, chosen in order:
//   1. --line WIRING (QUORV_COMn's syntax; "door32" stands for the DOOR32.SYS handle, so
//      "door32,telnet" is the caller's own telnet socket a BBS hands down by number);
//   2. QUORV_COMn for that port (already opened when the host started);
//   3. a DOOR32.SYS with comm type 2 and a handle above 2: that inherited socket, raw
//      (the BBS has done telnet; the socket is closed at the end, never shut down);
//   4. a DOOR32.SYS with comm type 2 and handle -1 (or 0-2, the standard streams), or comm
//      type 0: standard I/O;
//   5. any other drop file when a BBS started the door: standard I/O (how every Linux BBS
//      starts a native door: a pty or a socket on stdio).
// A door started by the sysop alone keeps its QUORV_COMn wiring, unwired included.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/host/line/wiring.h"

namespace host {

struct LineChoice {
  Wiring wiring;
  bool fromEnvironment = false;  // QUORV_COMn's, opened at the host's start
  bool local = false;            // no port: a local caller
};

// What --line takes, for usage text: every transport's form, then "or door32".
std::string LineOptionForms();

// Checks the form of --line before anything starts ("" or the error).
std::string CheckLineOption(std::string_view text);

// Chooses the line for request.port as above ("" or why there is none).
std::string ChooseCallerLine(const CallerLineRequest& request, std::string_view lineOption,
                             const EnvironmentLookup& environment, LineChoice* choice);

// The choice as a sysop reads it: "stdio", "fd:5 raw", "listen:127.0.0.1:2323 telnet",
// "stdio utf8", "connect:127.0.0.1:7000 raw auto", "unwired", "local". The wiring's warning
// is not part of it.
std::string DescribeLine(const LineChoice& choice);

}  // namespace host
