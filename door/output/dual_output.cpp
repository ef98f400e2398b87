// Everything the door shows goes to two places: the sysop's screen, through the local ANSI
// interpreter, and the caller, through the UART.
#include "base/control_bytes.h"
#include "door/door.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "platform/console.h"

Text AnsiColorSequence(uint16_t attribute) {
  // Written into a small buffer first: the door changes colour for nearly every line it writes.
  char s[16];
  int n = 0;
  s[n++] = kEsc;
  s[n++] = '[';
  s[n++] = '0';
  if (attribute & 0x80) s[n++] = ';', s[n++] = '5';
  if (attribute & 0x08) s[n++] = ';', s[n++] = '1';
  s[n++] = ';';
  s[n++] = '3';
  s[n++] = static_cast<char>('0' + pc::kPcAnsiColour[attribute & 0x07]);
  s[n++] = ';';
  s[n++] = '4';
  s[n++] = static_cast<char>('0' + pc::kPcAnsiColour[(attribute >> 4) & 0x07]);
  s[n++] = 'm';
  return Text(std::string_view(s, static_cast<size_t>(n)));
}

void RemoteWrite(const Text& text) {
  ComSendBlock(reinterpret_cast<const uint8_t*>(text.Data()), static_cast<size_t>(text.Length()));
}

void LocalWrite(const Text& text) {
  LocalWriteBytes(reinterpret_cast<const uint8_t*>(text.Data()), text.Length());
}

void LocalSetColor(int16_t foreground, int16_t background) {
  LocalWrite(AnsiColorSequence(static_cast<uint16_t>(background * 16 + foreground)));
}

void DoorWrite(const Text& text) {
  LocalWrite(text);
  if (RemoteCaller()) RemoteWrite(text);
}

void DoorWriteLine(const Text& text) {
  DoorWrite(text);
  uint8_t before = CurrentAttr;
  DoorSetColor(7, 0);
  LocalWrite("\r\n");
  if (RemoteCaller()) RemoteWrite("\r\n");
  DoorSetColor(before & 15, before >> 4);
}

void DoorSetColor(int16_t foreground, int16_t background) {
  if (!DoorState.AnsiEnabled) return;
  LocalSetColor(foreground, background);
  if (RemoteCaller()) RemoteWrite(AnsiColorSequence(static_cast<uint16_t>(background * 16 + foreground)));
}

int16_t DoorForeground() { return CurrentAttr & 15; }
int16_t DoorBackground() { return CurrentAttr >> 4; }

void DoorWriteClear(const char* local) {
  LocalWrite(local);
  if (!RemoteCaller()) return;
  RemoteWrite(DoorState.AnsiEnabled ? "\x1b[2J\x1b[H" : "\f");
}

void DoorClearScreen() {
  DoorWriteClear(DoorState.AnsiEnabled ? "\x1b[2J" : "\f");
  DrawStatusLine(false);
}

void DoorGotoXY(int16_t column, int16_t row) {
  if (!DoorState.AnsiEnabled) return;
  Text s;
  s += kEsc;
  s += '[';
  s += IntToText(row);
  s += ';';
  s += IntToText(column);
  s += 'H';
  DoorWrite(s);
}
