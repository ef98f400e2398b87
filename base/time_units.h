// The clock's units, each said once: the door's time of day wraps at midnight, and every
// clock the programs read counts nanoseconds. Header only, below every library, so the model,
// the door layer and the host can all share it.
#pragma once

#include <cstdint>

inline constexpr int32_t kSecondsPerDay = 86'400;
inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;
