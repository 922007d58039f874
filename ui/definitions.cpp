// The window definition reader (see definitions.h).
#include "ui/definitions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lang/interp.h"
#include "platform/errorbox.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "ui/menus.h"
#include "ui/screen.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

// One sign, then digits and dots in whatever order: "-5" and "1.2.3" pass, while a lone "-" or "."
// fails for want of a digit.
bool LooksNumeric(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i >= s.size()) return false;
  bool digit = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
    else if (s[i] != '.') return false;
  }
  return digit;
}

// A bare word as a value: a variable of the calling method stands for its
// value; any other word is itself.
void BareValue(const std::string& word, DefMember* m) {
  m->text = word;
  // A number such as "12" is made of name characters too, so it has to be ruled out before the
  // variable lookup.
  if (word.empty() || LooksNumeric(word) || !IsNameChar(static_cast<unsigned char>(word[0]))) return;
  for (char c : word)
    if (!IsNameChar(static_cast<unsigned char>(c))) return;
  Value ref{};
  if (!FindVariable(word.c_str(), &ref)) return;
  const Value* v = Deref(&ref);
  if (!v || v->isNull()) {
    m->text.clear();
    return;
  }
  // A compound value travels in value with text left empty, so a user of the member must look at
  // both.
  if (v->isCompoundType()) {
    CopyValue(v, &m->value);
    m->text.clear();
    return;
  }
  const char* t = ValueToText(v);
  m->text = t ? t : "";
}

// The value after "Name:" at p: quoted, a brace group, or a bare run up to a
// blank or comma.
const char* ReadValue(const char* p, DefMember* m) {
  // There is no escape character, and a quote left open takes the rest of the line. Quoted text
  // skips BareValue, so it stays itself even when a variable has that name.
  if (*p == '"' || *p == '\'') {
    char q = *p++;
    const char* e = std::strchr(p, q);
    if (!e) e = p + std::strlen(p);
    m->text.assign(p, static_cast<size_t>(e - p));
    return *e ? e + 1 : e;
  }
  // Counting keeps inner groups whole: in "{a{b}c}" the depth goes 1, 2, 1, 0. The outer braces
  // stay in the text, and a group left open runs to the end of the line.
  if (*p == '{') {
    int depth = 0;
    const char* e = p;
    for (; *e; ++e) {
      if (*e == '{') ++depth;
      else if (*e == '}' && --depth == 0) break;
    }
    if (*e) ++e;
    m->text.assign(p, static_cast<size_t>(e - p));
    return e;
  }
  const char* e = p;
  while (*e && *e != ' ' && *e != ',' && *e != '\t') ++e;
  // A blank right after the colon gives an empty value: "wid: 5" stores an empty wid, and
  // ReadItemLine then stores 5 as a member of its own.
  BareValue(std::string(p, static_cast<size_t>(e - p)), m);
  return e;
}

struct Line {
  const char* start;
  int length;
  int indent;     // -1: empty
};

std::vector<Line> SplitLines(const char* text) {
  std::vector<Line> lines;
  const char* p = text;
  for (;;) {
    const char* e = std::strchr(p, '\n');
    int n = e ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
    int len = n;
    if (len > 0 && p[len - 1] == '\r') --len;
    int ind = 0;
    while (ind < len && (p[ind] == ' ' || p[ind] == '\t')) ++ind;
    lines.push_back(Line{p, len, ind >= len ? -1 : ind});
    if (!e) break;
    p = e + 1;
  }
  return lines;
}

// Needs an indent of 0 or more, since -1 would start one character before the line; callers skip
// empty lines first.
std::string Body(const Line& l) { return std::string(l.start + l.indent, static_cast<size_t>(l.length - l.indent)); }

// Peeks at the keyword without reading values, so no variable is looked up. The cut at 39
// characters matches the one in ReadItemLine.
std::string FirstKeyword(const std::string& body) {
  size_t i = 0;
  while (i < body.size() && IsNameChar(static_cast<unsigned char>(body[i]))) ++i;
  if (i == 0 || i >= body.size() || body[i] != ':') return "";
  return Lower(body.substr(0, std::min<size_t>(i, 39)));
}

bool IsMenuKeyword(const std::string& k) { return k == "menu" || k == "mline" || k == "hline"; }

// Shared by the nested ParseBlock calls of one parse, so that an end found inside a submenu stops
// the outer blocks too.
struct Parse {
  Window* w;
  const std::vector<Line>* lines;
  bool plain;
  bool first = true;      // no item read yet
  bool ended = false;     // a line without keyword: the text begins
  size_t textLine = 0;
};

void SetStringMember(Window* w, const char* name, const std::string& text) {
  const Value* s = WindowStructure(w);
  if (!s || s->type() != kStructure) return;
  Value v{};
  Value* p = TextToStringValue(&v, text.c_str());
  if (p != &v) CopyValue(p, &v);
  g_windowLinks.setMember(s, name, &v);
}

// Turns a finished item into a menu entry, a field or an attribute. target is the submenu being
// filled, null at the window's own level; sub holds the menu lines found below the item, if any,
// and goes to the new entry.
void Dispatch(Parse& ps, const DefItem& item, MenuList* target, MenuList* sub) {
  Window* w = ps.w;
  const std::string& k = item.keyword;
  std::string label = item.Text(k.c_str());
  auto menuItem = [&](MenuList* list) {
    if (!list) return;
    MenuItem* it = AddMenuItem(list, label.c_str(), item.Has("action") ? item.Text("action").c_str() : nullptr,
                               item.Has("check") ? item.Text("check").c_str() : nullptr,
                               item.Has("before") ? item.Text("before").c_str() : nullptr,
                               item.Has("hotkey") ? item.Text("hotkey").c_str() : nullptr);
    if (it) it->submenu = sub;
    else if (sub) FreeMenuList(sub);
  };
  // Inside a submenu hline is a menu line; at the window's own level it falls through to FieldKind
  // and becomes a field.
  if (target && IsMenuKeyword(k)) {
    if (k == "hline") label.clear();  // a line across the list
    menuItem(target);
    return;
  }
  if (k == "menu" || k == "mline") {
    menuItem(WindowMenuFor(w, k == "menu"));
    return;
  }
  // An hline at the window's own level may have gathered menu lines below it; a field takes no
  // submenu, so that list is freed here.
  if (sub) FreeMenuList(sub);
  if (char kind = FieldKind(k)) {
    CreateField(w, kind, item);
    return;
  }
  if (IsWindowAttribute(k)) {
    if (k == "magic") SetWindowMagic(w, item.Int("magic", 0) != 0);
    else if (k == "attr") SetWindowAttribute(w, label.c_str());
    else if (k == "flrco") SetWindowJustification(w, label.c_str());
    else if (k == "msg") {
      SetStringMember(w, "msg", label);
      SetWindowMessage(w, label.c_str());
    } else if (k == "type") SetStringMember(w, "type", label.substr(0, 19));
    else SetStringMember(w, k.c_str(), label);
    return;
  }
  ReportError(kErrUnknownItem, "Unknown window item", k.c_str());
}

// Reads the block whose items stand at indentation base, from line i; returns
// the line after it.
size_t ParseBlock(Parse& ps, size_t i, int base, MenuList* target) {
  const std::vector<Line>& lines = *ps.lines;
  while (i < lines.size() && !ps.ended) {
    const Line& l = lines[i];
    if (l.indent < 0) {
      ++i;
      continue;
    }
    if (l.indent < base) break;
    std::string body = Body(l);
    if (body[0] == '|') {
      ++i;
      continue;
    }
    DefItem item;
    if (!ReadItemLine(body.c_str(), &item)) {
      ps.ended = true;
      ps.textLine = i;
      break;
    }
    // This test ends with the first accepted item: a later unknown keyword goes to Dispatch, which
    // reports it. "Text: hello" still reads as an item, because text is a field keyword.
    if (ps.first && ps.plain && !target && !IsMenuKeyword(item.keyword) && !FieldKind(item.keyword) &&
        !IsWindowAttribute(item.keyword)) {
      // A string that merely starts like an item ("Warning: disk full") is text.
      ps.ended = true;
      ps.textLine = i;
      break;
    }
    ps.first = false;
    ++i;
    const bool menuItem = IsMenuKeyword(item.keyword);
    MenuList* sub = nullptr;
    // Deeper lines belong to this item: menu lines under a menu item build its submenu, others add
    // members. Blank and comment lines do not end it.
    while (i < lines.size()) {
      const Line& c = lines[i];
      if (c.indent < 0) {
        ++i;
        continue;
      }
      if (c.indent <= l.indent) break;
      std::string cb = Body(c);
      if (cb[0] == '|') {
        ++i;
        continue;
      }
      if (menuItem && IsMenuKeyword(FirstKeyword(cb))) {
        if (!sub) sub = NewMenuList(false);
        size_t next = ParseBlock(ps, i, c.indent, sub);
        if (next == i) ++next;  // never stand still
        i = next;
        // Leaves the loop but still reaches Dispatch, so the menu item and the submenu read so far
        // are kept.
        if (ps.ended) break;
        continue;
      }
      // The item already has its keyword, so the call cannot fail and the result needs no test;
      // "wid:10" or a bare word simply adds a member.
      ReadItemLine(cb.c_str(), &item);
      ++i;
    }
    Dispatch(ps, item, target, sub);
  }
  return i;
}

}  // namespace

// Appends to item from left to right, so several lines can build one item. For button:"&Ok" row:5
// the members are button with &Ok and row with 5, and the keyword is button.
bool ReadItemLine(const char* line, DefItem* item) {
  const char* p = line;
  bool firstToken = true;
  while (*p) {
    while (*p == ' ' || *p == ',' || *p == '\t') ++p;
    if (!*p) break;
    const char* n = p;
    while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
    std::string name(n, static_cast<size_t>(p - n));
    if (!name.empty() && *p == ':') {
      ++p;
      DefMember m;
      m.name = Lower(name);
      p = ReadValue(p, &m);
      if (item->keyword.empty()) item->keyword = m.name.substr(0, 39);
      item->members.push_back(m);
    } else if (!name.empty()) {
      // Refuses the line before storing anything, so item is unchanged and ParseBlock can take the
      // line as the start of the text.
      if (firstToken && item->keyword.empty()) return false;
      DefMember m;
      m.name = Lower(name);
      m.text = name;
      item->members.push_back(m);
    } else {
      if (firstToken && item->keyword.empty()) return false;
      // A character of its own (a quoted string without a name, a separator):
      // nothing is stored; a quoted part is skipped whole.
      if (*p == '"' || *p == '\'') {
        const char* e = std::strchr(p + 1, *p);
        p = e ? e + 1 : p + std::strlen(p);
      } else {
        ++p;
      }
    }
    firstToken = false;
  }
  return !item->keyword.empty();
}

// The result is the keyword's first letter, so a new keyword must begin with a letter not yet
// taken. Expects lower case, as ReadItemLine delivers it.
char FieldKind(const std::string& k) {
  static const char* const kFields[] = {"button", "chbox", "radio",  "group", "hline",  "vline", "marker",
                                        "input",  "prompt", "array", "list",  "string", "text"};
  for (const char* f : kFields)
    if (k == f) return f[0];
  return 0;
}

// A name added here without a branch of its own in Dispatch is stored as a string member of the
// window's structure.
bool IsWindowAttribute(const std::string& k) {
  static const char* const kAttrs[] = {"before", "after", "display", "inpbefore", "inpafter",
                                       "magic",  "attr",  "flrco",   "save",      "restore",
                                       "type",   "done",  "msg",     "insmode",   "idle"};
  for (const char* a : kAttrs)
    if (k == a) return true;
  return false;
}

const char* ParseDefinitions(Window* w, const char* text, bool plain) {
  if (!w || !text) return text;
  std::vector<Line> lines = SplitLines(text);
  Parse ps{w, &lines, plain};
  size_t first = 0;
  while (first < lines.size() && lines[first].indent < 0) ++first;
  if (first >= lines.size()) return text;
  size_t end = ParseBlock(ps, first, lines[first].indent, nullptr);
  size_t at = ps.ended ? ps.textLine : end;
  if (at >= lines.size()) return text + std::strlen(text);
  // Points into the caller's text, not into lines, so it stays valid after return; the line's
  // indentation is kept.
  return lines[at].start;
}

bool InlineItem(Window* w, const char* content, char* out, int size, bool place) {
  if (!w || !content || size <= 0) return false;
  DefItem item;
  if (!ReadItemLine(content, &item)) return false;
  char kind = FieldKind(item.keyword);
  if (!kind) return false;
  Label label = SplitLabel(item.Text(item.keyword.c_str()));
  std::string shown = label.before + (label.hotKey ? std::string(1, label.hotKey) : "") + label.after;
  std::string replacement;
  // The replacement reserves the cells the field is drawn over: DisplayField puts a three-cell
  // mark first and the label after it. Kinds without a case here are replaced by nothing.
  switch (kind) {
    case 'c': replacement = "[ ]" + shown; break;
    case 'r': replacement = "( )" + shown; break;
    case 's': case 'p': replacement = shown; break;
    case 'i': {
      int wid = item.Int("wid", 0);
      // A wid that is absent or below 1 gives 30 blanks, and 300 is held to 255.
      replacement = shown + std::string(static_cast<size_t>(std::clamp(wid > 0 ? wid : 30, 0, 255)), ' ');
      break;
    }
    case 'h': replacement = std::string(static_cast<size_t>(std::clamp<int>(w->wid, 0, 255)), ' '); break;
    default: break;
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", replacement.c_str());
  if (place && !(w->flags & winflag::kMenusDrawn)) {
    FieldList* list = EnsureFields(w);
    if (list && list->definedCount >= kMaxInlineItems) {
      // Reports when the count stands exactly at the limit; the next line moves it one past, which
      // keeps later items silent.
      if (list->definedCount == kMaxInlineItems) ReportContinuing(kErrExceededCount, "Exceeded count");
      list->definedCount = kMaxInlineItems + 1;  // reported once
    } else if (list) {
      // The cursor counts from 0 and fields from 1. A horizontal line starts at the first column
      // wherever the cursor stands.
      int row = w->curRow + 1, col = kind == 'h' ? 1 : w->curCol + 1;
      CreateField(w, kind, item, row, col);
      ++list->inlineCount;
    }
  }
  return true;
}

void ReportContinuing(int number, const char* message, const char* text) {
  char full[128];
  std::snprintf(full, sizeof full, "%s%s%s", message ? message : "", text ? " " : "", text ? text : "");
  char title[32];
  std::snprintf(title, sizeof title, "QUEN Error %d", number);
  // Before the system is up, or when the box reports failure, the message goes to the console
  // instead.
  if (FlagOn(sysflag::kSystemUp) && ShowErrorBox(title, full)) return;
  ReportOnConsole(title, full);  // standard error, led by the line's place in its source
}

}  // namespace quen::ui
