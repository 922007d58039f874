// The error box: a message under a title that waits until the user closes it.
// The screen layer registers its box once it can show one. Until then (before
// the screen is up, or in a test of the lower layers) the box in place is
// NoErrorBox, which shows nothing, and the caller writes the message on the
// console in its own form.
#pragma once

#include <cstdint>

namespace quen::platform {

// How a box ended.
enum class BoxAnswer : uint8_t {
  kNotShown,  // no box (the caller reports on the console)
  kClosed,    // closed (Enter, Esc)
  kAltX,      // closed with Alt-X: the user asks to leave
};
using ErrorBoxFn = BoxAnswer (*)(const char* title, const char* text);

// The box in place before any is registered: shows nothing.
BoxAnswer NoErrorBox(const char* title, const char* text);

// Registers the box; ResetErrorBox puts NoErrorBox back.
void SetErrorBox(ErrorBoxFn box);
void ResetErrorBox();
// Registers the test whether anyone can answer a box (a terminal, or a key
// script): when nobody can, no box is shown (the caller reports on the
// console and goes on as after Enter). Until one is registered: always.
void SetErrorBoxAnswerable(bool (*answerable)());
// Shows the box and returns true, or returns false when there is none; altX
// (may be null) tells whether it was closed with Alt-X.
bool ShowErrorBox(const char* title, const char* text, bool* altX = nullptr);

}  // namespace quen::platform
