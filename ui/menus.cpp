// Menus and Arr:Pick (see menus.h).
#include "ui/menus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lang/builtins.h"
#include "lang/interp.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "ui/definitions.h"
#include "ui/fields.h"
#include "ui/frames.h"
#include "ui/items.h"
#include "ui/keys.h"
#include "ui/winout.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

// Lays out, draws and runs menus: horizontal bars, vertical lists, pull-downs in boxes, and fields
// whose elements come from script actions. RunMenu draws the current list and reads keys until the
// escape state, an Esc word or the loss of its window ends it. MenuKey turns a key or click into a
// selection move, a choice or a key name for the caller; true means the key was consumed.
// Pull-downs run a nested RunMenu over a shared copy of their list. Because actions can delete
// windows and lists, code saves a window's serial before running one and checks it with
// WindowAlive afterwards.
Value g_result;

// Null stays null, so an item without an action or hot key name can be told apart from one with
// text.
char* Dup(const char* s) { return s ? FarStrDup("Menu Str", s) : nullptr; }
// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
void FreeStr(char*& s) {
  if (s) FarFree(s, "Menu Str");
  s = nullptr;
}

// A null on either side is unequal, even to another null. The casts to unsigned char matter
// because tolower is undefined for negative values.
bool Same(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // At least one text has ended here, so equality needs both at their terminator: "men" against
  // "menu" compares 0 with 'u' and fails.
  return *a == *b;
}

bool Is(const std::string& k, const char* name) { return k == name; }

// An empty label without a hot key marks a separator. The selection moves skip such items, and a
// vertical list draws them as a line.
bool Separator(const MenuItem& it) { return it.labelLength == 0 && !it.hotKey; }

bool Abandoning() { return FlagOn(sysflag::kAbandon); }
bool Stopped() { return g_keyServices.interpreterStopped(); }
// RunMenu tests the escape state at the top of each turn, so setting it ends the innermost running
// menu after the current key.
void SetEscape() { SetEscapeState(1); }
void ClearEscape() { SetEscapeState(0); }

bool IsBox(const Window* w) { return w && Same(w->type, "menubox"); }

// ---- layout ----

void LayoutBar(MenuList* list) {
  // Items start at column 3 with three blanks after each. Widths 4 and 6 give columns 3 and 10,
  // and a list width of 7 + 9 = 16.
  int col = 3;
  list->width = 0;
  for (int i = 0; i < list->count; ++i) {
    MenuItem& it = list->items[i];
    it.index = static_cast<int16_t>(i);
    it.row = 0;
    it.col = static_cast<int16_t>(col);
    col += it.width + 3;
    list->width += it.width + 3;
  }
}

int VisibleRows(const Window* w, const MenuList* list) {
  // Rows left below the list's first row. With len 10 and row 2 there is room for 8; visibleRows 5
  // cuts that to 5, while 0 means no limit. The result is at least 1, so paging always has a step.
  int room = w->len - list->row;
  int n = list->visibleRows > 0 ? std::min(list->visibleRows, room) : room;
  return std::max(n, 1);
}

// A field's list is as wide as the field; a window's own list spans the window.
int ListWidth(const Window* w, const MenuList* list) {
  // Zero results when the list starts at or beyond the right edge; the drawing loops then write
  // nothing.
  int room = w->wid - list->col;
  return std::max(std::min(list->inField ? std::max(list->width, 1) : room, room), 0);
}

// Scrolls by the least amount that shows the selection. With 10 items, 5 visible rows, top 0 and
// current 7, top becomes 7 - 5 + 1 = 3. The final clamp avoids blank rows below the last item when
// the list could fill them, and gives 0 for a short list.
void KeepVisible(const Window* w, MenuList* list) {
  int visible = VisibleRows(w, list);
  if (list->current < list->top) list->top = list->current;
  if (list->current >= list->top + visible) list->top = list->current - visible + 1;
  list->top = std::clamp(list->top, 0, std::max(list->count - visible, 0));
}

// ---- drawing ----

uint8_t Colour(const Window* w, int index) { return WindowColour(w, index); }

// Writes one cell into the window's content buffer (client coordinates).
void BufCell(Window* w, int r, int c, uint8_t ch, uint8_t attr) {
  // Cells outside the client area are dropped, so callers may pass rows and columns that run past
  // the window.
  if (!w->chars || r < 0 || r >= w->len || c < 0 || c >= w->wid) return;
  w->chars[r * w->wid + c] = ch;
  w->attrs[r * w->wid + c] = attr;
  w->flags |= winflag::kLineChanged;
  // Widens the range of changed rows to include r; a negative dirtyFirst stands for no changed row
  // yet.
  if (w->dirtyFirst < 0 || r < w->dirtyFirst) w->dirtyFirst = static_cast<int16_t>(r);
  if (r > w->dirtyLast) w->dirtyLast = static_cast<int16_t>(r);
}

// The label of an item: text in the normal or bold colour, the hot key in the
// low or high colour; padded with blanks to width (when width > 0).
template <typename Put>
void PutLabel(const Window* w, const MenuItem& it, bool selected, int width, Put put) {
  // Selection changes both colours as a pair. A width of 0, as the bar passes, gives no padding.
  uint8_t text = Colour(w, selected ? attrindex::kBold : attrindex::kNormal);
  uint8_t hot = Colour(w, selected ? attrindex::kHigh : attrindex::kLow);
  int c = 0;
  for (const char* p = it.before; p && *p; ++p) put(c++, static_cast<uint8_t>(*p), text);
  if (it.hotKey) put(c++, static_cast<uint8_t>(it.hotKey), hot);
  for (const char* p = it.after; p && *p; ++p) put(c++, static_cast<uint8_t>(*p), text);
  while (c < width) put(c++, ' ', text);
}

// Writes straight to screen cells, unlike the vertical list, which goes through the window's
// content buffer.
void DrawBar(Window* w, MenuList* list, bool selected) {
  LayoutBar(list);
  int row = w->row + list->row;
  // The whole row is blanked first, so labels from an earlier, longer bar do not remain between
  // the items.
  WinRun(row, w->col, ' ', w->wid, Colour(w, attrindex::kNormal));
  for (int i = 0; i < list->count; ++i) {
    const MenuItem& it = list->items[i];
    int c0 = w->col + list->col + it.col;
    int room = w->col + w->wid - c0;
    // Columns grow from item to item, so once one starts past the right edge the later ones do
    // too.
    if (room <= 0) break;
    PutLabel(w, it, selected && i == list->current, 0, [&](int c, uint8_t ch, uint8_t a) {
      if (c < room) WinCell(row, c0 + c, ch, a);
    });
  }
}

void DrawVertical(Window* w, MenuList* list, bool selected) {
  // The content buffer may be swapped out; it must be brought in before BufCell can write to it.
  SwapInWindow(w);
  if (!w->chars) return;
  KeepVisible(w, list);
  int visible = VisibleRows(w, list);
  int width = ListWidth(w, list);
  const uint8_t* frame = FrameChars(StyleAt(w->style)->lineStyle);
  uint8_t normal = Colour(w, attrindex::kNormal);
  uint8_t border = Colour(w, attrindex::kBorder);
  // Only a list covering the full client width can join its separators to the window's frame.
  bool spans = list->col == 0 && width >= w->wid;
  // Remembers which visible rows hold separators, for the frame pass after the flush. Rows from
  // 256 on are left out of both passes.
  bool tee[256] = {};
  for (int r = 0; r < visible; ++r) {
    int k = list->top + r;
    int row = list->row + r;
    if (k >= list->count) {
      // Rows past the last item are blanked, so text from a longer list or another scroll position
      // disappears.
      for (int c = 0; c < width; ++c) BufCell(w, row, list->col + c, ' ', normal);
      continue;
    }
    const MenuItem& it = list->items[k];
    if (Separator(it)) {
      for (int c = 0; c < width; ++c) BufCell(w, row, list->col + c, frame[9], border);
      if (r < 256) tee[r] = true;
      continue;
    }
    // PutLabel pads short labels but does not cut long ones, so the callback clips at the list's
    // width.
    PutLabel(w, it, selected && k == list->current, width, [&](int c, uint8_t ch, uint8_t a) {
      if (c < width) BufCell(w, row, list->col + c, ch, a);
    });
  }
  WindowFlushOutput(w);
  // A separator across the window joins the frame; the sides are put back on
  // the other rows (the list scrolls under them).
  if (spans && (w->flags & winflag::kFramed))
    for (int r = 0; r < visible && r < 256; ++r) {
      // The side cells lie at client columns -1 and wid, outside the content buffer, so they are
      // written to the screen directly. menuRows shifts them below a bar.
      int row = w->row + w->menuRows + list->row + r;
      WinCell(row, w->col - 1, tee[r] ? frame[8] : frame[3], border);
      WinCell(row, w->col + w->wid, tee[r] ? frame[10] : frame[4], border);
    }
}

// ---- selection ----

int Step(const MenuList* list, int from, int dir) {
  // Moves one selectable item in direction dir, wrapping at both ends and skipping separators.
  if (list->count <= 0) return 0;
  int i = from;
  for (int n = 0; n < list->count; ++n) {
    // Adding count keeps the remainder non-negative: with 4 items, going back from 0 gives (0 - 1
    // + 4) % 4 = 3.
    i = (i + dir + list->count) % list->count;
    if (!Separator(list->items[i])) return i;
  }
  // Reached when the list holds nothing but separators; the selection stays where it was.
  return from;
}

// The nearest item with a label from index i in direction dir (no wrap), or i.
int Settle(const MenuList* list, int i, int dir) {
  if (list->count <= 0) return 0;
  // The clamp lets callers pass a page target beyond either end, such as current + visible.
  i = std::clamp(i, 0, list->count - 1);
  for (int j = i; j >= 0 && j < list->count; j += dir)
    if (!Separator(list->items[j])) return j;
  // Nothing selectable lies that way, so the search turns round. A page down that lands on a
  // trailing separator settles on the last label before it.
  for (int j = i; j >= 0 && j < list->count; j -= dir)
    if (!Separator(list->items[j])) return j;
  return i;
}

int FindHot(const MenuList* list, char letter) {
  int n = list->count;
  // The search starts after the selection and tests the selection last, so pressing a shared
  // letter again cycles through its items. With 4 items and current 2 the order is 3, 0, 1, 2. An
  // empty list skips the loop, and so the division.
  for (int k = 1; k <= n; ++k) {
    int i = (list->current + k) % n;
    const MenuItem& it = list->items[i];
    if (it.hotKey && std::tolower(static_cast<unsigned char>(it.hotKey)) == std::tolower(static_cast<unsigned char>(letter)))
      return i;
  }
  return -1;
}

int FindFirstLetter(const MenuList* list, char letter) {
  int n = list->count;
  for (int k = 1; k <= n; ++k) {
    int i = (list->current + k) % n;
    const MenuItem& it = list->items[i];
    // Items with a hot key answer to that key alone, not to their first letter.
    if (it.hotKey || !it.before || !it.before[0]) continue;
    if (std::tolower(static_cast<unsigned char>(it.before[0])) == std::tolower(static_cast<unsigned char>(letter)))
      return i;
  }
  return -1;
}

// ---- mouse ----

bool IsClick(const std::string& k) { return k.find("mouse_button") != std::string::npos; }
// A substring test, so the button's prefix does not matter: "left_mouse_dclick" matches.
bool IsDoubleClick(const std::string& k) { return k.find("mouse_dclick") != std::string::npos; }

int BarItemAt(const Window* w, const MenuList* list, int row, int col) {
  if (row != w->row + list->row) return -1;
  for (int i = 0; i < list->count; ++i) {
    const MenuItem& it = list->items[i];
    int c0 = w->col + list->col + it.col;
    // The blank on each side of a label belongs to it. A label at column 3 of width 4 takes
    // columns 2 to 7; the next one, at 10, begins at 9, so column 8 hits neither.
    if (col >= c0 - 1 && col <= c0 + it.width && !Separator(it)) return i;
  }
  return -1;
}

// The item under a screen cell in a vertical list: its index, -2 on a
// separator or an empty row of the list, -1 outside the list.
int ListItemAt(const Window* w, const MenuList* list, int row, int col) {
  // Turns screen coordinates into offsets within the list; menuRows accounts for a bar above the
  // content.
  int r = row - (w->row + w->menuRows) - list->row;
  int c = col - (w->col + list->col);
  int width = ListWidth(w, list);
  if (r < 0 || r >= VisibleRows(w, list) || c < 0 || c >= width) return -1;
  // The offset counts from the first row shown, so the scroll position is added to get the item
  // index.
  int k = list->top + r;
  if (k >= list->count || Separator(list->items[k])) return -2;
  return k;
}

// The limits reach one cell beyond the content on each side, so a click on the frame itself counts
// as inside.
bool InsideFrame(const Window* w, int row, int col) {
  return row >= w->row - 1 && row <= w->row + w->menuRows + w->len && col >= w->col - 1 && col <= w->col + w->wid;
}

// ---- choosing ----

void SetName(char* name, int size, const std::string& text) { std::snprintf(name, static_cast<size_t>(size), "%s", text.c_str()); }

// Recognises letter keys by exact length: "alt_f_key" is 4 + 1 + 4 = 9 characters and gives "f"
// with *alt set; "f_key" has 5 and gives "f". Longer names such as "f10_key" give an empty text.
std::string LetterOf(const std::string& k, bool* alt) {
  *alt = false;
  if (k.size() == 9 && k.compare(0, 4, "alt_") == 0 && k.compare(5, 4, "_key") == 0) {
    *alt = true;
    return k.substr(4, 1);
  }
  if (k.size() == 5 && k.compare(1, 4, "_key") == 0) return k.substr(0, 1);
  return "";
}

// Closes the open pull-downs from the top down to the first window that is not a menu box.
void DeleteMenuBoxes() {
  for (int guard = 0; guard < kMaxWindows; ++guard) {
    Window* top = CurrentWindow();
    if (!IsBox(top)) break;
    WindowDelete();
    // The delete left the same window on top, so another try would not get further.
    if (CurrentWindow() == top) break;
  }
}

// Runs an item's action as an inline text; its result (at most 23 characters)
// becomes the job's last key name. Returns the result text.
std::string RunItemAction(const std::string& action) {
  // A missing action or a null result leaves the text empty, which ChooseItem takes as the end of
  // the menu.
  Value r{};
  if (!action.empty()) RunText(action.c_str(), true, &r);
  std::string text;
  if (!r.isNull()) {
    const char* t = ValueToText(&r);
    text = t ? std::string(t).substr(0, 23) : "";
  }
  // Set even when empty. A pull-down's box is gone by now, and RunMenu and OpenSubmenu pick the
  // result up from the last key name.
  SetLastKeyName(text.c_str());
  return text;
}

// Chooses item k of the list current in window w. The name receives the
// action's result; true when the key is consumed.
bool ChooseItem(Window* w, MenuList* list, int k, char* name, int size) {
  // An index outside the list is consumed without effect.
  if (k < 0 || k >= list->count) return true;
  list->current = k;
  // For Arr:Pick: chosen tells a real choice from Esc, since both end the loop without returning
  // an index.
  if (list->pick) {
    list->chosen = true;
    SetEscape();
    SetName(name, size, "enter_key");
    return true;
  }
  if (list->isArray || list->isList) {
    // The list of a field: the choice ends the list, and Enter goes on to the
    // field keys (the field's own action, the default button).
    SetLastKeyName("enter_key");
    SetEscape();
    return true;
  }
  // Kept for the check after the action, which may delete this window or change its level.
  uint32_t serial = w->serial;
  int level = w->level;
  // Copied first, because closing the boxes or running the action may take away the list that
  // holds the text.
  std::string action = list->items[k].action ? list->items[k].action : "";
  {
    // OpenSubmenu copies the selection back only while its box is alive. This choice deletes the
    // box, so the original list is updated here and the pull-down reopens on the same item.
    if (list->shared && list->origin) list->origin->current = k;
    // The boxes go before the action runs, so the action finds the window that owns the menu as
    // the current one.
    DeleteMenuBoxes();
  }
  if (Window* owner = CurrentWindow()) owner->flags &= static_cast<uint16_t>(~kWinBarActive);
  std::string result = RunItemAction(action);
  if (result.empty()) SetEscape();
  // After a choice in a pull-down the box is gone: name is left alone, and the result travels
  // through the last key name.
  if (!WindowAlive(w, serial) || w->level != level) return true;
  if (result.empty()) return true;
  SetName(name, size, result);
  // Not consumed: the action's result now stands in name and goes on as if it were the key
  // pressed.
  return false;
}

// The bar's selected item opened: its pull-down, or its action. While the
// pull-down returns an arrow, an Alt hot letter of the bar or a click on the
// bar, the neighbouring item opens.
bool OpenBarItem(Window* w, MenuList* list, char* name, int size) {
  uint32_t serial = w->serial;
  int level = w->level;
  // Each turn opens one pull-down; arrows, Alt letters and clicks on the bar lead to another turn.
  for (int guard = 0; guard < 10000; ++guard) {
    if (list->count <= 0) return true;
    MenuItem& it = list->items[list->current];
    if (!it.submenu) return ChooseItem(w, list, list->current, name, size);
    DrawBar(w, list, true);
    int row = w->row + list->row + it.row + 3;
    int col = w->col + list->col + it.col + 1;
    char result[kKeyNameSize] = {};
    bool chosen = false;
    OpenSubmenu(row, col, it.submenu, result, sizeof result, &chosen);
    // An action may have deleted the window or replaced its menus, in which case list must not be
    // touched again.
    if (!WindowAlive(w, serial) || w->level != level || w->menus != list) return true;
    std::string r = result;
    if (chosen) {
      // The action ran and gave no result, so there is no key to pass on.
      if (r.empty()) return true;
      SetName(name, size, r);
      return false;
    }
    // The pull-down usually ends by setting the escape state. Left set, it would stop the next
    // pull-down at once and end the menu loop around this one.
    ClearEscape();
    if (Is(r, "right_arrow_key")) {
      list->current = Step(list, list->current, 1);
      continue;
    }
    if (Is(r, "left_arrow_key")) {
      list->current = Step(list, list->current, -1);
      continue;
    }
    bool alt = false;
    std::string letter = LetterOf(r, &alt);
    if (alt) {
      // The pull-down had no item for this Alt letter and closed; the bar gets the next try.
      int k = FindHot(list, letter[0]);
      if (k >= 0) {
        list->current = k;
        continue;
      }
      SetName(name, size, r);  // for the item hot keys
      return false;
    }
    if (IsClick(r) || IsDoubleClick(r)) {
      // The click that closed the pull-down is looked up again by pointer position, this time on
      // the bar.
      int k = BarItemAt(w, list, g_screen.mouseRow, g_screen.mouseCol);
      if (k >= 0) {
        list->current = k;
        continue;
      }
    }
    DrawBar(w, list, true);
    return true;  // the pull-down was closed
  }
  return true;
}

// Handles the keys of a bar; returns false for those it has no use for, so they go on unchanged.
bool BarKey(Window* w, MenuList* list, const std::string& k, char* name, int size) {
  if (Is(k, "right_arrow_key") || Is(k, "left_arrow_key")) {
    list->current = Step(list, list->current, Is(k, "right_arrow_key") ? 1 : -1);
    DrawBar(w, list, true);
    return true;
  }
  if (Is(k, "down_arrow_key") || Is(k, "ctrl_x_key") || Is(k, "left_mouse_dclick") || Is(k, "enter_key"))
    return OpenBarItem(w, list, name, size);
  // Esc only leaves an active bar. On an inactive one it is not consumed and reaches the caller,
  // where RunMenu ends on it.
  if (Is(k, "esc_key") && (w->flags & kWinBarActive)) {
    w->flags &= static_cast<uint16_t>(~kWinBarActive);
    DrawBar(w, list, false);
    return true;
  }
  return false;
}

}  // namespace

// ---- List fields: elements fetched through Next and Prev ----

namespace {
// The list still belongs to the live window: its current menu, or a field's.
bool ListOwned(Window* w, uint32_t serial, const MenuList* list) {
  // Compares list as a pointer without reading through it, so the test also works after the list
  // has been freed.
  if (!WindowAlive(w, serial)) return false;
  if (w->currentMenu == list) return true;
  if (FieldList* f = FieldsOf(w))
    for (int i = 0; i < f->count; ++i)
      if (f->fields[i].list == list) return true;
  return false;
}
}  // namespace

// Runs the Next or Prev action to get one more element and adds it at that end. Returns true only
// when an element was added; a null result marks that end as reached, so the action is not run
// again.
bool FetchListElement(Window* w, MenuList* list, bool forward) {
  if (!w || !list || !list->isList) return false;
  // This reference points into the list, so after the action it may be used only once ListOwned
  // has confirmed the list.
  bool& done = forward ? list->atEnd : list->atStart;
  const char* action = forward ? list->next : list->prev;
  if (done) return false;
  if (!action || !*action) {
    done = true;
    return false;
  }
  uint32_t serial = w->serial;
  std::string text;
  {
    Value v{};
    // Runs a copy of the text, since the action may free the list that owns the original.
    std::string code = action;
    RunText(code.c_str(), true, &v);
    // Must come before any use of list or done: the action may have closed the window or replaced
    // the list.
    if (!ListOwned(w, serial, list)) return false;
    if (v.isNull()) {
      done = true;
      return false;
    }
    const char* t = ValueToText(&v);
    text = t ? t : "";
  }
  MenuItem* it = AddMenuItem(list, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!it) return false;
  // An element's "&" is shown as it is: elements have no hot keys.
  it->before = FarStrDup("Menu Str", text.c_str());
  it->labelLength = static_cast<int16_t>(text.size());
  it->width = it->labelLength;
  list->width = std::max<int>(list->width, it->labelLength);
  if (!forward && list->count > 1) {
    // AddMenuItem put the new element last; a Prev element belongs first. A B C N becomes N A B C,
    // and index and row are renumbered to match.
    MenuItem first = list->items[list->count - 1];
    std::memmove(list->items + 1, list->items, sizeof(MenuItem) * static_cast<size_t>(list->count - 1));
    list->items[0] = first;
    for (int i = 0; i < list->count; ++i) {
      list->items[i].index = static_cast<int16_t>(i);
      list->items[i].row = static_cast<int16_t>(i);
    }
    // Each old element moved down by one, so both positions move along: the same element stays
    // selected on the same screen row.
    ++list->current;
    ++list->top;
  }
  return true;
}

namespace {

// The moves of a List field, which fetches the elements it moves onto. The
// sequence has ends: moving past them does not wrap. True when the key was
// a move (the selection is set); *gone when an action took the list away.
bool ListFieldMove(Window* w, MenuList* list, const std::string& k, int visible, bool* gone) {
  uint32_t serial = w->serial;
  *gone = false;
  // Every fetch can run an action, so each one checks the owner again and reports the loss through
  // *gone.
  auto fetch = [&](bool forward) {
    bool got = FetchListElement(w, list, forward);
    if (!ListOwned(w, serial, list)) *gone = true;
    return got && !*gone;
  };
  if (Is(k, "down_arrow_key") || Is(k, "ctrl_x_key")) {
    // At the last element with nothing more to fetch, the key still counts as a move, so it does
    // not go on to the wrapping moves of ListKey.
    if (list->current >= list->count - 1 && !fetch(true)) return !*gone;
    list->current = std::min(list->current + 1, list->count - 1);
    return true;
  }
  if (Is(k, "up_arrow_key") || Is(k, "ctrl_e_key")) {
    // A successful fetch at the first element raises current from 0 to 1, and the step below
    // brings it to 0, the new element.
    if (list->current <= 0 && !fetch(false)) return !*gone;
    list->current = std::max(list->current - 1, 0);
    return true;
  }
  if (Is(k, "page_down_key") || Is(k, "ctrl_c_key")) {
    // Fetches until the target exists. With current 7, 5 visible rows and 10 elements, the target
    // 12 needs three more, making 13.
    while (list->current + visible > list->count - 1 && fetch(true)) {
    }
    if (*gone) return false;
    list->current = std::min(list->current + visible, list->count - 1);
    return true;
  }
  if (Is(k, "page_up_key") || Is(k, "ctrl_r_key")) {
    // Each fetch raises current by one, which is what ends the loop: current 2 with 5 visible rows
    // needs three fetches, then 5 - 5 = 0.
    while (list->current - visible < 0 && fetch(false)) {
    }
    if (*gone) return false;
    list->current = std::max(list->current - visible, 0);
    return true;
  }
  // To either end: everything there is is fetched, unless a key is pressed.
  if (Is(k, "ctrl_page_down_key")) {
    // A sequence may be very long or endless; a waiting key stops the fetching, and the selection
    // goes to the last element got so far.
    while (!PeekKey() && fetch(true)) {
    }
    if (*gone) return false;
    list->current = list->count - 1;
    return true;
  }
  if (Is(k, "ctrl_page_up_key")) {
    while (!PeekKey() && fetch(false)) {
    }
    if (*gone) return false;
    list->current = 0;
    return true;
  }
  return false;
}

// A letter in a List field: the next element after the selection starting
// with it, fetching further elements as needed (stopping when a key is
// pressed), then from the first element. -1: none; -2: the list went away.
int ListFieldLetter(Window* w, MenuList* list, char letter) {
  uint32_t serial = w->serial;
  auto starts = [&](int i) {
    const char* b = list->items[i].before;
    return b && b[0] && std::tolower(static_cast<unsigned char>(b[0])) == std::tolower(static_cast<unsigned char>(letter));
  };
  // Elements already held are tried first, so no action runs while a match is at hand.
  for (int i = list->current + 1; i < list->count; ++i)
    if (starts(i)) return i;
  while (!PeekKey()) {
    bool got = FetchListElement(w, list, true);
    if (!ListOwned(w, serial, list)) return -2;
    if (!got) break;
    // A forward fetch appends, so the new element is the last one.
    if (starts(list->count - 1)) return list->count - 1;
  }
  // Wraps round to the start and ends with the selection itself.
  for (int i = 0; i <= list->current && i < list->count; ++i)
    if (starts(i)) return i;
  return -1;
}

// Handles the keys of a vertical list. False hands the key back, with name possibly replaced.
bool ListKey(Window* w, MenuList* list, const std::string& k, char* name, int size) {
  int visible = VisibleRows(w, list);
  int target = -1;
  if (list->isList) {
    bool gone = false;
    if (ListFieldMove(w, list, k, visible, &gone)) {
      KeepVisible(w, list);
      DrawVertical(w, list, true);
      return true;
    }
    // The list no longer exists or no longer belongs here, so the key is consumed before anything
    // below reads it.
    if (gone) return true;
  }
  // Page and end moves stop at the ends, while the arrows wrap through Step. With 10 items, 5
  // visible and current 7, page down asks for 12 and gets 9. A target of -1 means the key was no
  // move.
  if (Is(k, "page_down_key") || Is(k, "ctrl_c_key")) target = Settle(list, list->current + visible, 1);
  else if (Is(k, "page_up_key") || Is(k, "ctrl_r_key")) target = Settle(list, list->current - visible, -1);
  else if (Is(k, "ctrl_page_up_key") || (Is(k, "home_key") && !list->leaveOnTab)) target = Settle(list, 0, 1);
  else if (Is(k, "ctrl_page_down_key") || (Is(k, "end_key") && !list->leaveOnTab))
    target = Settle(list, list->count - 1, -1);
  else if (Is(k, "down_arrow_key") || Is(k, "ctrl_x_key")) target = Step(list, list->current, 1);
  else if (Is(k, "up_arrow_key") || Is(k, "ctrl_e_key")) target = Step(list, list->current, -1);
  if (target >= 0) {
    list->current = target;
    KeepVisible(w, list);
    DrawVertical(w, list, true);
    return true;
  }
  if (Is(k, "right_arrow_key") || Is(k, "left_arrow_key") || Is(k, "tab_key") || Is(k, "home_key") ||
      Is(k, "end_key") || Is(k, "space_bar")) {
    // A list that leaves on Tab ends and hands the key back; OpenBarItem uses this to go to the
    // neighbouring pull-down on a left or right arrow. Other lists swallow the key.
    if (list->leaveOnTab) {
      SetEscape();
      return false;
    }
    return true;
  }
  if (Is(k, "enter_key") || Is(k, "left_mouse_dclick")) {
    if (list->count <= 0) return true;
    MenuItem& it = list->items[list->current];
    if (!it.submenu) return ChooseItem(w, list, list->current, name, size);
    uint32_t serial = w->serial;
    // The pull-down's row follows the item's place on screen, so the scrolled-off rows are
    // subtracted.
    int row = w->row + w->menuRows + list->row + (list->current - list->top) + 2;
    int col = w->col + list->col + it.col + 4;
    char result[kKeyNameSize] = {};
    bool chosen = false;
    OpenSubmenu(row, col, it.submenu, result, sizeof result, &chosen);
    // A choice further down closes all the boxes, this list's included.
    if (!WindowAlive(w, serial)) return true;
    if (chosen) {
      if (!result[0]) return true;
      SetName(name, size, result);
      return false;
    }
    // Clears the state that ended the inner pull-down; otherwise this menu's loop would end as
    // well.
    ClearEscape();
    if (list->leaveOnTab) {  // a box closes with its pull-down
      SetName(name, size, "esc_key");
      return false;
    }
    return true;
  }
  return false;
}

// ---- hot keys of the menu tree ----

bool HotKeyIn(Window* w, MenuList* list, const char* key, int depth) {
  // Arrays and List fields hold data, not menu items, so they are skipped. The depth limit ends
  // the search in a tree that leads back to itself.
  if (!list || list->isArray || list->isList || depth > 32) return false;
  for (int i = 0; i < list->count; ++i) {
    MenuItem& it = list->items[i];
    if (it.hotKeyName && Same(it.hotKeyName, key)) {
      char name[kKeyNameSize];
      // The name is a local scratch buffer: the key counts as handled whatever the action
      // returned.
      ChooseItem(w, list, i, name, sizeof name);
      return true;
    }
    if (it.submenu && HotKeyIn(w, it.submenu, key, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// ---- lists and items ----

MenuList* NewMenuList(bool bar) {
  auto* list = static_cast<MenuList*>(FarAlloc(sizeof(MenuList), "Menu Items"));
  if (!list) return nullptr;
  // FarAlloc gives raw memory, so the members get their default values by constructing the list in
  // place.
  new (list) MenuList{};
  list->bar = bar;
  return list;
}

// Appends an item with its own copies of the texts. The returned pointer holds only until the next
// call, which may move the array.
MenuItem* AddMenuItem(MenuList* list, const char* label, const char* action, const char* check, const char* before,
                      const char* hotKey) {
  if (!list) return nullptr;
  if (list->count >= list->capacity) {
    int capacity = list->capacity + 1;
    auto* items = static_cast<MenuItem*>(FarAlloc(sizeof(MenuItem) * static_cast<size_t>(capacity), "Menu Item Array"));
    if (!items) return nullptr;
    std::memset(items, 0, sizeof(MenuItem) * static_cast<size_t>(capacity));
    // The text pointers move over with the items, so the old array is freed without freeing any
    // text.
    if (list->count > 0) std::memcpy(items, list->items, sizeof(MenuItem) * static_cast<size_t>(list->count));
    if (list->items) FarFree(list->items, "Menu Item Array");
    list->items = items;
    list->capacity = capacity;
  }
  MenuItem& it = list->items[list->count];
  it = MenuItem{};
  Label l = SplitLabel(label ? label : "");
  it.hotKey = l.hotKey;
  it.before = Dup(l.before.c_str());
  it.after = Dup(l.after.c_str());
  it.action = Dup(action);
  it.check = Dup(check);
  it.beforeAction = Dup(before);
  it.hotKeyName = Dup(hotKey);
  it.labelLength = static_cast<int16_t>(l.length);
  it.width = it.labelLength;
  it.index = static_cast<int16_t>(list->count);
  if (list->bar) {
    LayoutBar(list);
    ++list->count;
    // Only this second pass counts the new item and gives it its column.
    LayoutBar(list);
  } else {
    it.row = static_cast<int16_t>(list->count);
    it.col = 0;
    list->width = std::max<int>(list->width, it.labelLength);
    ++list->count;
  }
  return &list->items[list->count - 1];
}

void FreeMenuList(MenuList* list) {
  if (!list) return;
  // A shared copy owns just its header and its item array. Texts and submenus belong to the
  // original list, and freeing them here would leave that with dangling pointers.
  if (!list->shared) {
    for (int i = 0; i < list->count; ++i) {
      MenuItem& it = list->items[i];
      FreeStr(it.before);
      FreeStr(it.after);
      FreeStr(it.action);
      FreeStr(it.check);
      FreeStr(it.beforeAction);
      FreeStr(it.hotKeyName);
      if (it.submenu) FreeMenuList(it.submenu);
    }
    FreeStr(list->choice);
    FreeStr(list->show);
    FreeStr(list->next);
    FreeStr(list->prev);
  }
  // The tag must match the one used for allocation: OpenSubmenu takes both blocks as "Menu Dup".
  if (list->items) FarFree(list->items, list->shared ? "Menu Dup" : "Menu Item Array");
  FarFree(list, list->shared ? "Menu Dup" : "Menu Items");
}

MenuList* WindowMenuFor(Window* w, bool menuKeyword) {
  if (!w) return nullptr;
  // menuKeyword decides between bar and vertical list only on the first call; later calls return
  // the existing list as it is.
  if (!w->menus) {
    w->menus = NewMenuList(menuKeyword);
    w->currentMenu = w->menus;
  }
  return static_cast<MenuList*>(w->menus);
}

bool WindowAlive(const Window* w, uint32_t serial) {
  if (!w) return false;
  // Looks for the pointer in the window lists of all jobs before reading through it, so w may
  // already be freed. The serial catches a new window that got the same address.
  for (int j = 0; j < kJobSlots; ++j)
    for (Window* x = WindowJobOf(j).head; x; x = x->next)
      if (x == w) return x->serial == serial;
  return false;
}

// ---- drawing ----

int MenuBarRows(const Window* w) {
  auto* list = w ? static_cast<MenuList*>(w->menus) : nullptr;
  return list && list->bar ? 1 : 0;
}

void DrawMenuList(Window* w, MenuList* list, bool selected) {
  if (!w || !list) return;
  if (list->bar) DrawBar(w, list, selected || (w->flags & kWinBarActive));
  else DrawVertical(w, list, selected);
}

void DrawMenus(Window* w) {
  if (!w) return;
  auto* list = static_cast<MenuList*>(w->menus);
  if (!list) return;
  // A vertical list shows its selection; a bar only while it is in use.
  DrawMenuList(w, list, !list->bar);
}

// ---- the menu loop ----

Value* RunMenu(Window* w, int initial, bool select, Value* result) {
  ClearValue(result);
  if (!w || !w->currentMenu) return nullptr;
  uint32_t serial = w->serial;
  int level = w->level;
  auto* list = static_cast<MenuList*>(w->currentMenu);
  if (!list->bar && list->count > 0) {
    initial = std::clamp(initial, 0, list->count - 1);
    // Moves on from a separator to the nearest item with a label, so the loop does not start on a
    // line.
    if (select) list->current = Settle(list, initial, 1);
  }
  std::string last;
  bool gone = false;
  int empty = 0;
  for (;;) {
    if (EscapeState() || Abandoning() || Stopped()) break;
    if (!WindowAlive(w, serial) || w->level != level) {
      gone = true;
      break;
    }
    // Read afresh each turn, because a key's action may have given the window another menu.
    list = static_cast<MenuList*>(w->currentMenu);
    if (!list) break;
    DrawMenuList(w, list, true);
    WindowFlushOutput(w);
    Value v{};
    Value* r = ReadKeyValue(true, &v);
    // Reading a key can run actions, so the window is checked again before anything uses it.
    if (!WindowAlive(w, serial) || w->level != level) {
      gone = true;
      break;
    }
    if (!r) {
      // A run of more than 1000 empty reads ends the loop, so that a source without keys cannot
      // keep it turning.
      if (++empty > 1000 || Stopped() || Abandoning()) break;
      continue;
    }
    empty = 0;
    // A comparison of pointers, not of texts: this particular value stands for a key that was
    // consumed.
    if (r == g_words.one) continue;  // consumed
    const char* t = ValueToText(r);
    last = t ? t : "";
    if (CompareNoCase(last.c_str(), "esc_key") == 0) break;  // the word, in any case
  }
  // The window went away during an action; what RunItemAction stored is the menu's result.
  if (gone) last = LastKeyName();
  else if (WindowAlive(w, serial) && w->currentMenu) {
    auto* l = static_cast<MenuList*>(w->currentMenu);
    if (l->bar) DrawBar(w, l, false);
  }
  if (last.empty()) return nullptr;
  Value* p = TextToStringValue(result, last.c_str());
  // The conversion may hand back a different value than the one passed in, so it is copied into
  // the caller's.
  if (p != result) CopyValue(p, result);
  return result;
}

// Runs a list as a pull-down in a box window. out receives the ending key or the action's result,
// and *chosen tells which.
void OpenSubmenu(int row, int col, MenuList* list, char* out, int size, bool* chosen) {
  if (out && size > 0) out[0] = 0;
  if (chosen) *chosen = false;
  if (!list) return;
  auto* dup = static_cast<MenuList*>(FarAlloc(sizeof(MenuList), "Menu Dup"));
  if (!dup) return;
  *dup = *list;
  // Cleared at once, so the copy does not point at the original's items if the allocation fails.
  dup->items = nullptr;
  if (list->count > 0) {
    dup->items = static_cast<MenuItem*>(FarAlloc(sizeof(MenuItem) * static_cast<size_t>(list->count), "Menu Dup"));
    if (!dup->items) {
      FarFree(dup, "Menu Dup");
      return;
    }
    std::memcpy(dup->items, list->items, sizeof(MenuItem) * static_cast<size_t>(list->count));
  }
  dup->capacity = list->count;
  dup->shared = true;
  dup->origin = list;
  // The copy gets the behaviour of a box, whatever the original was: vertical, placed at the
  // window's corner, unscrolled, and ending on Tab, F10 and the side arrows.
  dup->leaveOnTab = true;
  dup->bar = false;
  dup->top = 0;
  dup->row = dup->col = 0;
  dup->visibleRows = 0;
  PushFrame(nullptr, true);
  WindowRequest req;
  req.title = "";
  req.row = row;
  req.col = col;
  req.len = std::max(dup->count, 1);
  req.wid = std::max(dup->width, 1);
  req.type = "menubox";
  Window* box = WindowCreate(req);
  if (!box) {
    // No window has taken the copy over, so it is freed here; the frame must still be popped.
    FreeMenuList(dup);
    PopFrame();
    return;
  }
  box->menus = dup;
  box->currentMenu = dup;
  box->flags |= winflag::kMenusDrawn;
  DrawMenus(box);
  uint32_t serial = box->serial;
  Value v{};
  RunMenu(box, dup->current, true, &v);
  bool alive = WindowAlive(box, serial);
  // Keeps the selection for the next opening. The copy is read only while its box is alive.
  if (alive) list->current = dup->current;
  // ChooseItem deletes the boxes before it runs an action, so a vanished box is the sign of a
  // choice.
  if (chosen) *chosen = !alive;
  const char* t = v.isNull() ? (alive ? "" : LastKeyName()) : ValueToText(&v);
  if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", t ? t : "");
  PopFrame();
}

// ---- keys ----

bool MenuKey(char* name, int size) {
  // Offers a key to the current window's menu. True means consumed; false means name, possibly
  // replaced, goes on to whoever is next.
  Window* w = CurrentWindow();
  if (!w || !name) return false;
  auto* list = static_cast<MenuList*>(w->currentMenu);
  if (!list) return false;
  std::string k = name;
  // In a dialog with a menu bar, the bar takes only its Alt hot letters and
  // F10 until it is active; every other key is the fields'.
  if (list == w->menus && list->bar && g_windowItems.hasFields(w) && !(w->flags & kWinBarActive)) {
    bool altKey = false;
    LetterOf(k, &altKey);
    if (!altKey && k != "f10_key") return false;
  }
  // Mouse buttons are translated by the position of the pointer.
  if (IsClick(k) || IsDoubleClick(k)) {
    int mr = g_screen.mouseRow, mc = g_screen.mouseCol;
    if (list->bar) {
      int i = BarItemAt(w, list, mr, mc);
      if (i < 0) return false;
      list->current = i;
      // From here on a click on a bar item is treated as Enter on it.
      k = "enter_key";
    } else {
      int i = ListItemAt(w, list, mr, mc);
      // A click on a separator or an empty row is swallowed, so the box stays open.
      if (i == -2) return true;
      if (i >= 0) {
        list->current = i;
        KeepVisible(w, list);
        // A click chooses in a box; in a window's own list it selects and a
        // double click chooses.
        if (IsBox(w) || IsDoubleClick(k) || list->pick) k = "enter_key";
        else {
          DrawVertical(w, list, true);
          return true;
        }
      } else if (IsBox(w) && !InsideFrame(w, mr, mc)) {
        SetEscape();  // the box closes; the click goes to the window below
        return false;
      } else {
        return false;
      }
    }
  }
  // 1. Hot letters.
  bool alt = false;
  std::string letter = LetterOf(k, &alt);
  if (!letter.empty() && list->isList && !alt) {
    int j = ListFieldLetter(w, list, letter[0]);
    if (j == -2) return true;
    if (j >= 0) {
      list->current = j;
      KeepVisible(w, list);
      DrawMenuList(w, list, true);
      return true;
    }
    letter.clear();  // no element starts with it: the key is the dialog's
  }
  if (!letter.empty() && list->count > 0) {
    int i = FindHot(list, letter[0]);
    if (i >= 0) {
      list->current = i;
      k = "enter_key";
    } else if (alt) {
      // No item has this Alt letter. The pull-down ends with name unchanged, so OpenBarItem can
      // look for the letter on the bar.
      if (list->leaveOnTab) {
        SetEscape();
        return false;
      }
    } else {
      // A first letter only moves the selection, while a hot letter also chooses the item.
      int j = FindFirstLetter(list, letter[0]);
      if (j >= 0) {
        list->current = j;
        DrawMenuList(w, list, true);
        return true;
      }
    }
  }
  // 6. F10 activates the window's bar; in a list that leaves on Tab, F10 and
  // Tab end it.
  auto* own = static_cast<MenuList*>(w->menus);
  if (Is(k, "f10_key") && own && own->bar) {
    w->flags |= kWinBarActive;
    DrawBar(w, own, true);
    return true;
  }
  if (list->leaveOnTab && (Is(k, "f10_key") || Is(k, "tab_key"))) {
    SetEscape();
    SetName(name, size, k);
    return false;
  }
  // 2 and 3. The keys of a bar and of a vertical list; 4. any other key goes
  // on unchanged.
  if (list->bar) return BarKey(w, list, k, name, size);
  // An empty list takes no keys, which keeps the index arithmetic of the moves away from a count
  // of 0.
  if (list->count > 0) return ListKey(w, list, k, name, size);
  return false;
}

// Looks a key name up in the whole menu tree of the window, closed pull-downs included, and runs
// the item it belongs to.
bool MenuHotKey(const char* name) {
  if (!name || !*name) return false;
  // The window's own menus: under open pull-downs, the window that owns them.
  Window* w = CurrentWindow();
  while (w && IsBox(w) && w->next) w = w->next;
  if (!w || !w->menus) return false;
  return HotKeyIn(w, static_cast<MenuList*>(w->menus), name, 0);
}

// ---- Arr:Pick ----

Value* ArrPick(Value* const* args) {
  // Returns the 1-based position of the element picked, the text "esc_key" when none was, or null
  // for an empty array.
  const Value* a = ResolvedArg(args, 0);
  if (!a || a->type() != kArray) {
    ReportError(kErrNotArrayPick, "Not an Array in \"Arr:Pick\"");
    Value* p = TextToStringValue(&g_result, "esc_key");
    if (p != &g_result) CopyValue(p, &g_result);
    return &g_result;
  }
  Value array{};
  CopyValue(a, &array);
  int n = ArrayCount(&array);
  ClearValue(&g_result);
  if (n <= 0) return nullptr;
  std::string show = TextOrEmpty(ResolvedArg(args, 1));
  std::string title = TextOrEmpty(ResolvedArg(args, 2));
  int row = ValueToInt(ResolvedArg(args, 3));
  int col = ValueToInt(ResolvedArg(args, 4));
  int choice = ValueToInt(ResolvedArg(args, 5));
  int len = ValueToInt(ResolvedArg(args, 6));
  // A missing or out-of-range height means all elements: for 12 elements both 0 and 20 give 12.
  if (len < 1 || len > n) len = n;
  MenuList* list = NewMenuList(false);
  if (!list) return nullptr;
  list->pick = true;
  list->isArray = true;
  CopyValue(&array, &list->array);
  for (int k = 0; k < n; ++k) {
    std::string text = ArrayShownText(&array, k, show.c_str());
    MenuItem* it = AddMenuItem(list, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!it) break;
    it->before = Dup(text.c_str());
    it->labelLength = static_cast<int16_t>(text.size());
    it->width = it->labelLength;
    list->width = std::max<int>(list->width, it->width);
  }
  // The choice is 1-based: 3 selects index 2, and 0 or a missing one falls on the first element.
  list->current = std::clamp(choice - 1, 0, n - 1);
  list->visibleRows = len;
  PushFrame(nullptr, true);
  WindowRequest req;
  req.title = title.c_str();
  req.row = row;
  req.col = col;
  req.len = len;
  req.wid = std::max(list->width, 1);
  req.type = "menubox";
  Window* box = WindowCreate(req);
  if (!box) {
    FreeMenuList(list);
    PopFrame();
    return nullptr;
  }
  box->menus = list;
  box->currentMenu = list;
  box->flags |= winflag::kMenusDrawn;
  uint32_t serial = box->serial;
  Value v{};
  RunMenu(box, list->current, true, &v);
  // Both values are read before PopFrame and only while the box is alive, since they come from its
  // list.
  bool chosen = WindowAlive(box, serial) && list->chosen;
  int picked = WindowAlive(box, serial) ? list->current + 1 : 0;
  PopFrame();
  // Choosing set the escape state to end RunMenu. It is cleared so that the caller's own loops go
  // on, but kept when the program is being abandoned.
  if (!Abandoning()) ClearEscape();
  if (chosen) return IntToValue(&g_result, picked);
  Value* p = TextToStringValue(&g_result, "esc_key");
  if (p != &g_result) CopyValue(p, &g_result);
  return &g_result;
}

// ---- installation ----

namespace {
// clang-format off
const BuiltinRow kRows[] = {
    {"arr", "pick", ArrPick, 7},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on
}  // namespace

void InstallMenuBuiltins() {
  // The table ends with a row of nulls, and new built-ins go before it.
  EnterBuiltinTable(kRows);
  InstallWindowItems();
}

}  // namespace quen::ui
