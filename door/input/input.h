// Input internals: sysop keys and the DOS shell, chat and the ANSI probe.
#pragma once

#include <cstdint>

#include "platform/text.h"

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
bool DetectAnsi();

// Screen images of the DOS shell and chat (cells of character, attribute).
extern uint8_t ShellScreenImage[4000];
extern uint8_t ChatScreenImage[4000];
extern uint8_t ChatPaneRows[640];
