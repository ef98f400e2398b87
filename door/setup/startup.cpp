// Door start-up and the exit hook that gives the port and the screen back at every end.
#include "base/line_facts.h"
#include "base/log.h"
#include "base/program_options.h"
#include "base/start_marks.h"
#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "door/setup/dropfile.h"
#include "door/setup/setup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/board.h"
#include "platform/pc/serial_devices.h"

namespace {

bool exitInstalled = false;
ExitProcedure savedExitProc = nullptr;
// StartTime holds this session's start: a door that stops before has no minutes online.
bool startTimeTaken = false;

// The interrupt line on the command line, 0-15 (0: the standard line). The model's serial
// cards are jumpered to it, so the line the driver hooks is the one the card raises.
void JumperSerialCards(int16_t irq) {
  if (irq == 0) return;
  int line = pc::RoutedIrq(irq);
  for (int port = 1; port <= pc::kComPorts; ++port) pc::SetSerialPortIrq(port, line);
}

// The session's first log line: who, from which drop file, on which line, for how long.
void LogDoorStart() {
  std::string text = "version=" + ProgramVersion("quorvdoor").substr(sizeof "quorvdoor");
  text += " caller=" + LogQuoted(LogTextFromCp437(DoorState.UserName.View()));
  if (LocalLogonRequested()) {
    text += " logon=local";
  } else {
    text += " drop=" + LogQuoted(DropFileRead.Str()) + " type=" + DropFileKind;
  }
  if (!LogNotedLine().empty()) text += " " + LogNotedLine();
  text += " minutes=" + std::to_string(DoorState.MinutesAllowed);
  // What the line knows of the caller's terminal so far (the end line says what came later).
  if (std::string facts = LineFactsText(CallerLineFacts()); !facts.empty()) text += " terminal=" + LogQuoted(facts);
  LogSessionStart(text);
}

}  // namespace

bool StartedByBbs() {
  const LaunchOptions& options = GetLaunchOptions();
  return !options.drop.empty() || !options.line.empty() || Door32Launch.Read;
}

CallerLineRequest DoorCallerLineRequest() {
  CallerLineRequest request;
  request.port = DoorState.ComPort;
  request.startedByBbs = StartedByBbs();
  request.door32 = Door32Launch.Read;
  request.commType = Door32Launch.CommType;
  request.handle = Door32Launch.Handle;
  return request;
}

void DoorReadCallerData() {
  if (LastMode() == 7) DoorState.VideoSegment = 0xB000;
  ReadConfig();

  const Text& name = DoorState.UserName;
  Text first;
  for (int i = 0; i < name.Length() && name[i] != ' '; ++i) first.Append(static_cast<char>(name[i]));
  DoorState.FirstName = first;
  // A BBS whose drop file has no node number (CHAIN.TXT, DORINFO1.DEF) names it on the
  // command line; where both do, the command line is the BBS's word of today.
  if (GetLaunchOptions().node > 0) DoorState.NodeNumber = static_cast<int16_t>(GetLaunchOptions().node);
  LogSetNode(DoorState.NodeNumber);

  if (ParamCount() >= 2) {
    int32_t irq = 0;
    // Anything that is not a number, "/L" among them, is the standard line.
    if (!ParseInt32(ParamStr(2).View(), irq)) irq = 0;
    if (irq < 0 || irq > 15) DoorFatal("\xFE ERROR: Invalid Nonstandard IRQ!");
    DoorState.IrqNumber = static_cast<int16_t>(irq);
    JumperSerialCards(DoorState.IrqNumber);
  }

  // A BBS that started the door has put its caller on the door's line even when its drop file
  // says "local" (COM0:, written for standard-I/O doors) or names a port beyond COM4: the
  // caller is on COM1 then, never at the sysop's keyboard.
  if (StartedByBbs() && !LocalLogonRequested() && (DoorState.ComPort < 1 || DoorState.ComPort > pc::kComPorts)) {
    DoorState.ComPort = 1;
    if (DoorState.BaudRate <= 0) DoorState.BaudRate = kRemoteCallerRate;
  }
}

void DoorInit() {
  savedExitProc = ExitProc;
  ExitProc = DoorExit;
  exitInstalled = true;
  startTimeTaken = false;

  DoorReadCallerData();
  StartMark("drop-file-read");

  // The line the launch gives the port; one that cannot be opened stops the door here, before
  // anything is sent, rather than leave it waiting for a carrier that never comes.
  std::string lineError = BindCallerLine(DoorCallerLineRequest());
  if (!lineError.empty()) {
    Text message = Text("\xFE ERROR: ") + Text(lineError) + "!";
    ConsoleWrite("\a\a");
    ConsoleWriteLine(message);
    LogFaultCp437(message.View());
    LogNoteEndReason("start-up fault");
    if (StartedByBbs()) NotifyCaller(DoorCallerLineRequest(), kCallerStartupNotice);
    Halt(kStartupFailureExit);
  }

  StartMark("line-bound");
  ComOpen(DoorState.ComPort);
  ComSetParams(DoorState.LockedBaud != 0 ? DoorState.LockedBaud : DoorState.BaudRate, 8, 0, 1);

  uint16_t h, m, s, hs;
  GetTime(h, m, s, hs);
  DoorState.StartTime = DoorTime{h, m, s};
  startTimeTaken = true;
  ComDriver.SendStalled = DoorSendStalled;

  SnowCheck = false;
  CurrentAttr = 7;
  ConsoleWindow(1, 1, pc::kScreenColumns, pc::kScreenRows);
  ClrScr();
  ConsoleWindow(1, 1, pc::kScreenColumns, kWindowRows);
  DrawStatusLine(true);
  EndStartup();
  LogDoorStart();
  StartMark("door-ready");
}

void DoorExit() {
  if (exitInstalled) {
    ExitProc = savedExitProc;
    exitInstalled = false;
  }
  // A carrier gone by the end is a hang-up, whichever wait saw it.
  if (DoorState.ComPort >= 1 && DoorState.ComPort <= pc::kComPorts && !ComCarrier()) LogNoteEndReason("hang-up");
  if (startTimeTaken) LogNoteMinutesOnline(MinutesOnline());
  LogNoteTerminal(LineFactsText(CallerLineFacts()));
  ComEnding();
  DoorSetColor(7, 0);
  ComClose();
  CurrentAttr = 7;
  ConsoleWindow(1, kStatusTopRow, pc::kScreenColumns, pc::kScreenRows);
  ClrScr();
}
