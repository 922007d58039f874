// The interpreter's execution of lines: the right-to-left evaluation of
// prepared lines, calls of methods and built-ins, blocks by indentation, Run
// text, unwinding, the break key between lines and the start of a program.
// (Frames and variables: lang/interp_frames.cpp; compiled code and the method
// cache: lang/interp_code.cpp; reduction and line plans: lang/interp_plans.cpp.)
#include "lang/interp.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/control.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/interp_internal.h"
#include "lang/sourcemap.h"
#include "lang/tokenizer.h"
#include "lang/texts.h"
#include "platform/breaksignal.h"
#include "platform/console.h"
#include "runtime/console.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/exit.h"
#include "runtime/handles.h"
#include "store/job.h"
#include "runtime/sysflags.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"

using namespace quen::store;

namespace quen::lang {

using namespace interp;
using namespace quen::platform;
using namespace quen::runtime;

InterpState* g_interp = nullptr;
void NoRelease(int) {}
void NoLineHook(CodeLine*, Code*) {}
void SayOnStandardOutput(const char* text, bool endLine) {
  std::fputs(text, stdout);
  if (endLine) std::fputc('\n', stdout);
}
void (*g_lineHook)(CodeLine* line, Code* code) = NoLineHook;
void (*g_sayHook)(const char* text, bool endLine) = SayOnStandardOutput;
DepthReleaseHooks g_depthRelease;
void (*g_topWindowHook)(Value* out) = [](Value*) {};

namespace {

Value g_noResult{};

// ---- line evaluation ----

// The partial reduction before a call that takes arguments: the operators
// among the values of its argument range.
void ReduceArguments(LineCtx* ctx, int argLow) {
  if (!ctx || !ctx->pendingOps) return;
  ctx->pendingOps = false;
  StackFrame* f = S().frame;
  if (f->top <= argLow) return;
  bool forLine = ctx->line && ctx->line->kind == static_cast<uint8_t>(LineKind::kFor);
  f->top = FastReduce(f->words, argLow, f->top, false, forLine);
  if (f->top < argLow) f->top = argLow;
  SyncCount(f);
}

int EvalPart(LineCtx& ctx, int i, bool inPart);

bool HasBlockBelow(StackFrame* f) {
  if (!f || !f->code) return false;
  Code* c = f->code;
  if (f->line < 0 || f->line >= c->count) return false;
  int indent = c->lines[f->line].indent;
  for (int j = f->line + 1; j < c->count; ++j) {
    if (c->lines[j].indent < 0) continue;
    return c->lines[j].indent > indent;
  }
  return false;
}

// The indented block below the calling line as a text: one line of the text
// per line of the block (as written, indentation included; empty lines
// inside the block stay, empty lines at its end are dropped). The text goes
// to the swap file, so that a call made in a loop leaves nothing in memory.
bool BlockText(StackFrame* f, Value* out) {
  ClearValue(out);
  if (!HasBlockBelow(f)) return false;
  Code* c = f->code;
  int indent = c->lines[f->line].indent;
  int last = f->line;
  for (int j = f->line + 1; j < c->count; ++j) {
    if (c->lines[j].indent >= 0 && c->lines[j].indent <= indent) break;
    if (c->lines[j].indent >= 0) last = j;
  }
  Record* top = nullptr;
  Record* tail = nullptr;
  for (int j = f->line + 1; j <= last; ++j) {
    const char* chars = c->lines[j].text;
    Record* line = tail ? NewRecord(0, kText, "Block", *chars ? chars : nullptr, tail)
                        : NewRecord(0, kText, "Block", *chars ? chars : nullptr, nullptr);
    if (!line) break;
    if (!top) top = line;
    tail = line;
  }
  if (!top) return false;
  const uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(1);
  WriteCompound(top);
  SetCurrentFileNumber(saved);
  CopyValue(&top->cell, out);
  return true;
}

// Runs a row without parameters on the part from partBase: the handler reads
// the stack itself.
inline Value* CallWithoutArguments(const BuiltinRow* row, int partBase, StackFrame* f) {
  S().partBase = partBase;
  const BuiltinRow* savedRow = CurrentBuiltinRow();
  SetCurrentBuiltinRow(row);
  SyncCount(f);
  static Value* const kNoArgs[kMaxBuiltinParams + 1] = {};
  Value* r = row->handler(kNoArgs);
  SetCurrentBuiltinRow(savedRow);
  return r;
}

void CallBuiltinRow(const BuiltinRow* row, int argLow, bool ownParens, LineCtx* ctx) {
  StackFrame* f = S().frame;
  if (row->params > kMaxBuiltinParams) {
    ReportError(kErrTooManyParameters, "Too many parameters (limit 10) in function call");
    PushWordOn(f, nullptr, nullptr);
    return;
  }
  if (row->params > 0) ReduceArguments(ctx, argLow);
  else if (f->top > argLow && !(f->words[f->top - 1].flags & tokflag::kOperator)) {
    // A word without parameters that takes the expression to its right
    // (Thru N - 1, Step 0 - 4, Return A + 1) sees it reduced; one followed
    // by an operator (Here + 1) is a value of that expression itself.
    ReduceArguments(ctx, argLow);
  }
  if (row->params == 0) {
    // A word without parameters reads the stack itself: no arguments to take.
    int savedPart = S().partBase;
    Value* r = CallWithoutArguments(row, argLow, f);
    S().partBase = savedPart;
    if (!(ctx && ctx->line && ctx->line->kind == static_cast<uint8_t>(LineKind::kNew))) S().atMethodTop = false;
    f = S().frame;
    if (r == &g_noResult) return;
    if (f->top < S().partBase) f->top = S().partBase;
    PushResult(f, r);
    return;
  }
  Value argv[kMaxBuiltinParams];
  Value* ptrs[kMaxBuiltinParams + 1] = {};
  for (int k = 0; k < row->params; ++k) {
    if (f->top > argLow) {
      CopyValue(&f->words[f->top - 1].value, &argv[k]);
      --f->top;
      ptrs[k] = &argv[k];
    } else if (k == row->params - 1 && BlockText(f, &argv[k])) {
      ptrs[k] = &argv[k];
    }
  }
  if (ownParens && row->params > 0 && f->top > argLow) f->top = argLow;
  SyncCount(f);
  int savedPart = S().partBase;
  S().partBase = argLow < f->top ? argLow : f->top;
  if (row->params == 0) S().partBase = argLow;
  const BuiltinRow* savedRow = CurrentBuiltinRow();
  SetCurrentBuiltinRow(row);
  // A structure made by New that is handed to a built-in may be kept by it
  // where the collector cannot see: it is no longer the method's own (unless
  // the built-in keeps nothing).
  if (!row->keepsNoArgument)
    for (int k = 0; k < row->params; ++k)
      if (ptrs[k]) EscapeValue(Deref(ptrs[k]));
  PushRoot(argv, row->params);
  Value* r = row->handler(ptrs);
  PopRoot();
  SetCurrentBuiltinRow(savedRow);
  S().partBase = savedPart;
  bool keepTop = ctx && ctx->line && ctx->line->kind == static_cast<uint8_t>(LineKind::kNew);
  if (!keepTop) S().atMethodTop = false;
  f = S().frame;
  if (r == &g_noResult) return;
  if (f->top < S().partBase) f->top = S().partBase;
  PushResult(f, r);
}

// A control word (a row without parameters and without class) that takes
// the value of the part [partBase, top) itself: what CallBuiltinRow does for
// it when no operator waits to be applied.
void CallControlWord(const BuiltinRow* row, int partBase, LineCtx& ctx) {
  ctx.madeCall = true;
  StackFrame* f = S().frame;
  Value* r = CallWithoutArguments(row, partBase, f);
  S().partBase = partBase;
  S().atMethodTop = false;
  f = S().frame;
  if (r == &g_noResult) return;
  if (f->top < partBase) f->top = partBase;
  PushResult(f, r);
}

// The class of the first argument of a poly call: the class travelling with
// the argument, else the class of the structure it holds, else the system class.
void PolyClass(StackFrame* f, int argLow, char* out, int size) {
  StrCopyN(out, "quen", size);
  if (f->top <= argLow) return;
  Word& w = f->words[f->top - 1];
  if (w.name.isString()) {
    StrCopyN(out, NameText(&w.name), size);
    Lower(out);
    return;
  }
  const char* k = StructureClass(Deref(&w.value));
  if (k && *k) StrCopyN(out, k, size);
}

void CallQuenCode(Code* code, int argLow, bool ownParens, LineCtx* ctx);
void RunBoundCall(Code* code, const Value* bound, int n, bool inlineFrame);

// Calls klass:method with the arguments in [argLow, top) of the current frame.
bool CallByName(const char* klassIn, const char* method, int argLow, bool ownParens, LineCtx* ctx,
                void** slot = nullptr, uint32_t* stamp = nullptr) {
  if (slot && *slot && *stamp == CodeStamp()) {
    CallQuenCode(static_cast<Code*>(*slot), argLow, ownParens, ctx);
    return true;
  }
  char klass[80];
  StrCopyN(klass, klassIn && *klassIn ? klassIn : "quen", sizeof klass);
  Lower(klass);
  if (std::strcmp(klass, "poly") == 0) {
    PolyClass(S().frame, argLow, klass, sizeof klass);
    slot = nullptr;  // the class changes from call to call
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Code* code = FindMethodCode(klass, method)) {
      if (slot) {
        *slot = code;
        *stamp = CodeStamp();
      }
      CallQuenCode(code, argLow, ownParens, ctx);
      return true;
    }
    if (const BuiltinRow* row = LookupBuiltin(klass, method)) {
      CallBuiltinRow(row, argLow, ownParens, ctx);
      return true;
    }
    if (std::strcmp(klass, "quen") == 0) break;
    StrCopy(klass, "quen");
  }
  char name[176];
  std::snprintf(name, sizeof name, "%s:%s", klassIn && *klassIn ? klassIn : "quen", method);
  Lower(name);
  ReportError(kErrCannotFindMethod, "Cannot find method", name);
  StackFrame* f = S().frame;
  if (ownParens && f->top > argLow) f->top = argLow;
  PushWordOn(f, nullptr, nullptr);
  return false;
}

void CallToken(LineCtx& ctx, int i, int argLow, bool ownParens) {
  CodeLine* L = ctx.line;
  Word* t = &L->tokens[i];
  StackFrame* f = S().frame;
  ctx.madeCall = true;
  if (t->flags & tokflag::kBuiltin) {
    const BuiltinRow* row = static_cast<const BuiltinRow*>(L->targets[i]);
    if (!row) {
      row = LookupBuiltin(NameText(&t->name), TokenText(t));
      L->targets[i] = const_cast<BuiltinRow*>(row);
    }
    if (row) {
      // A 0-parameter word reads the rest of its part itself.
      CallBuiltinRow(row, row->params == 0 ? S().partBase : argLow, ownParens, &ctx);
      return;
    }
  }
  (void)f;
  CallByName(NameText(&t->name), TokenText(t), argLow, ownParens, &ctx, &L->targets[i], &L->stamps[i]);
}

}  // namespace

void interp::PlanCall(LineCtx& ctx, int i, int argLow, int partBase, bool named) {
  CodeLine* L = ctx.line;
  S().partBase = partBase;
  ctx.pendingOps = false;
  ctx.madeCall = true;
  if ((named || (L->tokens[i].flags & tokflag::kMethod)) && L->targets[i] && L->stamps[i] == CodeStamp()) {
    // The method this token called last time (what CallByName takes first).
    CallQuenCode(static_cast<Code*>(L->targets[i]), argLow, true, &ctx);
    return;
  }
  if (!named) {
    CallToken(ctx, i, argLow, true);
    return;
  }
  // What the evaluation of a name that is no variable does.
  const char* text = TokenText(&L->tokens[i]);
  if (FindMethodCode("quen", text)) {
    CallByName("quen", text, argLow, true, &ctx, &L->targets[i], &L->stamps[i]);
    return;
  }
  ReportError(kErrUnknownName, "Unknown variable or method ", text, "?");
  StackFrame* f = S().frame;
  f->top = argLow;
  PushWordOn(f, nullptr, nullptr);
}

Code* interp::PlanTarget(LineCtx& ctx, int i, bool named, int argc) {
  CodeLine* L = ctx.line;
  if (!((named || (L->tokens[i].flags & tokflag::kMethod)) && L->targets[i] && L->stamps[i] == CodeStamp()))
    return nullptr;
  Code* code = static_cast<Code*>(L->targets[i]);
  StackFrame* caller = S().frame;
  if (code->paramCount > 16 || !caller || FlagOn(sysflag::kAbandon) || (argc < code->paramCount && HasBlockBelow(caller)))
    return nullptr;
  return code;
}

bool interp::BlockBelow(StackFrame* f) { return HasBlockBelow(f); }

void interp::PlanEnter(LineCtx& ctx, Code* code, const Value* bound) {
  ctx.madeCall = true;
  ctx.pendingOps = false;
  bool inlineFrame = S().inlineCall || S().frame->inlineFrame;
  S().inlineCall = false;
  RunBoundCall(code, bound, code->paramCount, inlineFrame);
}

void interp::PlanHead(LineCtx& ctx, int partBase) {
  StackFrame* f = S().frame;
  ctx.madeCall = true;
  const BuiltinRow* row = static_cast<const BuiltinRow*>(ctx.line->targets[0]);
  if (row && row->handler == CtlReturn && f->top == partBase + 1) {
    // "Return (value)": what the word does, without the built-in's call.
    ReturnWith(&f->words[partBase].value);
    f->top = partBase;
    SyncCount(f);
    S().atMethodTop = false;
    return;
  }
  if (row && row->params == 0 && !*row->klass) {
    CallControlWord(row, partBase, ctx);
    return;
  }
  S().partBase = partBase;
  CallToken(ctx, 0, partBase, true);
}

namespace {

bool Abandoning() { return FlagOn(sysflag::kAbandon); }

// Evaluates the tokens from index i down to 0 (or to the "(" that ends the
// part when inPart); returns the index of the token left of that "(" (-1 at
// the start of the line).
int EvalPart(LineCtx& ctx, int i, bool inPart) {
  CodeLine* L = ctx.line;
  StackFrame* f = S().frame;
  int savedPart = S().partBase;
  int partBase = f->top;
  S().partBase = partBase;
  bool opsSinceCall = false;
  bool anyOp = false;
  int lastOpen = -2;      // index of the "(" of the part just evaluated
  int lastPartStart = 0;  // its first stack word
  for (; i >= 0; --i) {
    if (Abandoning()) break;
    Word* t = &L->tokens[i];
    uint8_t fl = t->flags;
    if (fl & tokflag::kSeparator) {
      lastOpen = -2;
      continue;
    }
    if (fl & tokflag::kOperator) {
      PushWordOn(f, &t->value, nullptr);
      f->words[f->top - 1].flags = fl;
      opsSinceCall = anyOp = true;
      ctx.appliedOp = true;
      lastOpen = -2;
      continue;
    }
    if (fl & (tokflag::kBuiltin | tokflag::kMethod)) {
      bool own = lastOpen == i + 1;
      int argLow = own ? lastPartStart : partBase;
      ctx.pendingOps = opsSinceCall;
      opsSinceCall = false;
      S().partBase = partBase;
      CallToken(ctx, i, argLow, own);
      f = S().frame;
      lastOpen = -2;
      continue;
    }
    if ((fl & tokflag::kLiteral) || !t->value.isString()) {
      PushWordOn(f, &t->value, (fl & tokflag::kQuoted) ? nullptr : nullptr);
      lastOpen = -2;
      continue;
    }
    // Short names are read from the cell itself.
    const char* text = t->value.size() <= 8 && t->value.isString() ? t->value.chars() : TokenText(t);
    if (text[0] == '(' && text[1] == 0) {
      if (inPart) break;
      continue;  // an unmatched "(" (reported by preparation)
    }
    if (text[0] == ')' && text[1] == 0) {
      int start = f->top;
      LinePlan*& plan = L->plans[i];
      if (!plan) plan = CompilePartPlan(L, i);
      if (plan != &g_noPlan && RunPlan(plan, L, f)) {
        if (plan->anyOp) ctx.appliedOp = true;
        i = plan->open;
        lastPartStart = start;
        lastOpen = i;
        continue;
      }
      i = EvalPart(ctx, i - 1, true);
      f = S().frame;
      lastPartStart = start;
      lastOpen = i;  // the loop's decrement moves to the token left of "("
      S().partBase = partBase;
      continue;
    }
    if (text[0] == '{') {
      lastOpen = -2;
      Value result{};
      ctx.madeCall = true;
      RunText(text + 1, true, &result);
      f = S().frame;
      PushResult(f, &result);
      continue;
    }
    bool own = lastOpen == i + 1;
    lastOpen = -2;
    Value ref{};
    const char* qual = t->name.isNull() ? "" : NameText(&t->name);
    if (!*qual) {
      // The word a name was found at last time, when it still holds the name
      // (a method's variables are the same at every run of a line).
      int n = FrameSlot(L, i, f);
      if (n >= 0) {
        FrameReference(f, n, &ref);
        PushWordOn(f, &ref, nullptr);
        continue;
      }
      // The calling frames, for an inline frame (the search also reports a
      // variable beyond word 222).
      if ((n == kFarVariable || f->inlineFrame) && FindVariableV(&t->value, &ref, true)) {
        PushWordOn(f, &ref, nullptr);
        continue;
      }
    }
    // A name with a class (Class:Method) is a call even when preparation
    // found no such method (the call reports 745); a name without one that
    // is no variable may be a method of the system class.
    bool cached = L->targets[i] && L->stamps[i] == CodeStamp();
    if (*qual || cached || (!(text[0] >= '0' && text[0] <= '9') && FindMethodCode("quen", text))) {
      int argLow = own ? lastPartStart : partBase;
      ctx.pendingOps = opsSinceCall;
      opsSinceCall = false;
      ctx.madeCall = true;
      S().partBase = partBase;
      if (cached) {
        // The method this token called last time (what CallByName takes first).
        CallQuenCode(static_cast<Code*>(L->targets[i]), argLow, own, &ctx);
      } else {
        CallByName(*qual ? qual : "quen", text, argLow, own, &ctx, &L->targets[i], &L->stamps[i]);
      }
      f = S().frame;
      continue;
    }
    if (std::strcmp(text, "start") == 0) {
      PushWordOn(f, &t->value, nullptr);
      continue;
    }
    ReportError(kErrUnknownName, "Unknown variable or method ", text, "?");
    PushWordOn(f, nullptr, nullptr);
  }
  if (anyOp && f->top > partBase) {
    f->top = FastReduce(f->words, partBase, f->top, true, L->kind == static_cast<uint8_t>(LineKind::kFor));
    if (f->top < partBase) f->top = partBase;
    SyncCount(f);
  }
  S().partBase = savedPart;
  return i;
}

int FirstBodyLine(Code* c) { return c->firstBody; }

// Error texts: the line being executed and its position.
const char* CurrentLineTextHook() {
  StackFrame* f = S().frame;
  if (!f || !f->code || f->line < 0 || f->line >= f->code->count) return nullptr;
  const CodeLine& L = f->code->lines[f->line];
  return L.text + (L.indent > 0 ? L.indent : 0);
}

// "prog.qsf:12" of the line being executed: the innermost frame running a
// method's stored lines (a text run from characters stands on the line that
// runs it).
void SourceLocationHook(char* out, int size) {
  if (size > 0) out[0] = 0;
  for (StackFrame* f = S().frame; f; f = f->from) {
    if (!f->code || f->line < 0 || f->line >= f->code->count) continue;
    if (f->code->isText) continue;
    std::string file;
    int line = 0;
    if (SourceLineOf(f->code->klass, f->code->method, f->line, &file, &line))
      std::snprintf(out, static_cast<size_t>(size), "%s:%d", file.c_str(), line);
    return;
  }
}

void CurrentPositionHook(char* out, int size) {
  if (size > 0) out[0] = 0;
  StackFrame* f = S().frame;
  if (!f || !f->code || f->line < 0 || f->line >= f->code->count || !f->code->position[0]) return;
  std::snprintf(out, static_cast<size_t>(size), "Line %d of %s", f->code->lines[f->line].number, f->code->position);
}

Value* FrameValueHook(int job, int level) {
  InterpState* st = InterpStateOf(job);
  for (StackFrame* f = st ? st->frame : nullptr; f; f = f->from)
    if (f->depth == level) return &f->rec.cell;
  return nullptr;
}


void SaveFrameHeaderHook(Value* out) {
  if (S().frame) CopyValue(&S().frame->rec.cell, out);
  else ClearValue(out);
}

void EstablishFrameHook(const Value*) {
  // The frames of each job stay in memory: the state of the slot made current
  // is the job's own.
  SwitchInterpJob(CurrentSlot() > 0 ? 1 : 0);
}

}  // namespace

void interp::AssignHook(Word* target, const Value* v) {
  StackFrame* cf = S().frame;
  if (cf && target->value.has(kMemRef) && target->value.u32() == cf->rec.handle && target->value.isCompoundType() &&
      target->value.size() >= 33) {
    // A variable of the current frame holding a plain value: stored directly
    // (a frame is never marked changed).
    int n = target->value.size() - 33;
    if (n < cf->top) {
      Value* cell = &cf->words[n].value;
      if (!(cell->isCompoundType() && cell->size() >= 33)) {
        Copy(Deref(v), cell);
        return;
      }
    }
  }
  Word* w = ReferencedWord(&target->value);
  // A by-reference parameter holds a reference: the store goes through it.
  for (int guard = 0; w && guard < 16 && w->value.isCompoundType() && w->value.size() >= 33; ++guard) {
    Word* next = ReferencedWord(&w->value);
    if (!next) break;
    target = nullptr;
    static Word through;
    through.value = w->value;
    target = &through;
    w = next;
  }
  if (!w) {
    if (target->value.type() == kFramePointer || target->value.has(kMemRef) ||
        (target->value.isCompoundType() && target->value.size() > 32))
      AssignElement(&target->value, v);
    return;
  }
  const Value* src = Deref(v);
  Copy(src, &w->value);
  // A structure element changed: its record must be written again.
  Value whole = target->value;
  whole.setSize(32);
  Record* held = nullptr;  // the resident record the handle names itself
  if (whole.has(kMemRef)) {
    Value* o = static_cast<Value*>(HandleGet(whole.u32()));
    if (o && o->has(kResident) && o->isCompoundType() && o->size() == 32 &&
        reinterpret_cast<Record*>(o)->handle == whole.u32())
      held = reinterpret_cast<Record*>(o);
    if (held && (held->flags & kFrameRecord)) return;
  }
  if (!(whole.has(kMemRef) && static_cast<Record*>(HandleGet(whole.u32())) &&
        (static_cast<Record*>(HandleGet(whole.u32()))->flags & kFrameRecord))) {
    if (Record* r = held ? held : RecordOf(&whole)) {
      MarkChanged(r);
      if (g_windowElements.on) g_windowElements.touched(r, target->value.size() - 33, true);
    }
  }
}

namespace {

void MemberHook(Word* left, Word* member, Word* out) {
  std::memset(out, 0, sizeof *out);
  ElementReferenceV(&left->value, &member->value, &out->value, &out->name);
}

}  // namespace

Value* NoResult() { return &g_noResult; }

// ---- calls ----

namespace {

// The call of code once its parameters' values are bound (n of them in
// bound, taken from the caller): the frame, the body, the frame's end, the
// result pushed on the caller's stack.
void RunBoundCall(Code* code, const Value* bound, int n, bool inlineFrame) {
  StackFrame* caller = S().frame;
  StackFrame* f = PushFrame(code, inlineFrame);
  if (!f) {
    if (caller) PushWordOn(caller, nullptr, nullptr);
    return;
  }
  const Value* names = code->params;
  Word* w = f->words + f->top;
  if (n > kFrameWords - f->top) n = kFrameWords - f->top;
  for (int k = 0; k < n; ++k, ++w) {
    Copy(&names[k], &w->name);
    w->value = bound[k];
    w->column = 0;
    w->flags = 0;
  }
  f->top += n;
  f->base = f->top;
  SyncCount(f);
  // Every value of the run is in a frame now: a safe point to drop the
  // structures of ended methods that nothing refers to, and to flush when
  // memory runs short (a program that only recurses meets no loop).
  CollectIfDue();
  if (MemoryShort()) CheckMemory(0);
  int first = FirstBodyLine(code);
  if (first >= 0) {
    f->line = first;
    RunBlock();
  }
  Value result = S().returnValue;
  ClearValue(&S().returnValue);
  S().returnSet = false;
  PopFrame();
  if (!Abandoning()) FlagClear(sysflag::kUnwinding);
  if (S().frame) PushResult(S().frame, &result);
}

void CallQuenCode(Code* code, int argLow, bool ownParens, LineCtx* ctx) {
  if (code->paramCount > 0) ReduceArguments(ctx, argLow);
  StackFrame* caller = S().frame;
  if (Abandoning()) {
    if (ownParens && caller->top > argLow) caller->top = argLow;
    PushWordOn(caller, nullptr, nullptr);
    return;
  }
  bool inlineFrame = S().inlineCall || (caller && caller->inlineFrame);
  S().inlineCall = false;
  // Arguments and the block are taken from the caller before its frame is left.
  int n = code->paramCount;
  // The parameters' values are taken in a work area first (a method has at
  // most kFrameWords of them), while the caller is the current frame.
  Value fixed[16];
  std::unique_ptr<Value[]> more;
  Value* bound = fixed;
  if (n > 16) {
    more.reset(new Value[static_cast<size_t>(n)]);
    bound = more.get();
  }
  bool blockUsed = false;
  for (int k = 0; k < n; ++k) {
    Value& v = bound[k];
    if (caller && caller->top > argLow) {
      const Value* a = &caller->words[caller->top - 1].value;
      if (code->byRef[k]) {
        Copy(a, &v);
      } else if (DerefsToItself(a)) {
        Copy(a, &v);
      } else if (a->isCompoundType() && a->has(kMemRef) && a->u32() == caller->rec.handle && a->size() - 33 < caller->top &&
                 DerefsToItself(&caller->words[a->size() - 33].value)) {
        // A variable of the caller holding a plain value (Deref's first step).
        Copy(&caller->words[a->size() - 33].value, &v);
      } else {
        Copy(Deref(a), &v);
      }
      --caller->top;
    } else {
      std::memset(&v, 0, sizeof v);
      if (!blockUsed && caller) {
        blockUsed = true;
        BlockText(caller, &v);
      }
    }
  }
  if (caller) {
    if (ownParens && caller->top > argLow) caller->top = argLow;
    SyncCount(caller);
  }
  RunBoundCall(code, bound, n, inlineFrame);
}

}  // namespace

bool CallMethod(const char* klass, const char* method, int argc, const Value*, Value* result) {
  StackFrame* f = S().frame;
  if (result) ClearValue(result);
  if (!f) return false;
  int argLow = f->top - argc;
  if (argLow < f->base) argLow = f->base;
  int savedPart = S().partBase;
  S().partBase = argLow;
  bool ok = CallByName(klass, method, argLow, true, nullptr);
  S().partBase = savedPart;
  f = S().frame;
  if (f->top > argLow) {
    if (result) CopyValue(&f->words[f->top - 1].value, result);
    f->top = argLow;
    SyncCount(f);
  }
  return ok;
}

void RunText(const char* text, bool inlineFrame, Value* result) {
  if (result) ClearValue(result);
  if (!text || !*text || Abandoning()) return;
  Code* code = CompileText(text, true, "", "");
  StackFrame* caller = S().frame;
  // An error inside the text is reported against its own first line.
  StackFrame* f = PushFrame(code, inlineFrame && caller != nullptr);
  ReleaseCode(code);  // the frame holds it
  if (!f) return;
  Value last{};
  int first = FirstBodyLine(code);
  bool returned = false;
  if (first >= 0) {
    f->line = first;
    int indent = code->lines[first].indent;
    // Run block, remembering the value of the last line executed: a text
    // without Return yields the value of its last line.
    for (;;) {  // as Run block: a While of the text repeats here
      CodeLine* L = &code->lines[f->line];
      const char* body = L->text + (L->indent > 0 ? L->indent : 0);
      if (*body != '|') ExecuteCurrentLine(&last);
      if (Unwinding() || S().breakFlag || S().continueFlag) break;
      if (!SkipBlock(indent)) break;
      if (code->lines[f->line].indent != indent) break;
    }
    returned = S().returnSet;
  }
  Value out{};
  if (returned) CopyValue(&S().returnValue, &out);
  else CopyValue(Deref(&last), &out);
  ClearValue(&S().returnValue);
  S().returnSet = false;
  PopFrame();
  if (!Abandoning()) FlagClear(sysflag::kUnwinding);
  if (result) CopyValue(&out, result);
}

void RunTextValue(const Value* text, bool inlineFrame, Value* result) {
  const char* t = ValueToText(Deref(text));
  std::string copy = t ? t : "";
  RunText(copy.c_str(), inlineFrame, result);
}

// ---- lines and blocks ----

CodeLine* CurrentLine() {
  StackFrame* f = S().frame;
  if (!f || !f->code || f->line < 0 || f->line >= f->code->count) return nullptr;
  return &f->code->lines[f->line];
}

int CurrentIndent() {
  CodeLine* L = CurrentLine();
  return L && L->indent > 0 ? L->indent : 0;
}


bool NextLine() {
  StackFrame* f = S().frame;
  if (!f || !f->code) return false;
  for (int j = f->line + 1; j < f->code->count; ++j) {
    if (f->code->lines[j].indent < 0) continue;
    f->line = j;
    return true;
  }
  return false;
}

bool SkipBlock(int indent) {
  StackFrame* f = S().frame;
  if (!f || !f->code) return false;
  for (int j = f->line + 1; j < f->code->count; ++j) {
    int k = f->code->lines[j].indent;
    if (k < 0 || k > indent) continue;
    f->line = j;
    return true;
  }
  f->line = f->code->count;
  return false;
}

void StepBack() {
  StackFrame* f = S().frame;
  if (f && f->line > -1) --f->line;
}

bool NextLineIndent(int* indent) {
  StackFrame* f = S().frame;
  if (!f || !f->code) return false;
  for (int j = f->line + 1; j < f->code->count; ++j) {
    if (f->code->lines[j].indent < 0) continue;
    if (indent) *indent = f->code->lines[j].indent;
    return true;
  }
  return false;
}

void RunBlock() {
  StackFrame* f = S().frame;
  if (!f || !f->code || f->line < 0 || f->line >= f->code->count) return;
  Code* c = f->code;
  int indent = c->lines[f->line].indent;
  // Blocks nest one per step of indentation within a frame (every call and
  // text checks the stack when its frame is pushed): a block indented
  // less than kShallowBlock needs no check of its own.
  constexpr int kShallowBlock = 32;
  if (indent >= kShallowBlock && StackNearlyFull()) {  // blocks nested too deeply for the C stack
    ReportError(kErrFarOutOfMemory, "Out of Memory");
    return;
  }
  // Not bounded: a While is repeated by this loop for as long as it runs.
  for (;;) {
    CodeLine* L = &c->lines[f->line];
    const char* body = L->text + (L->indent > 0 ? L->indent : 0);
    if (*body != '|' && *body) ExecuteCurrentLine(nullptr);
    if (Unwinding() || S().breakFlag || S().continueFlag) break;
    // SkipBlock(indent) in the frame the line ran in.
    f = S().frame;
    if (!f || !f->code) break;
    int j = f->line + 1;
    const int count = f->code->count;
    const CodeLine* lines = f->code->lines;
    while (j < count && (lines[j].indent < 0 || lines[j].indent > indent)) ++j;
    if (j >= count) {
      f->line = count;
      break;
    }
    f->line = j;
    if (c->lines[f->line].indent != indent) break;
  }
  StepBack();
}

void ExecuteCurrentLine(Value* out) {
  StackFrame* f = S().frame;
  if (out) std::memset(out, 0, sizeof *out);
  if (!f || !f->code || f->line < 0 || f->line >= f->code->count) return;
  CodeLine* L = &f->code->lines[f->line];
  if (FlagOn(sysflag::kErrorPending | sysflag::kUnwinding | sysflag::kAbandon)) {
    if (ErrorPending()) DeliverPendingError();
    if (Unwinding()) return;
  }
  if (!L->prepared) PrepareCodeLine(L);
  if (L->number > 0) SetMethodLine(f, f->line);
  if (BreakKeyPressed()) {
    StopAtBreak();
    return;
  }
  if (!L->hasNew && g_lineHook != NoLineHook) {
    g_lineHook(L, f->code);
    if (Unwinding()) return;
  }
  int lineBase = f->top;
  int savedPart = S().partBase;
  errno = 0;  // the operating-system error of a report is one of this line
  LineCtx ctx;
  ctx.line = L;
  ++S().evalLevel;
  LinePlan*& plan = L->plans[L->count];
  if (!plan) plan = L->count > 0 ? CompileLinePlan(L) : &g_noPlan;
  const BuiltinRow* head = static_cast<const BuiltinRow*>(L->targets[0]);
  if (L->kind == static_cast<uint8_t>(LineKind::kNew) && head && head->handler == NewHandler && !Abandoning()) {
    // Every word of a New line is literal: New reads them from the line
    // itself, and what evaluating them would push it drops.
    ctx.madeCall = true;
    S().partBase = f->top;
    CallBuiltinRow(head, f->top, false, &ctx);
  } else if (plan == &g_noPlan || Abandoning()) {
    CallPlan*& calls = L->callPlan;
    if (!calls && L->count > 0) calls = CompileCallPlan(L);
    if (!calls || calls == &g_noCallPlan || Abandoning() || !RunCallPlan(calls, ctx, f))
      EvalPart(ctx, L->count - 1, false);
  } else if (!plan->headCall) {
    if (RunPlan(plan, L, f)) {
      if (plan->anyOp) ctx.appliedOp = true;
    } else {
      EvalPart(ctx, L->count - 1, false);
    }
  } else {
    // "Word (part)": what EvalPart does for these tokens, without its loop.
    int partBase = f->top;
    S().partBase = partBase;
    if (RunPlan(plan, L, f)) {
      if (plan->anyOp) ctx.appliedOp = true;
      if (!Abandoning()) {
        const BuiltinRow* row = static_cast<const BuiltinRow*>(L->targets[0]);
        if (row && row->handler == CtlReturn && f->top == partBase + 1) {
          // "Return (value)": what the word does, without the built-in's call.
          ctx.madeCall = true;
          ReturnWith(&f->words[partBase].value);
          f->top = partBase;
          S().atMethodTop = false;
        } else if (row && row->params == 0 && !*row->klass) {
          CallControlWord(row, partBase, ctx);
        } else {
          S().partBase = partBase;
          CallToken(ctx, 0, partBase, true);
        }
      }
    } else {
      EvalPart(ctx, L->count - 1, false);
    }
  }
  --S().evalLevel;
  f = S().frame;
  int low = lineBase > f->base ? lineBase : f->base;
  if (out && f->top > low) CopyValue(&f->words[f->top - 1].value, out);
  f->top = low;
  SyncCount(f);
  S().partBase = savedPart;
  if (!ctx.madeCall && !ctx.appliedOp && !L->isStart && L->count > 0)
    ReportError(kErrDontKnowHow, "Don't know how to", L->text + (L->indent > 0 ? L->indent : 0));
  if (FlagOn(sysflag::kErrorPending)) DeliverPendingError();
}

bool BlockBelowCurrentLine(Value* out) { return BlockText(S().frame, out); }

// ---- Ctrl-Break between lines ----
//
// The break key (Ctrl-\ at the terminal, SIGQUIT; SIGINT where the terminal
// is not ours) stops a program at its next line even when it never reads the
// keyboard. A full-screen terminal delivers the key as input, so it is read
// now and then (every few thousand lines) while the program runs. Without a
// debugger the program then ends: a message names the line, and the run
// ends with status 130 (as a program ended by Ctrl-C does).

namespace {
uint32_t g_linesSincePoll = 0;
constexpr uint32_t kLinesPerPoll = 4096;
}  // namespace

bool BreakKeyPressed() {
  if (++g_linesSincePoll >= kLinesPerPoll) {
    g_linesSincePoll = 0;
    ConsoleInput(0, ConsoleWait::kArrived);  // what the device has received; nothing headless
  }
  return BreakPending();
}

void StopAtBreak() {
  TakeBreak();
  const char* title = "Stopped by Ctrl-Break";
  char text[256] = {};
  if (const char* line = CurrentLineTextHook()) std::snprintf(text, sizeof text, "\n\nExecuting: %s", line);
  char pos[160] = {};
  CurrentPositionHook(pos, sizeof pos);
  if (*pos) {
    size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "\n\nMethod %s", pos);
  }
  ReportOnConsole(title, text);
  RequestExit(130, nullptr, nullptr);
}

// ---- programs ----

namespace {
std::string g_programName;  // the program file as the command line named it
}  // namespace

void SetProgramDisplayName(const char* name) { g_programName = name ? name : ""; }
const char* ProgramDisplayName(const char* fallback) {
  return g_programName.empty() ? (fallback ? fallback : "") : g_programName.c_str();
}

void StartProgram(const char* fileName, Value* result) {
  if (result) ClearValue(result);
  if (!fileName) return;
  const char* base = fileName;
  for (const char* p = fileName; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  char klass[30];
  int n = 0;
  while (base[n] && base[n] != '.' && n < 29) {
    klass[n] = base[n];
    ++n;
  }
  klass[n] = 0;
  Lower(klass);
  Value global{};
  GlobalStructure(&global);
  const char* dbg = GetNamedText(&global, "debugfile");
  if (!dbg || !*dbg) {
    char name[40];
    std::snprintf(name, sizeof name, "%s.QSF", klass);
    for (char* p = name; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    SetNamedText(&global, "debugfile", name);
  }
  if (!S().frame) PushBaseFrame();
  StackFrame* f = S().frame;
  // The words of "args", from the last to the first: the first ends on top.
  std::string args;
  if (const char* a = GetNamedText(&global, "args")) args = a;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] == ' ') ++i;
    size_t j = i;
    while (j < args.size() && args[j] != ' ') ++j;
    if (j > i) words.push_back(args.substr(i, j - i));
    i = j;
  }
  int argLow = f->top;
  for (size_t k = words.size(); k-- > 0;) {
    Value v{};
    Value* p = TextToStringValue(&v, words[k].c_str());
    PushWordOn(f, p, nullptr);
  }
  // A program file that holds nothing of the class named after it: said as
  // it is, and the run fails (rather than "Cannot find method").
  if (!FindMethodCode(klass, "start") && !LookupBuiltin(klass, "start") && !ClassDeclared(klass)) {
    g_console.beforeOutput();
    std::fprintf(stderr, "quen: %s holds no class named %s\n", ProgramDisplayName(fileName), klass);
    f->top = argLow;
    SyncCount(f);
    SetExitStatus(1);
    return;
  }
  int savedPart = S().partBase;
  S().partBase = argLow;
  CallByName(klass, "start", argLow, true, nullptr);
  S().partBase = savedPart;
  f = S().frame;
  if (f && f->top > argLow) {
    if (result) CopyValue(Deref(&f->words[f->top - 1].value), result);
    f->top = argLow;
    SyncCount(f);
  }
  if (!FlagOn(sysflag::kAbandon)) FlagClear(sysflag::kUnwinding);
}

void InstallInterpreterHooks() {
  if (!g_interp) g_interp = &g_states[0];
  g_errorDelivery.lineText = CurrentLineTextHook;
  g_errorDelivery.position = CurrentPositionHook;
  g_errorDelivery.sourceLocation = SourceLocationHook;
  g_jobFrames = JobFrames{SaveFrameHeaderHook, EstablishFrameHook, PushBaseFrame};
  JoinFlush(FlushStage::kStack, KeepFrameValues);
  g_interpreterCells = InterpreterCells{FrameValueHook, VisitLiveCells};
  JoinFlush(FlushStage::kReload, UnlockKeptStrings);
  g_reduceHooks.assign = AssignHook;
  g_reduceHooks.member = MemberHook;
  InstallErrorDelivery();
}

// ---- start-up wiring ----

void InstallInterpreter() { InstallInterpreterHooks(); }

}  // namespace quen::lang
