// The members of a window structure, and the window manager's links to the
// interpreter, the structures, texts, keys, the flush and class-file loading.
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

// ---- wiring to the interpreter, the structures, texts and keys ----

namespace winparts {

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

}  // namespace winparts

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
  g_windowElements.touched = ElementHook;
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

}  // namespace quen::ui
