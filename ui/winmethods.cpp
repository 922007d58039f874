// The built-in methods of the window manager (Win, Bold, Flrco, Magic, Quen:Cls).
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
    // With title, text, row, col, len, wid, level the text is at 1; the shift puts row to level at
    // 1 to 5, where the request below reads them. The last slot, now a duplicate, is cleared.
    text = a[textAt];
    for (int i = textAt; i < 6; ++i) a[i] = a[i + 1];
    ClearValue(&a[6]);
  }
  bool ownsText = false;
  // The indented block is asked for only when no text argument was given. ownsText passes that on
  // to the window; if creation fails, the block is released here.
  if (text.isNull() && g_windowLinks.indentedBlock(&text)) ownsText = true;

  WindowRequest req;
  std::string title;
  if (a[0].type() == kStructure) req.structure = &a[0];
  else title = TextOf(&a[0]);
  // The request holds bare pointers into title, plain, text and a, so these must live until
  // WindowCreate returns.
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
    if (ownsText) g_windowLinks.releaseValue(&text);
    return NullResult();
  }
  Value* result = TrueResult();
  // A window with menus or fields is worked here, and the method returns what its input loop
  // gives.
  if (w->menus || w->fields) result = g_windowItems.inputLoop(w);
  // Unless everything is being abandoned, the escape state is cleared.
  if (!FlagOn(sysflag::kAbandon)) SetEscapeState(0);
  return result;
}

Value* WinAdd(Value* const* args) {
  Value popped[7] = {};
  int n = 0;
  Value v{};
  while (n < 7 && g_windowLinks.popArgument(&v)) popped[n++] = v;
  if (n == 0) return WinAddWith(args, args ? 7 : 0);  // none on the stack: the handler's own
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

// Only marks the windows. IdleAction draws the items and clears both flags once the window is
// current and has no line input, so several calls before that cost one redraw.
Value* WinDsp(Value* const*) {
  for (Window* w = CurrentWindowJob().head; w; w = w->next) {
    if (g_windowItems.hasFields(w)) w->flags |= winflag::kIdleRedisplay | winflag::kDspRequest;
  }
  return TrueResult();
}

Value* WinMsg(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  // Copied first, because SetWindowMessage replaces the message that is to be returned.
  std::string previous = w->message ? w->message : "";
  SetWindowMessage(w, args && args[0] ? TextOf(Arg(args, 0)) : "");
  StringInto(&g_result, previous.c_str());
  return g_result.isNull() ? nullptr : &g_result;
}

Value* WinAttr(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  const Value* v = args && args[0] ? Arg(args, 0) : nullptr;
  // A missing or null argument counts as 1. Bold say and print arrive here too.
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
  // Without an argument magic is switched off.
  SetWindowMagic(w, args && args[0] && ValueToInt(Arg(args, 0)) != 0);
  return IntResult(0);
}

Value* WinPause(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return NullResult();
  int n = args && args[0] ? ValueToInt(Arg(args, 0)) : 0;
  // Pending output has to be on the screen before the wait begins.
  WindowFlushOutput(w);
  // In a framed window, 0 or more than 100 shows a marker at the right end of the bottom line: 50
  // waits without one, 500 with one.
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
    // A key is read only when Delay reports one; otherwise the result stays null.
    KeyCode code = ReadKey();
    result = g_windowLinks.keyValue(code, &g_result);
  }
  // Undone only if w is still the current window. A saved shape of 0 becomes 'o', and redrawing
  // the message line removes the marker.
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
  // A single non-null argument is enough to send the whole list to changeMarker; with none the
  // items are just redrawn.
  if (!any) {
    g_windowItems.drawItems(w);
  } else {
    g_windowItems.changeMarker(w, args);
  }
  return IntResult(0);
}

Value* QuenCls(Value* const*) {
  // With a window open the screen is left as it is, and the result is still true.
  if (!CurrentWindow()) ClearScreen(0x07);
  return TrueResult();
}

namespace winparts {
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
}  // namespace winparts

// The null row ends the table, so new rows go before it. Names that share a handler, such as bold
// say and win attr, behave alike.
void InstallWindowBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::ui
