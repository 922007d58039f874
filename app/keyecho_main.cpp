// keyecho: a small test tool of the keyboard layer. It starts the screen,
// shows the name and code of every key (and mouse click) it reads, and ends
// on the Esc key. Used by the terminal tests; not part of quen itself.
#include <cstdio>
#include <cstring>

#include "runtime/config.h"
#include "platform/headless.h"
#include "ui/keys.h"
#include "ui/screen.h"

using namespace quen::runtime;
using namespace quen::ui;

namespace quen::app {

namespace {
void Text(int row, int col, const char* s, uint8_t attr) {
  for (int i = 0; s[i]; ++i) PutCells(row, col + i, static_cast<uint8_t>(s[i]), 1, attr);
}
}  // namespace

}  // namespace quen::app

using namespace quen::app;

int main() {
  ReadIni();
  ScreenStart();
  ClearScreen(0x07);
  // A frame of box-drawing characters, to see the code page 437 glyphs.
  PutCells(0, 0, 0xC9, 1, 0x1F);
  PutCells(0, 1, 0xCD, 78, 0x1F);
  PutCells(0, 79, 0xBB, 1, 0x1F);
  Text(0, 2, " keyecho ", 0x1E);
  Text(1, 1, "Press keys; Esc ends.", 0x07);
  int count = 0;
  char last[kKeyNameSize] = {};
  for (;;) {
    KeyCode code = WaitForKey();
    if (!code) break;
    char name[kKeyNameSize];
    NameKeyCode(code, name);
    ++count;
    char line[80];
    std::snprintf(line, sizeof line, "key %-24s code %-5u count %-6d", name[0] ? name : "(none)", code, count);
    PutCells(3, 1, ' ', 78, 0x07);
    Text(3, 1, line, 0x0F);
    if (code >= 800 && code <= 805) {
      std::snprintf(line, sizeof line, "mouse row %d col %d", g_screen.mouseRow + 1, g_screen.mouseCol + 1);
      PutCells(4, 1, ' ', 78, 0x07);
      Text(4, 1, line, 0x07);
    }
    // F9 prints on standard output while the screen is up: the line must not
    // show on the screen, and must appear on the console after the exit.
    if (code == 667) std::printf("keyecho: printed while the screen was up\n");
    std::snprintf(last, sizeof last, "%s", name);
    if (std::strcmp(name, "esc_key") == 0) break;
  }
  quen::platform::HeadlessDumpAtExit();
  ScreenRestore();
  std::printf("keyecho: %d keys, last %s\n", count, last[0] ? last : "(none)");
  return 0;
}
