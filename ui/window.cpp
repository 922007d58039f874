// The window manager (see window.h).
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

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lib;

namespace quen::ui {

WindowLinks g_windowLinks;
WindowItems g_windowItems;

namespace {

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
  g_windowElementHook = g_elementHookInstalled && any ? ElementHook : nullptr;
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
  return s && s->type() == kStructure && g_windowLinks.getMember;
}

bool MemberGet(const Window* w, const char* name, Value* out) {
  ClearValue(out);
  if (!HasStructure(w)) return false;
  return g_windowLinks.getMember(WindowStructure(w), name, out) && !out->isNull();
}

void MemberSet(const Window* w, const char* name, const Value* v) {
  const Value* s = WindowStructure(w);
  if (s && s->type() == kStructure && g_windowLinks.setMember) g_windowLinks.setMember(s, name, v);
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
  if (!g_windowLinks.runAction) return true;
  Value* r = g_windowLinks.runAction(&action);
  return r && !r->isNull();
}

// ---- text of a value ----

// The characters of a string or text value as a new FarAlloc'd string, or null.
char* TextOfValue(const Value* v) {
  if (!v || v->isNull()) return nullptr;
  if (v->type() == kText) {
    if (g_windowLinks.textToString) return g_windowLinks.textToString(v);
    return nullptr;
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
struct WindowSettings {
  bool has[10] = {};
  std::string title, type, flrco, msg, attr;
  int row = 0, col = 0, len = 0, wid = 0, magic = 1;
};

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
}  // namespace

const char* ReadOwnWindowSettings(Window*, const char* text, bool) { return ReadWindowSettings(text, &g_ownSettings); }

namespace {

// ---- backgrounds ----

void FreeBackgroundParts(Window* w) {
  WindowBackground* part = &w->background;
  while (part) {
    WindowBackground* next = part->next;
    if (part->buffer) FarFree(part->buffer, "Window Background");
    if (part->swapRef.position) DeleteRecord(part->swapRef);
    if (part != &w->background) FarFree(part, "Background");
    part = next;
  }
  w->background = WindowBackground{};
}

bool SavePart(WindowBackground* part, int r0, int c0, int rows, int cols) {
  part->row = static_cast<int16_t>(r0);
  part->col = static_cast<int16_t>(c0);
  part->rows = static_cast<int16_t>(rows);
  part->cols = static_cast<int16_t>(cols);
  part->bufferSize = static_cast<uint16_t>(rows * cols * 2);
  part->buffer = static_cast<uint8_t*>(FarAlloc(part->bufferSize, "Window Background"));
  if (!part->buffer) return false;
  // Characters first, then the attributes, so that a row goes back in one run.
  uint8_t* chars = part->buffer;
  uint8_t* attrs = part->buffer + rows * cols;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const ScreenCell* cell = g_screen.cells ? &g_screen.cells[(r0 + r) * g_screen.cols + c0 + c] : nullptr;
      chars[r * cols + c] = cell ? cell->ch : ' ';
      attrs[r * cols + c] = cell ? cell->attr : 0x07;
    }
  return true;
}

void SaveBackground(Window* w, int top, int left, int rows, int cols) {
  w->background = WindowBackground{};
  int r0 = std::max(top, 0), c0 = std::max(left, 0);
  int r1 = std::min(top + rows, g_screen.rows), c1 = std::min(left + cols, g_screen.cols);
  if (r1 <= r0 || c1 <= c0) return;
  int width = c1 - c0;
  if (width * 2 > kMaxBackgroundBytes) {
    ReportError(kErrNoBackground, "Cannot allocate background buffer");
    return;
  }
  WindowBackground* part = &w->background;
  int r = r0;
  while (r < r1) {
    int n = r1 - r;
    while (n > 1 && n * width * 2 > kMaxBackgroundBytes) n /= 2;
    if (!SavePart(part, r, c0, n, width)) {
      ReportError(kErrNoBackground, "Cannot allocate background buffer");
      return;
    }
    r += n;
    if (r < r1) {
      auto* next = static_cast<WindowBackground*>(FarAlloc(sizeof(WindowBackground), "Background"));
      if (!next) {
        ReportError(kErrNoBackground, "Cannot allocate background buffer");
        return;
      }
      new (next) WindowBackground{};
      part->next = next;
      part = next;
    }
  }
}

bool ReadBackPart(WindowBackground* part) {
  if (part->buffer) return true;
  if (!part->swapRef.position) return false;
  part->buffer = static_cast<uint8_t*>(FarAlloc(part->bufferSize, "Window Background"));
  if (!part->buffer) return false;
  int got = ReadRecord(part->bufferSize, part->buffer, part->swapRef);
  DeleteRecord(part->swapRef);
  part->swapRef = StoreRef{};
  if (got != part->bufferSize) {
    FarFree(part->buffer, "Window Background");
    part->buffer = nullptr;
    return false;
  }
  return true;
}

void RestoreBackground(Window* w) {
  for (WindowBackground* part = &w->background; part; part = part->next) {
    if (!part->rows || !ReadBackPart(part)) continue;
    const uint8_t* chars = part->buffer;
    const uint8_t* attrs = part->buffer + part->rows * part->cols;
    for (int r = 0; r < part->rows; ++r) {
      int row = part->row + r;
      if (row < 0 || row >= g_screen.rows) continue;
      int n = std::min<int>(part->cols, g_screen.cols - part->col);
      if (n > 0) PutCellRun(row, part->col, n, chars + r * part->cols, attrs + r * part->cols);
    }
  }
  FreeBackgroundParts(w);
}

// ---- swapping of the content buffers ----

bool ContentSwapped(const Window* w) { return !w->chars && w->charsRef.position; }

void ReadBackContent(Window* w) {
  if (!ContentSwapped(w)) return;
  int n = w->len * w->wid;
  w->chars = static_cast<uint8_t*>(FarAlloc(static_cast<size_t>(n), "Wnd Char Buf"));
  w->attrs = static_cast<uint8_t*>(FarAlloc(static_cast<size_t>(n), "Wnd Att  Buf"));
  if (w->chars && w->attrs) {
    if (ReadRecord(n, w->chars, w->charsRef) != n) std::memset(w->chars, ' ', static_cast<size_t>(n));
    if (ReadRecord(n, w->attrs, w->attrsRef) != n)
      std::memset(w->attrs, WindowColour(w, attrindex::kNormal), static_cast<size_t>(n));
  }
  DeleteRecord(w->charsRef);
  DeleteRecord(w->attrsRef);
  w->charsRef = StoreRef{};
  w->attrsRef = StoreRef{};
}

// ---- drawing ----

int FrameTop(const Window* w) { return w->row - 1; }
int FrameBottom(const Window* w) { return w->row + w->len + w->menuRows; }
int FrameLeft(const Window* w) { return w->col - 1; }
int FrameRight(const Window* w) { return w->col + w->wid; }

void DrawBottomLine(Window* w, const uint8_t* f, uint8_t border) {
  int bottom = FrameBottom(w);
  WinCell(bottom, FrameLeft(w), f[5], border);
  WinRun(bottom, w->col, f[6], w->wid, border);
  WinCell(bottom, FrameRight(w), f[7], border);
}

void Explode(Window* w) {
  int e = Config().explode;
  if (e <= 0) return;
  uint8_t normal = WindowColour(w, attrindex::kNormal);
  int h = (w->len + w->menuRows + 2) / 2;
  int half = (w->wid + 2) / 2;
  for (int i = h; i >= 1; --i) {
    if (half < i) continue;
    int top = w->row - 1 + i, left = w->col - 1 + i;
    int width = 2 * (half - i), height = 2 * (h - i);
    for (int r = 0; r < height; ++r) WinRun(top + r, left, ' ', width, normal);
    Delay(e);
  }
}

void ShowTextAndMessage(Window* w) {
  WindowShowText(w);
  DrawMessageLine(w);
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
    if (w->ownsStructure && s->has(kTemporary) && g_windowLinks.releaseValue) g_windowLinks.releaseValue(s);
    if ((w->flags & winflag::kOwnsText) && g_windowLinks.releaseValue) g_windowLinks.releaseValue(t);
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

}  // namespace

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

// ---- drawing ----

void PaintWindow(Window* w) {
  if (!w) return;
  ReadBackContent(w);
  if (!w->chars) return;
  for (int r = 0; r < w->len; ++r) {
    int row = w->row + w->menuRows + r;
    if (row < 0 || row >= g_screen.rows) continue;
    int c = w->col, n = w->wid, skip = 0;
    if (c < 0) {
      skip = -c;
      n -= skip;
      c = 0;
    }
    if (c + n > g_screen.cols) n = g_screen.cols - c;
    if (n > 0) PutCellRun(row, c, n, w->chars + r * w->wid + skip, w->attrs + r * w->wid + skip);
  }
  w->flags &= static_cast<uint16_t>(~winflag::kLineChanged);
  w->dirtyFirst = w->dirtyLast = -1;
}

void DrawMessageLine(Window* w) {
  if (!w || !(w->flags & winflag::kFramed)) return;
  const uint8_t* f = FrameChars(StyleAt(w->style)->lineStyle);
  DrawBottomLine(w, f, WindowColour(w, attrindex::kBorder));
  if (w->message && *w->message) {
    int n = std::min<int>(static_cast<int>(std::strlen(w->message)), w->wid - 2);
    if (n > 0) WinChars(FrameBottom(w), w->col + 1, w->message, n, WindowColour(w, attrindex::kMessage));
  }
}

void DrawFrame(Window* w) {
  if (!w) return;
  const uint8_t* f = FrameChars(StyleAt(w->style)->lineStyle);
  uint8_t border = WindowColour(w, attrindex::kBorder);
  int top = FrameTop(w), left = FrameLeft(w), right = FrameRight(w), bottom = FrameBottom(w);
  WinCell(top, left, f[0], border);
  WinRun(top, w->col, f[1], w->wid, border);
  WinCell(top, right, f[2], border);
  for (int r = w->row; r < bottom; ++r) {
    WinCell(r, left, f[3], border);
    WinCell(r, right, f[4], border);
  }
  DrawBottomLine(w, f, border);
  WinCell(top, w->col, 254, border);  // the close box
  char title[128];
  int n = FitTitle(w->title, w->wid, title, sizeof title);
  if (n > 0) {
    int start = w->col + (w->wid - n) / 2;
    uint8_t a = WindowColour(w, attrindex::kTitle);
    WinCell(top, start - 1, ' ', a);
    WinChars(top, start, title, n, a);
    WinCell(top, start + n, ' ', a);
  }
  uint8_t shadow = WindowColour(w, attrindex::kShadow);
  if (shadow) {
    for (int r = top + 1; r <= bottom; ++r) WinRun(r, right + 1, 0, 2, shadow);
    WinRun(bottom + 1, w->col + 1, 0, w->wid + 2, shadow);
  }
}

void RedrawAllWindows() {
  WindowJob& job = CurrentWindowJob();
  // Oldest first: collect the list, then draw from its end.
  Window* stack[kMaxWindows];
  int n = 0;
  for (Window* w = job.head; w && n < kMaxWindows; w = w->next) stack[n++] = w;
  for (int i = n - 1; i >= 0; --i) {
    Window* w = stack[i];
    if (!(w->flags & winflag::kFramed)) continue;
    DrawFrame(w);
    uint8_t normal = WindowColour(w, attrindex::kNormal);
    for (int r = 0; r < w->menuRows; ++r) WinRun(w->row + r, w->col, ' ', w->wid, normal);
    PaintWindow(w);
    DrawMessageLine(w);
    if (w->flags & winflag::kMenusDrawn) g_windowItems.drawItems(w);
  }
}

void SetBusyIndicator(bool busy) {
  Window* w = CurrentWindow();
  if (!w || !(w->flags & winflag::kFramed)) return;
  WinCell(FrameTop(w), w->col, busy ? 1 : 254, WindowColour(w, attrindex::kBorder));
}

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
  if (haveStructure && g_windowLinks.getMember) {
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
  } else if (FlagOn(sysflag::kInitialised) && g_windowLinks.newStructure) {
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

// ---- members of a window structure ----

bool WindowMemberGet(const Value* structure, const char* name, Value* out) {
  Window* w = FindWindowOf(structure);
  if (!w || !name || !out) return false;
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "currow") IntToValue(out, w->curRow + 1);
  else if (n == "curcol") IntToValue(out, w->curCol + 1);
  else if ((n == "rowoff" || n == "coloff") && w->input)
    return g_windowItems.inputMember(w, n.c_str(), out);
  else if (n == "rowoff") IntToValue(out, w->rowOff);
  else if (n == "coloff") IntToValue(out, w->colOff);
  else if (n == "attr") IntToValue(out, w->attr + 1);
  else if (n == "magic") IntToValue(out, w->magic ? 1 : 0);
  else if (n == "flrco") {
    char s[2] = {w->flags & winflag::kProgramText ? 'p' : w->justification, 0};
    StringInto(out, s);
  } else if (n == "msg") StringInto(out, w->message ? w->message : "");
  else if (n == "curline" || n == "inpfield" || n == "inprow" || n == "inpcol" || n == "inplen" ||
           n == "inpwid" || n == "inpflags") {
    // Read from the line input state; without one these are null.
    if (!w->input) ClearValue(out);
    else return g_windowItems.inputMember(w, n.c_str(), out);
  } else
    return false;
  return true;
}

bool WindowMemberSet(const Value* structure, const char* name, const Value* v) {
  if (g_applyingMember) return false;
  Window* w = FindWindowOf(structure);
  if (!w || !name || w != CurrentWindow()) return false;
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool applied = true;
  g_applyingMember = true;
  if (n == "magic") SetWindowMagic(w, ValueToInt(v) != 0);
  else if (n == "flrco") SetWindowJustification(w, TextOf(v));
  else if (n == "attr") SetWindowAttribute(w, TextOf(v));
  else if (n == "msg") SetWindowMessage(w, TextOf(v));
  else applied = false;
  g_applyingMember = false;
  return applied;
}

// ---- swapping ----

bool SwapOutWindow(bool idle) {
  WindowJob& job = CurrentWindowJob();
  if (!job.head) return false;
  Window* stack[kMaxWindows];
  int n = 0;
  for (Window* w = job.head->next; w && n < kMaxWindows; w = w->next) stack[n++] = w;
  bool wrote = false;
  for (int i = n - 1; i >= 0; --i) {  // oldest first
    Window* w = stack[i];
    bool wroteThis = false;
    for (WindowBackground* part = &w->background; part; part = part->next) {
      if (!part->buffer) continue;
      StoreRef ref{0, 0, 1};
      if (!WriteRecord(part->bufferSize, 0, part->buffer, ref)) continue;
      part->swapRef = ref;
      FarFree(part->buffer, "Window Background");
      part->buffer = nullptr;
      wroteThis = true;
    }
    int cells = w->len * w->wid;
    if (w->chars && cells * 2 >= 2500) {
      StoreRef cref{0, 0, 1}, aref{0, 0, 1};
      if (WriteRecord(cells, 0, w->chars, cref)) {
        if (WriteRecord(cells, 0, w->attrs, aref)) {
          w->charsRef = cref;
          w->attrsRef = aref;
          FarFree(w->chars, "Wnd Char Buf");
          FarFree(w->attrs, "Wnd Att  Buf");
          w->chars = w->attrs = nullptr;
          wroteThis = true;
        } else {
          DeleteRecord(cref);
        }
      }
    }
    wrote = wrote || wroteThis;
    if (idle && wroteThis) break;
  }
  return wrote;
}

void SwapInWindow(Window* w) {
  if (!w) return;
  ReadBackContent(w);
  for (WindowBackground* part = &w->background; part; part = part->next) ReadBackPart(part);
}

// ---- job pages ----

namespace {

int SlotOfJob(const Job* j) {
  for (int s = 0; s < kJobSlots; ++s)
    if (j && JobInSlot(s) == j) return s;
  return JobIndex();
}

// The screen layer keeps one page of cells per job; the window layer flushes
// the job's pending output before it is parked and selects the page of the
// job made current.
void SaveJobSlot(int slot) {
  WindowJob& job = g_jobs[slot];
  if (job.head) WindowFlushOutput(job.head);
}
void SaveJobScreen(Job* j) { SaveJobSlot(SlotOfJob(j)); }

void RedrawJobSlot(int slot) {
  SelectScreenPage(slot);
  if (g_screen.active) ShowScreenPage(slot);
}
void RedrawJobScreen(Job* j) { RedrawJobSlot(SlotOfJob(j)); }

void ReleaseJob(int slot) {
  WindowJob& job = g_jobs[slot];
  while (job.head) {
    Window* w = job.head;
    UnlinkHead(job, w);
    FreeWindowRecord(w);
  }
  if (job.texts) FarFree(job.texts, "Win Texts");
  if (job.structs) FarFree(job.structs, "Win Arrs");
  job = WindowJob{};
  UpdateElementHook();
}

void ReleaseJobScreen(Job* j) { ReleaseJob(SlotOfJob(j)); }

void ShowFileLocked(bool on) {
  Window* w = CurrentWindow();
  if (!w || !(w->flags & winflag::kFramed)) return;
  if (on) {
    const char* text = "File locked . . .";
    int n = std::min<int>(static_cast<int>(std::strlen(text)), w->wid - 2);
    DrawMessageLine(w);
    if (n > 0) WinChars(FrameBottom(w), w->col + 1, text, n, WindowColour(w, attrindex::kMessage));
  } else {
    DrawMessageLine(w);
  }
}

bool WriteNextWindow() { return SwapOutWindow(false); }
void PrepareWindowsFlush() {
  if (Window* w = CurrentWindow()) WindowFlushOutput(w);
}


}  // namespace

void SwitchWindowJob(int fromJob, int toJob) {
  if (fromJob >= 0 && fromJob < kJobSlots) SaveJobSlot(fromJob);
  if (toJob >= 0 && toJob < kJobSlots) RedrawJobSlot(toJob);
}

void ReleaseWindowJobs() {
  for (int s = 0; s < kJobSlots; ++s) ReleaseJob(s);
}

// ---- wiring to the interpreter, the structures, texts and keys ----

namespace {

// Output of Quen:Say and Quen:Show: into the current window, collected while a
// brace group is evaluated, or to standard output without a window.
std::string* g_capture = nullptr;
bool g_captureOverflow = false;

void SayHook(const char* text, bool endLine) {
  if (!text) return;
  if (g_capture) {
    size_t n = std::strlen(text) + (endLine ? 1 : 0);
    if (g_capture->size() + n >= static_cast<size_t>(kBraceBufferSize)) {
      g_captureOverflow = true;
    } else {
      g_capture->append(text);
      if (endLine) g_capture->push_back('\n');
    }
    return;
  }
  if (endLine ? WinPutLine(text) : WinPutText(text)) return;
  std::fputs(text, stdout);
  if (endLine) std::fputc('\n', stdout);
}

bool PrintExpression(const char* expr, bool say, char* out, int size) {
  std::string collected;
  std::string* outer = g_capture;
  bool outerOverflow = g_captureOverflow;
  g_capture = &collected;
  g_captureOverflow = false;
  std::string line = say ? "poly:say(" : "poly:print(";
  line += expr;
  line += ")";
  Value result{};
  RunText(line.c_str(), true, &result);
  // Titles and messages expand through poly:print, and the system class's
  // Print prints nothing (it returns its argument): when the call printed
  // nothing, the text of the value it returned stands in the brace group, so
  // that "Total {N} items" shows N as a window text would.
  if (!say && collected.empty() && !result.isNull() && !result.isCompoundType()) {
    const char* t = ValueToText(&result);
    if (t) collected = t;
  }
  bool fits = !g_captureOverflow && static_cast<int>(collected.size()) < size;
  g_capture = outer;
  g_captureOverflow = outerOverflow;
  // A say ends its line; inside a brace group the line goes on.
  while (!collected.empty() && (collected.back() == '\n' || collected.back() == '\r')) collected.pop_back();
  StrCopyN(out, collected.c_str(), size);
  return fits;
}

Value* RunAction(const Value* action) {
  static Value result;
  RunTextValue(action, true, &result);
  return &result;
}

Value* NewWindowStructure(const char* klass, Value* target) {
  NewStructure(klass, target);
  return target;
}

bool GetMember(const Value* structure, const char* name, Value* out) {
  GetNamedElement(structure, name, out);
  return !out->isNull();
}

void SetMember(const Value* structure, const char* name, const Value* v) { SetNamedElement(structure, name, v); }

char* TextValueToString(const Value* v) {
  Record* r = TextRecordOf(v);
  if (!r) return nullptr;
  std::string all;
  int guard = 0;
  for (Record* line = TextTop(r); line && guard < 100000; line = TextNext(line), ++guard) {
    if (!all.empty() || guard > 0) all += '\n';
    all += LineChars(line);
  }
  return FarStrDup("Wnd Text", all.c_str());
}

Value* KeyValue(KeyCode code, Value* target) { return KeyCodeValue(code, !RawKeyMode(), target); }

// A window structure's element is brought up to date before use, and an
// assignment to it is applied to the window.
void ElementHook(Record* structure, int word, bool changed) {
  if (!structure || !structure->words || word < 0 || word >= structure->wordCount) return;
  Window* found = nullptr;
  for (WindowJob& job : g_jobs)
    for (Window* w = job.head; w && !found; w = w->next) {
      const Value* s = WindowStructure(w);
      if (s && s->type() == kStructure && RecordOf(s) == structure) found = w;
    }
  if (!found) return;
  const char* name = TextOf(&structure->words[word].name);
  const Value* cell = WindowStructure(found);
  if (changed) {
    WindowMemberSet(cell, name, &structure->words[word].value);
  } else {
    Value live{};
    if (WindowMemberGet(cell, name, &live)) CopyValue(&live, &structure->words[word].value);
  }
}

void TopWindow(Value* out) {
  ClearValue(out);
  // The program's job, also while the debugger's job is current.
  Window* w = g_jobs[0].head;
  if (const Value* s = WindowStructure(w)) CopyValue(s, out);
}

bool ExpandForTexts(const char* chars, char* out, int size) {
  Window* w = CurrentWindow();
  if (!w || !w->magic) return false;
  StrCopyN(out, ExpandBraces(w, chars, true).c_str(), size);
  return true;
}

int KeyWindowFlags() {
  Window* w = CurrentWindow();
  return w ? w->flags : -1;
}

void IdleAction() {
  Window* w = CurrentWindow();
  if (!w) return;
  RunActionMember(w, "idle");
  if ((w = CurrentWindow()) == nullptr) return;
  if (!w->input && (w->flags & winflag::kIdleRedisplay)) {
    g_windowItems.drawItems(w);
    w->flags &= static_cast<uint16_t>(~(winflag::kIdleRedisplay | winflag::kDspRequest));
  }
  WindowFlushOutput(w);
}

bool SwapOutOne() { return SwapOutWindow(true); }

bool MouseToWindow(int row, int col, bool* closeBox) {
  Window* w = CurrentWindow();
  if (closeBox) *closeBox = false;
  if (!w) return false;
  int r = row - (w->row + w->menuRows) + 1, c = col - w->col + 1;
  MemberSetInt(w, "mouserow", r >= 1 && r <= w->len ? r : 0);
  MemberSetInt(w, "mousecol", c >= 1 && c <= w->wid ? c : 0);
  // The top frame line, in the corner or on the close box.
  if (closeBox && row == w->row - 1 && c >= 0 && c <= 3) *closeBox = true;
  return true;
}

void FlushCurrent() {
  if (Window* w = CurrentWindow()) WindowFlushOutput(w);
}

bool CursorCell(int* row, int* col) {
  Window* w = CurrentWindow();
  if (!w) return false;
  *row = w->row + w->menuRows + w->curRow;
  *col = w->col + w->curCol;
  return true;
}

bool Editing() {
  Window* w = CurrentWindow();
  return w && w->input;
}

bool RunInputLoop() {
  Window* w = CurrentWindow();
  if (!w || (w->flags & winflag::kInputLoop)) return false;
  if (!g_windowItems.hasFields(w)) return false;
  w->flags |= winflag::kInputLoop;
  g_windowItems.inputLoop(w);
  if (CurrentWindow() == w) w->flags &= static_cast<uint16_t>(~winflag::kInputLoop);
  return true;
}

// Progress of loading and writing class files, in the message line of the
// current window (nothing without one); the message is put back at the end.
// The texts are shown as they are: a file name may hold braces.
struct Progress {
  Window* window = nullptr;
  std::string saved, text;
};
Progress g_progress;

void ShowProgress(const std::string& text) {
  Window* w = g_progress.window;
  if (!w || w != CurrentWindow()) return;
  if (w->message) FarFree(w->message, "MSG");
  w->message = text.empty() ? nullptr : FarStrDup("MSG", text.c_str());
  DrawMessageLine(w);
}

void ProgressBegin(const char* text) {
  g_progress = Progress{};
  g_progress.window = CurrentWindow();
  if (!g_progress.window) return;
  g_progress.saved = g_progress.window->message ? g_progress.window->message : "";
  g_progress.text = text ? text : "";
  ShowProgress(g_progress.text);
}

void ProgressItem(const char* name) { ShowProgress(g_progress.text + " " + (name ? name : "")); }

void ProgressEnd() {
  ShowProgress(g_progress.saved);
  g_progress = Progress{};
}

void CloseAtDepth(int depth) { DeleteWindowsToLevel(depth); }

}  // namespace

void InstallWindowHooks() {
  g_jobScreens = JobScreens{SaveJobScreen, RedrawJobScreen, ReleaseJobScreen};
  g_fileLinks.showFileLocked = ShowFileLocked;
  JoinFlush(FlushStage::kGlobal, PrepareWindowsFlush);
  JoinFlushWrites(WriteNextWindow);
  JoinFlush(FlushStage::kRedraw, RedrawAllWindows);
  g_loadProgress = LoadProgress{ProgressBegin, ProgressItem, ProgressEnd};
  // The interpreter.
  g_sayHook = SayHook;
  g_topWindowHook = TopWindow;
  g_elementHookInstalled = true;
  UpdateElementHook();
  g_windowLinks.runAction = RunAction;
  g_windowLinks.indentedBlock = BlockBelowCurrentLine;
  g_windowLinks.popArgument = PopValue;
  g_windowLinks.printExpression = PrintExpression;
  // Structures, texts, keys.
  g_windowLinks.newStructure = NewWindowStructure;
  g_windowLinks.getMember = GetMember;
  g_windowLinks.setMember = SetMember;
  g_windowLinks.releaseValue = ReleaseValue;
  g_windowLinks.textToString = TextValueToString;
  g_windowLinks.keyValue = KeyValue;
  g_textHooks.expandBraces = ExpandForTexts;
  g_keyHooks.windowFlags = KeyWindowFlags;
  g_keyHooks.idleAction = IdleAction;
  g_keyHooks.swapOutOneWindow = SwapOutOne;
  g_keyHooks.busyIndicator = SetBusyIndicator;
  g_keyHooks.mouseToWindow = MouseToWindow;
  g_keyHooks.flushWindow = FlushCurrent;
  g_keyHooks.windowCursorCell = CursorCell;
  g_keyHooks.runInputLoop = RunInputLoop;
  g_keyHooks.windowEditing = Editing;
}

// ---- built-in methods ----

Value* WinAddWith(Value* const* args, int count) {
  Value a[7] = {};
  int n = std::min(count, 7);
  for (int i = 0; i < n; ++i)
    if (args[i]) CopyValue(Arg(args, i), &a[i]);
  // A text value among the first six is the text (the last such one); it is
  // taken out of its place and the arguments after it move up.
  Value text = n == 7 ? a[6] : Value{};
  int textAt = -1;
  for (int i = 0; i < std::min(n, 6); ++i)
    if (a[i].type() == kText) textAt = i;
  if (textAt >= 0) {
    text = a[textAt];
    for (int i = textAt; i < 6; ++i) a[i] = a[i + 1];
    ClearValue(&a[6]);
  }
  bool ownsText = false;
  if (text.isNull() && g_windowLinks.indentedBlock && g_windowLinks.indentedBlock(&text)) ownsText = true;

  WindowRequest req;
  std::string title;
  if (a[0].type() == kStructure) req.structure = &a[0];
  else title = TextOf(&a[0]);
  req.title = title.c_str();
  req.row = ValueToInt(&a[1]);
  req.col = ValueToInt(&a[2]);
  req.len = ValueToInt(&a[3]);
  req.wid = ValueToInt(&a[4]);
  req.level = ValueToInt(&a[5]);
  std::string plain;
  if (!text.isNull()) {
    if (text.type() == kText) req.textValue = &text;
    else {
      plain = TextOf(&text);
      req.text = plain.c_str();
      req.plainText = true;
    }
  }
  req.ownsText = ownsText;
  Window* w = WindowCreate(req);
  if (!w) {
    if (ownsText && g_windowLinks.releaseValue) g_windowLinks.releaseValue(&text);
    return NullResult();
  }
  Value* result = TrueResult();
  if (w->menus || w->fields) result = g_windowItems.inputLoop(w);
  // Unless everything is being abandoned, the escape state is cleared.
  if (!FlagOn(sysflag::kAbandon)) SetEscapeState(0);
  return result;
}

Value* WinAdd(Value* const* args) {
  if (!g_windowLinks.popArgument) return WinAddWith(args, args ? 7 : 0);
  Value popped[7] = {};
  int n = 0;
  Value v{};
  while (n < 7 && g_windowLinks.popArgument(&v)) popped[n++] = v;
  Value* ordered[7] = {};
  for (int i = 0; i < n; ++i) ordered[i] = &popped[i];  // the first argument is on top
  return WinAddWith(ordered, n);
}

Value* WinDel(Value* const*) {
  WindowDelete();
  return TrueResult();
}

Value* WinPtr(Value* const*) {
  Value* s = WindowStructure(CurrentWindow());
  if (!s || s->isNull()) return NullResult();
  CopyValue(s, &g_result);
  return &g_result;
}

Value* WinDsp(Value* const*) {
  for (Window* w = CurrentWindowJob().head; w; w = w->next) {
    if (g_windowItems.hasFields(w)) w->flags |= winflag::kIdleRedisplay | winflag::kDspRequest;
  }
  return TrueResult();
}

Value* WinMsg(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  std::string previous = w->message ? w->message : "";
  SetWindowMessage(w, args && args[0] ? TextOf(Arg(args, 0)) : "");
  StringInto(&g_result, previous.c_str());
  return g_result.isNull() ? nullptr : &g_result;
}

Value* WinAttr(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  const Value* v = args && args[0] ? Arg(args, 0) : nullptr;
  std::string code = v && !v->isNull() ? TextOf(v) : "1";
  SetWindowAttribute(w, code.c_str());
  return IntResult(0);
}

Value* WinFlrco(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  std::string letter = args && args[0] ? TextOf(Arg(args, 0)) : "";
  SetWindowJustification(w, letter.c_str());
  return IntResult(0);
}

Value* WinMagic(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  SetWindowMagic(w, args && args[0] && ValueToInt(Arg(args, 0)) != 0);
  return IntResult(0);
}

Value* WinPause(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  int n = args && args[0] ? ValueToInt(Arg(args, 0)) : 0;
  WindowFlushOutput(w);
  bool marker = n == 0 || n > 100;
  char shape = w->cursorShape[0];
  if (marker && (w->flags & winflag::kFramed)) {
    int r = FrameBottom(w), c = w->col + w->wid - 1;
    w->cursorShape[0] = 'l';
    WinCell(r, c, 1, WindowColour(w, attrindex::kBorder));
    SetCursor(r, c);
    ShowCursor('l');
  }
  bool key = Delay(n);
  Value* result = NullResult();
  if (key) {
    KeyCode code = ReadKey();
    if (g_windowLinks.keyValue) result = g_windowLinks.keyValue(code, &g_result);
    else result = IntToValue(&g_result, code);
  }
  if (marker && CurrentWindow() == w) {
    w->cursorShape[0] = shape ? shape : 'o';
    ShowCursor(w->cursorShape[0]);
    DrawMessageLine(w);
  }
  return result;
}

Value* WinChg(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return IntResult(0);
  bool any = false;
  for (int i = 0; args && i < 6; ++i)
    if (args[i] && !Arg(args, i)->isNull()) any = true;
  if (!any) {
    g_windowItems.drawItems(w);
  } else {
    g_windowItems.changeMarker(w, args);
  }
  return IntResult(0);
}

Value* QuenCls(Value* const*) {
  if (!CurrentWindow()) ClearScreen(0x07);
  return TrueResult();
}

namespace {
// clang-format off
const BuiltinRow kRows[] = {
    {"win", "add", WinAdd, 0},       {"win", "del", WinDel, 0},     {"win", "ptr", WinPtr, 0},
    {"win", "dsp", WinDsp, 0},       {"win", "msg", WinMsg, 1},     {"win", "attr", WinAttr, 1},
    {"win", "flrco", WinFlrco, 1},   {"win", "magic", WinMagic, 1}, {"win", "pause", WinPause, 1},
    {"win", "chg", WinChg, 6},
    {"bold", "say", WinAttr, 1},     {"bold", "print", WinAttr, 1},
    {"flrco", "say", WinFlrco, 1},   {"flrco", "print", WinFlrco, 1},
    {"magic", "say", WinMagic, 1},   {"magic", "print", WinMagic, 1},
    {"quen", "cls", QuenCls, 0},
    {"str", "put", StrPut, 1},       {"str", "putline", StrPutLine, 1},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on
}  // namespace

void InstallWindowBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::ui
