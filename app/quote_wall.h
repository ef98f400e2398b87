// The quote wall: fourteen one-line sayings left by earlier callers, shown to each caller,
// who may add one more.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"
#include "settings/quorv_ini.h"
#include "wall/wall_file.h"

// The wall's file, in the folder the door is started in.
inline constexpr const char* kQuoteFile = "quorv.dat";

// Entries 1-14 (index 0 unused): 1 is the top (oldest), 14 the bottom (newest).
extern Text Quotes[kQuoteCount + 1];

void QuoteWallMain();  // the whole run
// "" when a caller's quote could be saved now, else a sentence for the sysop naming the
// wall's absolute path and why not (the door logs it at start and does not ask). *there (may
// be null): whether the wall's file is there.
std::string CheckQuoteWall(bool* there = nullptr);
void LoadQuotes();
// The board's header and footer for this caller ([Art] in quorv.ini, else the start-up
// folder's files), read once before the wall is shown; ShowWall draws them where they fit.
void LoadArt();
void ShowWall();
void AddQuote();
void SaveQuotes();
