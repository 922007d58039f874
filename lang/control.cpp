// The control words. Each runs when the evaluator reaches it (it is the
// leftmost token of its line, so the rest of the line is already on the
// evaluation stack), takes the value of the line, and moves the current line
// over the blocks below with the block operations of the interpreter.
#include "lang/control.h"

#include <cstring>

#include "lang/expr.h"
#include "lang/interp.h"
#include "lang/tokenizer.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/compound.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

namespace {

Value g_value{};

StackFrame* F() { return g_interp ? g_interp->frame : nullptr; }

int IndentAt(int line) {
  StackFrame* f = F();
  if (!f || !f->code || line < 0 || line >= f->code->count) return -1;
  return f->code->lines[line].indent;
}

// The next non-empty line after `line`, or the line count.
int NextNonEmpty(int line) {
  StackFrame* f = F();
  int j = line + 1;
  while (j < f->code->count && f->code->lines[j].indent < 0) ++j;
  return j;
}

// The next line after `line` whose indentation is at most `indent`.
int NextAtMost(int line, int indent) {
  StackFrame* f = F();
  int j = line + 1;
  while (j < f->code->count && (f->code->lines[j].indent < 0 || f->code->lines[j].indent > indent)) ++j;
  return j;
}

// Runs the block below the current line (the lines indented more than it).
bool RunBlockBelow() {
  StackFrame* f = F();
  if (!f || !f->code) return false;
  int indent = IndentAt(f->line);
  int j = NextNonEmpty(f->line);
  if (j >= f->code->count || f->code->lines[j].indent <= indent) return false;
  f->line = j;
  RunBlock();
  return true;
}

bool LoopStops() { return Unwinding() || g_interp->breakFlag; }

// Each turn of a loop is a safe point (every value of the run is in a frame):
// structures let go are dropped when enough have gathered, and the caches
// flushed when memory runs short.
void IdleWork() {
  CollectIfDue();
  CheckMemory(0);
}

int16_t To16(const Value* v) { return static_cast<int16_t>(static_cast<uint16_t>(ValueToInt(Deref(v)) & 0xffff)); }

// IntToValue into a cell: the integer (size 4, type 12, no flag), null for 0.
void SetIntCell(Value* cell, int32_t n) {
  std::memset(cell, 0, sizeof *cell);
  if (n == 0) return;
  const uint32_t u = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) cell->b[i] = static_cast<uint8_t>(u >> (8 * i));
  cell->b[8] = 4;
  cell->b[9] = kInteger;
}

bool AssignInt(const Value* ref, int32_t n) {
  // A variable of the current frame holding a plain value: set in place.
  if (StackFrame* f = F(); f && ref->has(kMemRef) && ref->u32() == f->rec.handle && ref->size() >= 33 &&
                            ref->size() - 33 < f->top) {
    Value* cell = &f->words[ref->size() - 33].value;
    if (!(cell->isCompoundType() && cell->size() >= 33)) {
      SetIntCell(cell, n);
      return true;
    }
  }
  Word* w = ReferencedWord(ref);
  if (!w) return false;
  IntToValue(&w->value, n);
  return true;
}

}  // namespace

Value* CtlIf(Value* const*) {
  Value cond;
  LineValue(&cond);
  StackFrame* f = F();
  if (!f || !f->code) return NoResult();
  const Code* c = f->code;
  int ifLine = f->line;
  if (ifLine < 0 || ifLine >= c->count) return NoResult();
  const int indent = c->lines[ifLine].indent;
  const CodeLine* lines = c->lines;
  if (IsTrue(&cond)) {
    // The block below (the lines indented more than the If line).
    int j = ifLine + 1;
    while (j < c->count && lines[j].indent < 0) ++j;
    if (j < c->count && lines[j].indent > indent) {
      f->line = j;
      RunBlock();
    }
    if (Unwinding() || g_interp->breakFlag || g_interp->continueFlag) return NoResult();
    j = NextAtMost(f->line, indent);
    // An Else at the If's indentation belongs to this If: the block run that
    // called If skips it when its current line is the Else line.
    if (j < c->count && lines[j].indent == indent && lines[j].hasElse) f->line = j;
  } else {
    int j = NextAtMost(ifLine, indent);
    if (j < c->count && lines[j].indent == indent && lines[j].hasElse) {
      f->line = j;
      RunBlockBelow();
    } else {
      f->line = ifLine;
    }
  }
  return NoResult();
}

Value* CtlElse(Value* const*) {
  ReportError(kErrMisplacedElse, "Misplaced 'else'");
  return NoResult();
}

Value* CtlWhile(Value* const*) {
  Value cond{};
  LineValue(&cond);
  StackFrame* f = F();
  if (!f || !f->code || !IsTrue(&cond)) return NoResult();
  IdleWork();
  int whileLine = f->line;
  RunBlockBelow();
  f = F();
  // Back to the line before the While line: the block run that called While
  // then reaches the While line again.
  if (!LoopStops()) f->line = whileLine - 1;
  else if (!Unwinding()) f->line = whileLine;
  g_interp->breakFlag = false;
  g_interp->continueFlag = false;
  return NoResult();
}

Value* CtlFor(Value* const* args) {
  StackFrame* f = F();
  CodeLine* L = CurrentLine();
  if (!f || !L) return NoResult();
  if (!L->mentionsStep) g_interp->forStep = 1;
  const char* eq = args[1] ? ValueToText(args[1]) : nullptr;
  if (!eq || std::strcmp(eq, "=") != 0) {
    ReportError(kErrForSyntax, "Bad syntax for \"=\"", "in For function");
    return NoResult();
  }
  const char* nt = args[0] ? ValueToText(args[0]) : nullptr;
  char name[80];
  StrCopyN(name, nt ? nt : "", sizeof name);
  // The loop variable's name as a cell (the literal token of the line).
  Value nameCell{};
  if (args[0]) CopyValue(args[0], &nameCell);
  Value ref{};
  if (!*name || !nameCell.isString() || !FindVariableV(&nameCell, &ref, false)) {
    ReportError(kErrForMissingValue, "Missing value", name, "in For function");
    return NoResult();
  }
  // Start, end and step are 16-bit numbers; the count runs in 32 bits.
  int32_t count = To16(args[2]);
  int32_t end = static_cast<int16_t>(static_cast<uint16_t>(g_interp->forEnd & 0xffff));
  int32_t step = static_cast<int16_t>(static_cast<uint16_t>(g_interp->forStep & 0xffff));
  int forLine = f->line;
  StackFrame* loopFrame = f;
  uint32_t loopLayout = f->layout;
  // The block below the For line, found once (a frame's lines never change).
  const int forIndent = IndentAt(forLine);
  const int firstLine = NextNonEmpty(forLine);
  const bool hasBlock = firstLine < f->code->count && f->code->lines[firstLine].indent > forIndent;
  const Code* forCode = f->code;
  AssignInt(&ref, count);
  while (step > 0 ? count <= end : count >= end) {
    IdleWork();
    f->line = forLine;
    if (f->code != forCode) {
      RunBlockBelow();
    } else if (hasBlock) {
      f->line = firstLine;
      RunBlock();
    }
    f = F();
    if (LoopStops()) {
      if (!Unwinding()) f->line = forLine;
      g_interp->breakFlag = false;
      break;
    }
    f->line = forLine;
    g_interp->continueFlag = false;
    // The variable is looked up again at every pass; in the same frame with
    // the same variables (the same layout) it is at the same word.
    if ((F() != loopFrame || F()->layout != loopLayout) && !FindVariableV(&nameCell, &ref, false)) {
      ReportError(kErrForLostValue, "Lost value", name, "in For function");
      break;
    }
    loopFrame = F();
    loopLayout = loopFrame ? loopFrame->layout : 0;
    count += step;
    AssignInt(&ref, count);
  }
  if (!Unwinding()) f->line = forLine;
  return NoResult();
}

Value* CtlStep(Value* const*) {
  Value v{};
  PopValue(&v);
  g_interp->forStep = ValueToInt(Deref(&v));
  return NoResult();
}

Value* CtlThru(Value* const*) {
  Value v{};
  PopValue(&v);
  g_interp->forEnd = ValueToInt(Deref(&v));
  return NoResult();
}

Value* CtlTo(Value* const*) {
  ReportError(kErrUseThru, "Use \"thru\", not \"to\"");
  return NoResult();
}

Value* CtlSwitch(Value* const*) {
  StackFrame* f = F();
  if (!f || !f->code) return NoResult();
  Value sv{};
  bool hasValue = StackTopWord() != nullptr;
  if (hasValue) {
    Value raw{};
    LineValue(&raw);
    CopyValue(Deref(&raw), &sv);
  }
  int switchLine = f->line;
  int indent = IndentAt(switchLine);
  Code* c = f->code;
  int j = NextNonEmpty(switchLine);
  if (j >= c->count || c->lines[j].indent <= indent) return NoResult();
  // The value is compared with every Case line, which may call methods that flush.
  struct Keep {
    explicit Keep(Value* v) { PushRoot(v, 1); }
    ~Keep() { PopRoot(); }
  } keep(&sv);
  int caseLevel = c->lines[j].indent;
  bool matched = false;
  for (; j < c->count && (c->lines[j].indent < 0 || c->lines[j].indent > indent); j = NextNonEmpty(j)) {
    if (c->lines[j].indent != caseLevel) continue;
    if (c->lines[j].hasCase) {
      f->line = j;
      Value cv{};
      ExecuteCurrentLine(&cv);
      f = F();
      if (Unwinding()) return NoResult();
      bool match;
      if (hasValue) {
        Value r{};
        Value left = sv;
        Value right{};
        CopyValue(Deref(&cv), &right);
        ApplyBinary(&left, "==", &right, &r);
        match = IsTrue(&r);
      } else {
        match = IsTrue(&cv);
      }
      if (match) {
        matched = true;
        break;
      }
    } else if (c->lines[j].hasElse) {
      f->line = j;
      RunBlockBelow();
      if (!Unwinding()) F()->line = switchLine;
      return NoResult();
    }
  }
  if (matched) {
    // Case lines written one under the other share the block below the last.
    int k = j;
    int n = NextNonEmpty(k);
    while (n < c->count && c->lines[n].indent == caseLevel && c->lines[n].hasCase) {
      k = n;
      n = NextNonEmpty(k);
    }
    if (n < c->count && c->lines[n].indent > caseLevel) {
      f->line = k;
      RunBlockBelow();
      f = F();
    }
  }
  if (!Unwinding() && !g_interp->breakFlag && !g_interp->continueFlag) f->line = switchLine;
  return NoResult();
}

Value* CtlCase(Value* const*) {
  Value v{};
  LineValue(&v);
  CopyValue(Deref(&v), &g_value);
  return &g_value;
}

void ReturnWith(const Value* v) {
  const Value* d = Deref(v);
  g_interp->returnValue = *d;
  g_interp->returnValue.b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
  g_interp->returnSet = true;
  FlagSet(sysflag::kUnwinding);
}

Value* CtlReturn(Value* const*) {
  Value v;
  LineValue(&v);
  ReturnWith(&v);
  return NoResult();
}

Value* CtlBreak(Value* const*) {
  g_interp->breakFlag = true;
  return NoResult();
}

Value* CtlContinue(Value* const*) {
  g_interp->continueFlag = true;
  return NoResult();
}

Value* CtlHere(Value* const*) {
  IntToValue(&g_value, g_interp ? g_interp->depth : 0);
  return &g_value;
}

Value* CtlTrue(Value* const*) {
  IntToValue(&g_value, 1);
  return &g_value;
}

Value* CtlFalse(Value* const*) {
  ClearValue(&g_value);
  return &g_value;
}

}  // namespace quen::lang
