// DOOR32.SYS: the drop file of the BBSes that hand a door a socket or standard I/O rather
// than a UART (Mystic, Synchronet, ENiGMA, WWIV 5, Maximus NG, EleBBS).
//
// The caller is always on the port the door calls COM1: comm type 2 is a telnet socket, 1 a
// serial port known by its handle, and 0, on Linux, standard input and output redirected by
// the BBS (a door started by a BBS always has its caller there). What the file says about the
// line is kept in Door32Launch for the launch to bind COM1 to. WWIV writes the time left in
// seconds, and says on line 4 that it is WWIV.
#include <cstdint>
#include <string_view>

#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"

namespace {

// "WWIV 5.9.0": the BBS id begins with the name WWIV, in any letter case, and not with a
// longer word that starts so.
bool NamesWwiv(const Text& bbsId) {
  std::string_view id = bbsId.View();
  size_t start = id.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  id.remove_prefix(start);
  if (id.size() < 4 || UpperText(Text(id.substr(0, 4))) != "WWIV") return false;
  if (id.size() == 4) return true;
  char next = id[4];
  return !((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9'));
}

}  // namespace

void ReadDoor32Sys() {
  DoorStateRecord& d = DoorState;
  Door32LaunchRecord& launch = Door32Launch;
  DropFile f;
  f.Open("door32.sys", "DOOR32.SYS");
  /*  1 */ int32_t commType = f.Number();
  /*  2 */ launch.Handle = f.Number();
  /*  3 */ int32_t rate = f.Number();
  /*  4 */ bool wwiv = NamesWwiv(f.Line());  // the BBS id
  /*  5 */ f.Skip();  // user record number
  /*  6 */ d.UserName = f.Line();
  /*  7 */ d.UserAlias = f.Line();
  /*  8 */ d.SecurityLevel = f.Number16();
  // WWIV writes the time left in seconds here; every other BBS in minutes.
  /*  9 */ d.MinutesAllowed = wwiv ? SaturatedTime(f.Number() / 60) : f.Minutes();
  /* 10 */ d.AnsiEnabled = f.Number() >= 1;  // ANSI, Avatar, RIP and "max graphics" all do ANSI
  /* 11 */ d.NodeNumber = f.Number16();
  launch.CommType = Low16(commType);
  launch.Read = true;
  d.ComPort = 1;
  d.BaudRate = rate > 0 ? rate : kRemoteCallerRate;
  // A comm type the door does not know could name any line: not guessed at.
  if (!f.Close() || commType < 0 || commType > 2) DoorFatal(ReadingMessage(ShownName("DOOR32.SYS")));
}
