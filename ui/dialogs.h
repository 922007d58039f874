// Dialogs: drawing the fields of a window (buttons of one row and boxed,
// check boxes, radio buttons, groups, lines, prompts, strings, input fields,
// text areas, arrays and lists), the window's input loop that moves between
// them (Tab, Shift-Tab, arrows, hot letters, Enter pressing the default
// button, Esc, clicks), the field hooks (Before, Display, After and the
// window's inpbefore, inpaft, inpafter), Win:Chg and Win:Dsp of fields,
// Msg:Add and the error box.
//
// The field records and their placement are ui/fields.h; the reader that
// creates them is ui/definitions.h.
#pragma once

#include "runtime/errornumbers.h"
#include "store/value.h"
#include "ui/fields.h"
#include "ui/window.h"

namespace quen::ui {

using store::Value;

// Draws every field of the window (the current one selected while its
// dialog runs), or one field.
void DisplayFields(Window* w);
void DisplayField(Window* w, int index, bool selected);

// The window's input loop over its fields; the result is the last key result.
Value* RunDialog(Window* w, Value* result);

// A message box: the buttons chosen by type, the answer (true for Ok or Yes).
// Used by Msg:Add and the error box.
bool MessageBox(const char* title, const char* type, const char* text, bool* altX);

// Enters the family's rows into the built-in table, installs the field links
// of the window layer and registers the error box.
void InstallDialogBuiltins();
// Win:Chg with arguments: the marked part named by the first rebuilt.
void ChangeMarkedPart(Window* w, Value* const* args);

Value* MsgAdd(Value* const* args);  // 0: pops Title, Type, Text

}  // namespace quen::ui
