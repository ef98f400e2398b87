// A text screen's rows as a reader takes them, for what the door said on its screen to be
// repeated elsewhere (stderr at the end, the terminal before a shell, quorvcheck's report).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Each row with its trailing blanks (spaces, NULs) cut and a line end after it; with
// joinWrapped, a row filled to its last column runs on into the next instead (a long message
// wraps).
std::string ScreenRowsText(const std::vector<std::string>& rows, bool joinWrapped);
// The rows of a screen dump written one per line.
std::vector<std::string> DumpRows(std::string_view dump);
