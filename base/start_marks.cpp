#include "base/start_marks.h"

#ifdef QUORV_START_MARKS
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "base/time_units.h"

void StartMark(const char* stage) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  int n = std::snprintf(line, sizeof line, "start-mark %s %lld\n", stage,
                        static_cast<long long>(now.tv_sec * kNanosPerSecond + now.tv_nsec));
  // One write, unbuffered: the stage after may be the last the door reaches.
  if (n > 0 && static_cast<size_t>(n) < sizeof line) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
}

namespace {
// Before every other static initialiser of the program (priorities up to 100 are the
// runtime's).
__attribute__((constructor(101))) void MarkStaticInitialisation() { StartMark("static-init"); }
}  // namespace
#endif
