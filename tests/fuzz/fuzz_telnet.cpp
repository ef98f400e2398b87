// The telnet line's codec chain, as the wiring builds it, on any stream in any pieces.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckTelnet(data, size);
  return 0;
}
