// The error box, as registered by the screen layer.
#include "platform/errorbox.h"

namespace quen::platform {

namespace {
bool NoBox(const char*, const char*) { return false; }
ErrorBoxFn g_box = nullptr;
bool Answerable() { return true; }
bool (*g_answerable)() = Answerable;
}  // namespace

void SetErrorBox(ErrorBoxFn box) { g_box = box; }
void SetErrorBoxAnswerable(bool (*answerable)()) { g_answerable = answerable ? answerable : Answerable; }

bool ShowErrorBox(const char* title, const char* text, bool* altX) {
  if (altX) *altX = false;
  if (g_box && !g_answerable()) return false;
  bool closedWithAltX = (g_box ? g_box : NoBox)(title, text);
  if (altX) *altX = closedWithAltX;
  return g_box != nullptr;
}

}  // namespace quen::platform
