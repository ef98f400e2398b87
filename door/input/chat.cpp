// Chat between the sysop and the caller. With ANSI: a split screen, the sysop's pane above a
// rule and the caller's below, each scrolling by itself with word wrap. Without: one running
// stream of text with word wrap at the screen's edge. The sysop's Esc ends either.
#include "base/control_bytes.h"
#include "base/time_units.h"
#include "door/door.h"
#include "door/input/input.h"
#include "door/output/output.h"
#include "door/serial/com.h"
#include "platform/console.h"
#include "platform/dos.h"

uint8_t ChatScreenImage[pc::kScreenBytes];
uint8_t ChatPaneRows[640];

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kSpace = 32;

constexpr int16_t kSysopColour = 15;
constexpr int16_t kCallerColour = 11;
constexpr int16_t kMessageColour = 13;
constexpr int16_t kRuleColour = 14;
constexpr int16_t kTitleColour = 10;

constexpr int32_t kStatusRefreshSeconds = 60;

const char kEraseLeft[] = "\b \b";

// What a chat notes at entry to give back at its end.
struct ChatEntry {
  int16_t column = 1;
  int16_t row = 1;
  int16_t foreground = 7;
  int16_t background = 0;
  int32_t timerMark = 0;  // the line chat's status-line refresh
};

struct Pane {
  int16_t scrollTrigger;  // the row below the pane
  int16_t rowAfterScroll;
  int16_t colour;
  int16_t row;
  int16_t column;
};

void NewPaneLine(Pane& pane) {
  ++pane.row;
  pane.column = 1;
  if (pane.row == pane.scrollTrigger) {
    ChatScrollPane(pane.colour);
    pane.row = pane.rowAfterScroll;
  }
}

void PaneStep(Pane& pane, uint8_t c) {
  if (c == kEnter || (c == kSpace && pane.column == 79)) {
    NewPaneLine(pane);
    DoorGotoXY(1, pane.row);
    return;
  }
  if (c == kBackspace) {
    // Never back into the row above.
    if (pane.column != 1) {
      DoorWrite(kEraseLeft);
      --pane.column;
    }
    return;
  }
  if (pane.column < pc::kScreenColumns) {
    DoorWrite(ByteText(c));
    ++pane.column;
    return;
  }
  // The row holds 79 characters: carry the unfinished word to the next row.
  ReadScreenBlock(1, pane.row, pc::kScreenColumns, pane.row, ChatPaneRows, sizeof ChatPaneRows);
  Text line;
  for (int i = 0; i < 79; ++i) line.Append(static_cast<char>(ChatPaneRows[i * 2]));
  Text out = ChatCarryWord(line, c);
  NewPaneLine(pane);
  DoorGotoXY(1, pane.row);
  DoorWrite(out);
  pane.column = static_cast<int16_t>(out.Length() + 1);
}

void LeaveChat(const ChatEntry& entry, bool lineChat) {
  DoorState.ChatActive = false;
  if (lineChat) {
    DoorSetColor(kMessageColour, 0);
    DoorWriteLine("");
    DoorWriteLine("Chat mode ended..........");
    Delay(1000);
  }
  DoorSetColor(entry.foreground, entry.background);
  DoorClearScreen();
  ReplayScreen(ChatScreenImage);
  DoorSetColor(entry.foreground, entry.background);
  DoorWrite(" \b");
  DoorGotoXY(entry.column, entry.row);
}

// The ends a chat watches besides the sysop's Esc: the caller's time (the door ends as at a
// key wait) and a sysop who can no longer type (a console gone, with no screen of the door's
// own: nobody is left to press Esc). False: leave the chat as on Esc. Names the moment the
// clock next matters: the next minute online, or wakeBy (a second of the day) when sooner.
bool ChatGoesOn(int32_t wakeBy = -1) {
  DoorEndIfTimeIsUp();
  int32_t now = SecondsOfDay();
  int32_t limit = LimitDeadline(kStatusRefreshSeconds, now);
  bool sooner = wakeBy >= 0 && ElapsedSeconds(now, wakeBy % kSecondsPerDay) < ElapsedSeconds(now, limit);
  SetWakeDeadline(sooner ? wakeBy % kSecondsPerDay : limit);
  return KeyPressed() || SysopCanType();
}

void SplitScreenChat(const ChatEntry& entry) {
  DoorWriteClear("\f");
  DoorGotoXY(1, 11);
  DoorSetColor(kRuleColour, 0);
  for (int i = 0; i < pc::kScreenColumns; ++i) DoorWrite("\xCD");
  DoorGotoXY(33, 11);
  DoorWrite("[");
  DoorSetColor(kTitleColour, 0);
  DoorWrite(" Chat Mode ");
  DoorSetColor(kRuleColour, 0);
  DoorWrite("]");
  DoorGotoXY(1, 1);
  DoorSetColor(kSysopColour, 0);

  Pane sysop{11, 5, kSysopColour, 1, 1};
  Pane caller{22, 16, kCallerColour, 12, 1};
  bool sysopSide = true;
  for (;;) {
    // A hang-up ends the door here as at any key wait, not when someone next types.
    if (RemoteCaller() && !ComCarrier()) DoorCarrierLost();
    // Only the time limit goes by the clock here: the machine may sleep until either side
    // types, the line drops or the next minute online.
    if (!ChatGoesOn()) break;
    if (KeyPressed()) {
      uint8_t c = DoorGetKey();
      // A 0 here can only be a caller's byte handed back after a sysop command.
      if (c == kFormFeed || c == 0) continue;
      if (!sysopSide) {
        sysopSide = true;
        DoorSetColor(kSysopColour, 0);
        DoorGotoXY(sysop.column, sysop.row);
      }
      if (c == kEsc) break;
      PaneStep(sysop, c);
    } else if (RemoteCaller() && ComCharReady()) {
      uint8_t c = DoorGetKey();
      if (c == kFormFeed) continue;
      if (sysopSide) {
        sysopSide = false;
        DoorSetColor(kCallerColour, 0);
        DoorGotoXY(caller.column, caller.row);
      }
      PaneStep(caller, c);
    }
  }
  LeaveChat(entry, false);
}

// The byte from either side in the line chat, in that side's colour.
void LineChatByte(uint8_t c) {
  if (c == kEnter) {
    DoorWriteLine("");
    DoorWriteLine("");
  } else if (c == kSpace || c == kBackspace) {
    DoorWrite(ByteText(c));
  } else {
    ChatPutWrapped(c);
  }
}

void LineChat(const ChatEntry& entry) {
  int32_t mark = entry.timerMark;
  DoorSetColor(kMessageColour, 0);
  DoorWriteLine("");
  DoorWriteLine("Chat mode entered..........");
  DoorWriteLine("");
  for (;;) {
    if (RemoteCaller() && !ComCarrier()) Halt(kExitOk);
    int32_t now = SecondsOfDay();
    if (ElapsedSeconds(mark, now) > kStatusRefreshSeconds) {
      DrawStatusLine(false);
      mark = now;
    }
    // Sleep to the next refresh or minute online unless someone types.
    if (!ChatGoesOn(mark + kStatusRefreshSeconds + 1)) break;
    if (KeyPressed()) {
      DoorSetColor(kSysopColour, 0);
      uint8_t c = HandleLocalKey();
      if (c == kEsc) break;
      // 0: a two-byte key, already carried out.
      if (c != 0) LineChatByte(c);
    }
    if (RemoteCaller() && ComCharReady()) {
      DoorSetColor(kCallerColour, 0);
      LineChatByte(static_cast<uint8_t>(ComReadChar()));
    }
  }
  LeaveChat(entry, true);
}

}  // namespace

Text ChatCarryWord(const Text& line, uint8_t c) {
  Text out;
  if (c == kSpace) return out;
  int last = 0;
  for (int i = 1; i <= line.Length(); ++i) {
    if (line.At1(i) == kSpace) last = i;
  }
  if (last == 0) {
    DoorWriteLine("");
    out.Append(static_cast<char>(c));
    return out;
  }
  for (int i = 0; i < line.Length() - last + 1; ++i) DoorWrite(kEraseLeft);
  for (int i = last + 1; i <= line.Length(); ++i) out.Append(static_cast<char>(line.At1(i)));
  out.Append(static_cast<char>(c));
  return out;
}

void ChatScrollPane(int16_t colour) {
  bool sysopPane = colour == kSysopColour;
  int16_t keptTop = sysopPane ? 7 : 18;
  int16_t paneTop = sysopPane ? 1 : 12;
  ReadScreenBlock(1, keptTop, pc::kScreenColumns, static_cast<int16_t>(keptTop + 3), ChatPaneRows, sizeof ChatPaneRows);
  DoorGotoXY(1, paneTop);
  Text eraseRow;
  eraseRow.Append(static_cast<char>(kEsc));
  eraseRow.Append("[K");
  for (int i = 0; i < 10; ++i) DoorWriteLine(eraseRow);
  DoorGotoXY(1, paneTop);
  DoorSetColor(colour, 0);
  // The kept rows come back in the pane's colour; their wrap after column 80 breaks them.
  for (int i = 0; i < 320; ++i) DoorWrite(ByteText(ChatPaneRows[i * 2]));
}

void ChatPutWrapped(uint8_t c) {
  if (WhereX() != pc::kScreenColumns) {
    DoorWrite(ByteText(c));
    return;
  }
  int16_t row = static_cast<int16_t>(WindowTop() + WhereY() - 1);
  uint8_t cells[79 * 2];
  ReadScreenBlock(1, row, 79, row, cells, sizeof cells);
  int space = 0;
  for (int column = 79; column >= 2; --column) {
    if (cells[(column - 1) * 2] == kSpace) {
      space = column;
      break;
    }
  }
  if (space == 0) {
    DoorWrite(ByteText(c));
    return;
  }
  for (int i = 0; i < 79 - space; ++i) DoorWrite(kEraseLeft);
  DoorWriteLine(" ");
  for (int column = space + 1; column <= 79; ++column) DoorWrite(ByteText(cells[(column - 1) * 2]));
  DoorWrite(ByteText(c));
}

void ChatMode() {
  DoorState.ChatActive = true;
  ChatEntry entry;
  entry.timerMark = SecondsOfDay();
  entry.column = static_cast<int16_t>(WhereX());
  entry.row = static_cast<int16_t>(WhereY());
  entry.foreground = DoorForeground();
  entry.background = DoorBackground();
  ReadScreenBlock(1, 1, pc::kScreenColumns, pc::kScreenRows, ChatScreenImage, sizeof ChatScreenImage);
  // The status line tells the sysop (never the caller) that Esc ends the chat.
  DrawStatusLine(false);

  if (DoorState.AnsiEnabled) {
    SplitScreenChat(entry);
  } else if (DetectAnsi()) {
    // The caller's terminal answered like an ANSI terminal, but positioning and colour
    // act only while AnsiEnabled is set: set it for this chat, through the repaint at its
    // end, and give the door back its own setting afterwards. (An end of the program inside
    // the chat leaves it set, so the exit's colour reset still reaches this caller.)
    DoorState.AnsiEnabled = true;
    SplitScreenChat(entry);
    DoorState.AnsiEnabled = false;
  } else {
    LineChat(entry);
  }
}
