// Fuzz target: the lines of a configuration file, as a user may have edited it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errorbox.h"
#include "runtime/config.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"

using namespace quen::platform;
using namespace quen::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  FlagSet(sysflag::kSystemUp);  // errors are recorded, not fatal
  // Error boxes are not wanted here: a configuration error only has to be reported.
  SetErrorBox([](const char*, const char*) { return BoxAnswer::kClosed; });
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    ParseLine(line.c_str());
    ClearPendingError();
    at = end + 1;
  }
  return 0;
}
