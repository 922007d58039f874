// Reduction of the common shape of an expression and the line plans: a part
// of a line without calls compiled once into its operands and combining steps,
// run without pushing its tokens.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/expr.h"
#include "lang/interp.h"
#include "lang/interp_internal.h"
#include "lang/tokenizer.h"
#include "store/compound.h"

using namespace quen::runtime;
using namespace quen::store;
using namespace quen::platform;

namespace quen::lang {

namespace interp {

LinePlan g_noPlan;

void FreePlan(LinePlan* p) {
  if (p != &g_noPlan) delete p;
}

// ---- reduction ----
//
// The common shape of an expression, values joined by binary operators of the
// arithmetic, comparison, logical and assignment passes, is reduced here; the
// values are combined with the same operations as Reduce (ApplyBinary), with
// plain integers done inline. Every other shape (unary operators, "->", "]",
// "++", bitwise operators, a For line) goes to Reduce.

OpCode OpCodeOf(const Word& w) {
  if (!(w.flags & tokflag::kOperator) || !w.value.isString() || w.value.size() > 3) return kOpNone;
  const char* t = w.value.chars();
  char a = t[0], b = a ? t[1] : 0;
  if (b == 0) {
    switch (a) {
      case '*': return kOpMul;
      case '/': return kOpDiv;
      case '%': return kOpMod;
      case '+': return kOpAdd;
      case '-': return kOpSub;
      case '<': return kOpLt;
      case '>': return kOpGt;
      case '=': return kOpAssign;
      default: return kOpNone;
    }
  }
  if (t[2] != 0) return kOpNone;
  if (b == '=') {
    switch (a) {
      case '<': return kOpLe;
      case '>': return kOpGe;
      case '=': return kOpEq;
      case '!': return kOpNe;
      default: return kOpNone;
    }
  }
  if (a == '&' && b == '&') return kOpAnd;
  if (a == '-' && b == '>') return kOpMember;
  if (a == '?' && b == '?') return kOpOr;
  return kOpNone;
}

int PassOf(OpCode op) {
  switch (op) {
    case kOpMul: case kOpDiv: case kOpMod: return 3;
    case kOpAdd: case kOpSub: return 4;
    case kOpLt: case kOpGt: case kOpLe: case kOpGe: case kOpEq: case kOpNe: return 5;
    case kOpAnd: case kOpOr: return 7;
    case kOpAssign: return 8;
    case kOpMember: return 1;
    default: return 0;
  }
}

const char* OpTextOf(OpCode op) {
  static const char* const texts[] = {"", "*", "/", "%", "+", "-", "<", ">", "<=", ">=", "==", "!=", "&&", "??", "=", "->"};
  return texts[op];
}

inline bool PlainInt(const Value* v, int32_t* n) {
  if ((v->b[9] & kTypeMask) == kInteger && v->b[8] == 4) {
    *n = v->i32();
    return true;
  }
  if (v->isNull()) {
    *n = 0;
    return true;
  }
  return false;
}

// Deref for a cell that is already a plain value: no call.
inline const Value* DerefFast(const Value* v) {
  uint8_t t = v->b[9] & kTypeMask;
  if (t == kElementString || t == kFramePointer || ((t == kStructure || t == kArray || t == kText) && v->b[8] >= 33))
    return Deref(v);
  return v;
}

void CombineSlow(const Value* left, OpCode op, const Value* right, Value* out) {
  const Value* l = DerefFast(left);
  const Value* r = DerefFast(right);
  int32_t a, b;
  if (PlainInt(l, &a) && PlainInt(r, &b)) {
    switch (op) {
      case kOpAdd:
      case kOpSub:
      case kOpMul: {
        int64_t exact = op == kOpAdd ? int64_t{a} + b : op == kOpSub ? int64_t{a} - b : int64_t{a} * b;
        if (exact >= INT32_MIN && exact <= INT32_MAX) {
          SetInt(out, static_cast<int32_t>(exact));
        } else {
          double d = op == kOpAdd ? double(a) + b : op == kOpSub ? double(a) - b : double(a) * b;
          FloatToValue(out, d);
        }
        return;
      }
      case kOpDiv:
        if (b == 0) ClearValue(out);
        else FloatToValue(out, double(a) / double(b));
        return;
      case kOpMod:
        if (b == 0 || b == -1) ClearValue(out);
        else SetInt(out, a % b);
        return;
      case kOpLt: SetInt(out, a < b); return;
      case kOpGt: SetInt(out, a > b); return;
      case kOpLe: SetInt(out, a <= b); return;
      case kOpGe: SetInt(out, a >= b); return;
      case kOpEq: SetInt(out, a == b); return;
      case kOpNe: SetInt(out, a != b); return;
      case kOpAnd: SetInt(out, a != 0 && b != 0); return;
      case kOpOr: SetInt(out, a != 0 || b != 0); return;
      default: break;
    }
  }
  // Two strings held in their cells or in the string cache: joined here.
  if (op == kOpAdd && l->isString() && r->isString() && (l->size() <= 8 || l->has(kMemRef)) &&
      (r->size() <= 8 || r->has(kMemRef)) && ConcatStrings(l, r, out))
    return;
  Value lv = *l, rv = *r;
  ApplyBinary(&lv, OpTextOf(op), &rv, out);
}

// Two plain integers combined inline (the commonest case of every loop);
// everything else goes to CombineSlow.
__attribute__((always_inline)) inline void Combine(const Value* left, OpCode op, const Value* right, Value* out) {
  if ((left->b[9] & kTypeMask) == kInteger && left->b[8] == 4 && (right->b[9] & kTypeMask) == kInteger && right->b[8] == 4) {
    int32_t a = left->i32(), b = right->i32(), r;
    switch (op) {
      case kOpAdd:
        if (__builtin_add_overflow(a, b, &r)) break;
        SetInt(out, r);
        return;
      case kOpSub:
        if (__builtin_sub_overflow(a, b, &r)) break;
        SetInt(out, r);
        return;
      case kOpMul:
        if (__builtin_mul_overflow(a, b, &r)) break;
        SetInt(out, r);
        return;
      case kOpMod:
        if (b == 0 || b == -1) break;
        SetInt(out, a % b);
        return;
      case kOpLt: SetInt(out, a < b); return;
      case kOpGt: SetInt(out, a > b); return;
      case kOpLe: SetInt(out, a <= b); return;
      case kOpGe: SetInt(out, a >= b); return;
      case kOpEq: SetInt(out, a == b); return;
      case kOpNe: SetInt(out, a != b); return;
      default: break;
    }
  }
  CombineSlow(left, op, right, out);
}

inline bool IsBracketToken(const Word& w, char c) {
  return (w.flags & tokflag::kOperator) && w.value.isString() && w.value.size() == 2 && w.value.b[0] == c;
}

// Subscripts whose index is a single value (A[I]) are applied in place first:
// pass 1 of the reduction, done here so that the rest of the line keeps the
// fast way. A base that is a member name (S->L[1]) and every other shape are
// left to the full reduction.
int CollapseSubscripts(Word* words, int low, int high) {
  for (int k = high - 1; k - 3 >= low; --k) {
    if ((words[k].flags & tokflag::kOperator) || !IsBracketToken(words[k - 1], '[') ||
        (words[k - 2].flags & tokflag::kOperator) || !IsBracketToken(words[k - 3], ']'))
      continue;
    if (k + 1 < high && OpCodeOf(words[k + 1]) == kOpMember) continue;
    Word out;
    g_reduceHooks.subscript(&words[k], &words[k - 2], &out);
    words[k - 3] = out;
    std::memmove(&words[k - 2], &words[k + 1], static_cast<size_t>(high - 1 - k) * sizeof(Word));
    high -= 3;
    std::memset(&words[high], 0, 3 * sizeof(Word));
    k -= 3;
  }
  return high;
}

int FastReduce(Word* words, int low, int high, bool full, bool forLine) {
  int n = high - low;
  if (n <= 1) return high;
  if (n >= 4) {
    high = CollapseSubscripts(words, low, high);
    n = high - low;
    if (n <= 1) return high;
  }
  constexpr int kMax = 31;
  if (n > kMax || forLine) return Reduce(words, low, high, full, forLine);
  if (n == 3 && !(words[high - 1].flags & tokflag::kOperator) && (words[high - 2].flags & tokflag::kOperator) &&
      !(words[low].flags & tokflag::kOperator)) {
    // One operator, the commonest shape: combined in place.
    Word* a = &words[high - 1];
    Word* w = &words[high - 2];
    Word* b = &words[low];
    OpCode op = OpCodeOf(*w);
    int pass = PassOf(op);
    if (pass == 0 || (!full && (pass == 5 || pass == 7 || pass == 8))) return Reduce(words, low, high, full, forLine);
    if (op == kOpAssign) {
      Word target = *a;
      Value v = b->value;
      AssignHook(&target, &v);
      return low;
    }
    Word result;
    result.column = 0;
    result.flags = 0;
    if (op == kOpMember) {
      ElementReferenceV(&a->value, &b->value, &result.value, &result.name);
    } else {
      Combine(&a->value, op, &b->value, &result.value);
      std::memset(&result.name, 0, sizeof(Value));
    }
    words[low] = result;
    return low + 1;
  }
  // Left to right: words[high - 1] is the leftmost. Values next to each other
  // (the arguments of a call, whose separators are not pushed) are separate
  // runs: a boundary (kOpNone, which no pass applies) stands between them.
  Word* v[kMax];
  OpCode o[kMax];
  int nv = 0, no = 0;
  bool assign = false, runs = false;
  bool wantValue = true;
  for (int k = 0; k < n; ++k) {
    Word* w = &words[high - 1 - k];
    bool isOp = (w->flags & tokflag::kOperator) != 0;
    if (isOp) {
      if (wantValue) return Reduce(words, low, high, full, forLine);
      OpCode op = OpCodeOf(*w);
      int pass = PassOf(op);
      if (pass == 0 || (!full && (pass == 5 || pass == 7 || pass == 8))) return Reduce(words, low, high, full, forLine);
      if (op == kOpAssign) {
        if (assign) return Reduce(words, low, high, full, forLine);
        assign = true;
      }
      o[no++] = op;
      wantValue = true;
    } else {
      if (!wantValue) {
        o[no++] = kOpNone;
        runs = true;
      }
      v[nv++] = w;
      wantValue = false;
    }
  }
  if (wantValue || (assign && runs)) return Reduce(words, low, high, full, forLine);
  Word result[kMax];
  for (int k = 0; k < nv; ++k) result[k] = *v[k];
  unsigned present = 0;
  for (int k = 0; k < no; ++k) present |= 1u << PassOf(o[k]);
  static const int kPasses[] = {1, 3, 4, 5, 7};
  for (int pass : kPasses) {
    if (!(present & (1u << pass))) continue;
    for (int k = 0; k < no;) {
      if (PassOf(o[k]) != pass) {
        ++k;
        continue;
      }
      if (o[k] == kOpMember) {
        // Left->Name: a reference to the element, with the class it carries.
        Value ref, cls;
        ElementReferenceV(&result[k].value, &result[k + 1].value, &ref, &cls);
        result[k].value = ref;
        result[k].name = cls;
      } else {
        Value out;
        Combine(&result[k].value, o[k], &result[k + 1].value, &out);
        result[k].value = out;
        std::memset(&result[k].name, 0, sizeof(Value));
      }
      result[k].column = 0;
      result[k].flags = 0;
      for (int m = k + 1; m < nv - 1; ++m) result[m] = result[m + 1];
      for (int m = k; m < no - 1; ++m) o[m] = o[m + 1];
      --nv;
      --no;
    }
  }
  if (assign) {
    // "Target = value": the assignment and its operands leave nothing.
    AssignHook(&result[0], &result[1].value);
    return low;
  }
  // What is left, leftmost highest.
  for (int k = 0; k < nv; ++k) words[low + nv - 1 - k] = result[k];
  return low + nv;
}

int FrameSlotSearch(CodeLine* L, int i, StackFrame* f) {
  int n;
  const Value* name = &L->tokens[i].value;
  for (n = f->base - 1; n >= 2; --n) {
    if (!SameName(&f->words[n].name, name)) continue;
    if (n > 222) return kFarVariable;
    break;
  }
  if (n < 2) n = kNoVariable;
  L->varSlots[i] = static_cast<int16_t>(n);
  L->varLayouts[i] = f->layout;
  return n;
}

void CombineValues(const Value* left, OpCode op, const Value* right, Value* out) { Combine(left, op, right, out); }

// ---- plans: parts of a line without calls ----

bool IsParenToken(const Word& t, char c) {
  if (t.flags & (tokflag::kSeparator | tokflag::kOperator | tokflag::kBuiltin | tokflag::kMethod)) return false;
  if ((t.flags & tokflag::kLiteral) || !t.value.isString()) return false;
  const char* x = TokenText(&t);
  return x[0] == c && x[1] == 0;
}

// The plan of tokens lo .. hi of a plain line, or &g_noPlan when they are not
// values joined by the binary operators FastReduce applies itself.
// A part that is values separated by "," (an argument list): the values as
// they are pushed, without operators. &g_noPlan when it is anything else.
LinePlan* CompileListPlan(const CodeLine* L, int lo, int hi, int open) {
  int n = hi - lo + 1;
  if (n < 3 || n % 2 == 0 || n > 2 * LinePlan::kMaxOperands - 1) return &g_noPlan;
  LinePlan p;
  p.open = static_cast<int16_t>(open);
  p.list = true;
  for (int k = 0; k < n; ++k) {
    const Word& t = L->tokens[lo + k];
    uint8_t fl = t.flags;
    if (k % 2 == 1) {
      if (!(fl & tokflag::kSeparator)) return &g_noPlan;
      continue;
    }
    if (fl & (tokflag::kSeparator | tokflag::kOperator | tokflag::kBuiltin | tokflag::kMethod)) return &g_noPlan;
    bool literal = (fl & tokflag::kLiteral) || !t.value.isString();
    if (!literal) {
      if (!t.name.isNull()) return &g_noPlan;
      const char* text = TokenText(&t);
      if (!text[0] || text[0] == '(' || text[0] == ')' || text[0] == '{') return &g_noPlan;
    }
    p.token[p.operands] = static_cast<int16_t>(lo + k);
    p.variable[p.operands] = !literal;
    ++p.operands;
  }
  return new LinePlan(p);
}

LinePlan* CompilePlan(const CodeLine* L, int lo, int hi, int open) {
  int n = hi - lo + 1;
  if (L->kind != static_cast<uint8_t>(LineKind::kPlain)) return &g_noPlan;
  if (open >= 0 && n >= 3 && (L->tokens[lo + 1].flags & tokflag::kSeparator)) return CompileListPlan(L, lo, hi, open);
  if (n < 1 || n > 4 * LinePlan::kMaxOperands) return &g_noPlan;
  LinePlan p;
  p.open = static_cast<int16_t>(open);
  OpCode ops[LinePlan::kMaxOperands];
  int no = 0;
  // Whether a token is a plain operand; *literal tells which kind.
  auto operand = [](const Word& t, bool* literal) {
    uint8_t fl = t.flags;
    if (fl & (tokflag::kSeparator | tokflag::kOperator | tokflag::kBuiltin | tokflag::kMethod)) return false;
    *literal = (fl & tokflag::kLiteral) || !t.value.isString();
    if (!*literal) {
      if (!t.name.isNull()) return false;  // Class:Name is a call
      const char* text = TokenText(&t);
      if (!text[0] || text[0] == '(' || text[0] == ')' || text[0] == '{') return false;
    }
    return true;
  };
  bool wantOperand = true;
  for (int j = lo; j <= hi; ++j) {
    const Word& t = L->tokens[j];
    uint8_t fl = t.flags;
    if (fl & tokflag::kSeparator) return &g_noPlan;
    bool isOp = (fl & tokflag::kOperator) != 0;
    if (wantOperand == isOp) return &g_noPlan;
    wantOperand = !wantOperand;
    if (isOp) {
      OpCode op = OpCodeOf(t);
      if (PassOf(op) == 0) return &g_noPlan;
      if (op == kOpAssign) {
        if (p.assign) return &g_noPlan;
        p.assign = true;
      }
      if (no >= LinePlan::kMaxOperands - 1) return &g_noPlan;
      if (op == kOpMember) p.member = true;
      ops[no++] = op;
      continue;
    }
    bool literal;
    if (!operand(t, &literal)) return &g_noPlan;
    if (p.operands >= LinePlan::kMaxOperands) return &g_noPlan;
    p.token[p.operands] = static_cast<int16_t>(j);
    p.variable[p.operands] = !literal;
    p.index[p.operands] = -1;
    p.indexVariable[p.operands] = false;
    // A[I]: a variable, "[", one operand, "]" (not the member name of "->").
    if (j + 3 <= hi && IsBracketToken(L->tokens[j + 1], '[') && IsBracketToken(L->tokens[j + 3], ']')) {
      bool indexLiteral;
      if (literal || (no > 0 && ops[no - 1] == kOpMember) ||
          !operand(L->tokens[j + 2], &indexLiteral))
        return &g_noPlan;
      p.index[p.operands] = static_cast<int16_t>(j + 2);
      p.indexVariable[p.operands] = !indexLiteral;
      p.indexed = true;
      j += 3;
    }
    ++p.operands;
  }
  if (wantOperand) return &g_noPlan;
  p.anyOp = no > 0;
  // The steps: the passes of FastReduce over the live operands.
  uint8_t live[LinePlan::kMaxOperands];
  int nl = p.operands;
  for (int k = 0; k < nl; ++k) live[k] = static_cast<uint8_t>(k);
  static const int kPasses[] = {1, 3, 4, 5, 7};
  for (int pass : kPasses) {
    for (int k = 0; k < no;) {
      if (PassOf(ops[k]) != pass) {
        ++k;
        continue;
      }
      p.step[p.steps][0] = live[k];
      p.step[p.steps][1] = ops[k];
      p.step[p.steps][2] = live[k + 1];
      ++p.steps;
      const int b = live[k + 1];
      const Value& name = L->tokens[p.token[b]].value;
      if (ops[k] == kOpMember && !p.variable[b] && name.type() == kString && name.size() <= 8 && !name.has(kMemRef)) {
        Value lower = name;
        for (int i = 0; i < lower.size(); ++i)
          if (lower.b[i] >= 'A' && lower.b[i] <= 'Z') lower.b[i] = static_cast<uint8_t>(lower.b[i] + 32);
        lower.b[9] = static_cast<uint8_t>((lower.b[9] & ~kTypeMask) | kLowerString);
        p.memberName[b] = lower;
        p.lowered[b] = true;
      }
      for (int m = k + 1; m < nl - 1; ++m) live[m] = live[m + 1];
      for (int m = k; m < no - 1; ++m) ops[m] = ops[m + 1];
      --nl;
      --no;
    }
  }
  if (p.assign) {
    // The target is what operand 0 is once its elements are found: a
    // value combined into it is no variable, and assigning to it stores
    // nothing (the general reduction's way).
    for (int k = 0; k < p.steps; ++k)
      if (p.step[k][0] == 0 && p.step[k][1] != kOpMember) return &g_noPlan;
    // Only "=" is left, between the two values that remain.
    p.step[p.steps][0] = live[0];
    p.step[p.steps][1] = kOpAssign;
    p.step[p.steps][2] = live[1];
    ++p.steps;
  }
  if (p.operands == 5 && p.steps == 4 && p.assign && !p.indexed && p.variable[0] && p.variable[2] &&
      !p.variable[1] && !p.variable[3] && p.step[0][0] == 0 && p.step[0][1] == kOpMember && p.step[0][2] == 1 &&
      p.step[1][0] == 2 && p.step[1][1] == kOpMember && p.step[1][2] == 3 && p.step[2][0] == 2 &&
      p.step[2][1] != kOpMember && p.step[2][1] != kOpAssign && p.step[2][2] == 4 && p.step[3][0] == 0 &&
      p.step[3][1] == kOpAssign && p.step[3][2] == 2 &&
      SameName(&L->tokens[p.token[0]].value, &L->tokens[p.token[2]].value) &&
      std::memcmp(&L->tokens[p.token[1]].value, &L->tokens[p.token[3]].value, sizeof(Value)) == 0)
    p.elementUpdate = true;
  return new LinePlan(p);
}

// The plan of the part that ends with the ")" at token i.
LinePlan* CompilePartPlan(const CodeLine* L, int i) {
  for (int j = i - 1; j >= 0; --j) {
    if (IsParenToken(L->tokens[j], ')')) return &g_noPlan;
    if (IsParenToken(L->tokens[j], '(')) return j + 1 <= i - 1 ? CompilePlan(L, j + 1, i - 1, j) : &g_noPlan;
  }
  return &g_noPlan;
}

// The plan of a whole line: values and operators only, or a built-in word
// followed by one such part in parentheses ("Return (A + B)", "If (N < 2)").
LinePlan* CompileLinePlan(const CodeLine* L) {
  LinePlan* p = CompilePlan(L, 0, L->count - 1, -1);
  if (p != &g_noPlan) return p;
  int last = L->count - 1;
  if (L->count < 3 || L->kind != static_cast<uint8_t>(LineKind::kPlain)) return &g_noPlan;
  const Word& head = L->tokens[0];
  if ((head.flags & (tokflag::kSeparator | tokflag::kOperator)) || !(head.flags & tokflag::kBuiltin)) return &g_noPlan;
  if (!IsParenToken(L->tokens[last], ')')) return &g_noPlan;
  LinePlan* part = CompilePartPlan(L, last);
  if (part == &g_noPlan) return &g_noPlan;
  if (part->open != 1) {
    FreePlan(part);
    return &g_noPlan;
  }
  part->headCall = true;
  return part;
}

// "V->M = V->M op X" when V holds a structure that has M at the word the
// plan found it at last time (see ElementAtHint), the element holds a plain
// value and X is a literal or a variable of the frame: the element is read,
// combined and stored in its record, with what the general way does around
// it (the window layer hears of the two reads and the store; the record is
// marked changed). False, with nothing done, in every other case.
bool RunElementUpdate(const LinePlan* p, CodeLine* L, StackFrame* f) {
  // V is named twice by the same name (the plan checked it): one variable.
  const int n = FrameSlot(L, p->token[0], f);
  if (n < 0) return false;
  const Value* x;
  Value literal;
  if (p->variable[4]) {
    const int m = FrameSlot(L, p->token[4], f);
    if (m < 0) return false;
    x = &f->words[m].value;
  } else {
    Copy(&L->tokens[p->token[4]].value, &literal);
    x = &literal;
  }
  const Value* name = p->lowered[1] ? &p->memberName[1] : &L->tokens[p->token[1]].value;
  Record* r = ElementAtHint(&f->words[n].value, name, p->memberHint[1]);
  if (!r) return false;
  const int k = p->memberHint[1];
  Word* w = &r->words[k];
  if (w->value.isCompoundType() && w->value.size() >= 33) return false;  // the element holds a reference
  if (g_windowElements.on) {
    g_windowElements.touched(r, k, false);
    g_windowElements.touched(r, k, false);
  }
  Value out;
  Combine(&w->value, static_cast<OpCode>(p->step[2][1]), x, &out);
  // What Combine ran may have changed the record's words (a window action,
  // a flush): then the store goes the general way's last step.
  if (k >= r->wordCount || r->words != w - k) {
    Value ref;
    ref = r->cell;
    ref.b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
    ref.setSize(static_cast<uint8_t>(33 + k));
    Word target{};
    target.value = ref;
    AssignHook(&target, &out);
    return true;
  }
  Copy(Deref(&out), &w->value);
  r->flags |= recflag::kChanged;  // MarkChanged of a structure
  if (g_windowElements.on) g_windowElements.touched(r, k, true);
  return true;
}

// Runs a plan in the current frame f: pushes the part's value (nothing after
// an assignment). False, with nothing done, when a name is not a variable of
// the frame itself (the tokens are then evaluated one by one).
bool RunPlan(const LinePlan* p, CodeLine* L, StackFrame* f) {
  if (f->top + 2 * p->operands > kFrameWords) return false;
  if (p->list) {
    // Pushed from the right, as the tokens are: the leftmost ends on top.
    int slots[LinePlan::kMaxOperands];
    for (int k = 0; k < p->operands; ++k) {
      slots[k] = -1;
      if (p->variable[k] && (slots[k] = FrameSlot(L, p->token[k], f)) < 0) return false;
    }
    for (int k = p->operands - 1; k >= 0; --k) {
      Word& w = f->words[f->top++];
      if (slots[k] >= 0) FrameReference(f, slots[k], &w.value);
      else Copy(&L->tokens[p->token[k]].value, &w.value);
      std::memset(&w.name, 0, sizeof w.name);
      w.column = 0;
      w.flags = 0;
    }
    SyncCount(f);
    return true;
  }
  if (p->operands == 1 && !p->indexed) {
    // One value: what pushing its token pushes.
    Word& w = f->words[f->top];
    if (p->variable[0]) {
      int n = FrameSlot(L, p->token[0], f);
      if (n < 0) return false;
      FrameReference(f, n, &w.value);
    } else {
      Copy(&L->tokens[p->token[0]].value, &w.value);
    }
    std::memset(&w.name, 0, sizeof w.name);
    w.column = 0;
    w.flags = 0;
    ++f->top;
    SyncCount(f);
    return true;
  }
  if (p->operands == 2 && !p->indexed && p->step[0][1] != kOpAssign && p->step[0][1] != kOpMember) {
    // "a op b": the commonest part, combined directly.
    const Value* in[2];
    Value lit[2];
    for (int k = 0; k < 2; ++k) {
      if (p->variable[k]) {
        int n = FrameSlot(L, p->token[k], f);
        if (n < 0) return false;
        in[k] = &f->words[n].value;
      } else {
        Copy(&L->tokens[p->token[k]].value, &lit[k]);
        in[k] = &lit[k];
      }
    }
    Word& w = f->words[f->top];
    Value out;
    Combine(in[0], static_cast<OpCode>(p->step[0][1]), in[1], &out);
    w.value = out;
    std::memset(&w.name, 0, sizeof w.name);
    w.column = 0;
    w.flags = 0;
    ++f->top;
    SyncCount(f);
    return true;
  }
  if (!p->indexed && !p->member) {
    // Values and operators only: each operand is read where it is (a
    // variable's own cell), each step combines into a work cell.
    const Value* reads[LinePlan::kMaxOperands];
    Value work[LinePlan::kMaxOperands];
    int firstSlot = -1;  // the word of operand 0 when it is a variable
    for (int k = 0; k < p->operands; ++k) {
      if (p->variable[k]) {
        int n = FrameSlot(L, p->token[k], f);
        if (n < 0) return false;
        reads[k] = &f->words[n].value;
        if (k == 0) firstSlot = n;
      } else {
        Copy(&L->tokens[p->token[k]].value, &work[k]);
        reads[k] = &work[k];
      }
    }
    for (int s = 0; s < p->steps; ++s) {
      int a = p->step[s][0], op = p->step[s][1], b = p->step[s][2];
      if (op == kOpAssign) {
        // Only operand 0 can be the target: "=" binds last.
        Value* cell = a == 0 && firstSlot >= 0 ? &f->words[firstSlot].value : nullptr;
        if (cell && !(cell->isCompoundType() && cell->size() >= 33)) {
          // A variable of this frame holding a plain value: what AssignHook does.
          Copy(Deref(reads[b]), cell);
          return true;
        }
        Word target{};
        if (cell) FrameReference(f, firstSlot, &target.value);
        else Copy(reads[a], &target.value);
        Value v = *reads[b];
        AssignHook(&target, &v);
        return true;
      }
      Value out;
      Combine(reads[a], static_cast<OpCode>(op), reads[b], &out);
      work[a] = out;
      reads[a] = &work[a];
    }
    Word& w = f->words[f->top++];
    w.value = *reads[0];
    std::memset(&w.name, 0, sizeof w.name);
    w.column = 0;
    w.flags = 0;
    SyncCount(f);
    return true;
  }
  if (p->elementUpdate && RunElementUpdate(p, L, f)) return true;
  Value vals[LinePlan::kMaxOperands];
  Value names[LinePlan::kMaxOperands];
  // What an operator reads: a variable's own cell (its value is the value of
  // the reference in vals), else vals.
  const Value* reads[LinePlan::kMaxOperands];
  int slots[LinePlan::kMaxOperands];  // the variable's word while the operand is the variable itself
  // The element a member result names, read in its record directly (what
  // the reference reads through the live-object table). Null: none.
  Record* elemRec[LinePlan::kMaxOperands];
  int elemWord[LinePlan::kMaxOperands];
  Handle elemHandle[LinePlan::kMaxOperands];  // the record's handle: it is still the record while the handle names it
  for (int k = 0; k < p->operands; ++k) {
    const Word& t = L->tokens[p->token[k]];
    slots[k] = -1;
    elemRec[k] = nullptr;
    std::memset(&names[k], 0, sizeof(Value));
    if (p->variable[k]) {
      int n = FrameSlot(L, p->token[k], f);
      if (n < 0) return false;
      FrameReference(f, n, &vals[k]);
      reads[k] = &f->words[n].value;
      slots[k] = n;
    } else {
      Copy(&t.value, &vals[k]);
      reads[k] = &vals[k];
    }
  }
  if (p->indexed) {
    // The subscripts, as pass 1 applies them: each A[I] becomes the reference
    // to its element (the array is made when A holds null).
    for (int k = 0; k < p->operands; ++k) {
      if (p->index[k] < 0) continue;
      int indexSlot = -1;
      if (p->indexVariable[k] && (indexSlot = FrameSlot(L, p->index[k], f)) < 0) return false;
      Record* er;
      int ew;
      // The array a variable holds and a plain integer index: the element
      // found directly; every other case the general way.
      const Value* iv = indexSlot >= 0 ? &f->words[indexSlot].value : &L->tokens[p->index[k]].value;
      int32_t ix;
      if (slots[k] >= 0 && PlainInt(iv, &ix) && g_reduceHooks.arrayElement(reads[k], ix, &er, &ew)) {
        vals[k] = er->cell;
        vals[k].clear(kResident | kLocked);
        vals[k].setSize(static_cast<uint8_t>(33 + ew));
      } else {
        Word base{}, index{}, out{};
        base.value = vals[k];
        if (indexSlot >= 0) FrameReference(f, indexSlot, &index.value);
        else Copy(&L->tokens[p->index[k]].value, &index.value);
        g_reduceHooks.subscriptAt(&base, &index, &out, &er, &ew);
        vals[k] = out.value;
      }
      slots[k] = -1;
      if (er && er->words && ew < er->wordCount) {
        // The element is read and stored in its record (what its reference names).
        elemRec[k] = er;
        elemWord[k] = ew;
        elemHandle[k] = er->handle;
        reads[k] = Deref(&er->words[ew].value);
      } else {
        reads[k] = Deref(&vals[k]);
      }
    }
  }
  if (p->operands == 1) {
    Word& w = f->words[f->top];
    w.value = vals[0];
    std::memset(&w.name, 0, sizeof w.name);
    w.column = 0;
    w.flags = 0;
    ++f->top;
    SyncCount(f);
    return true;
  }
  // Elements found in this run, by variable and member name ("P->N = P->N + 1"
  // names the same element twice: the second time nothing has changed since the
  // first, so its reference is the same; the window layer still hears of both).
  struct Found {
    int slot;
    const Value* member;
    Record* record;
    Handle handle;
    int word;
    Value ref, cls;
  } found[4];
  int nFound = 0;
  auto elementWord = [&](int k) -> Word* {
    Record* r = elemRec[k];
    if (!r || HandleGet(elemHandle[k]) != static_cast<void*>(r)) return nullptr;
    if ((r->flags & kFrameRecord) || !r->words || elemWord[k] >= r->wordCount) return nullptr;
    return &r->words[elemWord[k]];
  };
  // An element found earlier in the line is read where it is now (a later
  // subscript may have grown its record's words); gone, through its reference.
  auto readOf = [&](int k) -> const Value* {
    if (!elemRec[k]) return reads[k];
    Word* w = elementWord(k);
    return w ? &w->value : Deref(&vals[k]);
  };
  for (int s = 0; s < p->steps; ++s) {
    int a = p->step[s][0], op = p->step[s][1], b = p->step[s][2];
    if (op == kOpAssign) {
      Word* w = elementWord(a);
      if (w && !(w->value.isCompoundType() && w->value.size() >= 33)) {
        // "Structure->Element = value": what AssignHook does for it.
        Copy(Deref(readOf(b)), &w->value);
        MarkChanged(elemRec[a]);
        if (g_windowElements.on) g_windowElements.touched(elemRec[a], elemWord[a], true);
        return true;
      }
      Word target{};
      target.value = vals[a];
      target.name = names[a];
      AssignHook(&target, &vals[b]);
      return true;
    }
    Value out, cls;
    if (op == kOpMember) {
      const Value* member = &L->tokens[p->token[b]].value;
      bool again = false;
      if (slots[a] >= 0 && !p->variable[b] && slots[b] < 0) {
        for (int m = 0; m < nFound && !again; ++m) {
          Found& e = found[m];
          if (e.slot != slots[a] || std::memcmp(e.member, member, sizeof(Value)) != 0) continue;
          again = true;
          if (g_windowElements.on) g_windowElements.touched(e.record, e.word, false);
          out = e.ref;
          cls = e.cls;
          elemRec[a] = e.record;
          elemWord[a] = e.word;
          elemHandle[a] = e.handle;
        }
      }
      if (!again) {
        Record* r;
        int word;
        // A variable's own cell is what its reference reads.
        bool ok = ElementReferenceHinted(slots[a] >= 0 ? reads[a] : &vals[a],
                                         p->lowered[b] ? &p->memberName[b] : &vals[b], &p->memberHint[b], &out, &cls,
                                         &r, &word);
        if (ok && slots[a] >= 0 && !p->variable[b] && nFound < 4)
          found[nFound++] = Found{slots[a], member, r, r ? r->handle : 0, word, out, cls};
        elemRec[a] = ok ? r : nullptr;
        elemWord[a] = word;
        elemHandle[a] = ok && r ? r->handle : 0;
      }
      names[a] = cls;
    } else {
      Combine(readOf(a), static_cast<OpCode>(op), readOf(b), &out);
      std::memset(&names[a], 0, sizeof(Value));
      elemRec[a] = nullptr;
    }
    vals[a] = out;
    reads[a] = &vals[a];
    slots[a] = -1;
  }
  Word& w = f->words[f->top++];
  w.value = vals[0];
  w.name = names[0];
  w.column = 0;
  w.flags = 0;
  SyncCount(f);
  return true;
}

// ---- call plans: lines with calls ----

CallPlan g_noCallPlan;

void FreeCallPlan(CallPlan* p) {
  if (!p || p == &g_noCallPlan) return;
  delete[] p->operands;
  delete[] p->parts;
  delete[] p->steps;
  delete[] p->vars;
  delete[] p->named;
  delete p;
}

namespace {

constexpr int kMaxPlanOperands = 32;  // of one part

struct CallPlanBuilder {
  const CodeLine* L;
  std::vector<CallPlan::Operand> operands;
  std::vector<CallPlan::Part> parts;
  std::vector<std::array<uint8_t, 3>> steps;
  std::vector<int16_t> vars;
  std::vector<int16_t> named;
  bool anyOp = false;

  // The ")" that closes the "(" at token j, or -1.
  int Closing(int j, int hi) const {
    int depth = 0;
    for (int k = j; k <= hi; ++k) {
      if (IsParenToken(L->tokens[k], '(')) ++depth;
      else if (IsParenToken(L->tokens[k], ')') && --depth == 0) return k;
    }
    return -1;
  }

  // Whether a part holds no call: variables, literals and operators only.
  bool Flat(int pi) const {
    const CallPlan::Part& p = parts[static_cast<size_t>(pi)];
    if (p.assign) return false;
    for (int k = 0; k < p.count; ++k) {
      const CallPlan::Operand& o = operands[static_cast<size_t>(p.first + k)];
      if (o.kind == CallPlan::kCall || o.kind == CallPlan::kNamedCall) return false;
      if (o.kind == CallPlan::kPart && (parts[static_cast<size_t>(o.part)].list || !Flat(o.part))) return false;
    }
    return true;
  }

  // Whether the arguments of a call hold no call: then they are bound
  // without being pushed (plainFirst: the arguments of a list; -1 with a
  // count of 1: the argument part is one expression).
  void PlainArguments(CallPlan::Operand* call) const {
    if (call->part < 0) {
      call->plainFirst = 0;
      call->plainCount = 0;
      return;
    }
    const CallPlan::Part& p = parts[static_cast<size_t>(call->part)];
    if (!p.list) {
      if (!Flat(call->part)) return;
      if (p.count == 1 && p.steps == 0) {
        call->plainFirst = p.first;  // one operand
        call->allPlain = true;
      } else {
        call->plainFirst = -1;
      }
      call->plainCount = 1;
      return;
    }
    bool allPlain = true;
    for (int k = 0; k < p.count; ++k) {
      const CallPlan::Operand& o = operands[static_cast<size_t>(p.first + k)];
      if (o.kind == CallPlan::kCall || o.kind == CallPlan::kNamedCall) return;
      if (o.kind == CallPlan::kPart && (parts[static_cast<size_t>(o.part)].list || !Flat(o.part))) return;
      if (o.kind == CallPlan::kPart) allPlain = false;
    }
    call->plainFirst = p.first;
    call->plainCount = p.count;
    call->allPlain = allPlain;
  }

  // One operand starting at token j (at most hi); the token after it in *next.
  // False when it is not a shape the plans run.
  bool ParseOperand(int j, int hi, CallPlan::Operand* out, int* next) {
    const Word& t = L->tokens[j];
    uint8_t fl = t.flags;
    if (fl & (tokflag::kSeparator | tokflag::kOperator)) return false;
    if (fl & (tokflag::kBuiltin | tokflag::kMethod)) {
      // A call with its own brackets. A built-in word without parameters
      // reads the rest of its part itself: not here.
      if (fl & tokflag::kBuiltin) {
        const BuiltinRow* row = LookupBuiltin(NameText(&t.name), TokenText(&t));
        if (!row || row->params <= 0) return false;
      }
      if (j + 1 > hi || !IsParenToken(L->tokens[j + 1], '(')) return false;
      int close = Closing(j + 1, hi);
      if (close < 0) return false;
      int args = -1;
      if (close > j + 2 && (args = ParsePart(j + 2, close - 1, true, false)) < 0) return false;
      *out = CallPlan::Operand{CallPlan::kCall, static_cast<int16_t>(j), static_cast<int16_t>(args)};
      PlainArguments(out);
      *next = close + 1;
      return true;
    }
    if (IsParenToken(t, '(')) {
      int close = Closing(j, hi);
      if (close < 0 || close == j + 1) return false;
      int part = ParsePart(j + 1, close - 1, false, false);
      if (part < 0) return false;
      *out = CallPlan::Operand{CallPlan::kPart, static_cast<int16_t>(j), static_cast<int16_t>(part)};
      *next = close + 1;
      return true;
    }
    bool literal = (fl & tokflag::kLiteral) || !t.value.isString();
    if (!literal) {
      if (!t.name.isNull()) return false;  // Class:Name is a call
      const char* text = TokenText(&t);
      if (!text[0] || text[0] == '(' || text[0] == ')' || text[0] == '{' || std::strcmp(text, "start") == 0)
        return false;
      if (j + 1 <= hi && IsParenToken(L->tokens[j + 1], '(') && !(text[0] >= '0' && text[0] <= '9')) {
        // A name before brackets: a method of the system class when the
        // frame has no such variable (the run checks that first).
        int close = Closing(j + 1, hi);
        if (close < 0) return false;
        int args = -1;
        if (close > j + 2 && (args = ParsePart(j + 2, close - 1, true, false)) < 0) return false;
        *out = CallPlan::Operand{CallPlan::kNamedCall, static_cast<int16_t>(j), static_cast<int16_t>(args)};
        PlainArguments(out);
        named.push_back(static_cast<int16_t>(j));
        *next = close + 1;
        return true;
      }
      vars.push_back(static_cast<int16_t>(j));
    }
    *out = CallPlan::Operand{literal ? CallPlan::kLit : CallPlan::kVar, static_cast<int16_t>(j), -1};
    *next = j + 1;
    return true;
  }

  // Tokens lo .. hi as a part: an argument list when `list` allows it and a
  // "," stands at its top level, else values joined by operators. `line`: the
  // line's own part, where "Target = value" may stand. Returns its index, or
  // -1 when the tokens are not a shape the plans run.
  int ParsePart(int lo, int hi, bool list, bool line) {
    std::vector<CallPlan::Operand> ops;
    std::vector<OpCode> opcodes;
    bool isList = false;
    if (list) {
      int depth = 0;
      for (int k = lo; k <= hi; ++k) {
        if (IsParenToken(L->tokens[k], '(')) ++depth;
        else if (IsParenToken(L->tokens[k], ')')) --depth;
        else if (depth == 0 && (L->tokens[k].flags & tokflag::kSeparator)) isList = true;
      }
    }
    if (isList) {
      // Each element its own part (a single plain operand stands for itself).
      int start = lo;
      for (int k = lo; k <= hi + 1; ++k) {
        bool end = k > hi;
        if (!end) {
          if (IsParenToken(L->tokens[k], '(')) {
            int close = Closing(k, hi);
            if (close < 0) return -1;
            k = close;
            continue;
          }
          if (!(L->tokens[k].flags & tokflag::kSeparator)) continue;
        }
        if (k == start) return -1;  // an empty element (",," or a "," at an end)
        CallPlan::Operand o;
        int next;
        if (ParseOperand(start, k - 1, &o, &next) && next == k) {
          ops.push_back(o);
        } else {
          int part = ParsePart(start, k - 1, false, false);
          if (part < 0) return -1;
          ops.push_back(CallPlan::Operand{CallPlan::kPart, static_cast<int16_t>(start), static_cast<int16_t>(part)});
        }
        if (ops.size() > kMaxPlanOperands) return -1;
        start = k + 1;
      }
    } else {
      int j = lo;
      for (;;) {
        CallPlan::Operand o;
        int next;
        if (j > hi || !ParseOperand(j, hi, &o, &next)) return -1;
        ops.push_back(o);
        if (ops.size() > kMaxPlanOperands) return -1;
        j = next;
        if (j > hi) break;
        const Word& t = L->tokens[j];
        if (!(t.flags & tokflag::kOperator)) return -1;  // two values side by side
        OpCode op = OpCodeOf(t);
        if (PassOf(op) == 0) return -1;
        opcodes.push_back(op);
        ++j;
      }
    }
    CallPlan::Part p;
    p.list = isList;
    p.first = static_cast<int16_t>(operands.size());
    p.count = static_cast<int16_t>(ops.size());
    // "=" only as "Variable = ..." or "Variable->Member = ..." of the line.
    for (size_t k = 0; k < opcodes.size(); ++k) {
      if (opcodes[k] != kOpAssign) continue;
      bool target = line && ((k == 0 && ops[0].kind == CallPlan::kVar) ||
                             (k == 1 && opcodes[0] == kOpMember && ops[0].kind == CallPlan::kVar &&
                              ops[1].kind == CallPlan::kLit));
      if (!target || p.assign) return -1;
      p.assign = true;
    }
    for (size_t k = 0; k < opcodes.size(); ++k)
      if (opcodes[k] == kOpMember && ops[k + 1].kind != CallPlan::kLit) return -1;  // the member is a name
    if (!opcodes.empty()) anyOp = true;
    // The steps: the passes of the reduction over the live operands.
    p.firstStep = static_cast<int16_t>(steps.size());
    std::vector<uint8_t> live;
    for (size_t k = 0; k < ops.size(); ++k) live.push_back(static_cast<uint8_t>(k));
    static const int kPasses[] = {1, 3, 4, 5, 7};
    for (int pass : kPasses) {
      for (size_t k = 0; k < opcodes.size();) {
        if (PassOf(opcodes[k]) != pass) {
          ++k;
          continue;
        }
        steps.push_back({live[k], static_cast<uint8_t>(opcodes[k]), live[k + 1]});
        live.erase(live.begin() + static_cast<long>(k) + 1);
        opcodes.erase(opcodes.begin() + static_cast<long>(k));
      }
    }
    if (p.assign) {
      if (live.size() != 2 || opcodes.size() != 1) return -1;
      steps.push_back({live[0], static_cast<uint8_t>(kOpAssign), live[1]});
    }
    p.steps = static_cast<int16_t>(steps.size() - static_cast<size_t>(p.firstStep));
    for (const CallPlan::Operand& o : ops) operands.push_back(o);
    parts.push_back(p);
    return static_cast<int>(parts.size()) - 1;
  }
};

}  // namespace

// The call plan of a line: its tokens are values, calls in brackets, parts in
// brackets and the operators the plans combine; or a control word followed by
// one such part in brackets. &g_noCallPlan for every other line.
CallPlan* CompileCallPlan(const CodeLine* L) {
  if (L->kind != static_cast<uint8_t>(LineKind::kPlain) || L->count < 1 || L->count > 200) return &g_noCallPlan;
  for (int k = 0; k < L->count; ++k) {
    const Word& t = L->tokens[k];
    if ((t.flags & tokflag::kOperator) && OpCodeOf(t) == kOpNone) return &g_noCallPlan;  // [ ] ++ ! ...
    if (t.value.isString() && !(t.flags & tokflag::kLiteral)) {
      const char* x = TokenText(&t);
      if (x[0] == '{' || (x[0] == '|' && x[1] == 0)) return &g_noCallPlan;
    }
  }
  CallPlanBuilder b;
  b.L = L;

  bool head = false;
  int line;
  const Word& first = L->tokens[0];
  if ((first.flags & tokflag::kBuiltin) && !(first.flags & tokflag::kOperator) && first.name.isNull()) {
    // A control word: "Return (...)", "If (...)", "While (...)".
    const BuiltinRow* row = LookupBuiltin("", TokenText(&first));
    if (!row || row->params != 0 || L->count < 3 || !IsParenToken(L->tokens[1], '(') ||
        b.Closing(1, L->count - 1) != L->count - 1 || L->count == 3)
      return &g_noCallPlan;
    head = true;
    line = b.ParsePart(2, L->count - 2, false, false);
  } else {
    line = b.ParsePart(0, L->count - 1, false, true);
  }
  if (line < 0) return &g_noCallPlan;
  bool anyCall = false;
  for (const CallPlan::Operand& o : b.operands)
    anyCall = anyCall || o.kind == CallPlan::kCall || o.kind == CallPlan::kNamedCall;
  if (!anyCall) return &g_noCallPlan;  // the line plans' shapes
  CallPlan* p = new CallPlan;
  p->nOperands = static_cast<int>(b.operands.size());
  p->operands = new CallPlan::Operand[b.operands.size()];
  std::copy(b.operands.begin(), b.operands.end(), p->operands);
  p->nParts = static_cast<int>(b.parts.size());
  p->parts = new CallPlan::Part[b.parts.size()];
  std::copy(b.parts.begin(), b.parts.end(), p->parts);
  p->nSteps = static_cast<int>(b.steps.size());
  p->steps = new uint8_t[b.steps.size() > 0 ? b.steps.size() : 1][3];
  for (size_t k = 0; k < b.steps.size(); ++k)
    for (int m = 0; m < 3; ++m) p->steps[k][m] = b.steps[k][static_cast<size_t>(m)];
  p->nVars = static_cast<int>(b.vars.size());
  p->vars = new int16_t[b.vars.size() > 0 ? b.vars.size() : 1];
  std::copy(b.vars.begin(), b.vars.end(), p->vars);
  p->nNamed = static_cast<int>(b.named.size());
  p->named = new int16_t[b.named.size() > 0 ? b.named.size() : 1];
  std::copy(b.named.begin(), b.named.end(), p->named);
  p->line = static_cast<int16_t>(line);
  p->head = head;
  p->anyOp = b.anyOp;
  return p;
}

namespace {

struct PlanRun {
  const CallPlan* p;
  CodeLine* L;
  LineCtx* ctx;
  bool stopped = false;  // the run is being abandoned: the line goes no further
};

void RunPlanPart(PlanRun& r, int pi);

inline void PushCell(StackFrame* f, const Value* v, const Value* name) {
  if (f->top >= kFrameWords) {
    ReportStackFull();
    return;
  }
  Word& w = f->words[f->top++];
  w.value = *v;
  if (name) w.name = *name;
  else std::memset(&w.name, 0, sizeof w.name);
  w.column = 0;
  w.flags = 0;
}

// The steps of an expression part, once its calls and parts stand on the
// stack (at[k]: the word of operand k, -1 for a variable or a literal):
// each variable is read in its own cell now, as the reduction reads it. The
// value goes to out and its class to outName; false after an assignment
// (nothing is left).
// What operand k of a part reads: a variable's own cell, a literal's token,
// the word of a call or part (null: none, it reads as null).
inline const Value* OperandCell(PlanRun& r, const CallPlan::Operand& o, const int* at, int k, StackFrame* f) {
  if (o.kind == CallPlan::kVar) return &f->words[FrameSlot(r.L, o.token, f)].value;
  if (o.kind == CallPlan::kLit) return &r.L->tokens[o.token].value;
  if (at && at[k] >= 0 && at[k] < f->top) return &f->words[at[k]].value;
  return nullptr;
}

bool StepPartGeneral(PlanRun& r, const CallPlan::Part& part, const int* at, StackFrame* f, Value* out,
                     Value* outName);

inline bool StepPart(PlanRun& r, const CallPlan::Part& part, const int* at, StackFrame* f, Value* out,
                     Value* outName) {
  const CallPlan::Operand* ops = r.p->operands + part.first;
  if (part.count == 2 && part.steps == 1) {
    // The commonest parts: "a op b" and "Variable = value".
    const uint8_t* st = r.p->steps[part.firstStep];
    const OpCode op = static_cast<OpCode>(st[1]);
    if (op != kOpMember && op != kOpAssign) {
      const Value* x = OperandCell(r, ops[0], at, 0, f);
      const Value* y = OperandCell(r, ops[1], at, 1, f);
      Value lx, ly;
      if (!x) {
        std::memset(&lx, 0, sizeof lx);
        x = &lx;
      } else if (ops[0].kind == CallPlan::kLit) {
        Copy(x, &lx);
        x = &lx;
      }
      if (!y) {
        std::memset(&ly, 0, sizeof ly);
        y = &ly;
      } else if (ops[1].kind == CallPlan::kLit) {
        Copy(y, &ly);
        y = &ly;
      }
      Combine(x, op, y, out);
      std::memset(outName, 0, sizeof *outName);
      return true;
    }
    if (op == kOpAssign && ops[0].kind == CallPlan::kVar) {
      const int n = FrameSlot(r.L, ops[0].token, f);
      Value* cell = &f->words[n].value;
      const Value* y = OperandCell(r, ops[1], at, 1, f);
      Value v;
      if (y) Copy(y, &v);
      else std::memset(&v, 0, sizeof v);
      if (!(cell->isCompoundType() && cell->size() >= 33)) {
        // A variable of this frame holding a plain value: what AssignHook does.
        Copy(Deref(&v), cell);
      } else {
        Word target{};
        FrameReference(f, n, &target.value);
        AssignHook(&target, &v);
      }
      return false;
    }
  }
  return StepPartGeneral(r, part, at, f, out, outName);
}

__attribute__((noinline)) bool StepPartGeneral(PlanRun& r, const CallPlan::Part& part, const int* at, StackFrame* f,
                                               Value* out, Value* outName) {
  const CallPlan::Operand* ops = r.p->operands + part.first;
  Value vals[kMaxPlanOperands];
  Value names[kMaxPlanOperands];
  const Value* reads[kMaxPlanOperands];
  int slots[kMaxPlanOperands];
  for (int k = 0; k < part.count; ++k) {
    slots[k] = -1;
    std::memset(&names[k], 0, sizeof(Value));
    if (ops[k].kind == CallPlan::kVar) {
      int n = FrameSlot(r.L, ops[k].token, f);
      FrameReference(f, n, &vals[k]);
      reads[k] = &f->words[n].value;
      slots[k] = n;
    } else if (ops[k].kind == CallPlan::kLit) {
      Copy(&r.L->tokens[ops[k].token].value, &vals[k]);
      reads[k] = &vals[k];
    } else if (at && at[k] >= 0 && at[k] < f->top) {
      vals[k] = f->words[at[k]].value;
      names[k] = f->words[at[k]].name;
      reads[k] = &vals[k];
    } else {
      std::memset(&vals[k], 0, sizeof(Value));
      reads[k] = &vals[k];
    }
  }
  for (int s = 0; s < part.steps; ++s) {
    const uint8_t* st = r.p->steps[part.firstStep + s];
    const int a = st[0], b = st[2];
    const OpCode op = static_cast<OpCode>(st[1]);
    if (op == kOpAssign) {
      Value v = *reads[b];
      Value* cell = slots[a] >= 0 ? &f->words[slots[a]].value : nullptr;
      if (cell && !(cell->isCompoundType() && cell->size() >= 33)) {
        // A variable of this frame holding a plain value: what AssignHook does.
        Copy(Deref(&v), cell);
      } else {
        Word target{};
        target.value = vals[a];
        target.name = names[a];
        AssignHook(&target, &v);
      }
      return false;
    }
    Value res, cls;
    if (op == kOpMember) {
      // Left->Name: a reference to the element, with the class it carries.
      ElementReferenceV(&vals[a], &vals[b], &res, &cls);
      names[a] = cls;
    } else {
      Combine(reads[a], op, reads[b], &res);
      std::memset(&names[a], 0, sizeof(Value));
    }
    vals[a] = res;
    reads[a] = &vals[a];
    slots[a] = -1;
  }
  *out = vals[0];
  *outName = names[0];
  return true;
}

// The value of an argument made of variables, literals and operators only,
// without pushing it: a variable is its reference, as pushed; with `value`,
// a variable that holds a plain value gives that value (what binding it to
// a parameter that is no "*" parameter takes).
void FlatValue(PlanRun& r, const CallPlan::Operand& o, StackFrame* f, Value* out, bool value = false) {
  if (o.kind == CallPlan::kLit) {
    Copy(&r.L->tokens[o.token].value, out);
  } else if (o.kind == CallPlan::kVar) {
    const int n = FrameSlot(r.L, o.token, f);
    if (value && DerefsToItself(&f->words[n].value)) Copy(&f->words[n].value, out);
    else FrameReference(f, n, out);
  } else {
    Value name;
    const CallPlan::Part& part = r.p->parts[o.part];
    if (part.steps == 0) FlatValue(r, r.p->operands[part.first], f, out);
    else if (!StepPart(r, part, nullptr, f, out, &name)) std::memset(out, 0, sizeof *out);
  }
}

// A call whose arguments hold no call, bound straight from the caller's
// cells (what pushing the arguments and taking them back gives): a "*"
// parameter takes the argument as it is (a variable by reference), any
// other its value; arguments beyond the parameters are evaluated and
// dropped. False, with nothing done, when the token does not hold the
// method it called last time (or the call needs the block below the line).
bool DirectCall(PlanRun& r, const CallPlan::Operand& o) {
  const int argc = o.plainCount;
  CodeLine* L = r.L;
  void* target = L->targets[o.token];
  if (!target || !(o.kind == CallPlan::kNamedCall || (L->tokens[o.token].flags & tokflag::kMethod)) ||
      L->stamps[o.token] != CodeStamp())
    return false;
  Code* code = static_cast<Code*>(target);
  const int n = code->paramCount;
  StackFrame* caller = S().frame;
  if (n > 16 || (argc < n && BlockBelow(caller))) return false;
  const CallPlan::Operand* args = r.p->operands + o.plainFirst;
  const bool onePart = o.plainFirst < 0;  // the argument part is one expression
  Value bound[16];
  if (o.allPlain) {
    // Variables and literals: read where they are.
    const int m = argc < n ? argc : n;
    for (int k = 0; k < m; ++k) {
      const CallPlan::Operand& a = args[k];
      if (a.kind == CallPlan::kLit) {
        Copy(&L->tokens[a.token].value, &bound[k]);
        continue;
      }
      const int slot = FrameSlot(L, a.token, caller);
      const Value* cell = &caller->words[slot].value;
      if (code->byRef[k]) FrameReference(caller, slot, &bound[k]);
      else Copy(DerefsToItself(cell) ? cell : Deref(cell), &bound[k]);
    }
    for (int k = m; k < n; ++k) std::memset(&bound[k], 0, sizeof(Value));
    PlanEnter(*r.ctx, code, bound);
    return true;
  }
  for (int k = argc - 1; k >= 0; --k) {
    Value v;
    const bool byValue = k < n && !code->byRef[k];
    if (onePart) {
      CallPlan::Operand whole{CallPlan::kPart, 0, o.part};
      FlatValue(r, whole, caller, &v, byValue);
    } else {
      FlatValue(r, args[k], caller, &v, byValue);
    }
    if (k >= n) continue;
    if (code->byRef[k] || DerefsToItself(&v)) Copy(&v, &bound[k]);
    else Copy(Deref(&v), &bound[k]);
  }
  for (int k = argc; k < n; ++k) std::memset(&bound[k], 0, sizeof(Value));
  PlanEnter(*r.ctx, code, bound);
  return true;
}

// Pushes the value of one operand (a call: its result).
void RunPlanOperand(PlanRun& r, const CallPlan::Operand& o, int partBase) {
  StackFrame* f = S().frame;
  switch (o.kind) {
    case CallPlan::kVar: {
      Value ref;
      FrameReference(f, FrameSlot(r.L, o.token, f), &ref);
      PushCell(f, &ref, nullptr);
      break;
    }
    case CallPlan::kLit: {
      Value v;
      Copy(&r.L->tokens[o.token].value, &v);
      PushCell(f, &v, nullptr);
      break;
    }
    case CallPlan::kPart:
      RunPlanPart(r, o.part);
      break;
    case CallPlan::kCall:
    case CallPlan::kNamedCall: {
      if (FlagOn(sysflag::kAbandon)) {
        r.stopped = true;
        return;
      }
      if (o.plainCount >= 0 && DirectCall(r, o)) {
        if (FlagOn(sysflag::kAbandon)) r.stopped = true;
        break;
      }
      const int argLow = f->top;
      if (o.part >= 0) RunPlanPart(r, o.part);
      if (r.stopped || FlagOn(sysflag::kAbandon)) {
        r.stopped = true;
        return;
      }
      PlanCall(*r.ctx, o.token, argLow, partBase, o.kind == CallPlan::kNamedCall);
      if (FlagOn(sysflag::kAbandon)) r.stopped = true;
      break;
    }
  }
  SyncCount(S().frame);
}

// Pushes the value(s) of part pi: every value of an argument list, the one
// value of an expression, nothing after an assignment.
void RunPlanPart(PlanRun& r, int pi) {
  const CallPlan::Part& part = r.p->parts[pi];
  const CallPlan::Operand* ops = r.p->operands + part.first;
  StackFrame* f = S().frame;
  const int start = f->top;
  if (part.list || part.steps == 0) {
    for (int k = part.count - 1; k >= 0 && !r.stopped; --k) RunPlanOperand(r, ops[k], start);
    return;
  }
  // The calls and parts, from the right: their values on the stack.
  int at[kMaxPlanOperands];
  for (int k = part.count - 1; k >= 0; --k) {
    at[k] = -1;
    if (ops[k].kind == CallPlan::kVar || ops[k].kind == CallPlan::kLit) continue;  // read by the steps
    RunPlanOperand(r, ops[k], start);
    if (r.stopped) return;
    f = S().frame;
    at[k] = f->top - 1;
  }
  f = S().frame;
  Value out, name;
  bool left = StepPart(r, part, at, f, &out, &name);
  f = S().frame;
  f->top = start;
  if (left) PushCell(f, &out, &name);
  SyncCount(f);
}

}  // namespace

bool RunCallPlan(const CallPlan* p, LineCtx& ctx, StackFrame* f) {
  CodeLine* L = ctx.line;
  if (p->checkedLayout != f->layout || f->inlineFrame) {
    for (int k = 0; k < p->nVars; ++k)
      if (FrameSlot(L, p->vars[k], f) < 0) return false;
    // A name before brackets is a call only when it is no variable (here, or
    // in the callers of an inline frame).
    for (int k = 0; k < p->nNamed; ++k)
      if (f->inlineFrame || FrameSlot(L, p->named[k], f) != kNoVariable) return false;
    p->checkedLayout = f->layout;
  }
  if (f->top + 2 * p->nOperands + 8 > kFrameWords) return false;
  PlanRun r{p, L, &ctx};
  if (p->anyOp) ctx.appliedOp = true;
  const int partBase = f->top;
  S().partBase = partBase;
  RunPlanPart(r, p->line);
  if (p->head && !r.stopped && !FlagOn(sysflag::kAbandon)) PlanHead(ctx, partBase);
  return true;
}

}  // namespace interp

}  // namespace quen::lang
