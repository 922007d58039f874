// Events: the per-job handler lists, Event:Add/Del/Do, running a handler
// method inline, and the delivery hooks of errors (global fields, "error").
#include "lang/events.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "runtime/errors.h"
#include "store/job.h"
#include "runtime/sysflags.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

bool (*g_windowInTextEdit)() = [] { return false; };

namespace {

EventHandler* g_lists[2] = {nullptr, nullptr};
// Per job: no handler has a level above this (ReleaseEventsFrom, run at every
// method end, has nothing to do for a deeper call).
int g_deepest[2] = {0, 0};
int g_job = 0;
Value g_result{};

// Bound on every walk of a list (a list is never longer in practice).
constexpr int kMaxWalk = 100000;

void CopyName(char* out, const char* in, int size) {
  int n = 0;
  for (; in && in[n] && n < size - 1; ++n) {
    char c = in[n];
    out[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  out[n] = 0;
}

int Depth() { return g_interp ? g_interp->depth : 0; }

// Runs klass:method with the given arguments as an inline call; true when a
// method or a built-in of that name exists (its result goes to out).
bool RunHandler(const char* klass, const char* method, const char* arg, const char* type, Value* out) {
  ClearValue(out);
  Code* code = FindMethodCode(klass, method);
  const BuiltinRow* row = code ? nullptr : LookupBuiltin(klass, method);
  if (!code && !row) return false;
  InterpState* st = g_interp;
  if (!st || !st->frame) return false;
  // Save the part of the job's state that the handler may change.
  InterpState saved = *st;
  (void)type;
  st->breakFlag = false;
  st->continueFlag = false;
  StackFrame* f = st->frame;
  int savedTop = f->top;
  int argc = 0;
  if (arg) {
    Value v{};
    Value* p = TextToStringValue(&v, arg);
    PushValue(p, nullptr);
    argc = 1;
  }
  st->inlineCall = true;
  Value result{};
  CallMethod(klass, method, argc, nullptr, &result);
  st->inlineCall = false;
  CopyValue(Deref(&result), out);
  // The interrupted method continues unchanged.
  st = g_interp;
  if (st->frame == saved.frame && st->frame) {
    st->frame->top = savedTop;
    st->frame->rec.wordCount = static_cast<uint16_t>(savedTop);
  }
  st->returnValue = saved.returnValue;
  st->returnSet = saved.returnSet;
  st->breakFlag = saved.breakFlag;
  st->continueFlag = saved.continueFlag;
  st->atMethodTop = saved.atMethodTop;
  st->partBase = saved.partBase;
  return true;
}

bool AskClass(const char* klass, const char* value, const char* type, Value* out) {
  char method[80];
  CopyName(method, value, sizeof method);
  if (*method && RunHandler(klass, method, nullptr, type, out)) {
    if (!out->isNull()) return true;
  }
  if (RunHandler(klass, "else", value ? value : "", type, out) && !out->isNull()) return true;
  ClearValue(out);
  return false;
}

bool RaiseErrorEventHook(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", number);
  Value out{};
  return RaiseEvent(text, "error", &out) != nullptr;
}

void SetGlobalTextHook(const char* name, const char* text) {
  Value g{};
  GlobalStructure(&g);
  SetNamedText(&g, name, text);
}

void SetGlobalIntHook(const char* name, int32_t n) {
  Value g{};
  GlobalStructure(&g);
  SetNamedInt(&g, name, n);
}

}  // namespace

void AddEventHandler(const char* klass, const char* type, int level) {
  EventHandler* e = new EventHandler{};
  e->level = level > 0 ? level : Depth();
  CopyName(e->klass, klass, sizeof e->klass);
  CopyName(e->type, type, sizeof e->type);
  if (!e->type[0]) std::strcpy(e->type, "key");
  e->next = g_lists[g_job];
  g_lists[g_job] = e;
  if (e->level > g_deepest[g_job]) g_deepest[g_job] = e->level;
}

void DeleteEventHandlers(const char* type, int depth) {
  char t[32];
  CopyName(t, type, sizeof t);
  EventHandler** p = &g_lists[g_job];
  for (int guard = 0; *p && guard < kMaxWalk; ++guard) {
    EventHandler* e = *p;
    if (e->level >= depth && (!t[0] || std::strcmp(e->type, t) == 0)) {
      *p = e->next;
      delete e;
      if (t[0]) return;
      continue;
    }
    p = &e->next;
  }
}

void ReleaseEventsFrom(int depth) {
  // DeleteEventHandlers for every type, without the name work: it runs at
  // every method end.
  if (depth > g_deepest[g_job]) return;
  EventHandler** p = &g_lists[g_job];
  for (int guard = 0; *p && guard < kMaxWalk; ++guard) {
    EventHandler* e = *p;
    if (e->level >= depth) {
      *p = e->next;
      delete e;
      continue;
    }
    p = &e->next;
  }
}

Value* RaiseEvent(const char* value, const char* type, Value* out) {
  char t[32], v[32];
  CopyName(t, type, sizeof t);
  StrCopyN(v, value ? value : "", sizeof v);
  if (out) ClearValue(out);
  Value result{};
  // The list may change while handlers run: walk a snapshot of the classes.
  std::string classes[64];
  int count = 0;
  int guard = 0;
  for (EventHandler* e = g_lists[g_job]; e && guard < kMaxWalk && count < 64; e = e->next, ++guard) {
    if (CompareNoCase(e->type, t) != 0) continue;
    classes[count++] = e->klass;
    if (!e->klass[0]) break;
  }
  for (int i = 0; i < count; ++i) {
    if (classes[i].empty()) break;
    if (AskClass(classes[i].c_str(), v, t, &result)) {
      if (out) CopyValue(&result, out);
      return out ? out : &g_result;
    }
    if (FlagOn(sysflag::kAbandon)) return nullptr;
  }
  if (g_windowInTextEdit() && AskClass("editkey", v, t, &result)) {
    if (out) CopyValue(&result, out);
    return out ? out : &g_result;
  }
  return nullptr;
}

const EventHandler* EventHandlers() { return g_lists[g_job]; }

void ClearEvents() {
  for (int guard = 0; g_lists[g_job] && guard < kMaxWalk; ++guard) {
    EventHandler* e = g_lists[g_job];
    g_lists[g_job] = e->next;
    delete e;
  }
}

int SwitchEventJob(int job) {
  int previous = g_job;
  g_job = job > 0 ? 1 : 0;
  return previous;
}

void InstallErrorDelivery() {
  g_errorDelivery.raiseEvent = RaiseErrorEventHook;
  g_errorDelivery.setGlobalText = SetGlobalTextHook;
  g_errorDelivery.setGlobalInt = SetGlobalIntHook;
}

// ---- built-in handlers ----

Value* EventAddHandler(Value* const* args) {
  const char* k = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string klass = k ? k : "";
  const char* t = args[1] ? ValueToText(Deref(args[1])) : nullptr;
  std::string type = t ? t : "";
  int level = args[2] ? ValueToInt(Deref(args[2])) : 0;
  AddEventHandler(klass.c_str(), type.c_str(), level);
  return g_words.one;
}

Value* EventDelHandler(Value* const* args) {
  const char* t = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string type = t ? t : "";
  DeleteEventHandlers(type.c_str(), Depth());
  return g_words.one;
}

Value* EventDoHandler(Value* const* args) {
  const char* v = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string value = v ? v : "";
  const char* t = args[1] ? ValueToText(Deref(args[1])) : nullptr;
  std::string type = t ? t : "";
  ClearValue(&g_result);
  if (!RaiseEvent(value.c_str(), type.c_str(), &g_result)) ClearValue(&g_result);
  return &g_result;
}

}  // namespace quen::lang
