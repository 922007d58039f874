// Fuzz target: decode raw terminal input (keys, escape sequences, mouse
// reports) the way the keyboard layer does: event by event until the bytes are
// used up, taking an unfinished sequence as final at the end.
#include <cstddef>
#include <cstdint>

#include "platform/terminal.h"

using namespace quen::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  int buttons = 0;
  while (at < size) {
    TermInput in;
    size_t used = DecodeTermInput(data + at, size - at, false, buttons, &in);
    if (used == 0) used = DecodeTermInput(data + at, size - at, true, buttons, &in);
    if (used == 0 || used > size - at) __builtin_trap();  // no progress would hang the reader
    if (in.kind == TermInput::kMouse) buttons = in.buttons;
    at += used;
  }
  return 0;
}
