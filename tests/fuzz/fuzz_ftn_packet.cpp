// The FTN packet reader and the IBOL quotes taken from what it reads, on any bytes.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckFtnPacket(data, size);
  return 0;
}
