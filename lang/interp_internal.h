// What the parts of the interpreter share among themselves (frames, compiled
// code, line plans, line execution): never included outside lang/interp*.cpp.
//
// The small helpers of the hot path are inline here, so that each part keeps
// them without a call.
#pragma once

#include <cstdint>
#include <cstring>

#include "lang/interp.h"
#include "lang/tokenizer.h"
#include "store/value.h"

namespace quen::lang {

using store::kInteger;
using store::CompareNoCase;
using store::Value;
using store::ValueToText;
using store::Word;
using store::kLocked;
using store::kLowerString;
using store::kMemRef;
using store::kResident;

// A part of a line without calls, parentheses or braces (values joined by the
// binary operators FastReduce applies itself), compiled once: its operand
// tokens from left to right and the combining steps in the order the
// reduction applies them. Running it gives what pushing its tokens and
// reducing them gives, without the pushes.
struct LinePlan {
  static constexpr int kMaxOperands = 16;
  int16_t token[kMaxOperands];  // operand tokens, left to right
  bool variable[kMaxOperands];  // a name looked up as a variable (else a literal)
  uint8_t step[kMaxOperands - 1][3];  // operand p, operator, operand q: p = p op q
  uint8_t operands = 0;
  uint8_t steps = 0;
  bool assign = false;  // the last step is "=": nothing is left
  bool anyOp = false;
  bool list = false;    // values separated by "," (pushed one by one, no operators)
  bool headCall = false;  // a whole line: a built-in call, then this part in parentheses
  int16_t open = -1;    // the "(" of a part; -1 for a whole line
  // An operand that is a subscript A[I]: the token of its index (-1: none),
  // whether the index is a variable. The operand's own token is the array.
  int16_t index[kMaxOperands];
  bool indexVariable[kMaxOperands];
  bool indexed = false;
  bool member = false;   // some step is "->"
  // A member name of "->" written with capitals, in lower case (as names are
  // stored): found by comparing cells. lowered[k] tells whether it is set.
  Value memberName[kMaxOperands];
  bool lowered[kMaxOperands] = {};
  // Per member name: the word it was found at last time (0: none), a hint.
  mutable int memberHint[kMaxOperands] = {};
  // "V->M = V->M op X": one element of one variable updated (the steps are
  // V->M, V->M, op X, =).
  bool elementUpdate = false;
};

// A line with calls of methods or built-ins, compiled once: the line (or the
// part in brackets after its first word, a control word such as Return or
// If) and every part in brackets of it as operands and combining steps.
// Running it pushes and takes what evaluating the tokens one by one pushes
// and takes, in the same order (from the right to the left of each part: a
// call's arguments, then the call; the variables of a part are read when its
// steps combine them, after its calls), without walking the tokens.
struct CallPlan {
  // kNamedCall: a name without class before brackets, a method of the
  // system class (found when the call is made).
  enum Kind : uint8_t { kVar, kLit, kCall, kNamedCall, kPart };
  struct Operand {
    Kind kind;
    int16_t token;  // kVar, kLit: its token; kCall: the call's token
    int16_t part;   // kCall: its argument part (-1: none, "F()"); kPart: the part
    // kCall: its arguments when none holds a call: the first in `operands`
    // and their count (-1: not so; a first of -1 with a count of 1: the
    // argument part is one expression).
    int16_t plainFirst = -1;
    int16_t plainCount = -1;
    bool allPlain = false;  // and each is a variable or a literal
  };
  struct Part {
    int16_t first = 0;   // its operands in `operands`, left to right
    int16_t count = 0;
    int16_t firstStep = 0;  // its steps in `steps`: p = p op q, in order
    int16_t steps = 0;
    bool list = false;   // an argument list: each operand pushes its own value
    bool assign = false; // the last step is "=" (the line's own part only)
  };
  Operand* operands = nullptr;
  Part* parts = nullptr;
  uint8_t (*steps)[3] = nullptr;
  int16_t* vars = nullptr;   // every variable token of the line
  int16_t* named = nullptr;  // every kNamedCall token
  int nOperands = 0, nParts = 0, nSteps = 0, nVars = 0, nNamed = 0;
  int16_t line = 0;   // the part that is the line (or the head word's part)
  bool head = false;  // token 0 is a control word taking the part after it
  bool anyOp = false;
  // The frame layout its variables and names were last found in (they are
  // the same words in every frame of that layout); 0: none yet.
  mutable uint32_t checkedLayout = 0;
};

namespace interp {

// The two jobs' states (lang/interp_frames.cpp).
extern InterpState g_states[2];
extern int g_stateJob;
inline const Value kNullCell{};

inline InterpState& S() {
  if (!g_interp) g_interp = &g_states[0];
  return *g_interp;
}

inline void Lower(char* s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + 32);
}

inline const char* NameText(const Value* v) {
  const char* t = ValueToText(v);
  return t ? t : "";
}

// Whether two name cells hold the same name (compared without regard to case,
// as CompareNoCase does: bytes equal once bit 5 is cleared).
inline bool SameName(const Value* a, const Value* b) {
  bool as = a->isString(), bs = b->isString();
  if (as && bs && a->size() <= 8 && b->size() <= 8) {
    if (a->size() != b->size()) return false;
    int n = a->size();
    uint64_t x, y;
    std::memcpy(&x, a->b, 8);
    std::memcpy(&y, b->b, 8);
    uint64_t mask = n >= 8 ? ~uint64_t{0} : ((uint64_t{1} << (8 * n)) - 1);
    if (((x ^ y) & mask) == 0) return true;
    if (a->type() == kLowerString && b->type() == kLowerString) return false;
    for (int i = 0; i < n; ++i)
      if (a->b[i] != b->b[i] && (a->b[i] & 0xdf) != (b->b[i] & 0xdf)) return false;
    return true;
  }
  if (as && bs && a->has(kMemRef) && b->has(kMemRef) && a->u32() == b->u32()) return true;
  if ((as && a->size() <= 8 && bs && b->size() > 8) || (bs && b->size() <= 8 && as && a->size() > 8)) return false;
  return CompareNoCase(NameText(a), NameText(b)) == 0;
}

// CopyValue without the call: all 10 bytes, the copy neither resident nor locked.
inline void Copy(const Value* s, Value* t) {
  *t = *s;
  t->b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
}

// IntToValue into a cell, without the call.
inline void SetInt(Value* t, int32_t n) {
  // Written as one 8-byte and one 2-byte store (little-endian payload, size
  // 4, type integer), never byte by byte: a cell read back at once right
  // after would otherwise wait for the single bytes to reach memory.
  uint64_t payload = static_cast<uint32_t>(n);
  uint16_t sizeType = n != 0 ? static_cast<uint16_t>(4 | (kInteger << 8)) : 0;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  payload = __builtin_bswap64(payload);
  sizeType = __builtin_bswap16(sizeType);
#endif
  std::memcpy(t->b, &payload, 8);
  std::memcpy(t->b + 8, &sizeType, 2);
}

// ---- frame layouts (lang/interp_frames.cpp) ----
uint32_t NewLayout();
uint32_t LayoutAfter(uint32_t parent, const Value* name);

// ---- compiled code (lang/interp_code.cpp) ----
// Locks the resident string behind a token cell (a literal of a compiled line
// is never discarded by a flush).
void LockCell(Value* v);
void PrepareCodeLine(CodeLine* L);
// The stamp a per-token call cache entry must carry to be used.
uint32_t CodeStamp();

// ---- frames (lang/interp_frames.cpp) ----
inline void SyncCount(StackFrame* f) { f->rec.wordCount = static_cast<uint16_t>(f->top); }
void ReportStackFull();
inline void PushWordOn(StackFrame* f, const Value* v, const Value* name) {
  if (f->top >= kFrameWords) {
    ReportStackFull();
    return;
  }
  Word& w = f->words[f->top++];
  if (v) Copy(v, &w.value);
  else std::memset(&w.value, 0, sizeof w.value);
  if (name) Copy(name, &w.name);
  else std::memset(&w.name, 0, sizeof w.name);
  w.column = 0;
  w.flags = 0;
  SyncCount(f);
}
void PushResult(StackFrame* f, const Value* r);
// Word 0 of a frame, "method": the line being executed, as a line of the
// method's stored text; a text run from characters (a window action, a brace
// group) has no stored line and shows the line's number in the text instead.
inline void SetMethodLine(StackFrame* f, int index) {
  Code* c = f->code;
  if (!c || index < 0 || index >= c->count) return;
  if (!c->source.isNull()) {
    Value& v = f->words[0].value;
    v = c->source;
    v.setWord4(static_cast<uint16_t>(index));
    return;
  }
  SetInt(&f->words[0].value, c->lines[index].number);
}
void KeepFrameValues();
void UnlockKeptStrings();
void VisitLiveCells(void (*visit)(Value* cell, void* context), void* context);

// ---- reduction and line plans (lang/interp_plans.cpp) ----

enum OpCode : uint8_t { kOpNone, kOpMul, kOpDiv, kOpMod, kOpAdd, kOpSub, kOpLt, kOpGt, kOpLe, kOpGe, kOpEq, kOpNe,
                        kOpAnd, kOpOr, kOpAssign, kOpMember };
extern LinePlan g_noPlan;  // marks a part that has no plan
void FreePlan(LinePlan* p);
int FastReduce(Word* words, int low, int high, bool full, bool forLine);
LinePlan* CompilePartPlan(const CodeLine* L, int i);
LinePlan* CompileLinePlan(const CodeLine* L);
bool RunPlan(const LinePlan* p, CodeLine* L, StackFrame* f);
// What the evaluation of one line has done so far (the "Don't know how to"
// test; the partial reduction before a call).
struct LineCtx {
  CodeLine* line;
  bool madeCall = false;
  bool appliedOp = false;
  bool pendingOps = false;  // operators were pushed since the last call
};
extern CallPlan g_noCallPlan;  // marks a line that has no call plan
CallPlan* CompileCallPlan(const CodeLine* L);
void FreeCallPlan(CallPlan* p);
// The opcode of an operator token (kOpNone: not one the plans combine) and
// the reduction pass that applies it (0: none).
OpCode OpCodeOf(const Word& w);
int PassOf(OpCode op);
void CombineValues(const Value* left, OpCode op, const Value* right, Value* out);
// Runs a call plan in the current frame f: false, with nothing done, when a
// variable of the line is not one of the frame itself (the tokens are then
// evaluated one by one).
bool RunCallPlan(const CallPlan* p, LineCtx& ctx, StackFrame* f);
// The call of token i of the line with the arguments [argLow, top) of the
// current frame in its own brackets, as the evaluation of the tokens makes
// it; partBase is the base of the part the call stands in (lang/interp.cpp).
// named: the token is a name without class found to be no variable.
void PlanCall(LineCtx& ctx, int i, int argLow, int partBase, bool named);
// The method call token i made last time, when it can be called again with
// argc arguments bound by the caller (no block below the line needed for a
// missing one); null: the general way (lang/interp.cpp).
Code* PlanTarget(LineCtx& ctx, int i, bool named, int argc);
// Whether the line being executed in f has an indented block below it (what
// a call gives a parameter that got no argument).
bool BlockBelow(StackFrame* f);
// Calls code with its parameters' values (paramCount of them), as the
// general way does once it has taken them from the stack.
void PlanEnter(LineCtx& ctx, Code* code, const Value* bound);
// Return with the value on top of the part that starts at partBase, or the
// line's control word called as the evaluation of the tokens calls it.
void PlanHead(LineCtx& ctx, int partBase);

// The word of the current frame that the name token i of the line names as a
// variable (the newest word of that name below the base); kNoVariable when the
// frame has none (an inline frame's callers may have it), kFarVariable when it
// is beyond the words a reference can name (the full search reports that).
// The answer is kept in the token with the frame's layout: the next run in a
// frame of the same layout takes it without searching.
constexpr int kNoVariable = -2;
constexpr int kFarVariable = -3;

int FrameSlotSearch(CodeLine* L, int i, StackFrame* f);

inline int FrameSlot(CodeLine* L, int i, StackFrame* f) {
  int n = L->varSlots[i];
  if (n != -1 && L->varLayouts[i] == f->layout) return n;
  return FrameSlotSearch(L, i, f);
}

// ---- line execution (lang/interp.cpp) ----
void AssignHook(Word* target, const Value* v);

}  // namespace interp

}  // namespace quen::lang
