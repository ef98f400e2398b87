// Small facts about the host the host's parts share: the monotonic clock, and what kind of
// file a descriptor is. Defined once, so every part measures time and recognises a socket the
// same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// CLOCK_MONOTONIC: never jumps with the wall clock.
int64_t MonotonicNanos();
inline int64_t MonotonicMillis() { return MonotonicNanos() / 1'000'000; }

// Whether the descriptor is open and a socket (of any family).
bool IsSocket(int fd);

// Appends what fd gives to bytes until its end or until bytes holds limit bytes (a reader
// that must tell a file over its bound asks for one byte more), retrying an interrupted read:
// 0, or the errno of a failed read (what came before it stays in bytes).
int ReadToLimit(int fd, std::string& bytes, size_t limit);

// Whether the sysop's locale (LC_ALL, LC_CTYPE, LANG) writes UTF-8: then a tool's output may
// show the PC's glyphs and marks such as a check mark.
bool LocaleIsUtf8();

