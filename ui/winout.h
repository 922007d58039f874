// Writing into windows: the output position (cursor) of a window, strings
// written at the cursor in the current attribute, new lines, scrolling by the
// row and column offsets, word wrap with the justifications, and braces
// expanded when the window's magic flag is on. Quen:Say, Quen:Show, Str:Put and
// Str:PutLine are each one call of WinPutText / WinPutLine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"
#include "store/value.h"
#include "ui/window.h"

namespace quen::ui {

using store::Value;

// The current window; false when no window is open (the caller then prints
// to standard output).
bool WinPutText(const char* text);
bool WinPutLine(const char* text);  // the text, then a new line
bool WinNewLine();

// The same for a given window. Braces are expanded when the magic flag is on.
void WindowPutText(Window* w, const char* text);
// Characters as they are (no brace expansion); '\n' starts a new line, '\r' is dropped.
void WindowWrite(Window* w, const char* chars, int length);
void WindowNewLine(Window* w);

// The cursor, 0-based in the client area. A row outside the area scrolls the
// window's text (row offset); a column beyond the width scrolls horizontally
// when the justification is o, otherwise it is limited to the last column.
void WindowMoveCursor(Window* w, int row, int col);
// Clear the content buffer (spaces in the normal colour), cursor to the origin.
void WindowClear(Window* w);
// Repaint the content buffer from the window's text with its offsets.
void WindowShowText(Window* w);
// Copy the changed rows of the content buffer to the screen.
void WindowFlushOutput(Window* w);

// Brace expansion: every {expression} becomes its printed value ("poly:say"
// when say, else "poly:print"); inline items go to the window definitions.
// Unbalanced braces: error 721 and the rest is kept as it stands. The printed
// output of one group is at most 512 bytes (error 722).
std::string ExpandBraces(Window* w, const char* text, bool say);
constexpr int kBraceBufferSize = 512;

// Program text colouring: the attribute index of each character of a line,
// by the token it belongs to (calls 0, separators and parentheses 1, quoted
// strings 2, operators 3, numbers 4, other words the window's attribute).
std::vector<uint8_t> ProgramTextColours(const Window* w, const char* line, int length);

// Number of window rows the text takes at a width (lines wrapped at words,
// not wrapped when the justification is o), and the widest line.
int WrappedRowCount(const char* text, int wid, char justification);
int WidestLine(const char* text, int maxLines);

// Built-in methods: Str:Put(String), Str:PutLine(String), 1 parameter each.
Value* StrPut(Value* const* args);
Value* StrPutLine(Value* const* args);

}  // namespace quen::ui
