// The key script of a headless run (platform/headless.h describes its tokens):
// its text read into tokens, with the keyboard layer's key names.
#pragma once

#include <string>
#include <vector>

#include "platform/headless.h"

namespace quen::ui {

// Parses a script. False with a message ("line 3: unknown key name xyz") on
// the first error.
bool ParseKeyScript(const std::string& text, std::vector<quen::platform::ScriptToken>* out, std::string* error);

}  // namespace quen::ui
