// Fuzz target: parse a key script of a headless run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "ui/keyscript.h"

using namespace quen::platform;
using namespace quen::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptToken> tokens;
  std::string error;
  ParseKeyScript(text, &tokens, &error);
  return 0;
}
