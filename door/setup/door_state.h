// DoorState: the door layer's one record of what it knows about the caller and the call.
// One static instance, initialised before any code runs; every part of the door layer and
// the application reads and writes it by field name.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct DoorTime {
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
};

struct DoorStateRecord {
  Text UserName;
  Text FirstName;
  Text DoorTitle;
  Text CallerCity;
  Text CallerPhone;
  bool AnsiEnabled = true;
  int16_t SecurityLevel = 0;
  int32_t BaudRate = 0;  // 0: local use
  int16_t MinutesAllowed = 60;
  Text BbsName;
  Text SysopName;
  int32_t LockedBaud = 0;
  Text DataPath;
  Text UserAlias;
  bool ErrorCorrecting = false;
  int16_t NodeNumber = 1;
  int16_t IrqNumber = 0;
  int16_t ComPort = 0;
  bool StatusLineEnabled = true;
  bool StatusHelpShown = false;
  bool ChatActive = false;
  DoorTime StartTime;
  uint16_t VideoSegment = 0xB800;
};

// Every field of a DoorStateRecord with its name, in the record's order, for whatever lists
// the record whole (quorvcheck prints it). The binding names every member, so a field added
// to the record without its line here does not compile.
template <typename Visit>
void ForEachDoorStateField(const DoorStateRecord& record, Visit&& visit) {
  const auto& [UserName, FirstName, DoorTitle, CallerCity, CallerPhone, AnsiEnabled, SecurityLevel, BaudRate, MinutesAllowed, BbsName, SysopName, LockedBaud, DataPath, UserAlias, ErrorCorrecting, NodeNumber, IrqNumber, ComPort, StatusLineEnabled, StatusHelpShown, ChatActive, StartTime, VideoSegment] = record;
  visit("UserName", UserName);
  visit("FirstName", FirstName);
  visit("DoorTitle", DoorTitle);
  visit("CallerCity", CallerCity);
  visit("CallerPhone", CallerPhone);
  visit("AnsiEnabled", AnsiEnabled);
  visit("SecurityLevel", SecurityLevel);
  visit("BaudRate", BaudRate);
  visit("MinutesAllowed", MinutesAllowed);
  visit("BbsName", BbsName);
  visit("SysopName", SysopName);
  visit("LockedBaud", LockedBaud);
  visit("DataPath", DataPath);
  visit("UserAlias", UserAlias);
  visit("ErrorCorrecting", ErrorCorrecting);
  visit("NodeNumber", NodeNumber);
  visit("IrqNumber", IrqNumber);
  visit("ComPort", ComPort);
  visit("StatusLineEnabled", StatusLineEnabled);
  visit("StatusHelpShown", StatusHelpShown);
  visit("ChatActive", ChatActive);
  visit("StartTime", StartTime);
  visit("VideoSegment", VideoSegment);
}

extern DoorStateRecord DoorState;

// Whether a caller is on the line (a BBS passes a speed of 0 for the sysop at the console).
inline bool RemoteCaller() { return DoorState.BaudRate != 0; }

// What a DOOR32.SYS said about the caller's line, beside DoorState: the launch binds the
// port the door calls COM1 to it. Reset together with DoorState.
struct Door32LaunchRecord {
  bool Read = false;     // a DOOR32.SYS was read
  int16_t CommType = 0;  // 0 local or standard I/O, 1 serial, 2 telnet socket
  int32_t Handle = 0;    // the serial port's or socket's handle; -1 for none
};

extern Door32LaunchRecord Door32Launch;
