// The window definition reader: the block of Keyword:Value lines at the start
// of a window's text becomes the window's attributes (members of its
// structure), its menus (ui/menus.h) and its fields (ui/fields.h); the rest of
// the text is what the window shows. Inline items in braces ("{Chbox:...}")
// are read here too, when the window's text is written.
//
// The reader only splits lines into items and dispatches them by keyword; the
// field kinds are created by CreateField and drawn and run by the dialogs.
#pragma once

#include <string>

#include "runtime/errornumbers.h"
#include "ui/fields.h"
#include "ui/window.h"

namespace quen::ui {

struct MenuList;

// Parses the definition block at the start of text and returns the first line
// after it (a pointer into text; "" when all of it was definitions). With
// plain (a text passed as a string), a first line whose keyword names no item
// is taken as the text itself.
const char* ParseDefinitions(Window* w, const char* text, bool plain);

// Reads the items of one line (tokens Name:Value, quoted strings, numbers,
// words; an unquoted word naming a variable of the calling method stands for
// its value) into item. The first token's name is the keyword when item has
// none yet. False when the line's first token has no keyword (no colon).
bool ReadItemLine(const char* line, DefItem* item);

// The kind letter of a field keyword (b c r g h v m i p a l s t), 0 for none.
char FieldKind(const std::string& keyword);
bool IsWindowAttribute(const std::string& keyword);

// An inline item in braces (see WindowLinks::inlineItem).
bool InlineItem(Window* w, const char* content, char* out, int size, bool place);

// Reports a condition after which the run goes on, also for numbers in the
// fatal range (a box titled "QUEN Error %d", or standard error without one).
void ReportContinuing(int number, const char* message, const char* text = nullptr);

}  // namespace quen::ui
