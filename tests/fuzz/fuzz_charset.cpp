// The character-set stages of a caller's line on any bytes, in any pieces, at any times.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckCharset(data, size);
  return 0;
}
