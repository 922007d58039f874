// Window frames and styles: the built-in style used when the configuration
// holds none, the attribute of a style's index, choosing a style by window
// type, the four box sets of the line styles, fitting a title into the top
// frame line, and cell writers clipped to the screen.
#pragma once

#include <cstdint>

#include "ui/screen.h"

namespace quen::ui {

using runtime::WindowStyle;

// The built-in style used when no style table is loaded (the colours of a
// style the configuration creates without settings).
const WindowStyle& DefaultWindowStyle();
bool StylesLoaded();
// The style of an index (the first for an index outside the table; the
// built-in style when none is loaded).
WindowStyle* StyleAt(int index);
// The attribute byte of a style's index as the screen shows it (monochrome
// mapping, bright backgrounds).
uint8_t StyleAttribute(int style, int index);
// The style for a window type: the first style of the display's kind whose
// name equals the type without regard to case, else the first of that kind,
// else 0.
int ChooseStyle(const char* type);
// The box set of a line style: 11 characters (top-left, top, top-right, left,
// right, bottom-left, bottom, bottom-right, left tee, separator, right tee).
const uint8_t* FrameChars(const char* lineStyle);
// The title as drawn for a client width: at most wid - 4 characters, cut at a
// word (hard without a blank), no trailing blanks. Returns its length.
int FitTitle(const char* title, int wid, char* out, int size);

// Cells clipped to the screen.
bool WinOnScreen(int row, int col);
void WinCell(int row, int col, uint8_t ch, uint8_t attr);
void WinRun(int row, int col, uint8_t ch, int count, uint8_t attr);  // ch 0: attributes only
void WinChars(int row, int col, const char* s, int n, uint8_t attr);

}  // namespace quen::ui
