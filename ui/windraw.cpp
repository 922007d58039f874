// Drawing windows: the saved backgrounds, frames, titles, shadows, the message
// line, the content buffer on the screen and the busy indicator.
#include "ui/window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/config.h"
#include "runtime/errors.h"
#include "store/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lib/text.h"
#include "store/bufferedfile.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "ui/keys.h"
#include "ui/winout.h"
#include "ui/winparts.h"

#include "ui/ui_internal.h"

namespace quen::ui {

using namespace winparts;

namespace winparts {

// ---- backgrounds ----

void FreeBackgroundParts(Window* w) {
  // The first part lies inside the window itself, so only the parts chained after it are freed as
  // blocks.
  WindowBackground* part = &w->background;
  while (part) {
    WindowBackground* next = part->next;
    if (part->buffer) FarFree(part->buffer, "Window Background");
    if (part->swapRef.position) DeleteRecord(part->swapRef);
    if (part != &w->background) FarFree(part, "Background");
    part = next;
  }
  w->background = WindowBackground{};
}

// Copies one rectangle of the screen. With 3 rows of 10 cells the buffer is 60 bytes, characters
// at 0 to 29 and attributes at 30 to 59, so row 1, column 2 is at 12 and 42. The fields are set
// before the allocation: a part that fails keeps its rows but has no buffer, and RestoreBackground
// passes over it.
bool SavePart(WindowBackground* part, int r0, int c0, int rows, int cols) {
  part->row = static_cast<int16_t>(r0);
  part->col = static_cast<int16_t>(c0);
  part->rows = static_cast<int16_t>(rows);
  part->cols = static_cast<int16_t>(cols);
  part->bufferSize = static_cast<uint16_t>(rows * cols * 2);
  part->buffer = static_cast<uint8_t*>(FarAlloc(part->bufferSize, "Window Background"));
  if (!part->buffer) return false;
  // Characters first, then the attributes, so that a row goes back in one run.
  uint8_t* chars = part->buffer;
  uint8_t* attrs = part->buffer + rows * cols;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const ScreenCell* cell = g_screen.cells ? &g_screen.cells[(r0 + r) * g_screen.cols + c0 + c] : nullptr;
      chars[r * cols + c] = cell ? cell->ch : ' ';
      attrs[r * cols + c] = cell ? cell->attr : 0x07;
    }
  return true;
}

// Keeps only what lies on the screen: top -1 with 5 rows becomes rows 0 to 3. An old chain is
// overwritten, not freed, so it must have been released before.
void SaveBackground(Window* w, int top, int left, int rows, int cols) {
  w->background = WindowBackground{};
  int r0 = std::max(top, 0), c0 = std::max(left, 0);
  int r1 = std::min(top + rows, g_screen.rows), c1 = std::min(left + cols, g_screen.cols);
  if (r1 <= r0 || c1 <= c0) return;
  int width = c1 - c0;
  // A part holds at least one whole row, so a row over the limit cannot be split further.
  if (width * 2 > kMaxBackgroundBytes) {
    ReportError(kErrNoBackground, "Cannot allocate background buffer");
    return;
  }
  WindowBackground* part = &w->background;
  int r = r0;
  while (r < r1) {
    // Halve the height until the part fits. Were the limit 1000 bytes, 25 rows of 80 cells would
    // go 25, 12, 6 (960 bytes), and the next part would start from the 19 rows left.
    int n = r1 - r;
    while (n > 1 && n * width * 2 > kMaxBackgroundBytes) n /= 2;
    if (!SavePart(part, r, c0, n, width)) {
      ReportError(kErrNoBackground, "Cannot allocate background buffer");
      return;
    }
    r += n;
    if (r < r1) {
      auto* next = static_cast<WindowBackground*>(FarAlloc(sizeof(WindowBackground), "Background"));
      if (!next) {
        ReportError(kErrNoBackground, "Cannot allocate background buffer");
        return;
      }
      new (next) WindowBackground{};
      part->next = next;
      part = next;
    }
  }
}

// Makes sure the cells are in memory, reading them from their record if they were swapped out. The
// record is deleted even after a short read, so from then on the cells are in the buffer or
// nowhere.
bool ReadBackPart(WindowBackground* part) {
  if (part->buffer) return true;
  if (!part->swapRef.position) return false;
  part->buffer = static_cast<uint8_t*>(FarAlloc(part->bufferSize, "Window Background"));
  if (!part->buffer) return false;
  int got = ReadRecord(part->bufferSize, part->buffer, part->swapRef);
  DeleteRecord(part->swapRef);
  part->swapRef = StoreRef{};
  if (got != part->bufferSize) {
    FarFree(part->buffer, "Window Background");
    part->buffer = nullptr;
    return false;
  }
  return true;
}

void RestoreBackground(Window* w) {
  for (WindowBackground* part = &w->background; part; part = part->next) {
    if (!part->rows || !ReadBackPart(part)) continue;
    const uint8_t* chars = part->buffer;
    const uint8_t* attrs = part->buffer + part->rows * part->cols;
    for (int r = 0; r < part->rows; ++r) {
      int row = part->row + r;
      if (row < 0 || row >= g_screen.rows) continue;
      // The row test and this clip matter if the screen has become smaller since the save.
      int n = std::min<int>(part->cols, g_screen.cols - part->col);
      if (n > 0) PutCellRun(row, part->col, n, chars + r * part->cols, attrs + r * part->cols);
    }
  }
  FreeBackgroundParts(w);
}

// ---- drawing ----

int FrameTop(const Window* w) { return w->row - 1; }
// row and col are the first cell inside the frame, and menu rows count as inside. With row 5, len
// 10 and one menu row the frame lines are on rows 4 and 16.
int FrameBottom(const Window* w) { return w->row + w->len + w->menuRows; }
int FrameLeft(const Window* w) { return w->col - 1; }
int FrameRight(const Window* w) { return w->col + w->wid; }

void DrawBottomLine(Window* w, const uint8_t* f, uint8_t border) {
  int bottom = FrameBottom(w);
  WinCell(bottom, FrameLeft(w), f[5], border);
  WinRun(bottom, w->col, f[6], w->wid, border);
  WinCell(bottom, FrameRight(w), f[7], border);
}

// Opens the window from its middle with ever larger blank rectangles. For len 8, wid 20 and no
// menu rows, h is 5 and half is 11: i = 4 fills 2 rows of 14 cells, i = 1 fills all 8 rows of 20.
void Explode(Window* w) {
  int e = Config().explode;
  if (e <= 0) return;
  uint8_t normal = WindowColour(w, attrindex::kNormal);
  int h = (w->len + w->menuRows + 2) / 2;
  int half = (w->wid + 2) / 2;
  for (int i = h; i >= 1; --i) {
    // In a window taller than it is wide the first steps would have a negative width.
    if (half < i) continue;
    int top = w->row - 1 + i, left = w->col - 1 + i;
    int width = 2 * (half - i), height = 2 * (h - i);
    for (int r = 0; r < height; ++r) WinRun(top + r, left, ' ', width, normal);
    Delay(e);
  }
}

void ShowTextAndMessage(Window* w) {
  WindowShowText(w);
  DrawMessageLine(w);
}

}  // namespace winparts

// ---- drawing ----

void PaintWindow(Window* w) {
  if (!w) return;
  ReadBackContent(w);
  if (!w->chars) return;
  for (int r = 0; r < w->len; ++r) {
    int row = w->row + w->menuRows + r;
    if (row < 0 || row >= g_screen.rows) continue;
    int c = w->col, n = w->wid, skip = 0;
    // Cells left of the screen are skipped in the buffer too: col -3 with wid 20 draws 17 cells
    // from column 0.
    if (c < 0) {
      skip = -c;
      n -= skip;
      c = 0;
    }
    if (c + n > g_screen.cols) n = g_screen.cols - c;
    if (n > 0) PutCellRun(row, c, n, w->chars + r * w->wid + skip, w->attrs + r * w->wid + skip);
  }
  // The whole buffer has been put out, so no changed range is left pending.
  w->flags &= static_cast<uint16_t>(~winflag::kLineChanged);
  w->dirtyFirst = w->dirtyLast = -1;
}

void DrawMessageLine(Window* w) {
  if (!w || !(w->flags & winflag::kFramed)) return;
  const uint8_t* f = FrameChars(StyleAt(w->style)->lineStyle);
  DrawBottomLine(w, f, WindowColour(w, attrindex::kBorder));
  if (w->message && *w->message) {
    int n = std::min<int>(static_cast<int>(std::strlen(w->message)), w->wid - 2);
    if (n > 0) WinChars(FrameBottom(w), w->col + 1, w->message, n, WindowColour(w, attrindex::kMessage));
  }
}

void DrawFrame(Window* w) {
  if (!w) return;
  const uint8_t* f = FrameChars(StyleAt(w->style)->lineStyle);
  uint8_t border = WindowColour(w, attrindex::kBorder);
  int top = FrameTop(w), left = FrameLeft(w), right = FrameRight(w), bottom = FrameBottom(w);
  WinCell(top, left, f[0], border);
  WinRun(top, w->col, f[1], w->wid, border);
  WinCell(top, right, f[2], border);
  for (int r = w->row; r < bottom; ++r) {
    WinCell(r, left, f[3], border);
    WinCell(r, right, f[4], border);
  }
  DrawBottomLine(w, f, border);
  WinCell(top, w->col, 254, border);  // the close box
  char title[128];
  int n = FitTitle(w->title, w->wid, title, sizeof title);
  if (n > 0) {
    // Centred with a blank on each side: wid 20 and a title of 6 start at col + 7, with blanks at
    // col + 6 and col + 13.
    int start = w->col + (w->wid - n) / 2;
    uint8_t a = WindowColour(w, attrindex::kTitle);
    WinCell(top, start - 1, ' ', a);
    WinChars(top, start, title, n, a);
    WinCell(top, start + n, ' ', a);
  }
  uint8_t shadow = WindowColour(w, attrindex::kShadow);
  // Colour 0 means no shadow. Otherwise it takes two columns right of the frame, from one row
  // down, and one row below; both end at column right + 2.
  if (shadow) {
    for (int r = top + 1; r <= bottom; ++r) WinRun(r, right + 1, 0, 2, shadow);
    WinRun(bottom + 1, w->col + 1, 0, w->wid + 2, shadow);
  }
}

void RedrawAllWindows() {
  WindowJob& job = CurrentWindowJob();
  // Oldest first: collect the list, then draw from its end.
  Window* stack[kMaxWindows];
  int n = 0;
  for (Window* w = job.head; w && n < kMaxWindows; w = w->next) stack[n++] = w;
  for (int i = n - 1; i >= 0; --i) {
    Window* w = stack[i];
    if (!(w->flags & winflag::kFramed)) continue;
    DrawFrame(w);
    uint8_t normal = WindowColour(w, attrindex::kNormal);
    // The content buffer begins below the menu rows, so PaintWindow does not cover them; they are
    // blanked here and the items drawn last.
    for (int r = 0; r < w->menuRows; ++r) WinRun(w->row + r, w->col, ' ', w->wid, normal);
    PaintWindow(w);
    DrawMessageLine(w);
    if (w->flags & winflag::kMenusDrawn) g_windowItems.drawItems(w);
  }
}

void SetBusyIndicator(bool busy) {
  Window* w = CurrentWindow();
  if (!w || !(w->flags & winflag::kFramed)) return;
  // The same cell as the close box, which comes back when busy ends.
  WinCell(FrameTop(w), w->col, busy ? 1 : 254, WindowColour(w, attrindex::kBorder));
}

}  // namespace quen::ui
