// The error box: a message under a title that waits until the user closes it.
// The screen layer registers its box once it can show one. Until then (before
// the screen is up, or in a test of the lower layers) no box is shown and the
// caller writes the message on the console in its own form.
#pragma once

namespace quen::platform {

// The box: true when it was closed with Alt-X (the user asks to leave).
using ErrorBoxFn = bool (*)(const char* title, const char* text);

// Registers the box (null: none again).
void SetErrorBox(ErrorBoxFn box);
// Registers the test whether anyone can answer a box (a terminal, or a key
// script): when nobody can, no box is shown (the caller reports on the
// console and goes on as after Enter). Null: always.
void SetErrorBoxAnswerable(bool (*answerable)());
// Shows the box and returns true, or returns false when there is none; altX
// (may be null) tells whether it was closed with Alt-X.
bool ShowErrorBox(const char* title, const char* text, bool* altX = nullptr);

}  // namespace quen::platform
