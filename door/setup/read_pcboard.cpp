// PCBOARD.SYS and USERS: PCBoard's binary drop file and the caller's record in its user file.
// Every value is taken from a fixed byte offset; the layouts below are checked at compile
// time against the format's offsets.
#include <cstddef>
#include <cstdint>

#include "door/door.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"
#include "platform/dos.h"
#include "platform/textfile.h"

namespace {

// Bytes only, so the layouts have no padding; 16-bit numbers are little-endian byte pairs.
struct PcboardSysRecord {
  uint8_t Unread0[10];
  uint8_t ErrorCorrecting;  //  10  '1': an error-correcting connection
  uint8_t Graphics;         //  11  'Y': ANSI graphics
  uint8_t Unread12[6];
  char ConnectSpeed[5];     //  18  text, space-padded
  uint8_t UserRecord[2];    //  23  16-bit signed: the caller's USERS record, from 1
  uint8_t Unread25[59];
  char UserName[25];        //  84  text, space-padded
  uint8_t MinutesLeft[2];   // 109  16-bit, taken unsigned (see ReadPcboard)
  uint8_t Node;             // 111  0-255
  uint8_t Unread112[13];
  uint8_t ComPortDigit;     // 125  '0'-'4'
  uint8_t Unread126[2];
};
static_assert(sizeof(PcboardSysRecord) == 128);
static_assert(offsetof(PcboardSysRecord, ErrorCorrecting) == 10);
static_assert(offsetof(PcboardSysRecord, Graphics) == 11);
static_assert(offsetof(PcboardSysRecord, ConnectSpeed) == 18);
static_assert(offsetof(PcboardSysRecord, UserRecord) == 23);
static_assert(offsetof(PcboardSysRecord, UserName) == 84);
static_assert(offsetof(PcboardSysRecord, MinutesLeft) == 109);
static_assert(offsetof(PcboardSysRecord, Node) == 111);
static_assert(offsetof(PcboardSysRecord, ComPortDigit) == 125);

struct UsersRecord {
  uint8_t Unread0[25];
  char City[24];            //  25  text, space-padded
  uint8_t Unread49[12];
  char Phone[13];           //  61  text, space-padded
  uint8_t Unread74[33];
  uint8_t SecurityLevel;    // 107  0-255
  uint8_t Unread108[292];
};
static_assert(sizeof(UsersRecord) == 400);
static_assert(offsetof(UsersRecord, City) == 25);
static_assert(offsetof(UsersRecord, Phone) == 61);
static_assert(offsetof(UsersRecord, SecurityLevel) == 107);

uint16_t UInt16At(const uint8_t (&bytes)[2]) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

int16_t Int16At(const uint8_t (&bytes)[2]) { return static_cast<int16_t>(UInt16At(bytes)); }

// All the field's bytes, whatever their values, then the spaces at its ends removed.
template <size_t N>
Text FieldText(const char (&bytes)[N]) {
  Text text(std::string_view(bytes, N));
  TrimSpaces(text);
  return text;
}

}  // namespace

void TrimSpaces(Text& text) {
  int first = 0;
  while (first < text.Length() && text[first] == ' ') ++first;
  text.Erase(0, first);
  int length = text.Length();
  while (length > 0 && text[length - 1] == ' ') --length;
  text.Truncate(length);
}

void ReadPcboard() {
  const Text path = DoorState.DataPath;
  const Text sysName = NamedDropFile.Empty() ? Text("pcboard.sys") : NamedDropFile;
  const Text shownSys = ShownName("PCBOARD.SYS");
  if (!FileExists(path + sysName)) DoorFatal(ExistenceMessage(path + sysName, shownSys));
  if (!FileExists(path + "USERS")) DoorFatal(ExistenceMessage(path + "USERS", "USERS"));

  PcboardSysRecord sys;
  RecordFile file;
  if (file.Open(path + sysName, sizeof sys) != 0) DoorFatal(OpeningMessage(shownSys));
  int readResult = file.Read(reinterpret_cast<uint8_t*>(&sys));
  if ((file.Close() | readResult) != 0) DoorFatal(ReadingMessage(shownSys));
  DropFileRead = Text(HostPath((path + sysName).View()));

  UsersRecord user;
  if (file.Open(path + "users", sizeof user) != 0) DoorFatal(OpeningMessage("USERS"));
  int n = Int16At(sys.UserRecord);
  // Record 0 or below lies before the file; the read fails on one past its end.
  readResult = n < 1 ? kDosDiskReadError : file.Seek(n - 1);
  if (readResult == 0) readResult = file.Read(reinterpret_cast<uint8_t*>(&user));
  if ((file.Close() | readResult) != 0) DoorFatal(ReadingMessage("USERS"));

  // Both records are in: only now is anything of the caller changed.
  DoorStateRecord& d = DoorState;
  d.ComPort = static_cast<int16_t>(sys.ComPortDigit - '0');  // no check that it is a digit
  d.ErrorCorrecting = sys.ErrorCorrecting == '1';
  d.NodeNumber = sys.Node;
  d.BaudRate = WholeTextNumber(FieldText(sys.ConnectSpeed));
  d.UserName = FieldText(sys.UserName);
  d.UserAlias = d.UserName;
  d.CallerCity = FieldText(user.City);
  d.AnsiEnabled = sys.Graphics == 'Y';
  d.SecurityLevel = user.SecurityLevel;
  // Two bytes hold no more than 65535; a BBS with more time to give wraps it into the field,
  // and a time left is never below zero when a door is started, so the field is read
  // unsigned and kept at the longest time rather than ending the door at once.
  d.MinutesAllowed = SaturatedTime(UInt16At(sys.MinutesLeft));
  d.CallerPhone = FieldText(user.Phone);
}
