// The local ANSI interpreter and DoorWrite on any byte stream.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckAnsiInterpreter(data, size);
  return 0;
}
