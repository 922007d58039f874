// Dialogs, message boxes and the error box (see dialogs.h).
#include "ui/dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "platform/errorbox.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/compound.h"
#include "ui/definitions.h"
#include "ui/frames.h"
#include "ui/keys.h"
#include "ui/lineedit.h"
#include "ui/menus.h"
#include "ui/winout.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

Value g_result;

bool Same(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

bool Abandoning() { return FlagOn(sysflag::kAbandon); }
bool Stopped() { return g_keyServices.interpreterStopped(); }
void SetEscape() { SetEscapeState(1); }

bool Focusable(char kind) { return !std::strchr("gshvm", kind); }

// The windows that are message boxes (their loop also ends on Alt-X).
std::vector<uint32_t> g_messageBoxes;
bool IsMessageBox(const Window* w) {
  return std::find(g_messageBoxes.begin(), g_messageBoxes.end(), w->serial) != g_messageBoxes.end();
}

// ---- members and actions ----

bool MemberText(const Window* w, const char* name, std::string* out) {
  const Value* s = WindowStructure(w);
  if (!s || s->type() != kStructure) return false;
  Value v{};
  if (!g_windowLinks.getMember(s, name, &v) || v.isNull()) return false;
  const char* t = ValueToText(&v);
  *out = t ? t : "";
  return true;
}

void SetMemberText(const Window* w, const char* name, const char* text) {
  const Value* s = WindowStructure(w);
  if (!s || s->type() != kStructure) return;
  Value v{};
  Value* p = TextToStringValue(&v, text ? text : "");
  if (p != &v) CopyValue(p, &v);
  g_windowLinks.setMember(s, name, &v);
}

struct ActionResult {
  bool ran = false;    // there was an action
  bool null = true;    // its result was null
  std::string text;    // at most 23 characters
};

ActionResult RunAction(const char* action) {
  ActionResult r;
  if (!action || !*action) return r;
  r.ran = true;
  Value v{};
  RunText(action, true, &v);
  r.null = v.isNull();
  if (!r.null) {
    const char* t = ValueToText(&v);
    r.text = t ? std::string(t).substr(0, 23) : "";
  }
  return r;
}

// A window member that is an action: true when there is none or its result
// is not null.
bool MemberAllows(const Window* w, const char* name) {
  std::string action;
  if (!MemberText(w, name, &action) || action.empty()) return true;
  return !RunAction(action.c_str()).null;
}

// ---- the value a field shows ----

// A reference to the variable or element an expression such as "Name" or
// "List->Name" names; false when it names none.
bool FieldReference(const char* expr, Value* ref) {
  ClearValue(ref);
  if (!expr || !*expr) return false;
  std::string e = expr;
  size_t at = 0;
  std::vector<std::string> parts;
  for (;;) {
    size_t arrow = e.find("->", at);
    parts.push_back(e.substr(at, arrow == std::string::npos ? std::string::npos : arrow - at));
    if (arrow == std::string::npos) break;
    at = arrow + 2;
  }
  // The first part may also be a call without arguments that gives a
  // structure ("Mem:Ptr->Name"): its element is the reference.
  bool call = false;
  for (size_t k = 0; k < parts.size(); ++k) {
    std::string& p = parts[k];
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    while (!p.empty() && p.back() == ' ') p.pop_back();
    if (p.empty()) return false;
    int colons = 0;
    for (char c : p) {
      if (c == ':' && k == 0 && parts.size() > 1 && ++colons == 1) continue;
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    if (k == 0 && colons == 1) {
      if (p.front() == ':' || p.back() == ':') return false;
      call = true;
    }
  }
  if (call) {
    Value base{};
    RunText(parts[0].c_str(), true, &base);
    if (base.type() != kStructure) return false;
    if (!ElementReference(&base, parts[1].c_str(), ref)) return false;
    parts.erase(parts.begin());
  } else if (!FindVariable(parts[0].c_str(), ref)) {
    return false;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    Value base{};
    CopyValue(Deref(ref), &base);
    if (!ElementReference(&base, parts[i].c_str(), ref)) return false;
  }
  return true;
}

std::string FieldValueText(const Field& f) {
  const char* expr = f.str[fstr::kField];
  if (!expr || !*expr) return "";
  Value ref{};
  if (FieldReference(expr, &ref)) {
    const Value* v = Deref(&ref);
    if (v->isCompoundType()) return "";
    const char* t = ValueToText(v);
    return t ? t : "";
  }
  Value v{};
  RunText(expr, true, &v);
  if (v.isCompoundType()) return "";
  const char* t = ValueToText(&v);
  return t ? t : "";
}

void StoreFieldValue(const Field& f, const std::string& text) {
  Value ref{};
  if (!FieldReference(f.str[fstr::kField], &ref)) return;
  Value v{};
  // A number field stores a number; any other keeps the text as typed.
  Value* p = f.inputType == 'n' ? TextToValue(&v, text.c_str()) : TextToStringValue(&v, text.c_str());
  if (p != &v) CopyValue(p, &v);
  AssignElement(&ref, &v);
}

// ---- drawing ----

uint8_t Colour(const Window* w, int index) { return WindowColour(w, index); }

void Cell(Window* w, int r, int c, uint8_t ch, uint8_t attr) {
  if (!w->chars || r < 0 || r >= w->len || c < 0 || c >= w->wid) return;
  w->chars[r * w->wid + c] = ch;
  w->attrs[r * w->wid + c] = attr;
  w->flags |= winflag::kLineChanged;
  if (w->dirtyFirst < 0 || r < w->dirtyFirst) w->dirtyFirst = static_cast<int16_t>(r);
  if (r > w->dirtyLast) w->dirtyLast = static_cast<int16_t>(r);
}

void Text(Window* w, int r, int c, const std::string& s, uint8_t attr, int limit = 1 << 14) {
  for (int i = 0; i < static_cast<int>(s.size()) && i < limit; ++i) Cell(w, r, c + i, static_cast<uint8_t>(s[i]), attr);
}

// A label in the colours of menus: selected text bold and its hot key high,
// otherwise normal and low. Returns its length.
int DrawLabel(Window* w, int r, int c, const Field& f, bool selected, int limit = 1 << 14) {
  uint8_t text = Colour(w, selected ? attrindex::kBold : attrindex::kNormal);
  uint8_t hot = Colour(w, selected ? attrindex::kHigh : attrindex::kLow);
  int n = 0;
  auto put = [&](uint8_t ch, uint8_t a) {
    if (n < limit) Cell(w, r, c + n, ch, a);
    ++n;
  };
  for (const char* p = f.str[fstr::kLabelBefore]; p && *p; ++p) put(static_cast<uint8_t>(*p), text);
  if (f.hotKey) put(static_cast<uint8_t>(f.hotKey), hot);
  for (const char* p = f.str[fstr::kLabelAfter]; p && *p; ++p) put(static_cast<uint8_t>(*p), text);
  return n;
}

void Box(Window* w, int r, int c, int len, int wid, const char* set, uint8_t attr) {
  if (len < 2 || wid < 2) return;
  auto ch = [&](int i) { return static_cast<uint8_t>(set[i]); };
  Cell(w, r, c, ch(0), attr);
  for (int i = 1; i < wid - 1; ++i) Cell(w, r, c + i, ch(1), attr);
  Cell(w, r, c + wid - 1, ch(2), attr);
  for (int j = 1; j < len - 1; ++j) {
    Cell(w, r + j, c, ch(3), attr);
    Cell(w, r + j, c + wid - 1, ch(4), attr);
  }
  Cell(w, r + len - 1, c, ch(5), attr);
  for (int i = 1; i < wid - 1; ++i) Cell(w, r + len - 1, c + i, ch(6), attr);
  Cell(w, r + len - 1, c + wid - 1, ch(7), attr);
}

const char kDoubleSet[] = "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC";
const char kSingleSet[] = "\xDA\xC4\xBF\xB3\xB3\xC0\xC4\xD9";

int EntryColumn(const Field& f) { return f.col - 1 + f.labelLength + 1; }
int EntryWidth(const Field& f) { return std::max(f.wid - f.labelLength - 1, 1); }

// The array of an Array field: its own, or the one its Field names.
void RefreshArrayList(Field& f) {
  if (!f.list || f.kind != 'a' || !f.str[fstr::kField] || !*f.str[fstr::kField]) return;
  Value ref{};
  Value array{};
  if (FieldReference(f.str[fstr::kField], &ref)) CopyValue(Deref(&ref), &array);
  if (array.type() != kArray) return;
  MenuList* list = f.list;
  int n = ArrayCount(&array);
  bool same = std::memcmp(array.b, list->array.b, sizeof array.b) == 0 && n == list->count;
  if (same) return;
  // Rebuilt from the array's elements.
  MenuList* fresh = NewMenuList(false);
  if (!fresh) return;
  fresh->isArray = true;
  fresh->inField = true;
  fresh->leaveOnTab = true;
  fresh->row = list->row;
  fresh->col = list->col;
  fresh->visibleRows = list->visibleRows;
  fresh->choice = list->choice;
  fresh->show = list->show;
  fresh->next = list->next;
  fresh->prev = list->prev;
  list->choice = list->show = list->next = list->prev = nullptr;
  CopyValue(&array, &fresh->array);
  for (int k = 0; k < n; ++k) {
    std::string shown = ArrayShownText(&array, k, fresh->show);
    MenuItem* it = AddMenuItem(fresh, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!it) break;
    it->before = FarStrDup("Menu Str", shown.c_str());
    it->labelLength = static_cast<int16_t>(shown.size());
    it->width = it->labelLength;
  }
  fresh->width = std::max(fresh->width, static_cast<int>(f.wid));
  fresh->current = std::clamp(list->current, 0, std::max(n - 1, 0));
  FreeMenuList(list);
  f.list = fresh;
}

}  // namespace

void DisplayField(Window* w, int index, bool selected) {
  FieldList* list = FieldsOf(w);
  if (!list || index < 0 || index >= list->count) return;
  SwapInWindow(w);
  if (!w->chars) return;
  Field& f = list->fields[index];
  int r = f.row - 1, c = f.col - 1;
  uint8_t medium = Colour(w, attrindex::kMedium);
  uint8_t normal = Colour(w, attrindex::kNormal);
  switch (f.kind) {
    case 'b':
      if (f.len >= 2) {
        bool isDefault = list->defaultButton == index + 1;
        for (int j = 0; j < f.len; ++j)
          for (int i = 0; i < f.wid; ++i) Cell(w, r + j, c + i, ' ', medium);
        Box(w, r, c, f.len, f.wid, isDefault ? kDoubleSet : kSingleSet, medium);
        int indent = std::max((f.wid - f.labelLength) / 2 - 2, 0);
        DrawLabel(w, r + 1, c + 2 + indent, f, selected, std::max(f.wid - 4 - indent, 0));
      } else {
        DrawLabel(w, r, c + std::max((f.wid - f.labelLength) / 2, 0), f, selected);
      }
      break;
    case 'c':
      Text(w, r, c, f.state ? "[X]" : "[ ]", selected ? Colour(w, attrindex::kBold) : normal);
      DrawLabel(w, r, c + 3, f, selected);
      break;
    case 'r': {
      std::string mark = f.state ? std::string("(") + '\x07' + ")" : "( )";
      Text(w, r, c, mark, selected ? Colour(w, attrindex::kBold) : normal);
      DrawLabel(w, r, c + 3, f, selected);
      break;
    }
    case 'g':
      Box(w, r, c, f.len, f.wid, kSingleSet, medium);
      DrawLabel(w, r, c + 2, f, false);
      break;
    case 'h': {
      const uint8_t* set = FrameChars(StyleAt(w->style)->lineStyle);
      int wid = f.wid >= 1 ? f.wid : w->wid - c;
      for (int i = 0; i < wid; ++i) Cell(w, r, c + i, set[9], medium);
      if (f.labelLength) DrawLabel(w, r, c + 2, f, false);
      break;
    }
    case 'v':
    case 'p':
    case 's':
      DrawLabel(w, r, c, f, selected && f.kind == 'p');
      break;
    case 'm': break;
    case 'i': {
      DrawLabel(w, r, c, f, selected);
      std::string value = FieldValueText(f);
      int ec = EntryColumn(f), ew = EntryWidth(f);
      uint8_t entry = Colour(w, attrindex::kHigh);
      for (int i = 0; i < ew; ++i)
        Cell(w, r, ec + i, i < static_cast<int>(value.size()) ? static_cast<uint8_t>(value[static_cast<size_t>(i)]) : ' ',
             entry);
      break;
    }
    case 't': {
      std::string value;
      Value ref{};
      if (FieldReference(f.str[fstr::kField], &ref) && Deref(&ref)->type() == kText) {
        char* all = g_windowLinks.textToString(Deref(&ref));
        value = all ? all : "";
        if (all) FarFree(all, "Wnd Text");
      } else {
        value = FieldValueText(f);
      }
      int line = 0;
      size_t at = 0;
      while (line < f.len) {
        size_t e = value.find('\n', at);
        std::string text = at <= value.size() ? value.substr(at, e == std::string::npos ? std::string::npos : e - at) : "";
        for (int i = 0; i < f.wid; ++i)
          Cell(w, r + line, c + i, i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : ' ',
               normal);
        ++line;
        at = e == std::string::npos ? value.size() + 1 : e + 1;
      }
      break;
    }
    case 'l':
      // A List field shows its first elements as soon as it is drawn.
      if (f.list && f.list->count == 0 && !f.list->atEnd) {
        uint32_t serial = w->serial;
        MenuList* ml = f.list;
        int want = std::max(ml->visibleRows, 1);
        while (ml->count < want && FetchListElement(w, ml, true)) {
        }
        if (!WindowAlive(w, serial) || FieldsOf(w) != list || index >= list->count || list->fields[index].list != ml) return;
      }
      if (f.list) DrawMenuList(w, f.list, selected);
      break;
    case 'a':
      RefreshArrayList(f);
      if (f.list) DrawMenuList(w, f.list, selected);
      break;
    default: break;
  }
}

void DisplayFields(Window* w) {
  FieldList* list = FieldsOf(w);
  if (!list) return;
  bool running = w->flags & winflag::kInputLoop;
  for (int i = 0; i < list->count; ++i) DisplayField(w, i, running && i == list->current);
  WindowFlushOutput(w);
}

namespace {

// ---- the dialog ----

struct Dialog {
  Window* w;
  uint32_t serial;
  int level;
  FieldList* list;
  std::string last;   // the last key result
  unsigned generation = 0;  // of the field list as last seen
  bool Alive() const {
    return WindowAlive(w, serial) && w->level == level && FieldsOf(w) == list && list && list->count > 0;
  }
  // An action rebuilt part of the field list (Win:Chg): indexes and field
  // references taken before it are stale; the step ends and the loop looks
  // again from the top.
  bool Rebuilt() const { return list->generation != generation; }
};

// Enters a field from index start in direction dir; false when no field took
// the focus (the escape flag is then set) or the window went away.
bool EnterField(Dialog& d, int start, int dir) {
  int n = d.list->count;
  int idx = ((start % n) + n) % n;
  for (int attempt = 0; attempt <= n; ++attempt) {
    Field& f = d.list->fields[idx];
    std::string field = f.str[fstr::kField] ? f.str[fstr::kField] : "";
    SetMemberText(d.w, "inpfield", field.c_str());
    bool skip = false;
    std::string before = f.str[fstr::kBefore] ? f.str[fstr::kBefore] : "";
    std::string display = f.str[fstr::kDisplay] ? f.str[fstr::kDisplay] : "";
    char kind = f.kind;
    if (!before.empty()) {
      skip = RunAction(before.c_str()).null;
      if (!d.Alive()) return false;
      if (d.Rebuilt()) return true;
    }
    if (std::strchr("itrb", kind)) d.list->fields[idx].validated = 0;
    if (!skip && !display.empty()) {
      skip = RunAction(display.c_str()).null;
      if (!d.Alive()) return false;
      if (d.Rebuilt()) return true;
    }
    if (!skip && std::strchr("itrc", kind)) {
      skip = !MemberAllows(d.w, "inpbefore");
      if (!d.Alive()) return false;
      if (d.Rebuilt()) return true;
    }
    if (kind != 'i' && kind != 't') DisplayField(d.w, idx, false);
    if (!skip && Focusable(kind)) {
      d.list->current = idx;
      return true;
    }
    idx = ((idx + dir) % n + n) % n;
  }
  SetEscape();
  return false;
}

int FirstFocusable(const FieldList* list, int from, int dir) {
  int n = list->count;
  for (int k = 0; k < n; ++k) {
    int i = ((from + dir * k) % n + n) % n;
    if (Focusable(list->fields[i].kind)) return i;
  }
  return -1;
}

// The field may refuse to be left: the window's inpaft, then inpafter.
bool MayLeave(Dialog& d) {
  Field& f = d.list->fields[d.list->current];
  if ((f.kind != 'i' && f.kind != 't') || f.validated) return true;
  bool ok = MemberAllows(d.w, "inpaft");
  if (!d.Alive()) return true;
  if (d.Rebuilt()) return false;
  if (ok) ok = MemberAllows(d.w, "inpafter");
  if (!d.Alive()) return true;
  if (d.Rebuilt()) return false;
  if (ok) d.list->fields[d.list->current].validated = 1;
  return ok;
}

void Move(Dialog& d, int target, int dir) {
  if (!MayLeave(d) || !d.Alive()) return;
  DisplayField(d.w, d.list->current, false);
  EnterField(d, target, dir);
}

// Toggles a check box; selects a radio button and clears the others of its
// group (the radio buttons next to it, up to the first other field).
void Toggle(FieldList* list, int idx) {
  Field& f = list->fields[idx];
  if (f.kind == 'c') {
    f.state = f.state ? 0 : 1;
    return;
  }
  if (f.kind != 'r') return;
  int a = idx, b = idx;
  while (a > 0 && list->fields[a - 1].kind == 'r') --a;
  while (b + 1 < list->count && list->fields[b + 1].kind == 'r') ++b;
  for (int i = a; i <= b; ++i) list->fields[i].state = i == idx ? 1 : 0;
}

// Presses field idx (Enter, a double click, Space on a check box or radio
// button). Returns true when the key is consumed by it.
bool Press(Dialog& d, int idx, const std::string& key) {
  Field* f = &d.list->fields[idx];
  bool enter = key == "enter_key";
  bool editField = f->kind == 'i' || f->kind == 't';
  // (A check box toggles on Enter as on Space.)
  if (enter && (editField || !f->str[fstr::kAction] || !*f->str[fstr::kAction]) && f->kind != 'c') {
    int def = d.list->defaultButton - 1;
    if (def < 0 || def >= d.list->count) {
      SetEscape();
      return true;
    }
    if (def != idx) {
      if (!MayLeave(d) || !d.Alive()) return true;
      idx = def;
      f = &d.list->fields[idx];
    }
  }
  char kind = f->kind;
  std::string action;
  if ((kind == 'c' || kind == 'r') && f->state) action = f->str[fstr::kUnaction] ? f->str[fstr::kUnaction] : "";
  else action = f->str[fstr::kAction] ? f->str[fstr::kAction] : "";
  if (kind == 'c' || (kind == 'r' && !f->state)) Toggle(d.list, idx);
  ActionResult r = RunAction(action.c_str());
  if (!d.Alive()) return true;
  if (!r.text.empty()) {
    d.last = r.text;
    SetLastKeyName(r.text.c_str());
  }
  if (kind == 'c' || kind == 'r') {
    MemberAllows(d.w, "inpaft");
    if (!d.Alive()) return true;
  }
  if (r.text.empty() && kind == 'b') {
    SetEscape();
    return true;
  }
  DisplayFields(d.w);
  DisplayField(d.w, d.list->current, true);
  WindowFlushOutput(d.w);
  return true;
}

// The field keys; true when the key was used.
bool FieldKey(Dialog& d, const std::string& key) {
  FieldList* list = d.list;
  // 1. Hot letters.
  std::string letter;
  if (key.size() == 5 && key.compare(1, 4, "_key") == 0) letter = key.substr(0, 1);
  else if (key.size() == 9 && key.compare(0, 4, "alt_") == 0 && key.compare(5, 4, "_key") == 0) letter = key.substr(4, 1);
  if (!letter.empty()) {
    for (int i = 0; i < list->count; ++i) {
      Field& f = list->fields[i];
      if (!f.hotKey || std::tolower(static_cast<unsigned char>(f.hotKey)) != std::tolower(static_cast<unsigned char>(letter[0])))
        continue;
      if (!MayLeave(d) || !d.Alive()) return true;
      DisplayField(d.w, list->current, false);
      if (!EnterField(d, i, 1) || !d.Alive() || d.Rebuilt()) return true;
      if (list->current != i) return true;
      char kind = list->fields[i].kind;
      if (kind == 'b' || kind == 'p') return Press(d, i, "enter_key");
      if (kind == 'c' || kind == 'r') return Press(d, i, "space_bar");
      return true;
    }
    if (key == "alt_x_key" && IsMessageBox(d.w)) {
      d.last = key;
      SetEscape();
      return true;
    }
  }
  Field& f = list->fields[list->current];
  // 2. Pressing.
  if (key == "enter_key" || key == "left_mouse_dclick" || key == "windows_command_key" ||
      (key == "space_bar" && (f.kind == 'c' || f.kind == 'r')))
    return Press(d, list->current, key);
  // 3 and 4. Moving, with the field's leave hooks.
  int n = list->count;
  if (key == "down_arrow_key" || key == "ctrl_x_key" || key == "tab_key" || key == "right_arrow_key") {
    Move(d, (list->current + 1) % n, 1);
    return true;
  }
  if (key == "up_arrow_key" || key == "ctrl_e_key" || key == "back_tab_key" || key == "left_arrow_key") {
    Move(d, (list->current - 1 + n) % n, -1);
    return true;
  }
  if (key == "home_key" || key == "page_up_key") {
    int i = FirstFocusable(list, 0, 1);
    if (i >= 0) Move(d, i, 1);
    return true;
  }
  if (key == "end_key" || key == "page_down_key") {
    int i = FirstFocusable(list, n - 1, -1);
    if (i >= 0) Move(d, i, -1);
    return true;
  }
  if (key == "esc_key") {
    if (MayLeave(d)) SetEscape();
    return true;
  }
  return false;
}

// The field under a mouse click, or -1.
int FieldAt(const Window* w, const FieldList* list, int row, int col) {
  int r = row - (w->row + w->menuRows) + 1, c = col - w->col + 1;
  for (int i = list->count - 1; i >= 0; --i) {
    const Field& f = list->fields[i];
    if (!Focusable(f.kind)) continue;
    int len = std::max<int>(f.len, 1);
    int wid = f.kind == 'c' || f.kind == 'r' ? f.wid + 3 : std::max<int>(f.wid, 1);
    if (r >= f.row && r < f.row + len && c >= f.col && c < f.col + wid) return i;
  }
  return -1;
}

// The single-line editor of an input field: typed characters go into the
// value at the cursor (insert mode; d and n filter, w stops at the edge, the
// value scrolls otherwise); Backspace and Del delete; any other key ends the
// step and is returned.
std::string EditInput(Dialog& d, int idx) {
  Field f = d.list->fields[idx];
  std::string value = FieldValueText(f);
  int ew = EntryWidth(f), ec = EntryColumn(f), r = f.row - 1;
  int pos = static_cast<int>(value.size());
  int offset = std::max(pos - ew + 1, 0);
  bool stopAtEdge = f.str[fstr::kFlags] && std::strchr(f.str[fstr::kFlags], 'w');
  uint8_t entry = Colour(d.w, attrindex::kHigh);
  auto show = [&]() {
    for (int i = 0; i < ew; ++i) {
      int k = offset + i;
      Cell(d.w, r, ec + i, k < static_cast<int>(value.size()) ? static_cast<uint8_t>(value[static_cast<size_t>(k)]) : ' ',
           entry);
    }
    d.w->curRow = static_cast<int16_t>(r);
    d.w->curCol = static_cast<int16_t>(ec + pos - offset);
    WindowFlushOutput(d.w);
  };
  std::string result;
  bool changed = false;
  for (int guard = 0; guard < 1000000; ++guard) {
    show();
    int sr = d.w->row + d.w->menuRows + d.w->curRow, sc = d.w->col + d.w->curCol;
    SetCursor(sr, sc);
    ShowCursor('l');
    Value v{};
    Value* k = ReadKeyValue(true, &v);
    ShowCursor('o');
    if (!d.Alive() || d.Rebuilt()) return "";
    if (!k) {
      if (Stopped() || Abandoning()) break;
      continue;
    }
    if (k == g_words.one) continue;
    if (EscapeState()) break;
    const char* t = ValueToText(k);
    std::string name = t ? t : "";
    char typed = 0;
    if (name.size() == 5 && name.compare(1, 4, "_key") == 0) typed = name[0];
    else if (name == "space_bar") typed = ' ';
    if (name == "backspace_key") {
      if (pos > 0) {
        value.erase(static_cast<size_t>(pos - 1), 1);
        --pos;
        if (offset > 0 && pos < offset) --offset;
        changed = true;
      }
      continue;
    }
    if (name == "del_key") {
      if (pos < static_cast<int>(value.size())) {
        value.erase(static_cast<size_t>(pos), 1);
        changed = true;
      }
      continue;
    }
    if (!typed) {
      result = name;
      break;
    }
    char type = f.inputType;
    if (type == 'd' && !std::strchr("0123456789-/.", typed)) continue;
    if (type == 'n' && !std::strchr("0123456789.,", typed) && !(typed == '-' && pos == 0 && value.find('-') == std::string::npos))
      continue;
    // With "w" the value never grows past the entry area; without it the
    // area scrolls to keep the cursor in view.
    if (stopAtEdge && static_cast<int>(value.size()) >= ew) continue;
    value.insert(static_cast<size_t>(pos), 1, typed);
    ++pos;
    if (!stopAtEdge && pos - offset >= ew) ++offset;
    changed = true;
  }
  if (changed && d.Alive() && !d.Rebuilt()) {
    StoreFieldValue(d.list->fields[idx], value);
    d.list->fields[idx].validated = 0;
  }
  return result;
}

// One key read by name, for a field that takes no typing.
std::string ReadFieldKey() {
  Value v{};
  Value* k = ReadKeyValue(true, &v);
  if (!k || k == g_words.one) return "";
  const char* t = ValueToText(k);
  return t ? t : "";
}

// One step of the dialog for the current field; the key it ends with.
std::string Interact(Dialog& d) {
  int idx = d.list->current;
  Field& f = d.list->fields[idx];
  std::string after = f.str[fstr::kAfter] ? f.str[fstr::kAfter] : "";
  SetMemberText(d.w, "inpaft", after.c_str());
  if (!d.Alive()) return "";
  DisplayField(d.w, idx, true);
  if (!d.Alive() || d.Rebuilt()) return "";  // a List field's Next may act on the dialog
  WindowFlushOutput(d.w);
  if (f.kind == 'i') return EditInput(d, idx);
  if (f.kind == 't') {
    // A text area: the text the field names, edited through the field's
    // rectangle by the line editor.
    Value ref{};
    if (!FieldReference(f.str[fstr::kField], &ref)) return ReadFieldKey();
    std::string key = EditArea(d.w, &ref, f.row, f.col, std::max<int>(f.len, 1), std::max<int>(f.wid, 1),
                               f.str[fstr::kFlags], f.inputType);
    // Leaving the area ends its editing: the window is no longer edited.
    if (d.Alive()) EndEditing(d.w);
    return key;
  }
  if ((f.kind == 'a' || f.kind == 'l') && f.list) {
    if (f.list->count == 0) {
      SetEscape();
      return "";
    }
    void* own = d.w->currentMenu;
    d.w->currentMenu = f.list;
    Value v{};
    RunMenu(d.w, f.list->current, true, &v);
    if (!d.Alive()) return "";
    if (d.Rebuilt()) {
      d.w->currentMenu = own;
      return "";
    }
    d.w->currentMenu = own;
    SetEscapeState(0);
    // The element chosen goes to the Choice variable: an Array field's
    // number (counted from 1), a List field's shown text (its elements have
    // no fixed numbers: Prev puts new ones in front).
    Field& g = d.list->fields[idx];
    if (g.list && g.list->choice && *g.list->choice && g.list->current < g.list->count) {
      Value ref{};
      if (FieldReference(g.list->choice, &ref)) {
        Value n{};
        if (g.kind == 'l') {
          const char* shown = g.list->items[g.list->current].before;
          Value* p = TextToStringValue(&n, shown ? shown : "");
          if (p != &n) CopyValue(p, &n);
        } else {
          IntToValue(&n, g.list->current + 1);
        }
        AssignElement(&ref, &n);
      }
    }
    const char* t = ValueToText(&v);
    std::string key = t ? t : LastKeyName();
    if (key.empty()) key = LastKeyName();
    return key;
  }
  return ReadFieldKey();
}

}  // namespace

Value* RunDialog(Window* w, Value* result) {
  ClearValue(result);
  FieldList* list = FieldsOf(w);
  if (!w || !list || list->count == 0) return nullptr;
  PushFrame(nullptr, true);
  Dialog d{w, w->serial, w->level, list, "", list->generation};
  w->flags |= winflag::kInputLoop;
  // The error box runs while its error is still pending: only an error
  // reported during the dialog ends it.
  const bool pendingBefore = ErrorPending();
  if (EnterField(d, list->current, 1)) {
    for (int guard = 0; guard < 10000000; ++guard) {
      if (EscapeState() || Abandoning() || Stopped() || (ErrorPending() && !pendingBefore) || !d.Alive()) break;
      if (!d.list->fields) break;
      if (d.Rebuilt()) {
        // Part of the list was rebuilt: its current field is entered again
        // (or the next one that takes the focus).
        d.generation = d.list->generation;
        d.list->current = std::clamp(d.list->current, 0, d.list->count - 1);
        if (!EnterField(d, d.list->current, 1)) break;
        continue;
      }
      std::string key = Interact(d);
      if (!d.Alive() || EscapeState()) {
        if (!key.empty()) d.last = key;
        break;
      }
      if (key.empty()) continue;
      d.last = key;
      bool mouse = key.find("mouse") != std::string::npos;
      if (mouse) {
        int i = FieldAt(w, d.list, g_screen.mouseRow, g_screen.mouseCol);
        if (i >= 0 && i != d.list->current) {
          if (!MayLeave(d) || !d.Alive()) continue;
          DisplayField(w, d.list->current, false);
          EnterField(d, i, 1);
          if (!d.Alive()) break;
          if (d.Rebuilt()) continue;
        }
        if (i >= 0 && i == d.list->current) {
          char kind = d.list->fields[i].kind;
          if (key.find("dclick") != std::string::npos) Press(d, i, "enter_key");
          else if (kind == 'c' || kind == 'r') Press(d, i, "space_bar");
          else if (kind == 'b') Press(d, i, "enter_key");
        }
        if (Same(d.last.c_str(), "esc_key")) break;  // a button's action gave esc_key
        continue;
      }
      FieldKey(d, key);  // a key the fields do not use is the caller's: it is dropped here
      if (Same(d.last.c_str(), "esc_key") && key != "esc_key") break;  // an action gave esc_key
    }
  }
  if (WindowAlive(w, d.serial)) {
    w->flags &= static_cast<uint16_t>(~winflag::kInputLoop);
    if (FieldsOf(w) == list && list && list->count > 0) DisplayField(w, list->current, false);
    WindowFlushOutput(w);
  }
  PopFrame();
  if (d.last.empty()) return nullptr;
  Value* p = TextToStringValue(result, d.last.c_str());
  if (p != result) CopyValue(p, result);
  return result;
}

// ---- message boxes ----

namespace {

std::string LowerCut(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool MessageBox(const char* title, const char* typeArg, const char* text, bool* altX) {
  if (altX) *altX = false;
  std::string type = LowerCut(typeArg ? typeArg : "", 19);
  int kind;  // 0 ok, 1 ok cancel, 2 yes no, 3 no yes
  if (type.find("ok") != std::string::npos || type.empty()) kind = 0;
  else if (type.find("cancel") != std::string::npos) kind = 1;
  else if (type.find("yes") != std::string::npos) kind = 2;
  else if (type.find("no") != std::string::npos) kind = 3;
  else {
    ReportError(kErrUnknownMessageType, "Unknown message type", typeArg ? typeArg : "");
    return false;
  }
  bool error = type.find('!') != std::string::npos || type.find("stop") != std::string::npos;
  std::string message = text ? text : "";
  const int rows = g_screen.rows, cols = g_screen.cols;
  int titleLen = static_cast<int>(std::strlen(title ? title : ""));
  int width = std::max({WidestLine(message.c_str(), rows), titleLen + 4, 30});
  int length = WrappedRowCount(message.c_str(), std::min(width, cols - 2), 'l') + 4;
  PushFrame(nullptr, true);
  WindowRequest req;
  req.title = title ? title : "";
  req.row = (rows - length) / 2 + 1;
  req.col = (cols - width) / 2 + 1;
  req.len = length;
  req.wid = width;
  req.flrco = "l";
  req.type = error ? "error" : "message";
  req.text = message.c_str();
  req.systemText = true;  // the message is plain text
  Window* w = WindowCreate(req);
  bool answer = false;
  if (w) {
    g_messageBoxes.push_back(w->serial);
    // The buttons stand inside the box as it is on the screen.
    int R = w->len - 2, W = w->wid;
    int c1 = (W - 20) / 4 + 1, c2 = W - 10 - (W - 20) / 4 + 1;
    char def[512];
    switch (kind) {
      case 0:
        std::snprintf(def, sizeof def, "button:\"&Ok\" row:%d col:%d len:3 wid:10 Action:\"Return (Null)\"", R, W / 2 - 4);
        break;
      case 1:
        std::snprintf(def, sizeof def,
                      "button:\"&Ok\" row:%d col:%d len:3 wid:10 Action:\"Return (Null)\"  \n"
                      "button:\"&Cancel\" row:%d col:%d len:3 wid:10 action:\"Return ('esc_key')\"",
                      R, c1, R, c2);
        break;
      case 2:
        std::snprintf(def, sizeof def,
                      "button:\"&Yes\" row:%d col:%d len:3 wid:10 Action:\"Return (Null)\"  \n"
                      "button:\"&No\" row:%d col:%d len:3 wid:10 action:\"Return ('esc_key')\"",
                      R, c1, R, c2);
        break;
      default:
        std::snprintf(def, sizeof def,
                      "button:\"&No\" row:%d col:%d len:3 wid:10 Action:\"Return ('esc_key')\"\n"
                      "button:\"&Yes\" row:%d col:%d len:3 wid:10 action:\"Return (Null)\"",
                      R, c2, R, c1);
    }
    uint32_t serial = w->serial;
    ParseDefinitions(w, def, false);
    DisplayFields(w);
    Value v{};
    SetLastKeyName("");
    RunDialog(w, &v);
    std::string last = LastKeyName();
    if (altX) *altX = last == "alt_x_key";
    answer = WindowAlive(w, serial) && last != "esc_key" && last != "alt_x_key";
    g_messageBoxes.erase(std::remove(g_messageBoxes.begin(), g_messageBoxes.end(), serial), g_messageBoxes.end());
  }
  PopFrame();
  if (!Abandoning()) SetEscapeState(0);
  return answer;
}

Value* MsgAdd(Value* const* args) {
  Value a[3] = {};
  int n = 0;
  Value v{};
  while (n < 3 && g_windowLinks.popArgument(&v)) a[n++] = v;
  if (n == 0)  // none on the stack: the handler's own
    for (int i = 0; i < 3 && args && args[i]; ++i) CopyValue(ResolvedArg(args, i), &a[n++]);
  std::string title, type, message;
  bool haveMessage = false;
  for (int i = 0; i < n; ++i) {
    const Value* v = ResolveValue(&a[i]);
    if (v && v->type() == kText) {
      message = ValueAsText(v);
      haveMessage = true;
      break;
    }
    if (i == 0) title = ValueAsText(v);
    else if (i == 1) type = ValueAsText(v);
    else {
      message = ValueAsText(v);
      haveMessage = true;
    }
  }
  if (!haveMessage) {
    Value block{};
    if (g_windowLinks.indentedBlock(&block)) {
      message = ValueAsText(&block);
      g_windowLinks.releaseValue(&block);
      // The lines of the block keep their indentation: shown from the least.
      std::vector<std::string> lines;
      size_t at = 0;
      int common = -1;
      for (;;) {
        size_t e = message.find('\n', at);
        std::string l = message.substr(at, e == std::string::npos ? std::string::npos : e - at);
        size_t ind = l.find_first_not_of(' ');
        if (ind != std::string::npos) common = common < 0 ? static_cast<int>(ind) : std::min(common, static_cast<int>(ind));
        lines.push_back(l);
        if (e == std::string::npos) break;
        at = e + 1;
      }
      message.clear();
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) message += '\n';
        message += lines[i].size() > static_cast<size_t>(std::max(common, 0)) ? lines[i].substr(static_cast<size_t>(std::max(common, 0))) : "";
      }
    }
  }
  bool answer = MessageBox(title.c_str(), type.c_str(), message.c_str(), nullptr);
  ClearValue(&g_result);
  return answer ? g_words.one : nullptr;
}

// ---- installation ----

namespace {

// Someone can answer a box: on a terminal, or in a run with a key script.
bool Answerable() { return ScreenAnswerable(); }

// The error box: a message box of type "ok!". When nobody can answer it, the
// report goes to standard error in its place and the run goes on as if it had
// been closed with Enter.
BoxAnswer ErrorBox(const char* title, const char* text) {
  if (!Answerable()) {
    ReportOnConsole(title, text);  // standard error, led by the line's place in its source
    return BoxAnswer::kClosed;
  }
  bool altX = false;
  MessageBox(title, "ok!", text, &altX);
  return altX ? BoxAnswer::kAltX : BoxAnswer::kClosed;
}

// The screen cells a field covers, blanked when the field goes away.
void ClearFieldArea(Window* w, const Field& f) {
  if (f.kind == 'm') return;
  int len = std::max<int>(f.len, 1);
  int wid = f.kind == 'c' || f.kind == 'r' ? f.wid + 3 : f.wid;
  if (f.kind == 'h' && wid < 1) wid = w->wid - (f.col - 1);
  uint8_t normal = Colour(w, attrindex::kNormal);
  for (int j = 0; j < len; ++j)
    for (int i = 0; i < std::max(wid, 1); ++i) Cell(w, f.row - 1 + j, f.col - 1 + i, ' ', normal);
}

// A text that begins with definition lines (or a comment line among them).
bool HasDefinitions(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    std::string line = text.substr(at, e == std::string::npos ? std::string::npos : e - at);
    size_t b = line.find_first_not_of(" \t\r");
    if (b != std::string::npos) {
      if (line[b] == '|') return true;
      DefItem item;
      if (!ReadItemLine(line.c_str(), &item)) return false;
      return FieldKind(item.keyword) || IsWindowAttribute(item.keyword) || item.keyword == "menu" || item.keyword == "mline";
    }
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return false;
}

// Replaces the marked part of a dialog (the fields after marker m up to the
// next marker or the end) by what a new text defines. Its definition lines
// become the new fields, placed from the marker (fields without Row and Col
// stack from the marker's row and column); the lines after them are the
// marker's text, returned. The current field and the default button keep
// pointing at the same fields; one in the old part becomes the first new
// field. The list's generation tells a running dialog to look again.
std::string RebuildMarkedPart(Window* w, int m, const std::string& text) {
  FieldList* list = FieldsOf(w);
  int end = m + 1;
  while (end < list->count && list->fields[end].kind != 'm') ++end;
  const int removed = end - m - 1;
  auto afterRemoval = [&](int i) { return i >= end ? i - removed : (i > m ? -1 : i); };
  for (int i = m + 1; i < end; ++i) {
    ClearFieldArea(w, list->fields[i]);
    FreeField(list->fields[i]);
  }
  if (removed > 0)
    std::memmove(list->fields + m + 1, list->fields + end, sizeof(Field) * static_cast<size_t>(list->count - end));
  list->count -= removed;
  int current = afterRemoval(list->current);
  bool currentGone = current < 0;
  int def = list->defaultButton > 0 ? afterRemoval(list->defaultButton - 1) : -1;
  list->defaultButton = 0;
  // The new definitions, placed from the marker.
  const Field& marker = list->fields[m];
  int nextRow = list->nextRow, lastCol = list->lastCol, gw = list->groupWid, gl = list->groupLen;
  list->nextRow = marker.row;
  list->lastCol = marker.col;
  list->groupWid = list->groupLen = 0;
  const int before = list->count;
  const char* rest = ParseDefinitions(w, text.c_str(), true);
  std::string shown = rest ? rest : "";
  list = FieldsOf(w);
  list->nextRow = nextRow;
  list->lastCol = lastCol;
  list->groupWid = gw;
  list->groupLen = gl;
  const int added = list->count - before;
  int newDefault = -1;
  if (list->defaultButton > before) newDefault = m + 1 + (list->defaultButton - 1 - before);
  std::rotate(list->fields + m + 1, list->fields + before, list->fields + list->count);
  auto afterInsert = [&](int i) { return i > m ? i + added : i; };
  if (def >= 0) def = afterInsert(def);
  // A Default among the new buttons wins; without any, the first button.
  if (newDefault >= 0 && (def < 0 || list->fields[newDefault].isDefault)) def = newDefault;
  if (def < 0)
    for (int i = 0; i < list->count && def < 0; ++i)
      if (list->fields[i].kind == 'b') def = i;
  list->defaultButton = def + 1;
  if (currentGone) current = std::min(m + 1, list->count - 1);
  else current = afterInsert(current);
  list->current = std::clamp(current, 0, std::max(list->count - 1, 0));
  ++list->generation;
  return shown;
}

// Win:Chg with arguments: the marker named Name moves and takes the new text
// and placement. A text with definition lines rebuilds the marked part.
}  // namespace

void ChangeMarkedPart(Window* w, Value* const* args) {
  FieldList* list = FieldsOf(w);
  if (!list) return;
  const Value* name = ResolvedArg(args, 0);
  std::string wanted = name && name->type() != kText ? TextOrEmpty(name) : "";
  for (int i = 0; i < list->count; ++i) {
    Field& f = list->fields[i];
    if (f.kind != 'm') continue;
    std::string label = std::string(f.str[fstr::kLabelBefore] ? f.str[fstr::kLabelBefore] : "") +
                        (f.hotKey ? std::string(1, f.hotKey) : "") + (f.str[fstr::kLabelAfter] ? f.str[fstr::kLabelAfter] : "");
    if (!Same(label.c_str(), wanted.c_str())) continue;
    int row = ValueToInt(ResolvedArg(args, 2)), col = ValueToInt(ResolvedArg(args, 3));
    int len = ValueToInt(ResolvedArg(args, 4)), wid = ValueToInt(ResolvedArg(args, 5));
    if (row > 0) f.row = static_cast<int16_t>(row);
    if (col > 0) f.col = static_cast<int16_t>(col);
    if (len > 0) f.len = static_cast<int16_t>(len);
    if (wid > 0) f.wid = static_cast<int16_t>(wid);
    const Value* t = ResolvedArg(args, 1);
    if (!t || t->isNull()) t = name && name->type() == kText ? name : nullptr;
    if (t && !t->isNull()) {
      std::string text = ValueAsText(t);
      if (HasDefinitions(text)) text = RebuildMarkedPart(w, i, text);
      list = FieldsOf(w);
      const Field& mk = list->fields[i];
      int r = mk.row - 1, c = mk.col - 1;
      size_t at = 0;
      for (int line = 0; line < std::max<int>(mk.len, 1) && !text.empty(); ++line) {
        size_t e = text.find('\n', at);
        std::string l = at <= text.size() ? text.substr(at, e == std::string::npos ? std::string::npos : e - at) : "";
        for (int k = 0; k < std::max<int>(mk.wid, static_cast<int>(l.size())) && c + k < w->wid; ++k)
          Cell(w, r + line, c + k, k < static_cast<int>(l.size()) ? static_cast<uint8_t>(l[static_cast<size_t>(k)]) : ' ',
               Colour(w, attrindex::kNormal));
        if (e == std::string::npos) break;
        at = e + 1;
      }
    }
    DisplayFields(w);
    return;
  }
}

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {"msg", "add", MsgAdd, 0},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallDialogBuiltins() {
  EnterBuiltinTable(kRows);
  SetErrorBox(ErrorBox);
}

}  // namespace quen::ui
