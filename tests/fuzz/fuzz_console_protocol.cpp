// The console protocol's decoder on any stream from a console or a door, in any pieces.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckConsoleProtocol(data, size);
  return 0;
}
