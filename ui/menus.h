// Menus: the menu lists of a window (a horizontal bar with its pull-downs, or
// a vertical list that fills the window), their items, layout and drawing, the
// pop-up boxes of submenus (windows of type "menubox"), key and mouse
// navigation, hot letters and item hot keys, choosing an item (its action runs
// as an inline text and its result becomes the key), and Arr:Pick.
//
// The definition reader (ui/definitions.h) creates the lists and items; array
// and list fields (ui/dialogs.h) run their element lists through the same loop.
#pragma once

#include <cstdint>

#include "runtime/errornumbers.h"
#include "store/value.h"
#include "ui/window.h"

namespace quen::ui {

using store::Value;

struct MenuList;

// One item (tag of the item array: "Menu Items").
struct MenuItem {
  char hotKey;             // the character after "&" in the label, or 0
  char* before;            // label text before the "&" (tag "Menu Str")
  char* after;             // label text after the hot key character
  char* action;            // evaluated when the item is chosen
  char* check;             // stored with the item; no menu operation reads it
  char* beforeAction;      // stored with the item; no menu operation reads it
  char* hotKeyName;        // a key name that chooses the item from anywhere in the window
  int16_t index, row, col; // in a bar: row 0 and a column; in a box: its line
  int16_t width, labelLength;
  MenuList* submenu;       // a vertical list, or null
};

// A menu list (a header followed by its item array).
struct MenuList {
  int capacity, count;
  int current;             // index of the selected item
  int top;                 // first visible item of a vertical list that scrolls
  int row, col;            // position of the list inside the window (0-based)
  int width;               // bar: sum of item widths + 3 per item; box: the widest label
  int visibleRows;         // rows of a vertical list (0: the window's len)
  bool bar;                // the window's menu bar
  bool leaveOnTab;         // navigation keys that are not the list's end the menu
  bool isArray, isList;    // the list shows an Array or List field's elements
  bool inField;            // the list belongs to a field
  bool pick;               // the list of Arr:Pick (choosing ends the loop)
  bool chosen;             // Arr:Pick: an element was chosen
  bool shared;             // a copy ("Menu Dup"): its items' strings belong to the original
  MenuList* origin;        // for a copy: the list it copies (its selection is given back)
  Value array;             // array and list fields, Arr:Pick: the array shown
  char* choice;            // the Choice variable (tag "Menu Str"), or null
  char* show;              // the Show expression, or null
  char* next;              // List fields: the Next and Prev actions, or null
  char* prev;
  bool atEnd, atStart;     // List fields: Next (Prev) has given null, no more to fetch
  MenuItem* items;
};

// Window flag: the menu bar is active (F10), drawn with its selection.
constexpr uint16_t kWinBarActive = 0x0100;

// Lists and items (called by the definition reader).
MenuList* NewMenuList(bool bar);
// Adds an item with a label ("&" marks the hot key), its action, check, before
// and hot key strings (each may be null). Returns the item, null when no memory.
MenuItem* AddMenuItem(MenuList* list, const char* label, const char* action, const char* check,
                      const char* before, const char* hotKey);
void FreeMenuList(MenuList* list);
// The window's own menu list for a Menu (bar when it has none yet) or Mline item.
MenuList* WindowMenuFor(Window* w, bool menuKeyword);

// A List field's list: fetches one more element, after the last through its
// Next action (forward) or before the first through Prev (the element is put
// in front; the selection and the view keep to the elements they showed).
// False when none came, or when the action took the window or the list away
// (list must not be used then: check WindowAlive and the owner first).
bool FetchListElement(Window* w, MenuList* list, bool forward);

// Layout and drawing.
int MenuBarRows(const Window* w);             // 1 when the window has a bar
void DrawMenus(Window* w);                    // the bar or the vertical list
void DrawMenuList(Window* w, MenuList* list, bool selected);

// The menu loop of a window (its current menu): draws the list, reads keys by
// name until esc_key, the escape flag, the window's disappearance or a change
// of its level. The result is the last key name or action result (a string
// value), or null.
Value* RunMenu(Window* w, int initial, bool select, Value* result);
// Opens a "menubox" window at (row, col), counted from 1, with a copy of the
// list and runs the menu in it; writes the resulting name (24 bytes at most).
// chosen: an item was chosen in it (the box is gone), the name is the action's
// result; otherwise the user left the box with that key.
void OpenSubmenu(int row, int col, MenuList* list, char* out, int size, bool* chosen);

// Key handling of the current window's menus (installed in the key layer).
// The name may be rewritten in place; true when the key is consumed.
bool MenuKey(char* name, int size);
// Item hot keys of the current window's menu tree: true when one ran.
bool MenuHotKey(const char* name);

// A window is still the same live window (not freed or replaced).
bool WindowAlive(const Window* w, uint32_t serial);

// Installs the menus' links into the window and key layers and the rows of
// the built-in family (Arr:Pick).
void InstallMenuBuiltins();

Value* ArrPick(Value* const* args);  // 7: Array, Show, Title, Row, Col, Choice, Len

}  // namespace quen::ui
