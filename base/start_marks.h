// Clock marks at the stages of the door's start-up, to see where the time before the
// caller's first byte goes. Built in only with -DQUORV_START_MARKS=ON; otherwise a mark is an
// empty inline function and costs nothing. Each mark writes "start-mark STAGE NANOS" to
// standard error, NANOS read from CLOCK_MONOTONIC, so a parent that read the same clock at
// the spawn has every stage's time from exec (bench/start_marks.py).
#pragma once

#ifdef QUORV_START_MARKS
void StartMark(const char* stage);
#else
inline void StartMark(const char*) {}
#endif
