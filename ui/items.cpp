// The window items as the window manager and the keyboard see them.
#include "ui/items.h"

#include <algorithm>

#include "ui/definitions.h"
#include "ui/dialogs.h"
#include "ui/fields.h"
#include "ui/keys.h"
#include "ui/lineedit.h"
#include "ui/menus.h"
#include "ui/window.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

Value g_result;

// The menu bar's rows and the lowest row and rightmost column the fields and
// the window's own vertical list need.
void ItemExtent(Window* w, int* menuRows, int* lastRow, int* lastCol) {
  *menuRows = MenuBarRows(w);
  const bool lenGiven = *lastRow > 0;
  int row = 0, col = 0;
  if (FieldList* f = FieldsOf(w)) {
    row = f->lowest;
    col = f->widest;
  }
  auto* list = static_cast<MenuList*>(w->menus);
  if (list && !list->bar) {
    // A vertical list shows as many rows as the window has; a window without
    // a length of its own is as long as the list.
    if (!lenGiven) row = std::max(row, list->row + (list->visibleRows > 0 ? list->visibleRows : list->count));
    col = std::max(col, list->col + list->width);
  }
  *lastRow = row;
  *lastCol = col;
}

void DrawItems(Window* w) {
  DrawMenus(w);
  DisplayFields(w);
}

void FreeItems(Window* w) {
  ForgetEditing(w);
  auto* menus = static_cast<MenuList*>(w->menus);
  if (menus) FreeMenuList(menus);
  w->menus = nullptr;
  w->currentMenu = nullptr;
  FreeFields(w);
}

bool HasFields(const Window* w) {
  FieldList* f = FieldsOf(w);
  return f && f->count > 0;
}

// The dialog when the window has fields, else its menu loop.
Value* InputLoop(Window* w) {
  if (HasFields(w)) return RunDialog(w, &g_result);
  if (w->menus) return RunMenu(w, 0, true, &g_result);
  return g_words.one;
}

}  // namespace

void InstallWindowItems() {
  g_windowItems.parseDefinitions = ParseDefinitions;
  g_windowItems.inlineItem = InlineItem;
  g_windowItems.itemExtent = ItemExtent;
  g_windowItems.drawItems = DrawItems;
  g_windowItems.freeItems = FreeItems;
  g_windowItems.inputLoop = InputLoop;
  g_windowItems.hasFields = HasFields;
  g_windowItems.inputMember = EditedWindowMember;
  g_windowItems.changeMarker = ChangeMarkedPart;
  g_keyHooks.offerToMenus = MenuKey;
  g_keyHooks.offerHotKeys = MenuHotKey;
}

}  // namespace quen::ui
