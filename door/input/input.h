// Input internals: sysop keys and the DOS shell, chat and the ANSI probe.
#pragma once

#include <cstdint>

uint8_t HandleLocalKey();
void DropToDos();
void ReplayScreen(const uint8_t* image);
void ChatMode();
int16_t WaitRemoteChar(int16_t seconds);
bool DetectAnsi();

// Screen images of the DOS shell and chat (cells of character, attribute).
extern uint8_t ShellScreenImage[4000];
extern uint8_t ChatScreenImage[4000];
extern uint8_t ChatPaneRows[640];
