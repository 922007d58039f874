// The field list of a window (see fields.h).
#include "ui/fields.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lang/elements.h"
#include "lib/arrays.h"
#include "runtime/memory.h"
#include "store/compound.h"
#include "ui/menus.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

char* Dup(const std::string& s) { return FarStrDup("Field Str", s.c_str()); }

// Zeroes the new block so that unused slots start with null pointers. If the allocation fails, the
// old array and its capacity stay as they were. A successful growth moves the array, so a Field
// pointer taken earlier is stale afterwards, while an index still holds.
bool GrowFields(FieldList* list) {
  int capacity = list->capacity + 4;
  auto* fields = static_cast<Field*>(FarAlloc(sizeof(Field) * static_cast<size_t>(capacity), "Menu Fields"));
  if (!fields) return false;
  std::memset(fields, 0, sizeof(Field) * static_cast<size_t>(capacity));
  // The byte copy hands the strings and element lists to the new block. Only the old array itself
  // is freed next; calling FreeField on its entries would free what the new block now owns.
  if (list->count > 0) std::memcpy(fields, list->fields, sizeof(Field) * static_cast<size_t>(list->count));
  if (list->fields) FarFree(list->fields, "Menu Fields");
  list->fields = fields;
  list->capacity = capacity;
  return true;
}

}  // namespace

std::string ArrayShownText(const Value* array, int k, const char* show) {
  if (!show || !*show) return ArrayElementText(array, k);
  const Value* a = ResolveValue(array);
  if (!a || a->type() != kArray) return "";
  Value element{};
  // k counts from 0 but ArrayGetElement from 1, so k = 0 reads element 1.
  ArrayGetElement(a, k + 1, &element);
  if (element.type() != kStructure) return ArrayElementText(array, k);
  Value member{};
  GetNamedElement(&element, show, &member);
  const char* t = ValueToText(&member);
  return t ? t : "";
}

// ---- items ----

const DefMember* DefItem::Find(const char* name) const {
  // The comparison is exact, so name must be in lower case like the stored names. With duplicates
  // the first member wins.
  for (const DefMember& m : members)
    if (m.name == name) return &m;
  return nullptr;
}

std::string DefItem::Text(const char* name) const {
  const DefMember* m = Find(name);
  return m ? m->text : std::string();
}

int DefItem::Int(const char* name, int absent) const {
  const DefMember* m = Find(name);
  // A member with empty text counts as absent here, though Has still reports it. Text that is not
  // a number becomes 0 through atoi.
  if (!m || m->text.empty()) return absent;
  return std::atoi(m->text.c_str());
}

// "E&xit" gives before "E", hot key 'x', after "it" and length 4: the "&" takes no column, the hot
// key does.
Label SplitLabel(const std::string& label) {
  Label l;
  size_t amp = label.find('&');
  // A trailing "&" has no character to mark, so it is dropped: "Save&" becomes "Save" with no hot
  // key.
  if (amp == std::string::npos || amp + 1 >= label.size()) {
    l.before = amp == std::string::npos ? label : label.substr(0, amp);
  } else {
    l.before = label.substr(0, amp);
    l.hotKey = label[amp + 1];
    // Only the first "&" is special. "A&&B" makes the second "&" the hot key, with "B" after it
    // and length 3.
    l.after = label.substr(amp + 2);
  }
  l.length = static_cast<int>(l.before.size() + l.after.size()) + (l.hotKey ? 1 : 0);
  return l;
}

// ---- arrays ----

int ArrayCount(const Value* array) {
  const Value* a = ResolveValue(array);
  if (!a || a->type() != kArray) return 0;
  return std::max<int>(ArrayLength(a), 0);
}

std::string ArrayElementText(const Value* array, int k) {
  const Value* a = ResolveValue(array);
  if (!a || a->type() != kArray) return "";
  Value element{};
  ArrayGetElement(a, k + 1, &element);
  // Compound elements have no text of their own here; ArrayShownText can reach into a structure
  // through show.
  if (element.isCompoundType()) return "";
  const char* t = ValueToText(&element);
  return t ? t : "";
}

// ---- the list ----

FieldList* FieldsOf(const Window* w) { return w ? static_cast<FieldList*>(w->fields) : nullptr; }

FieldList* EnsureFields(Window* w) {
  if (!w) return nullptr;
  if (w->fields) return static_cast<FieldList*>(w->fields);
  auto* list = static_cast<FieldList*>(FarAlloc(sizeof(FieldList), "Menu"));
  if (!list) return nullptr;
  // FarAlloc gives raw storage, so the record is constructed in place. Rows and columns are
  // 1-based, hence the two starting values of 1.
  new (list) FieldList{};
  list->nextRow = 1;
  list->lastCol = 1;
  w->fields = list;
  return list;
}

void FreeField(Field& f) {
  // Each pointer is nulled once freed, so a second call on the same field does nothing.
  for (char*& s : f.str) {
    if (s) FarFree(s, "Field Str");
    s = nullptr;
  }
  if (f.list) FreeMenuList(f.list);
  f.list = nullptr;
}

void FreeFields(Window* w) {
  FieldList* list = FieldsOf(w);
  if (!list) return;
  // The contents go first, then the array, then the list record, since each is reached through the
  // next. Nulling w->fields lets EnsureFields start a new list later.
  for (int i = 0; i < list->count; ++i) FreeField(list->fields[i]);
  if (list->fields) FarFree(list->fields, "Menu Fields");
  FarFree(list, "Menu");
  w->fields = nullptr;
}

// Builds the field in a local record, fills in the missing placement from the list's running
// defaults, then appends it and updates those defaults for the next call. Fields must therefore be
// created in the order they are to stack.
int CreateField(Window* w, char kind, const DefItem& item, int inlineRow, int inlineCol) {
  FieldList* list = EnsureFields(w);
  if (!list) return -1;
  // Room is made before any string is duplicated, so this early return leaves nothing to free.
  if (list->count >= list->capacity && !GrowFields(list)) return -1;
  Field f{};
  f.kind = kind;
  // The label is the member that bears the keyword's own name.
  Label label = SplitLabel(item.Text(item.keyword.c_str()));
  f.hotKey = label.hotKey;
  f.labelLength = static_cast<int16_t>(label.length);
  // The order must match the fstr enum, because the index serves both tables. The two label slots
  // are null and the loop below starts after them.
  static const char* const kNames[fstr::kCount] = {nullptr, nullptr, "action", "check",   "before", "after",
                                                   "field", "unaction", "format", "mask", "display", "flags"};
  f.str[fstr::kLabelBefore] = Dup(label.before);
  f.str[fstr::kLabelAfter] = Dup(label.after);
  // A member given as empty text still gets a string; only an absent one leaves null.
  for (int i = fstr::kAction; i < fstr::kCount; ++i)
    if (item.Has(kNames[i])) f.str[i] = Dup(item.Text(kNames[i]));
  std::string type = item.Text("type");
  f.inputType = type.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(type[0])));
  f.isDefault = item.Has("default") ? 1 : 0;
  f.inlineItem = inlineRow > 0 || inlineCol > 0 ? 1 : 0;

  // The array of an Array field: the keyword's value when it is an array.
  Value array{};
  if (kind == 'a') {
    const DefMember* m = item.Find(item.keyword.c_str());
    if (m && m->value.type() == kArray) CopyValue(&m->value, &array);
  }
  // The inner group size is offered only to the field created directly after the group. Any other
  // kind in between clears it below.
  const bool afterGroup = list->groupWid > 0 || list->groupLen > 0;
  const bool fillsGroup = afterGroup && (kind == 'a' || kind == 'l' || kind == 't');

  // Column.
  int col = item.Int("col", 0);
  // An inline position counts only when the item has no Col at all. An item with Col 0 falls
  // through to the previous field's column instead.
  if (col < 1 && inlineCol > 0 && !item.Has("col")) col = kind == 'h' ? 1 : inlineCol;
  if (col < 1) col = kind == 'h' ? 1 : std::max(list->lastCol, 1);
  // Row.
  int row = item.Int("row", 0);
  if (row < 1 && inlineRow > 0 && !item.Has("row")) row = inlineRow;
  if (row < 1) row = kind == 'v' ? 1 : std::max(list->nextRow, 1);
  // Width.
  int wid = item.Int("wid", 0);
  if (wid < 1) {
    if (fillsGroup) {
      wid = std::max(list->groupWid, 10);
    } else {
      switch (kind) {
        case 'a': {
          int n = ArrayCount(&array);
          std::string show = item.Text("show");
          // The width is that of the longest shown element, and 0 for an empty array.
          wid = 0;
          for (int k = 0; k < n; ++k)
            wid = std::max<int>(wid, static_cast<int>(ArrayShownText(&array, k, show.c_str()).size()));
          break;
        }
        case 'h': wid = 0; break;
        case 'i': wid = 30; break;
        case 'b': wid = label.length + 4; break;
        default: wid = label.length;
      }
    }
  }
  // Wid covers only the input part, so the label and one more column are added: a label of 4 with
  // Wid 20 gives 25.
  if (kind == 'i') wid += label.length + 1;
  if (kind == 'h' && inlineRow > 0 && !item.Has("wid")) wid = w->wid > 0 ? w->wid : 0;
  // A group's Wid is its inner width and gains two border columns, whereas a given Len already
  // includes the borders.
  if (kind == 'g') wid += 2;
  // Length.
  int len = item.Int("len", 0);
  if (len < 1) {
    if (fillsGroup) {
      len = std::max(list->groupLen, 1);
    } else if (kind == 'a') {
      // Shows at most 10 rows and at least 1: 25 elements give 10, an empty array gives 1.
      len = std::min(ArrayCount(&array), 10);
      if (len < 1) len = 1;
    } else if (kind == 'b') {
      len = 3;
    } else {
      len = 1;
      if (kind == 'g') len += 2;
    }
  }
  if (kind == 'h') len = 1;
  // A marker takes up no row, so the next field defaults to the marker's own row.
  if (kind == 'm') len = 0;

  // Clamped before narrowing, so that large numbers do not wrap in the 16-bit members.
  f.row = static_cast<int16_t>(std::clamp(row, -32767, 32767));
  f.col = static_cast<int16_t>(std::clamp(col, -32767, 32767));
  f.len = static_cast<int16_t>(std::clamp(len, 0, 32767));
  f.wid = static_cast<int16_t>(std::clamp(wid, 0, 32767));

  // Array and List fields show their elements through a menu list.
  if (kind == 'a' || kind == 'l') {
    f.list = NewMenuList(false);
    // Without a menu list the field is still created, with list left null.
    if (f.list) {
      f.list->isArray = kind == 'a';
      f.list->isList = kind == 'l';
      f.list->inField = true;
      f.list->leaveOnTab = true;
      // Field positions are 1-based, the menu list's are one less.
      f.list->row = f.row - 1;
      f.list->col = f.col - 1;
      f.list->visibleRows = f.len;
      CopyValue(&array, &f.list->array);
      auto keep = [&](const char* name) { return item.Has(name) ? FarStrDup("Menu Str", item.Text(name).c_str()) : nullptr; };
      f.list->choice = keep("choice");
      f.list->show = keep("show");
      f.list->next = keep("next");
      f.list->prev = keep("prev");
      int n = ArrayCount(&array);
      for (int k = 0; k < n; ++k) {
        std::string shown = ArrayShownText(&array, k, f.list->show);
        // An element's "&" is shown as it is: elements have no hot keys.
        MenuItem* it = AddMenuItem(f.list, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (it) {
          it->before = FarStrDup("Menu Str", shown.c_str());
          it->labelLength = static_cast<int16_t>(shown.size());
          it->width = it->labelLength;
        }
      }
      f.list->width = std::max(f.list->width, static_cast<int>(f.wid));
    }
  }

  // Placement of the next field.
  if (kind == 'g') {
    // The next field goes inside the frame. A group at row 2, column 3 with len 5 and wid 22 sends
    // it to row 3, column 4, with an inner size of 20 by 3.
    list->nextRow = f.row + 1;
    list->lastCol = f.col + 1;
    list->groupWid = std::max(f.wid - 2, 0);
    list->groupLen = std::max(f.len - 2, 0);
  } else {
    // Other fields stack downwards: row 4 with len 3 makes 7 the next row.
    list->nextRow = f.row + f.len;
    list->lastCol = f.col;
    list->groupWid = list->groupLen = 0;
  }
  list->lowest = std::max(list->lowest, f.row + f.len - 1);
  list->widest = std::max(list->widest, f.col + f.wid - 1);

  int index = list->count;
  // The slot takes over the strings and the list of f, so f must not be freed here.
  list->fields[list->count++] = f;
  if (kind == 'b') {
    // Stored as index + 1 because 0 means none. The first button serves until one is marked
    // Default; of several marked ones the last wins.
    if (f.isDefault) list->defaultButton = index + 1;
    else if (list->defaultButton == 0) list->defaultButton = index + 1;
  }
  if (f.inlineItem) ++list->definedCount;
  return index;
}

}  // namespace quen::ui
