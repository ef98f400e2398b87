// The configuration reader and the eight drop-file readers on any file.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckTextFiles(data, size);
  return 0;
}
