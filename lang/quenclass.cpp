// The built-in methods of the system class that belong to the interpreter:
// Quen:Do, Quen:Say, Quen:Show, Quen:StackTop, Quen:StackLevel,
// Quen:StackVars, Quen:WinTop, Quen:Print and Quen:Exit.
#include "lang/quenclass.h"

#include <cstring>
#include <string>

#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lang/interp_internal.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/compound.h"
#include "store/job.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

using namespace interp;

namespace {
// Handlers here receive an array of argument cells in which a null entry means the argument was
// left out, and most read each argument through Deref. Results go into the shared cell g_result,
// so a caller must take its value before another of these handlers runs. Say and Show hand their
// text to g_sayHook and return the constant cell for one instead. The table at the end of the file
// binds the handlers to their names, and the installer enters it.
Value g_result{};  // result cell of the handlers of this file
}  // namespace

Value* QuenDoHandler(Value* const* args) {
  int job = args[1] ? ValueToInt(Deref(args[1])) : 0;
  const char* t = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string code = t ? t : "";
  ClearValue(&g_result);
  // These three flags are lifted for the run, so a pending unwind or exit does not stop the nested
  // text, and line by line they are put back afterwards. When the system is not up they stay as
  // they are, and a pending abandon ends the call with null before anything runs.
  uint32_t saved = g_systemFlags & (sysflag::kUnwinding | sysflag::kAbandon | sysflag::kExitRequested);
  if (FlagOn(sysflag::kSystemUp)) {
    FlagClear(sysflag::kUnwinding | sysflag::kAbandon | sysflag::kExitRequested);
  } else if (saved & sysflag::kAbandon) {
    return nullptr;
  }
  // Stays -1 when no switch was made. Job 1 or 2 selects index 0 or 1; another number runs the
  // text in the current job.
  int previousJob = -1;
  if (job == 1 || job == 2) {
    previousJob = SwitchJob(job - 1);
    SwitchInterpJob(job - 1);
    // A job that has not run anything yet has no frame, and the text needs one to run in.
    if (!S().frame) PushBaseFrame();
  }
  if (!code.empty()) RunText(code.c_str(), true, &g_result);
  if (previousJob >= 0) {
    SwitchJob(previousJob);
    SwitchInterpJob(previousJob);
  }
  // Or-ing keeps flags the nested text raised itself and adds the earlier ones again.
  g_systemFlags |= saved;
  return &g_result;
}

Value* QuenSayHandler(Value* const* args) {
  const char* t = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string text = t ? t : "";
  g_sayHook(text.c_str(), true);
  return g_words.one;
}

Value* QuenShowHandler(Value* const* args) {
  const char* name = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string out = name ? name : "";
  out += ":";
  // A missing value is read as the null cell and so shows as (Null). For example, name x with text
  // "  5" gives "x:5 ".
  const Value* v = args[1] ? Deref(args[1]) : &kNullCell;
  const char* t = ValueToText(v);
  if (t && *t) {
    while (*t == ' ') ++t;
    out += t;
  } else if (v->type() == kStructure) {
    out += "(Structure)";
  } else {
    out += "(Null)";
  }
  out += " ";
  g_sayHook(out.c_str(), false);
  return g_words.one;
}

Value* QuenStackTopHandler(Value* const*) {
  InterpState* st = InterpStateOf(0);
  ClearValue(&g_result);
  // Without a frame the result stays null, as cleared above.
  if (st->frame) CopyValue(&st->frame->rec.cell, &g_result);
  return &g_result;
}

Value* QuenStackLevelHandler(Value* const*) {
  IntToValue(&g_result, InterpStateOf(0)->depth);
  return &g_result;
}

Value* QuenStackVarsHandler(Value* const*) {
  InterpState* st = InterpStateOf(0);
  ClearValue(&g_result);
  Record* r = NewStructure("quen", &g_result);
  if (!r) return &g_result;
  r->flags |= recflag::kWordsBuilt;
  // Word 0 is left to the structure itself, so the pairs start at word 1.
  int count = 1;
  auto add = [&](const Value* name, const Value* value) {
    // Pairs beyond kMaxWords, or for which the record cannot grow, are dropped silently.
    if (count >= kMaxWords) return;
    // The count in use first: growing copies the words in use.
    r->wordCount = static_cast<uint16_t>(count);
    if (count >= r->capacity && !GrowWords(r, count + 1)) return;
    Word& w = r->words[count++];
    std::memset(&w, 0, sizeof w);
    CopyValue(name, &w.name);
    CopyValue(value, &w.value);
    r->wordCount = static_cast<uint16_t>(count);
  };
  if (StackFrame* f = st->frame) {
    // Takes words 2 up to but not including base: a base of 5 gives words 2, 3 and 4. Deref stores
    // the value reached, not the reference.
    for (int n = 2; n < f->base; ++n) add(&f->words[n].name, Deref(&f->words[n].value));
  }
  Value name{}, global{};
  // The conversion may return a cell other than the one passed in; its content is then copied so
  // that name holds it.
  if (Value* p = TextToStringValue(&name, "Mem:Ptr"); p && p != &name) CopyValue(p, &name);
  GlobalStructure(&global);
  add(&name, &global);
  Value winName{}, win{};
  if (Value* p = TextToStringValue(&winName, "Win:Ptr"); p && p != &winName) CopyValue(p, &winName);
  g_topWindowHook(&win);
  add(&winName, &win);
  r->wordCount = static_cast<uint16_t>(count);
  MarkChanged(r);
  return &g_result;
}

Value* QuenWinTopHandler(Value* const*) {
  ClearValue(&g_result);
  g_topWindowHook(&g_result);
  return &g_result;
}

Value* QuenPrintHandler(Value* const* args) {
  ClearValue(&g_result);
  // Copied as passed, without the Deref that other handlers apply.
  if (args[0]) CopyValue(args[0], &g_result);
  return &g_result;
}

Value* QuenExitHandler(Value* const* args) {
  int status = args[0] ? ValueToInt(Deref(args[0])) : 0;
  const char* cmd = args[1] ? ValueToText(Deref(args[1])) : nullptr;
  std::string command = cmd ? cmd : "";
  const char* msg = args[2] ? ValueToText(Deref(args[2])) : nullptr;
  std::string message = msg ? msg : "";
  RequestExit(status, command.c_str(), message.c_str());
  return nullptr;
}

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {"quen", "do", QuenDoHandler, 2}, {"quen", "say", QuenSayHandler, 1},
    {"quen", "show", QuenShowHandler, 2}, {"quen", "stacktop", QuenStackTopHandler, 0},
    {"quen", "stacklevel", QuenStackLevelHandler, 0}, {"quen", "stackvars", QuenStackVarsHandler, 0},
    {"quen", "wintop", QuenWinTopHandler, 0}, {"quen", "print", QuenPrintHandler, 1},
    {"quen", "exit", QuenExitHandler, 3},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

// No row count is passed, so the all-null last row has to stay at the end.
void InstallQuenBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::lang
