// The window manager (see window.h): the window records and lists, creation,
// deletion and the settings. Drawing is windraw.cpp, swapping winswap.cpp,
// the links to the interpreter and the keyboard winlinks.cpp, the built-in
// methods winmethods.cpp; what they share is winparts.h.
#include "ui/window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/config.h"
#include "runtime/errors.h"
#include "store/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lib/text.h"
#include "store/bufferedfile.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "ui/keys.h"
#include "ui/winout.h"
#include "ui/winparts.h"

#include "ui/ui_internal.h"

namespace quen::ui {

using namespace winparts;

WindowLinks g_windowLinks;
WindowItems g_windowItems;

namespace winparts {

const char* TextOf(const Value* v) { return TextOrEmpty(v); }
const Value* Arg(Value* const* args, int i) { return ResolvedArg(args, i); }

WindowJob g_jobs[kJobSlots];
Value g_result;            // result cell of the handlers
bool g_applyingMember = false;  // a member assignment is being applied (re-entry guard)
bool g_elementHookInstalled = false;  // this layer's hooks are in

void ElementHook(Record* structure, int word, bool changed);
void CloseAtDepth(int depth);

// With no window in any job no structure is a window structure and no
// method end has a window to close: the interpreter is then given no element
// hook to call on each element access and no window hook at each return.
void UpdateElementHook() {
  bool any = false;
  for (const WindowJob& job : g_jobs) any = any || job.head != nullptr;
  g_windowElements.on = g_elementHookInstalled && any;
  g_depthRelease.windows = g_elementHookInstalled && any ? CloseAtDepth : NoRelease;
}

int Clamp(int x, int lo, int hi) {
  if (hi < lo) hi = lo;  // never inverted bounds
  return x < lo ? lo : x > hi ? hi : x;
}

int JobIndex() {
  int s = CurrentSlot();
  return s < 0 || s >= kJobSlots ? 0 : s;
}

Value* NullResult() {
  ClearValue(&g_result);
  return nullptr;
}
Value* IntResult(int n) { return IntToValue(&g_result, n); }
Value* TrueResult() {
  if (g_words.one) return g_words.one;
  return IntToValue(&g_result, 1);
}

// ---- the job's window arrays ----

bool GrowArrays(WindowJob& job) {
  int capacity = job.capacity + 4;
  auto* texts = static_cast<Value*>(FarAlloc(static_cast<size_t>(capacity) * sizeof(Value) + 40, "Win Texts"));
  auto* structs = static_cast<Value*>(FarAlloc(static_cast<size_t>(capacity) * sizeof(Value) + 40, "Win Arrs"));
  if (!texts || !structs) {
    if (texts) FarFree(texts, "Win Texts");
    if (structs) FarFree(structs, "Win Arrs");
    return false;
  }
  std::memset(texts, 0, static_cast<size_t>(capacity) * sizeof(Value));
  std::memset(structs, 0, static_cast<size_t>(capacity) * sizeof(Value));
  if (job.capacity > 0) {
    std::memcpy(texts, job.texts, static_cast<size_t>(job.capacity) * sizeof(Value));
    std::memcpy(structs, job.structs, static_cast<size_t>(job.capacity) * sizeof(Value));
  }
  if (job.texts) FarFree(job.texts, "Win Texts");
  if (job.structs) FarFree(job.structs, "Win Arrs");
  job.texts = texts;
  job.structs = structs;
  job.capacity = capacity;
  return true;
}

// ---- structure members (the one place that knows how members are reached) ----

bool HasStructure(const Window* w) {
  const Value* s = WindowStructure(w);
  return s && s->type() == kStructure;
}

bool MemberGet(const Window* w, const char* name, Value* out) {
  ClearValue(out);
  if (!HasStructure(w)) return false;
  return g_windowLinks.getMember(WindowStructure(w), name, out) && !out->isNull();
}

void MemberSet(const Window* w, const char* name, const Value* v) {
  const Value* s = WindowStructure(w);
  if (s && s->type() == kStructure) g_windowLinks.setMember(s, name, v);
}

void MemberSetInt(const Window* w, const char* name, int n) {
  Value v{};
  IntToValue(&v, n);
  MemberSet(w, name, &v);
}

// A string value in out (a long string is an entry of the string cache, of
// which out receives the cell).
void StringInto(Value* out, const char* text) {
  Value* p = TextToStringValue(out, text ? text : "");
  if (p != out) CopyValue(p, out);
}

void MemberSetText(const Window* w, const char* name, const char* text) {
  Value v{};
  StringInto(&v, text);
  MemberSet(w, name, &v);
}

// Runs an action member; true when there is none or its result is not null.
bool RunActionMember(const Window* w, const char* name) {
  Value action{};
  if (!MemberGet(w, name, &action)) return true;
  Value* r = g_windowLinks.runAction(&action);
  return r && !r->isNull();
}

// ---- text of a value ----

// The characters of a string or text value as a new FarAlloc'd string, or null.
char* TextOfValue(const Value* v) {
  if (!v || v->isNull()) return nullptr;
  if (v->type() == kText) {
    return g_windowLinks.textToString(v);
  }
  return FarStrDup("Wnd Text", TextOf(v));
}

// Removes the indentation common to the non-empty lines, in place.
void StripCommonIndent(char* text) {
  int common = -1;
  for (const char* p = text; *p;) {
    int n = 0;
    while (p[n] == ' ') ++n;
    if (p[n] && p[n] != '\n' && p[n] != '\r') common = common < 0 ? n : std::min(common, n);
    const char* e = std::strchr(p, '\n');
    if (!e) break;
    p = e + 1;
  }
  if (common <= 0) return;
  char* out = text;
  for (const char* p = text; *p;) {
    int n = 0;
    while (n < common && p[n] == ' ') ++n;
    p += n;
    while (*p && *p != '\n') *out++ = *p++;
    if (*p == '\n') *out++ = *p++;
  }
  *out = 0;
}

// The window's own settings at the start of its text, read when the window
// definition reader is not present: lines of Name:Value tokens (values quoted
// or plain, tokens separated by blanks or commas) naming title, row, col,
// len, wid, type, magic, flrco, msg or attr; "|" lines are comments. The first
// line that is not such a line begins the text shown.

bool ReadSettingsLine(const std::string& line, WindowSettings* out) {
  static const char* const kNames[10] = {"title", "row", "col", "len", "wid",
                                         "type", "magic", "flrco", "msg", "attr"};
  WindowSettings s = *out;
  size_t i = 0;
  int tokens = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',')) ++i;
    if (i >= line.size()) break;
    size_t colon = i;
    while (colon < line.size() && line[colon] != ':' && line[colon] != ' ' && line[colon] != ',') ++colon;
    if (colon >= line.size() || line[colon] != ':') return false;
    std::string name = line.substr(i, colon - i);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int which = -1;
    for (int k = 0; k < 10; ++k)
      if (name == kNames[k]) which = k;
    if (which < 0) return false;
    i = colon + 1;
    std::string value;
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
      char q = line[i++];
      size_t end = line.find(q, i);
      if (end == std::string::npos) return false;
      value = line.substr(i, end - i);
      i = end + 1;
    } else {
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != ',') ++end;
      value = line.substr(i, end - i);
      i = end;
    }
    s.has[which] = true;
    int n = std::atoi(value.c_str());
    switch (which) {
      case 0: s.title = value; break;
      case 1: s.row = n; break;
      case 2: s.col = n; break;
      case 3: s.len = n; break;
      case 4: s.wid = n; break;
      case 5: s.type = value.substr(0, 19); break;
      case 6: s.magic = n; break;
      case 7: s.flrco = value; break;
      case 8: s.msg = value; break;
      default: s.attr = value; break;
    }
    ++tokens;
  }
  if (tokens == 0) return false;
  *out = s;
  return true;
}

// What ReadOwnWindowSettings read for the window being created.
WindowSettings g_ownSettings;

const char* ReadWindowSettings(const char* text, WindowSettings* out) {
  const char* p = text;
  while (*p) {
    const char* e = std::strchr(p, '\n');
    std::string line(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(' ');
    bool skip = first == std::string::npos || line[first] == '|';
    if (!skip && !ReadSettingsLine(line.substr(first), out)) break;
    if (!e) return p + std::strlen(p);
    p = e + 1;
  }
  return p;
}

Window* NewWindowRecord() {
  auto* w = static_cast<Window*>(FarAlloc(sizeof(Window), "Window"));
  if (w) new (w) Window{};
  return w;
}

void FreeWindowRecord(Window* w) {
  g_windowItems.freeItems(w);
  if (w->title) FarFree(w->title, "Wnd Title");
  if (w->message) FarFree(w->message, "MSG");
  if (w->chars) FarFree(w->chars, "Wnd Char Buf");
  if (w->attrs) FarFree(w->attrs, "Wnd Att  Buf");
  if (w->charsRef.position) DeleteRecord(w->charsRef);
  if (w->attrsRef.position) DeleteRecord(w->attrsRef);
  if (w->shownText) FarFree(w->shownText, "Wnd Text");
  FreeBackgroundParts(w);
  FarFree(w, "Window");
}

// Unlinks the head window of its job without drawing (used when creation is
// cancelled and by deletion).
void UnlinkHead(WindowJob& job, Window* w) {
  if (job.head != w) return;
  job.head = w->next;
  if (job.count > 0) --job.count;
  UpdateElementHook();
  if (w->slot >= 0 && w->slot < job.capacity) {
    Value* s = &job.structs[w->slot];
    Value* t = &job.texts[w->slot];
    // Only a structure made for the window is released with it: a structure
    // the program gave to Win:Add stays the program's.
    if (w->ownsStructure && s->has(kTemporary)) g_windowLinks.releaseValue(s);
    if (w->flags & winflag::kOwnsText) g_windowLinks.releaseValue(t);
    ClearValue(s);
    ClearValue(t);
  }
  if (job.head) ReadBackContent(job.head);
}

std::string FirstLetterLower(const char* s) {
  std::string out;
  if (s && *s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
  return out;
}

Window* FindWindowOf(const Value* structure) {
  if (!structure || structure->type() != kStructure) return nullptr;
  for (WindowJob& job : g_jobs)
    for (Window* w = job.head; w; w = w->next) {
      const Value* s = WindowStructure(w);
      if (s && s->type() == kStructure && std::memcmp(s->b, structure->b, 8) == 0) return w;
    }
  return nullptr;
}

}  // namespace winparts

Value* ActionWithoutInterpreter(const Value*) {
  static Value done{};
  IntToValue(&done, 1);
  return &done;
}

bool NoArgumentToPop(Value*) { return false; }

std::string ValueAsText(const Value* v) {
  if (!v || v->isNull()) return "";
  if (v->type() == kText) {
    char* s = g_windowLinks.textToString(v);
    std::string out = s ? s : "";
    if (s) FarFree(s, "Wnd Text");
    return out;
  }
  const char* t = ValueToText(v);
  return t ? t : "";
}

bool PrintWithoutInterpreter(const char* expr, bool, char* out, int size) {
  const int n = std::snprintf(out, static_cast<size_t>(size), "{%s}", expr ? expr : "");
  return n >= 0 && n < size;
}

const char* ReadOwnWindowSettings(Window*, const char* text, bool) { return ReadWindowSettings(text, &g_ownSettings); }

// ---- public: state ----

WindowJob& CurrentWindowJob() { return g_jobs[JobIndex()]; }
WindowJob& WindowJobOf(int job) { return g_jobs[job < 0 || job >= kJobSlots ? 0 : job]; }
int WindowCount() { return CurrentWindowJob().count; }

Value* WindowStructure(const Window* w) {
  if (!w) return nullptr;
  WindowJob& job = g_jobs[w->job < kJobSlots ? w->job : 0];
  if (w->slot < 0 || w->slot >= job.capacity) return nullptr;
  return &job.structs[w->slot];
}

Value* WindowTextValue(const Window* w) {
  if (!w) return nullptr;
  WindowJob& job = g_jobs[w->job < kJobSlots ? w->job : 0];
  if (w->slot < 0 || w->slot >= job.capacity) return nullptr;
  return &job.texts[w->slot];
}

uint8_t WindowColour(const Window* w, int index) { return StyleAttribute(w ? w->style : 0, index); }

// ---- settings ----

void SetWindowAttribute(Window* w, const char* code) {
  if (!w) return;
  const char* c = code && *code ? code : "1";
  if (std::strchr(c, '/')) {
    uint8_t a = ParseColour(c);
    StyleAt(w->style)->attr[attrindex::kCustom] = a;
    w->attr = attrindex::kCustom;
    return;
  }
  switch (std::tolower(static_cast<unsigned char>(c[0]))) {
    case '0': case '1': case 'n': w->attr = attrindex::kNormal; break;
    case '2': case 'l': w->attr = attrindex::kLow; break;
    case '3': w->attr = attrindex::kMedium; break;
    case '4': w->attr = attrindex::kHigh; break;
    case '5': case 'h': w->attr = attrindex::kBold; break;
    case 'b': w->attr = 6; break;
    default:
      ReportError(kErrBadAttribute, "Can't set attribute");
      w->attr = attrindex::kNormal;
  }
}

void SetWindowJustification(Window* w, const char* letter) {
  if (!w) return;
  char old = w->justification;
  uint16_t oldFlags = w->flags;
  std::string l = FirstLetterLower(letter);
  char c = l.empty() ? 0 : l[0];
  w->flags &= static_cast<uint16_t>(~winflag::kProgramText);
  switch (c) {
    case 'f': case 'l': case 'r': case 'c': w->justification = c; break;
    case 'p':
      w->justification = 'o';
      w->flags |= winflag::kProgramText;
      break;
    case 'o':
      w->justification = 'o';
      w->magic = 0;
      break;
    default:
      ReportError(kErrBadJustification, "Can't set justification");
      w->justification = 'o';
      w->magic = 0;
      c = 'o';
  }
  if (w->justification != old || w->flags != oldFlags) {
    char s[2] = {c, 0};
    MemberSetText(w, "flrco", s);
  }
}

void SetWindowMagic(Window* w, bool on) {
  if (!w) return;
  w->magic = on ? 1 : 0;
  MemberSetInt(w, "magic", on ? 1 : 0);
}

void SetWindowMessage(Window* w, const char* text) {
  if (!w) return;
  std::string expanded = ExpandBraces(w, text ? text : "", false);
  const char* old = w->message ? w->message : "";
  if (expanded != old) {
    if (w->message) FarFree(w->message, "MSG");
    w->message = expanded.empty() ? nullptr : FarStrDup("MSG", expanded.c_str());
  }
  DrawMessageLine(w);
}

// ---- creation ----

Window* WindowCreate(const WindowRequest& request) {
  WindowJob& job = g_jobs[JobIndex()];
  const int rows = g_screen.rows, cols = g_screen.cols;

  // 1. Cascade position (counted from 1).
  bool cascade = job.head != nullptr;
  int cascadeRow = cascade ? job.head->row + 3 : 0;
  int cascadeCol = cascade ? job.head->col + 9 : 0;

  // 2. Members of a given structure replace the arguments.
  WindowRequest req = request;
  std::string titleText = req.title ? req.title : "";
  std::string flrcoText = req.flrco ? req.flrco : "";
  std::string typeText = req.type ? req.type : "";
  Value textValue{};
  if (req.textValue) CopyValue(req.textValue, &textValue);
  const bool haveStructure = req.structure && req.structure->type() == kStructure;
  if (haveStructure) {
    Value m{};
    auto get = [&](const char* name) {
      ClearValue(&m);
      return g_windowLinks.getMember(req.structure, name, &m) && !m.isNull();
    };
    if (get("title")) titleText = std::string(TextOf(&m)).substr(0, 79);
    if (get("row")) req.row = ValueToInt(&m);
    if (get("col")) req.col = ValueToInt(&m);
    if (get("len")) req.len = ValueToInt(&m);
    if (get("wid")) req.wid = ValueToInt(&m);
    if (get("level")) req.level = ValueToInt(&m);
    if (get("magic")) req.magic = ValueToInt(&m);
    if (get("text")) CopyValue(&m, &textValue);
    if (get("flrco")) flrcoText = TextOf(&m);
    if (get("type")) typeText = TextOf(&m);
  }

  // 7 (checked first: nothing is allocated or drawn beyond the limit).
  if (job.count >= kMaxWindows) {
    ReportError(kErrTooManyWindows, "Too many windows, limit 512");
    return nullptr;
  }

  // 3. The record and its level.
  Window* w = NewWindowRecord();
  if (!w) return nullptr;
  w->job = static_cast<uint8_t>(JobIndex());
  static uint32_t serials = 0;
  w->serial = ++serials;
  int depth = g_windowLinks.callDepth();
  int level = req.level == 0 ? depth : req.level == -1 ? 0 : req.level;
  w->level = static_cast<int16_t>(Clamp(level, -32768, 32767));

  // 4. Justification.
  std::string letter = FirstLetterLower(flrcoText.c_str());
  char just = !letter.empty() && std::strchr("flrcop", letter[0]) ? letter[0] : 'l';
  if (just == 'p') {
    w->flags |= winflag::kProgramText;
    just = 'o';
  }
  w->justification = just;
  // A text the system built (an error box, a message) is shown as it stands:
  // its braces are never run.
  w->magic = req.magic && !req.systemText ? 1 : 0;

  // 5. Negative sizes count from the screen size.
  // (Values from a program may be anything: beyond +-32767 they mean the same
  // as the nearest of those, and the arithmetic below cannot overflow.)
  int len = Clamp(req.len, -32767, 32767), wid = Clamp(req.wid, -32767, 32767);
  int row = Clamp(req.row, -32767, 32767), col = Clamp(req.col, -32767, 32767);
  if (len < 0) len = rows + len;
  if (wid < 0) wid = cols + wid;
  if (len < 0) len = 0;
  if (wid < 0) wid = 0;

  // 6-7. Slot, structure and text cells.
  w->slot = static_cast<int16_t>(job.count);
  if (job.count + 1 > job.capacity && !GrowArrays(job)) {
    FarFree(w, "Window");
    return nullptr;
  }
  ++job.count;
  Value* structCell = &job.structs[w->slot];
  Value* textCell = &job.texts[w->slot];
  ClearValue(structCell);
  ClearValue(textCell);
  if (haveStructure) {
    CopyValue(req.structure, structCell);
  } else if (FlagOn(sysflag::kInitialised)) {
    g_windowLinks.newStructure("win", structCell);
    w->ownsStructure = 1;
  }
  if (!textValue.isNull()) CopyValue(&textValue, textCell);
  if (req.ownsText) w->flags |= winflag::kOwnsText;

  // 8. Linked at the head: the current window.
  w->next = job.head;
  job.head = w;
  UpdateElementHook();
  w->cursorShape[0] = 'o';
  w->dirtyFirst = w->dirtyLast = -1;

  if (!haveStructure) {
    char l[2] = {w->flags & winflag::kProgramText ? 'p' : w->justification, 0};
    MemberSetText(w, "flrco", l);
    MemberSetInt(w, "magic", w->magic);
    MemberSetText(w, "attr", "0");
    if (!textValue.isNull()) MemberSet(w, "text", &textValue);
    MemberSetInt(w, "level", w->level);
  }

  // 10 (read first). The definition block; the rest is the text shown.
  char* text = nullptr;
  if (req.text) text = FarStrDup("Wnd Text", req.text);
  else if (!textValue.isNull()) text = TextOfValue(&textValue);
  // 9. The title, braces expanded.
  std::string title = ExpandBraces(w, titleText.c_str(), false);
  if (!title.empty()) w->title = FarStrDup("Wnd Title", title.c_str());

  WindowSettings settings;
  if (text && !req.systemText) {
    g_ownSettings = WindowSettings{};
    const char* rest = g_windowItems.parseDefinitions(w, text, req.plainText);
    settings = g_ownSettings;
    char* shown = rest && *rest ? FarStrDup("Wnd Text", rest) : nullptr;
    FarFree(text, "Wnd Text");
    text = shown;
    // A Type item of the definitions chooses the style.
    Value m{};
    if (MemberGet(w, "type", &m)) typeText = std::string(TextOf(&m)).substr(0, 19);
    // A window without the item layer read only its own settings.
    const WindowSettings& own = settings;
    if (own.has[1]) row = own.row;
    if (own.has[2]) col = own.col;
    if (own.has[3]) len = std::max(own.len < 0 ? rows + own.len : own.len, 0);
    if (own.has[4]) wid = std::max(own.wid < 0 ? cols + own.wid : own.wid, 0);
    if (own.has[5]) typeText = own.type;
    if (own.has[6]) SetWindowMagic(w, own.magic != 0);
    if (own.has[7]) SetWindowJustification(w, own.flrco.c_str());
    if (own.has[0]) {
      if (w->title) FarFree(w->title, "Wnd Title");
      w->title = nullptr;
      std::string t = ExpandBraces(w, own.title.substr(0, 79).c_str(), false);
      if (!t.empty()) w->title = FarStrDup("Wnd Title", t.c_str());
    }
  }
  // The lines of an indented block keep their indentation in the text; the
  // window shows them from the block's least indentation.
  if (text) StripCommonIndent(text);
  w->shownText = text;

  // 11. Size from the text.
  int titleLen = static_cast<int>(std::strlen(w->title ? w->title : ""));
  if (text) {
    // The text as it will be shown: its braces expanded (once) when brace
    // expansion is on, so that both the width and the height fit what the
    // window then shows.
    std::string expanded;
    const bool expand = w->magic && (wid == 0 || len == 0);
    if (expand) expanded = ExpandBraces(w, text, true);
    const char* measured = expand ? expanded.c_str() : text;
    if (wid == 0) wid = WidestLine(measured, rows);
    wid = std::max(wid, titleLen + 4);
    if (len == 0) {
      int wrapAt = std::min(wid, cols - 2);
      len = std::min(WrappedRowCount(measured, wrapAt, w->justification), rows);
    }
  }

  // 12. Items.
  int menuRows = 0;
  {
    // In: the size so far (0: not given and no text); out: what the items need.
    int lastRow = len, lastCol = wid;
    g_windowItems.itemExtent(w, &menuRows, &lastRow, &lastCol);
    len = std::max(len, lastRow);
    wid = std::max(wid, lastCol);
  }
  menuRows = Clamp(menuRows, 0, rows - 3);

  // 13. Defaults.
  if (len == 0) len = 8;
  if (wid == 0) wid = 30;

  // 14. Negative positions: against the bottom or right edge.
  if (row < 0) row = rows + row - len + 2;
  if (col < 0) col = cols + col - wid + 2;

  // 15. Centring or the cascade position.
  int row0, col0;
  if (!cascade) {
    row0 = (rows - (len + menuRows)) / 2;
    col0 = (cols - wid) / 2;
  } else {
    row0 = cascadeRow;
    col0 = cascadeCol;
    if (row0 + len > rows) row0 = 1;
    if (col0 + wid > cols) col0 = 2;
  }
  if (row == 0) row = row0;
  if (col == 0) col = col0;

  // 16. From 1 to 0-based.
  --row;
  --col;

  // 17. Clamping: the frame always fits. The width's lower bound (room for the
  // title) is itself kept below the screen width, so that a long title never
  // inverts the bounds: the title is cut instead.
  len = Clamp(len + menuRows, 1, rows - 2) - menuRows;
  if (len < 1) len = 1;
  wid = Clamp(wid, Clamp(titleLen + 4, 0, cols - 2), cols - 2);
  row = Clamp(row, 1, rows - (len + menuRows) - 1);
  col = Clamp(col, 1, cols - wid - 1);

  // 18. Type and style.
  if (typeText.empty()) typeText = "text";
  StrCopyN(w->type, typeText.c_str(), sizeof w->type);
  w->style = static_cast<uint8_t>(ChooseStyle(w->type));
  MemberSetText(w, "type", w->type);

  // 19. Buffers and geometry.
  w->row = static_cast<int16_t>(row);
  w->col = static_cast<int16_t>(col);
  w->menuRows = static_cast<int16_t>(menuRows);
  w->len = static_cast<int16_t>(len);
  w->wid = static_cast<int16_t>(wid);
  w->textLines = static_cast<int16_t>(text ? WrappedRowCount(text, 1 << 14, 'o') : 0);
  size_t cells = static_cast<size_t>(len) * static_cast<size_t>(wid);
  w->chars = static_cast<uint8_t*>(FarAlloc(cells, "Wnd Char Buf"));
  w->attrs = static_cast<uint8_t*>(FarAlloc(cells, "Wnd Att  Buf"));
  if (!w->chars || !w->attrs) {
    UnlinkHead(job, w);
    FreeWindowRecord(w);
    return nullptr;
  }
  std::memset(w->chars, ' ', cells);
  std::memset(w->attrs, WindowColour(w, attrindex::kNormal), cells);

  // 20. Written back into the structure.
  if (FlagOn(sysflag::kInitialised)) {
    MemberSetInt(w, "row", row + 1);
    MemberSetInt(w, "col", col + 1);
    MemberSetInt(w, "len", len);
    MemberSetInt(w, "wid", wid);
    MemberSetInt(w, "currow", 1);
    MemberSetInt(w, "curcol", 1);
    MemberSetInt(w, "rowoff", 0);
    MemberSetInt(w, "coloff", 0);
    MemberSetText(w, "title", w->title);
    if (!textValue.isNull()) MemberSet(w, "text", &textValue);
  }

  // 21. The before action may cancel the window.
  if (!RunActionMember(w, "before")) {
    if (job.head == w) {
      UnlinkHead(job, w);
      FreeWindowRecord(w);
    }
    return nullptr;
  }

  // 22. On the screen: background, explode, frame, title, close box, shadow.
  int saveRows = len + menuRows + 2, saveCols = wid + 2;
  if (WindowColour(w, attrindex::kShadow)) {
    saveRows += 2;
    saveCols += 2;
  }
  SaveBackground(w, row - 1, col - 1, saveRows, saveCols);
  Explode(w);
  w->flags |= winflag::kFramed | winflag::kBuilding;
  DrawFrame(w);
  uint8_t normal = WindowColour(w, attrindex::kNormal);
  for (int r = 0; r < menuRows; ++r) WinRun(row + r, col, ' ', wid, normal);
  PaintWindow(w);

  // 23. Cursor to the client origin; a pending error is delivered.
  w->curRow = w->curCol = 0;
  if (FlagOn(sysflag::kSystemUp) && ErrorPending()) DeliverPendingError();

  // 24. The display action may close it.
  if (!RunActionMember(w, "display")) {
    if (job.head == w) WindowDelete();
    return nullptr;
  }
  if (job.head != w) return nullptr;  // an action deleted it

  // 25. The text and the message line.
  if (settings.has[9]) SetWindowAttribute(w, settings.attr.c_str());
  if (settings.has[8]) {
    std::string m = ExpandBraces(w, settings.msg.c_str(), false);
    if (!m.empty()) w->message = FarStrDup("MSG", m.c_str());
  }
  ShowTextAndMessage(w);

  // 26. Menus and fields.
  g_windowItems.drawItems(w);
  w->flags |= winflag::kMenusDrawn;
  w->flags &= static_cast<uint16_t>(~winflag::kBuilding);
  return w;
}

// ---- deletion ----

void WindowDelete() {
  WindowJob& job = CurrentWindowJob();
  Window* w = job.head;
  if (!w || w->deleting) return;
  w->deleting = 1;
  RunActionMember(w, "after");
  if (job.head != w) return;  // not expected: the after action replaced the list head
  w->flags &= static_cast<uint16_t>(~winflag::kFramed);
  RestoreBackground(w);
  UnlinkHead(job, w);
  FreeWindowRecord(w);
}

void DeleteWindowsToLevel(int depth) {
  WindowJob& job = CurrentWindowJob();
  while (job.head && job.head->level >= depth && !job.head->deleting) {
    Window* before = job.head;
    WindowDelete();
    if (job.head == before) break;
  }
}

void DeleteAllWindows() {
  WindowJob& job = CurrentWindowJob();
  while (job.head && !job.head->deleting) {
    Window* before = job.head;
    WindowDelete();
    if (job.head == before) break;
  }
}

}  // namespace quen::ui
