// Input internals: sysop keys and the DOS shell, chat and the ANSI probe.
#pragma once

#include <cstdint>

#include "platform/pc/text_screen.h"
#include "platform/text.h"

// Time of day in seconds (0-86399), and the seconds from one such value to a later one,
// allowing one pass of midnight.
int32_t SecondsOfDay();
int32_t ElapsedSeconds(int32_t from, int32_t to);
// The second of the day at which a key wait whose inactivity count started at mark next has
// something to do by the clock (an inactivity mark, or a new minute online for the time
// limit), seen at now.
int32_t KeyWaitDeadline(int32_t mark, int32_t now);
// The second of the day at which a wait watching a mark untilMark seconds away and the time
// limit next has something to do, seen at now.
int32_t LimitDeadline(int32_t untilMark, int32_t now);

uint8_t HandleLocalKey();
void DropToDos();
void ReplayScreen(const uint8_t* image);
void ChatMode();
// Inner steps of chat: the line chat's wrapped character, the split-screen chat's pane
// scroll (colour 15: the sysop's pane, any other: the caller's) and its word carry.
void ChatPutWrapped(uint8_t c);
void ChatScrollPane(int16_t colour);
Text ChatCarryWord(const Text& line, uint8_t c);
int16_t WaitRemoteChar(int16_t seconds);
// The ends any wait shares with the key wait: the carrier's (with its closing message) and
// the time limit's (when the minutes are used up; else it returns).
[[noreturn]] void DoorCarrierLost();
// What the caller and the sysop read when the carrier is gone (quorvcheck quotes it too).
inline constexpr char kCarrierLostMessage[] = "Loss of Carrier Detected!  Returning to BBS!";
void DoorEndIfTimeIsUp();
// Key input's memory between calls: since when (hundredths of a second of the day) keys have
// been taken without the time limit being tested, or one of these.
constexpr int32_t kNoFlood = -1;        // the limits were tested since the last key
constexpr int32_t kFloodStarting = -2;  // one key since, its time not read
struct KeyFloodRecord {
  int32_t Since = kNoFlood;
};
extern KeyFloodRecord KeyFlood;
// The door's limits while a send waits for the line (the driver's stall hook): returns the
// second of the day at which they next have something to do by the clock.
int32_t DoorSendStalled();
bool DetectAnsi();

// Screen images of the DOS shell and chat (cells of character, attribute).
extern uint8_t ShellScreenImage[pc::kScreenBytes];
extern uint8_t ChatScreenImage[pc::kScreenBytes];
extern uint8_t ChatPaneRows[640];
