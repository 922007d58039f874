// The error box, as registered by the screen layer.
#include "platform/errorbox.h"

namespace quen::platform {

// Passes a message to the registered box through two process-wide function pointers. ShowErrorBox
// asks g_answerable first and calls g_box only when it says yes.
BoxAnswer NoErrorBox(const char*, const char*) { return BoxAnswer::kNotShown; }

namespace {
ErrorBoxFn g_box = NoErrorBox;
bool Answerable() { return true; }
bool (*g_answerable)() = Answerable;
}  // namespace

void SetErrorBox(ErrorBoxFn box) { g_box = box; }
void ResetErrorBox() { g_box = NoErrorBox; }
void SetErrorBoxAnswerable(bool (*answerable)()) { g_answerable = answerable; }

bool ShowErrorBox(const char* title, const char* text, bool* altX) {
  // Set before the early return, so altX is defined even without a box.
  if (altX) *altX = false;
  if (!g_answerable()) return false;
  const BoxAnswer answer = g_box(title, text);
  if (altX) *altX = answer == BoxAnswer::kAltX;
  return answer != BoxAnswer::kNotShown;
}

}  // namespace quen::platform
