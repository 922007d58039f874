// Fuzz target: inspect a record-file image (a damaged or foreign class file).
// The inspector must finish, never crash, and report the damage as problems.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/inspect.h"

using namespace quen::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static FILE* sink = std::fopen("/dev/null", "w");
  InspectOptions options;
  options.listFree = (size & 1) != 0;
  InspectRecordImage(data, size, "fuzz.qns", sink, options);
  return 0;
}
