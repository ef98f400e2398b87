// The wall's file, as every program that touches it reads, locks and rewrites it: the door
// when a caller saves a quote, quorvsysop when the sysop removes or restores one. Fourteen
// lines of code page 437, CR LF ended, line 1 the top (oldest). Errors are DOS error numbers,
// left to the caller to report.
#pragma once

#include <functional>
#include <string>

#include "platform/text.h"
#include "platform/textfile.h"

constexpr int kQuoteCount = 14;
constexpr int kQuoteLength = 65;

// Lines 1-14 (index 0 unused).
struct WallLines {
  Text line[kQuoteCount + 1];
};

// Whether the wall's file can be opened for reading.
bool WallFileExists(const Text& name);
// Reads lines 1-14 of an existing wall (missing lines are empty, later lines ignored).
// 0 or a DOS error number. *opened (may be null): whether the file could be opened, so one
// look tells a wall that is not there (or not to be read) from one that failed to read.
int ReadWallFile(const Text& name, WallLines& wall, bool* opened = nullptr);

// Takes the wall's lock (a link followed to the shared file, which is created when missing),
// reads the wall as it stands (all empty when it has no lines yet) and hands it to change.
// When change returns true the wall is rewritten beside the real file and renamed over it,
// owner, group and mode kept (or in place where the folder or group forbids that), all
// under the lock, so a save of another node at the same moment is neither lost nor lost
// to. hostFile receives the real file's path, links followed, before change is called.
// 0 or a DOS error number.
// written, when given, is called still under the lock once the rewrite is over, with its
// result (0 or the DOS error), so what goes with the change is recorded before another
// program can see the wall.
// busy, when given, is the wait's while another program holds the lock (FileLock::Acquire);
// its false gives up with kDosAccessDenied, the wall unchanged. Without it the wait is the
// other program's to end.
using WallChange = std::function<bool(WallLines& wall, const std::string& hostFile)>;
int ChangeWallFile(const Text& name, const WallChange& change,
                   const std::function<void(int error)>& written = nullptr, const LockBusy& busy = nullptr);

// The folder of the wall's real file, a link followed, ending in '/' ("" for the current
// folder): where the files that go with a shared wall sit.
std::string WallFolder(const Text& name);
