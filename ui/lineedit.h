// Line and text editing in windows: the input state of a window that edits a
// value (a string on one line, or a text of many lines seen through an area of
// the window with row and column offsets), the line editor that takes typed
// characters (insert or overwrite, the d and n filters, the w flag, horizontal
// scrolling, word wrap), the built-ins Line:Inp, Line:Out, Line:Ins, Line:Del,
// Line:Rel, Char:Put, Char:Ins, Char:Del, Char:Get, Move:To, Move:By, and
// search, replace and blocks over the edited text (Win:Srch, Win:Repl,
// Win:Block) with the marks that follow the text.
#pragma once

#include <string>

#include "runtime/errornumbers.h"
#include "store/value.h"

namespace quen::ui {

using store::Value;

struct Window;

// Edits the value a reference names (a text or a string) in an area of the
// window (1-based row and column, rows, width) as Line:Inp does, with input
// flags and type; returns the name of the key that ended the step ("" when
// the window went away).
std::string EditArea(Window* w, const Value* reference, int row, int col, int rows, int wid, const char* flags,
                     char type);

// Ends the editing of the window's value (its input state goes; the value
// already holds every change).
void EndEditing(Window* w);
// The window goes: its editing state and its block marks with it.
void ForgetEditing(Window* w);
// A member of the input state of a window being edited (rowoff, coloff,
// curline, inprow, inpcol, inplen, inpwid, inpflags): true when set.
bool EditedWindowMember(Window* w, const char* name, Value* out);

// Enters the family's rows into the built-in table.
void InstallEditBuiltins();

}  // namespace quen::ui
