// The interpreter: stack frames, method lookup with its cache, calls, the
// right-to-left evaluation of prepared lines, blocks by indentation, New, Run
// text, unwinding and the start of a program.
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
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/sourcemap.h"
#include "lang/tokenizer.h"
#include "lang/texts.h"
#include "platform/breaksignal.h"
#include "platform/terminal.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/exit.h"
#include "runtime/handles.h"
#include "store/job.h"
#include "runtime/sysflags.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"

using namespace quen::platform;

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
};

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

InterpState g_states[2];
int g_stateJob = 0;
const Value kNullCell{};
Value g_noResult{};
Value g_result{};  // result cell of the handlers of this file

// Deepest call nesting. Every Quen call costs a few native frames; the limit
// keeps a runaway recursion from exhausting the process stack (it ends the run
// as "Out of Memory", like a full stack did).
constexpr int kMaxDepth = 600;

// The free frames. Held through a pointer that is never destroyed, so that
// the frames stay reachable (and reusable) until the very end of the process.
std::vector<StackFrame*>& FramePool() {
  static std::vector<StackFrame*>* pool = new std::vector<StackFrame*>;
  return *pool;
}

InterpState& S() {
  if (!g_interp) g_interp = &g_states[0];
  return *g_interp;
}

void Lower(char* s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + 32);
}

const char* NameText(const Value* v) {
  const char* t = ValueToText(v);
  return t ? t : "";
}

// Whether two name cells hold the same name (compared without regard to case,
// as CompareNoCase does: bytes equal once bit 5 is cleared).
bool SameName(const Value* a, const Value* b) {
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

// ---- frame layouts ----
//
// A layout number names the sequence of variable names of a frame: each Code
// has its own number for the frame of its parameters, and New moves a frame to
// the number of (its layout, the new name), the same for every frame that
// makes the same variables in the same order. Numbers are never reused.

uint32_t g_nextLayout = 1;

uint32_t NewLayout() { return g_nextLayout++; }

uint32_t LayoutAfter(uint32_t parent, const Value* name) {
  static std::unordered_map<std::string, uint32_t>* table = new std::unordered_map<std::string, uint32_t>;
  std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
  const char* t = ValueToText(name);
  for (const char* p = t ? t : ""; *p; ++p) key.push_back(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p + 32) : *p);
  auto it = table->find(key);
  if (it != table->end()) return it->second;
  uint32_t id = NewLayout();
  table->emplace(std::move(key), id);
  return id;
}

// ---- code (compiled method texts) ----

int NormaliseInto(const char* chars, int length, std::string& out) {
  out.clear();
  for (int i = 0; i < length; ++i) {
    char c = chars[i];
    if (c == '\t') {
      do out.push_back(' ');
      while (out.size() % 8 != 0);
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return static_cast<int>(out.size());
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

bool WordIs(const char* text, const char* word) {
  size_t n = std::strlen(word);
  if (CompareNoCaseN(text, word, n) != 0) return false;
  char c = text[n];
  return c == 0 || c == ' ' || c == '(' || c == '|';
}

bool ContainsWordNoCase(const char* text, const char* word) {
  size_t n = std::strlen(word);
  for (const char* p = text; *p; ++p) {
    if (CompareNoCaseN(p, word, n) != 0) continue;
    bool leftOk = p == text || !(std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
    char c = p[n];
    bool rightOk = !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (leftOk && rightOk) return true;
  }
  return false;
}

// Locks the resident string behind a token cell, so that the flush of the
// string cache never discards a literal of a compiled line.
void LockCell(Value* v) {
  if (!v->has(kMemRef) || !v->isString()) return;
  Value* r = ResolveValue(v);
  if (r && r != v && r->has(kResident)) r->set(kLocked);
}

void PrepareCodeLine(CodeLine* L) {
  Word scratch[kMaxWords];
  int n = TokenizeText(L->text, scratch, kMaxWords, true);
  LineKind kind = LineKind::kPlain;
  n = PrepareWords(scratch, n, true, L->text, &kind);
  if (n < 0) n = 0;
  L->tokens = new Word[n > 0 ? n : 1];
  L->targets = new void*[n > 0 ? n : 1];
  L->stamps = new uint32_t[n > 0 ? n : 1];
  L->varSlots = new int16_t[n > 0 ? n : 1];
  L->varLayouts = new uint32_t[n > 0 ? n : 1];
  L->plans = new LinePlan*[n + 1];
  for (int i = 0; i <= n; ++i) L->plans[i] = nullptr;
  for (int i = 0; i < n; ++i) {
    L->tokens[i] = scratch[i];
    LockCell(&L->tokens[i].value);
    LockCell(&L->tokens[i].name);
    L->targets[i] = nullptr;
    L->stamps[i] = 0;
    L->varSlots[i] = -1;
    L->varLayouts[i] = 0;
  }
  L->count = n;
  L->kind = static_cast<uint8_t>(kind);
  L->prepared = true;
}

LinePlan g_noPlan;  // marks a part that has no plan

void FreePlan(LinePlan* p) {
  if (p != &g_noPlan) delete p;
}

void FreeCode(Code* c) {
  for (int i = 0; i < c->count; ++i) {
    delete[] c->lines[i].text;
    delete[] c->lines[i].tokens;
    delete[] c->lines[i].targets;
    delete[] c->lines[i].stamps;
    delete[] c->lines[i].varSlots;
    delete[] c->lines[i].varLayouts;
    if (LinePlan** plans = c->lines[i].plans) {
      for (int k = 0; k <= c->lines[i].count; ++k) FreePlan(plans[k]);
      delete[] plans;
    }
  }
  delete[] c->lines;
  delete[] c->params;
  delete[] c->byRef;
  delete c;
}

void ParseHeader(Code* c) {
  Word words[kMaxWords];
  int n = TokenizeText(c->lines[0].text, words, kMaxWords, true);
  std::vector<Value> names;
  std::vector<bool> refs;
  bool byRef = false;
  for (int i = 1; i < n; ++i) {
    const char* t = TokenText(&words[i]);
    if (std::strcmp(t, "|") == 0) break;
    if ((words[i].flags & tokflag::kQuoted) == 0 && std::strlen(t) == 1 &&
        !(std::isalnum(static_cast<unsigned char>(t[0])) || t[0] == '_')) {
      if (t[0] == '*') byRef = true;
      continue;
    }
    if (words[i].value.isNull()) continue;
    Value name = words[i].value;
    LockCell(&name);
    names.push_back(name);
    refs.push_back(byRef);
    byRef = false;
  }
  c->paramCount = static_cast<int>(names.size());
  c->params = new Value[names.size() + 1];
  c->byRef = new bool[names.size() + 1];
  for (size_t i = 0; i < names.size(); ++i) {
    c->params[i] = names[i];
    c->byRef[i] = refs[i];
  }
}

// ---- the method lookup cache ----

struct MethodCache {
  std::unordered_map<std::string, Code*> entries;  // null: looked up, not found
  uint32_t epoch = 0;
  bool filled = false;
};
MethodCache& g_methodCache = *new MethodCache;  // never destroyed, like the frames

uint32_t g_codeGeneration = 1;  // moves whenever the compiled methods are dropped

void DropCache() {
  for (auto& e : g_methodCache.entries)
    if (e.second) ReleaseCode(e.second);
  g_methodCache.entries.clear();
  ++g_codeGeneration;
}

// The stamp a per-token cache entry must carry to be used: it changes when
// an entry of any class file is stored or deleted, and when the cache is
// emptied.
uint32_t CodeStamp() {
  uint32_t epoch = MethodCacheEpoch();
  if (!g_methodCache.filled || g_methodCache.epoch != epoch) {
    DropCache();
    g_methodCache.epoch = epoch;
    g_methodCache.filled = true;
  }
  return g_codeGeneration;
}

// The characters of a stored text, lines separated by LF.
bool TextValueChars(const Value* v, std::string& out) {
  out.clear();
  if (v->type() == kText) {
    Record* line = TextTop(TextRecordOf(v));
    if (line) {
      for (int i = 0; line && i < 65535; ++i, line = TextNext(line)) {
        out += LineChars(line);
        out += '\n';
      }
      return true;
    }
  }
  const char* t = ValueToText(v);
  if (!t) return false;
  out = t;
  return true;
}

// ---- frames ----

void SyncCount(StackFrame* f) { f->rec.wordCount = static_cast<uint16_t>(f->top); }

StackFrame* AllocFrame() {
  StackFrame* f;
  auto& pool = FramePool();
  if (!pool.empty()) {
    f = pool.back();
    pool.pop_back();
  } else {
    f = new StackFrame;
  }
  std::memset(f->words, 0, 2 * sizeof(Word));
  return f;
}

void InitFrameRecord(StackFrame* f) {
  Record& r = f->rec;
  // Every field zero but the inline text (only its first byte): the record
  // is cleared without touching its 256 text bytes at every call.
  std::memset(&r, 0, offsetof(Record, inlineText) + 1);
  char* after = r.inlineText + kInlineText;
  char* end = reinterpret_cast<char*>(&r) + sizeof(Record);
  if (end > after) std::memset(after, 0, static_cast<size_t>(end - after));
  r.handle = HandleNew(&r);
  r.cell.setU32(r.handle);
  r.cell.setWord6(1);
  r.cell.setSize(32);
  r.cell.setTypeByte(static_cast<uint8_t>(kStructure | kMemRef | kResident));
  r.capacity = kFrameWords;
  r.flags = static_cast<uint16_t>(recflag::kSystem | recflag::kWordsBuilt | recflag::kTextTop | kFrameRecord);
  r.owner = &r;
  r.text = r.inlineText;
  r.textSize = kInlineText;
  r.inlineSize = kInlineText;
  r.words = f->words;
}

void ReportStackFull() { ReportError(334, "Cannot exceed", "256", "elements in structure or line"); }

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

void PushResult(StackFrame* f, const Value* r) {
  Value cls{};
  const Value* name = nullptr;
  if (r && r->type() == kStructure && r->size() == 32) {
    const char* k = StructureClass(r);
    if (k && *k) {
      // A name of 8 or more characters is the cache entry, not the cell.
      const Value* p = TextToValue(&cls, k);
      if (p && p != &cls) CopyValue(p, &cls);
      name = &cls;
    }
  }
  PushWordOn(f, r, name);
}

// ---- values kept through a flush ----
//
// The frames are never written to a file: they stay in memory through every
// flush, and so do the values their cells hold. A structure, array or text a
// cell names is kept by the flush itself (a new one stays in memory, a stored
// one is read again through its reference or its forwarding handle); a long
// string a cell names by handle is an entry of the string cache, which the
// flush releases unless it is locked. The stack stage therefore locks the
// entries that the live cells of both jobs name (every frame word, value and
// name, the return cells, the job cells and the argument cells of running
// built-ins), and the re-establishing step after the purge unlocks the ones it
// locked. The final flush releases everything, locks or not.

std::vector<Handle>& FlushLocks() {
  static std::vector<Handle>* locks = new std::vector<Handle>;
  return *locks;
}

struct RootRange {
  Value* cells;
  int count;
};
constexpr int kMaxRoots = 4096;
RootRange g_roots[kMaxRoots];
int g_rootCount = 0;  // may pass kMaxRoots: the ranges beyond are not kept

void KeepCell(const Value* v) {
  if (!v->isString() || !v->has(kMemRef)) return;
  Value* e = static_cast<Value*>(HandleGet(v->u32()));
  if (!e || e == v || e->has(kLocked) || !e->isString()) return;
  e->set(kLocked);
  FlushLocks().push_back(v->u32());
}

void UnlockKeptStrings() {
  for (Handle h : FlushLocks())
    if (Value* e = static_cast<Value*>(HandleGet(h))) e->clear(kLocked);
  FlushLocks().clear();
}

void KeepFrameValues() {
  UnlockKeptStrings();  // a final flush left its list behind: those handles are stale
  for (int job = 0; job < 2; ++job) {
    InterpState* st = &g_states[job];
    KeepCell(&st->returnValue);
    for (StackFrame* f = st->frame; f; f = f->from) {
      for (int n = 0; n < f->top && n < kFrameWords; ++n) {
        KeepCell(&f->words[n].value);
        KeepCell(&f->words[n].name);
      }
    }
    if (Job* j = JobInSlot(job)) {
      KeepCell(&j->value92);
      KeepCell(&j->value102);
      KeepCell(&j->lastStart);
    }
  }
  for (int k = 0; k < g_rootCount && k < kMaxRoots; ++k)
    for (int i = 0; i < g_roots[k].count; ++i) KeepCell(&g_roots[k].cells[i]);
}

// Every live cell of both jobs, for the store's collector and the flush: the
// return cells, every word of every frame (values and names), the job cells
// and the argument cells of running built-ins.
void VisitLiveCells(void (*visit)(Value* cell, void* context), void* context) {
  for (int job = 0; job < 2; ++job) {
    InterpState* st = &g_states[job];
    visit(&st->returnValue, context);
    for (StackFrame* f = st->frame; f; f = f->from) {
      for (int n = 0; n < f->top && n < kFrameWords; ++n) {
        visit(&f->words[n].value, context);
        visit(&f->words[n].name, context);
      }
    }
    if (Job* j = JobInSlot(job)) {
      visit(&j->value92, context);
      visit(&j->value102, context);
      visit(&j->lastStart, context);
    }
  }
  for (int k = 0; k < g_rootCount && k < kMaxRoots; ++k)
    for (int i = 0; i < g_roots[k].count; ++i) visit(&g_roots[k].cells[i], context);
}

// ---- reduction ----
//
// The common shape of an expression, values joined by binary operators of the
// arithmetic, comparison, logical and assignment passes, is reduced here; the
// values are combined with the same operations as Reduce (ApplyBinary), with
// plain integers done inline. Every other shape (unary operators, "->", "]",
// "++", bitwise operators, a For line) goes to Reduce.

enum OpCode : uint8_t { kOpNone, kOpMul, kOpDiv, kOpMod, kOpAdd, kOpSub, kOpLt, kOpGt, kOpLe, kOpGe, kOpEq, kOpNe,
                        kOpAnd, kOpOr, kOpAssign, kOpMember };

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

void Combine(const Value* left, OpCode op, const Value* right, Value* out) {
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

void AssignHook(Word* target, const Value* v);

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
  if (n >= 4 && g_reduceHooks.subscript) {
    high = CollapseSubscripts(words, low, high);
    n = high - low;
    if (n <= 1) return high;
  }
  constexpr int kMax = 31;
  if (n > kMax || forLine || n % 2 == 0) return Reduce(words, low, high, full, forLine);
  if (n == 3) {
    // One operator, the commonest shape: combined in place.
    Word* a = &words[high - 1];
    Word* w = &words[high - 2];
    Word* b = &words[low];
    if ((a->flags & tokflag::kOperator) || !(w->flags & tokflag::kOperator) || (b->flags & tokflag::kOperator))
      return Reduce(words, low, high, full, forLine);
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
  // Left to right: words[high - 1] is the leftmost.
  Word* v[kMax / 2 + 1];
  OpCode o[kMax / 2];
  int nv = 0, no = 0;
  bool assign = false;
  for (int k = 0; k < n; ++k) {
    Word* w = &words[high - 1 - k];
    bool isOp = (w->flags & tokflag::kOperator) != 0;
    if ((k % 2 == 0) == isOp) return Reduce(words, low, high, full, forLine);
    if (isOp) {
      OpCode op = OpCodeOf(*w);
      int pass = PassOf(op);
      if (pass == 0 || (!full && (pass == 5 || pass == 7 || pass == 8))) return Reduce(words, low, high, full, forLine);
      if (op == kOpAssign) {
        if (assign) return Reduce(words, low, high, full, forLine);
        assign = true;
      }
      o[no++] = op;
    } else {
      v[nv++] = w;
    }
  }
  Word result[kMax / 2 + 1];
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
  words[low] = result[0];
  return low + 1;
}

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
      if (literal || !g_reduceHooks.subscript || (no > 0 && ops[no - 1] == kOpMember) ||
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
      for (int m = k + 1; m < nl - 1; ++m) live[m] = live[m + 1];
      for (int m = k; m < no - 1; ++m) ops[m] = ops[m + 1];
      --nl;
      --no;
    }
  }
  if (p.assign) {
    // Only "=" is left, between the two values that remain.
    p.step[p.steps][0] = live[0];
    p.step[p.steps][1] = kOpAssign;
    p.step[p.steps][2] = live[1];
    ++p.steps;
  }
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
  Value vals[LinePlan::kMaxOperands];
  Value names[LinePlan::kMaxOperands];
  // What an operator reads: a variable's own cell (its value is the value of
  // the reference in vals), else vals.
  const Value* reads[LinePlan::kMaxOperands];
  int slots[LinePlan::kMaxOperands];  // the variable's word while the operand is the variable itself
  for (int k = 0; k < p->operands; ++k) {
    const Word& t = L->tokens[p->token[k]];
    slots[k] = -1;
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
      Word base{}, index{}, out{};
      base.value = vals[k];
      if (p->indexVariable[k]) {
        int n = FrameSlot(L, p->index[k], f);
        if (n < 0) return false;
        FrameReference(f, n, &index.value);
      } else {
        Copy(&L->tokens[p->index[k]].value, &index.value);
      }
      g_reduceHooks.subscript(&base, &index, &out);
      vals[k] = out.value;
      reads[k] = Deref(&vals[k]);
      slots[k] = -1;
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
    int word;
    Value ref, cls;
  } found[4];
  int nFound = 0;
  // The element a member result names, read in its record directly (what
  // the reference reads through the live-object table). Null: none.
  Record* elemRec[LinePlan::kMaxOperands];
  int elemWord[LinePlan::kMaxOperands];
  auto elementWord = [&](int k) -> Word* {
    Record* r = elemRec[k];
    if (!r || (r->flags & kFrameRecord) || !r->words || elemWord[k] >= r->wordCount) return nullptr;
    return &r->words[elemWord[k]];
  };
  auto readOf = [&](int k) -> const Value* {
    Word* w = elementWord(k);
    return w ? &w->value : reads[k];
  };
  std::memset(names, 0, sizeof(Value) * p->operands);
  std::memset(elemRec, 0, sizeof(Record*) * p->operands);
  for (int s = 0; s < p->steps; ++s) {
    int a = p->step[s][0], op = p->step[s][1], b = p->step[s][2];
    if (op == kOpAssign) {
      Word* w = elementWord(a);
      if (w && !(w->value.isCompoundType() && w->value.size() >= 33)) {
        // "Structure->Element = value": what AssignHook does for it.
        Copy(Deref(readOf(b)), &w->value);
        MarkChanged(elemRec[a]);
        if (g_windowElementHook) g_windowElementHook(elemRec[a], elemWord[a], true);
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
          if (g_windowElementHook) g_windowElementHook(e.record, e.word, false);
          out = e.ref;
          cls = e.cls;
          elemRec[a] = e.record;
          elemWord[a] = e.word;
        }
      }
      if (!again) {
        Record* r;
        int word;
        bool ok = ElementReferenceAt(&vals[a], &vals[b], &out, &cls, &r, &word);
        if (ok && slots[a] >= 0 && !p->variable[b] && nFound < 4)
          found[nFound++] = Found{slots[a], member, r, word, out, cls};
        elemRec[a] = ok ? r : nullptr;
        elemWord[a] = word;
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

// ---- line evaluation ----

struct LineCtx {
  CodeLine* line;
  bool madeCall = false;
  bool appliedOp = false;
  bool pendingOps = false;  // operators were pushed since the last call
};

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

void CallBuiltinRow(const BuiltinRow* row, int argLow, bool ownParens, LineCtx* ctx) {
  StackFrame* f = S().frame;
  if (row->params > kMaxBuiltinParams) {
    ReportError(743, "Too many parameters (limit 10) in function call");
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
  // where the collector cannot see: it is no longer the method's own.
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
  ReportError(745, "Cannot find method", name);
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
    ReportError(741, "Unknown variable or method ", text, "?");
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

int FirstBodyLine(Code* c) {
  for (int j = c->isText ? 0 : 1; j < c->count; ++j)
    if (c->lines[j].indent >= 0) return j;
  return -1;
}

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

void AssignHook(Word* target, const Value* v) {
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
      if (g_windowElementHook) g_windowElementHook(r, target->value.size() - 33, true);
    }
  }
}

void MemberHook(Word* left, Word* member, Word* out) {
  std::memset(out, 0, sizeof *out);
  ElementReferenceV(&left->value, &member->value, &out->value, &out->name);
}

}  // namespace

// ---- job state ----

InterpState* InterpStateOf(int job) { return &g_states[job > 0 ? 1 : 0]; }

int SwitchInterpJob(int job) {
  int previous = g_stateJob;
  g_stateJob = job > 0 ? 1 : 0;
  g_interp = &g_states[g_stateJob];
  SwitchEventJob(g_stateJob);
  return previous;
}

Value* NoResult() { return &g_noResult; }

void PushRoot(Value* cells, int count) {
  if (g_rootCount < kMaxRoots) g_roots[g_rootCount] = RootRange{cells, count};
  ++g_rootCount;
}

void PopRoot() {
  if (g_rootCount > 0) --g_rootCount;
}

// ---- frames ----

// Word 1 of a frame, "method": the line being executed, as a line of the
// method's stored text; a text run from characters (a window action, a brace
// group) has no stored line and shows the line's number in the text instead.
static void SetMethodLine(StackFrame* f, int index) {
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

StackFrame* PushFrame(Code* code, bool inlineFrame) {
  if (S().depth >= kMaxDepth || StackNearlyFull()) {
    ReportError(10320, "Out of Memory");
    return nullptr;
  }
  StackFrame* f = AllocFrame();
  InitFrameRecord(f);
  f->from = S().frame;
  f->depth = S().depth + 1;
  f->job = g_stateJob;
  f->inlineFrame = inlineFrame;
  f->code = code;
  if (code) ++code->refs;
  f->line = 0;
  f->argLow = 0;
  f->layout = code ? code->layout : 0;
  static Value methodName{}, fromName{};
  if (methodName.isNull()) {
    // Both names are short: the cells hold them.
    TextToValue(&methodName, "method");
    TextToValue(&fromName, "from");
  }
  f->words[0].name = methodName;
  if (code && code->count > 0) SetMethodLine(f, 0);
  f->words[1].name = fromName;
  if (f->from) Copy(&f->from->rec.cell, &f->words[1].value);
  f->top = f->base = 2;
  SyncCount(f);
  S().frame = f;
  S().depth = f->depth;
  SetStackLevel(S().depth);
  S().atMethodTop = true;
  return f;
}

void PopFrame() {
  StackFrame* f = S().frame;
  if (!f) return;
  int depth = f->depth;
  g_depthRelease.windows(depth);
  ReleaseEventsFrom(depth);
  g_depthRelease.files(depth);
  g_depthRelease.classFiles(depth);
  // The structures its New made may now be unreachable (the collector decides).
  FrameEnded(f->rec.handle);
  HandleFree(f->rec.handle);
  S().frame = f->from;
  S().depth = depth - 1;
  SetStackLevel(S().depth);
  if (f->code) ReleaseCode(f->code);
  f->code = nullptr;
  FramePool().push_back(f);
}

void PopAllFrames() {
  for (int guard = 0; S().frame && guard < 100000; ++guard) PopFrame();
  S().depth = 0;
  SetStackLevel(0);
}

int CallDepth() { return S().depth; }

void PushBaseFrame() {
  if (S().frame) return;
  PushFrame(nullptr, false);
}

StackFrame* FrameAt(int depth) {
  for (StackFrame* f = S().frame; f; f = f->from)
    if (f->depth == depth) return f;
  return nullptr;
}

// ---- evaluation stack ----

Word* PushValue(const Value* v, const Value* name) {
  StackFrame* f = S().frame;
  if (!f) return nullptr;
  int before = f->top;
  PushWordOn(f, v, name);
  return f->top > before ? &f->words[f->top - 1] : nullptr;
}

bool PopValue(Value* out) {
  StackFrame* f = S().frame;
  if (!f || f->top <= S().partBase || f->top <= f->base) {
    if (out) ClearValue(out);
    return false;
  }
  if (out) CopyValue(&f->words[f->top - 1].value, out);
  --f->top;
  SyncCount(f);
  return true;
}

Word* StackTopWord() {
  StackFrame* f = S().frame;
  if (!f || f->top <= S().partBase || f->top <= f->base) return nullptr;
  return &f->words[f->top - 1];
}

void LineValue(Value* out) {
  StackFrame* f = S().frame;
  ClearValue(out);
  if (!f) return;
  int low = S().partBase < f->base ? f->base : S().partBase;
  if (f->top > low + 1) {
    CodeLine* L = CurrentLine();
    bool forLine = L && L->kind == static_cast<uint8_t>(LineKind::kFor);
    f->top = FastReduce(f->words, low, f->top, true, forLine);
    if (f->top < low) f->top = low;
  }
  if (f->top > low) CopyValue(&f->words[f->top - 1].value, out);
  f->top = low;
  SyncCount(f);
}

// ---- variables ----

void FrameReference(StackFrame* f, int n, Value* ref) {
  *ref = f->rec.cell;
  ref->b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
  ref->setSize(static_cast<uint8_t>(33 + n));
}

bool FindVariableV(const Value* name, Value* ref, bool followInline) {
  for (StackFrame* f = S().frame; f; f = f->from) {
    for (int n = f->base - 1; n >= 2; --n) {
      if (SameName(&f->words[n].name, name)) {
        if (n > 222) {
          ReportError(334, "Cannot exceed", "222", "elements in structure or line");
          return false;
        }
        FrameReference(f, n, ref);
        return true;
      }
    }
    if (!followInline || !f->inlineFrame) break;
  }
  return false;
}

bool FindVariable(const char* name, Value* ref, bool followInline) {
  if (!name || !*name || (name[0] >= '0' && name[0] <= '9')) return false;
  Value cell{};
  bool was = FlagOn(sysflag::kSourceMode);
  FlagSet(sysflag::kSourceMode);
  char buf[80];
  StrCopyN(buf, name, sizeof buf);
  Value* v = TextToValue(&cell, buf);
  if (!was) FlagClear(sysflag::kSourceMode);
  if (!v) return false;
  Value nameCell;
  CopyValue(v, &nameCell);
  return FindVariableV(&nameCell, ref, followInline);
}

bool AddVariable(const char* name, const Value* v) {
  StackFrame* f = S().frame;
  if (!f) return false;
  if (f->top >= kFrameWords) {
    ReportError(334, "Cannot exceed", "256", "elements in structure or line");
    return false;
  }
  std::memmove(&f->words[f->base + 1], &f->words[f->base], sizeof(Word) * static_cast<size_t>(f->top - f->base));
  Word& w = f->words[f->base];
  std::memset(&w, 0, sizeof w);
  if (v) CopyValue(v, &w.value);
  bool was = FlagOn(sysflag::kSourceMode);
  FlagSet(sysflag::kSourceMode);
  char buf[80];
  StrCopyN(buf, name, sizeof buf);
  Value* nv = TextToValue(&w.name, buf);
  if (nv && nv != &w.name) CopyValue(nv, &w.name);
  LockCell(&w.name);
  if (!was) FlagClear(sysflag::kSourceMode);
  f->layout = LayoutAfter(f->layout, &w.name);
  ++f->base;
  ++f->top;
  if (S().partBase >= f->base - 1) ++S().partBase;
  SyncCount(f);
  return true;
}

Word* ReferencedWord(const Value* ref) {
  if (!ref || !ref->isCompoundType() || ref->size() < 33) return nullptr;
  int n = ref->size() - 33;
  // A variable of the current frame: the frame's own handle.
  if (StackFrame* cf = g_interp ? g_interp->frame : nullptr)
    if (ref->has(kMemRef) && ref->u32() == cf->rec.handle)
      return n < cf->top ? &cf->words[n] : nullptr;
  Record* r = nullptr;
  if (ref->has(kMemRef)) {
    Value* o = static_cast<Value*>(HandleGet(ref->u32()));
    if (!o) return nullptr;
    if (o->has(kResident) && o->isCompoundType() && o->size() == 32 &&
        reinterpret_cast<Record*>(o)->handle == ref->u32())
      r = reinterpret_cast<Record*>(o);
  }
  if (!r) {
    Value whole = *ref;
    whole.setSize(32);
    r = RecordOf(&whole);
  }
  if (!r) return nullptr;
  if (r->flags & kFrameRecord) {
    StackFrame* f = reinterpret_cast<StackFrame*>(r);
    return n < f->top ? &f->words[n] : nullptr;
  }
  if (!(r->flags & recflag::kWordsBuilt)) BuildWords(r);
  if (!r->words || n >= r->wordCount) return nullptr;
  return &r->words[n];
}

const Value* DerefFollow(const Value* v) {
  if (!v) return &kNullCell;
  if (DerefsToItself(v)) return v;
  // A variable of the current frame.
  if (StackFrame* cf = g_interp ? g_interp->frame : nullptr) {
    if (v->isCompoundType() && v->has(kMemRef) && v->u32() == cf->rec.handle) {
      int n = v->size() - 33;
      if (n >= cf->top) return &kNullCell;
      const Value* x = &cf->words[n].value;
      if (DerefsToItself(x)) return x;
    }
  }
  for (int guard = 0; guard < 16; ++guard) {
    if (!v) return &kNullCell;
    if (v->isCompoundType() && v->size() >= 33) {
      Word* w = ReferencedWord(v);
      if (!w) return &kNullCell;
      v = &w->value;
      continue;
    }
    if (v->type() == kElementString || v->type() == kFramePointer) {
      const Value* r = ResolveValue(v);
      return r ? r : &kNullCell;
    }
    return v;
  }
  return &kNullCell;
}

// ---- code ----

Code* CompileText(const char* chars, bool isText, const char* klass, const char* method) {
  if (!chars) chars = "";
  Code* c = new Code{};
  std::vector<std::string> lines;
  std::string norm;
  const char* p = chars;
  for (int guard = 0; guard < 1000000; ++guard) {
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n') ++e;
    NormaliseInto(p, static_cast<int>(e - p), norm);
    lines.push_back(norm);
    if (!*e) break;
    if (*e == '\r' && e[1] == '\n') ++e;
    p = e + 1;
    if (!*p) break;
  }
  c->count = static_cast<int>(lines.size());
  c->lines = new CodeLine[c->count > 0 ? c->count : 1]{};
  for (int j = 0; j < c->count; ++j) {
    CodeLine& L = c->lines[j];
    L.text = new char[lines[j].size() + 1];
    std::memcpy(L.text, lines[j].c_str(), lines[j].size() + 1);
    int indent = 0;
    while (L.text[indent] == ' ') ++indent;
    L.indent = L.text[indent] ? indent : -1;
    L.number = j + 1;
    const char* body = L.text + indent;
    L.isStart = CompareNoCase(body, "start") == 0;
    L.hasElse = WordIs(body, "else");
    L.hasCase = WordIs(body, "case");
    L.hasNew = WordIs(body, "new");
    L.mentionsStep = ContainsWordNoCase(body, "step");
  }
  c->isText = isText;
  StrCopyN(c->klass, klass ? klass : "", sizeof c->klass);
  StrCopyN(c->method, method ? method : "", sizeof c->method);
  // The position text: the first line cut before "(" and trimmed.
  if (c->count > 0) {
    const char* first = c->lines[0].text;
    while (*first == ' ') ++first;
    int n = 0;
    while (first[n] && first[n] != '(' && n < static_cast<int>(sizeof c->position) - 1) ++n;
    while (n > 0 && first[n - 1] == ' ') --n;
    std::memcpy(c->position, first, static_cast<size_t>(n));
    c->position[n] = 0;
    Lower(c->position);
  }
  if (!isText && c->count > 0) ParseHeader(c);
  else {
    c->params = new Value[1];
    c->byRef = new bool[1];
  }
  c->refs = 1;
  c->layout = NewLayout();
  return c;
}

void ReleaseCode(Code* c) {
  if (c && --c->refs <= 0) FreeCode(c);
}

Code* FindMethodCode(const char* klass, const char* method) {
  CodeStamp();
  std::string key = klass;
  key += ':';
  key += method;
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  auto it = g_methodCache.entries.find(key);
  if (it != g_methodCache.entries.end()) return it->second;
  Value text{};
  Code* code = nullptr;
  if (FindMethod(klass, method, &text) && !text.isNull()) {
    std::string chars;
    if (TextValueChars(&text, chars)) code = CompileText(chars.c_str(), false, klass, method);
    // A stored text (not one held only in memory, whose lines are found by
    // their links): the frame's "method" element names its lines.
    if (code && text.type() == kText && !text.has(kMemRef) && text.u32() != 0) {
      CopyValue(&text, &code->source);
      code->source.setWord4(0);
    }
  }
  g_methodCache.entries[key] = code;
  return code;
}

void ClearMethodCaches() {
  DropCache();
  g_methodCache.filled = false;
}

// ---- calls ----

namespace {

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
  // The parameters are bound in a work area first (a method has at most
  // kFrameWords of them).
  Word fixed[16];
  std::unique_ptr<Word[]> more;
  Word* bound = fixed;
  if (n > 16) {
    more.reset(new Word[static_cast<size_t>(n)]);
    bound = more.get();
  }
  bool blockUsed = false;
  for (int k = 0; k < n; ++k) {
    Word& w = bound[k];
    std::memset(&w, 0, sizeof w);
    Copy(&code->params[k], &w.name);
    if (caller && caller->top > argLow) {
      const Value* a = &caller->words[caller->top - 1].value;
      if (code->byRef[k]) Copy(a, &w.value);
      else Copy(Deref(a), &w.value);
      --caller->top;
    } else if (!blockUsed && caller) {
      blockUsed = true;
      BlockText(caller, &w.value);
    }
  }
  if (caller) {
    if (ownParens && caller->top > argLow) caller->top = argLow;
    SyncCount(caller);
  }
  StackFrame* f = PushFrame(code, inlineFrame);
  if (!f) {
    if (caller) PushWordOn(caller, nullptr, nullptr);
    return;
  }
  for (int k = 0; k < n && f->top < kFrameWords; ++k) f->words[f->top++] = bound[k];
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

bool Unwinding() { return FlagOn(sysflag::kUnwinding) || FlagOn(sysflag::kAbandon); }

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
  if (StackNearlyFull()) {  // blocks nested too deeply for the C stack
    ReportError(10320, "Out of Memory");
    return;
  }
  Code* c = f->code;
  int indent = c->lines[f->line].indent;
  // Not bounded: a While is repeated by this loop for as long as it runs.
  for (;;) {
    CodeLine* L = &c->lines[f->line];
    const char* body = L->text + (L->indent > 0 ? L->indent : 0);
    if (*body != '|' && *body) ExecuteCurrentLine(nullptr);
    if (Unwinding() || S().breakFlag || S().continueFlag) break;
    if (!SkipBlock(indent)) break;
    if (c->lines[f->line].indent != indent) break;
  }
  StepBack();
}

void ExecuteCurrentLine(Value* out) {
  StackFrame* f = S().frame;
  if (out) std::memset(out, 0, sizeof *out);
  if (!f || !f->code || f->line < 0 || f->line >= f->code->count) return;
  CodeLine* L = &f->code->lines[f->line];
  if (ErrorPending()) DeliverPendingError();
  if (Unwinding()) return;
  if (!L->prepared) PrepareCodeLine(L);
  if (L->number > 0) SetMethodLine(f, f->line);
  if (BreakKeyPressed()) {
    StopAtBreak();
    return;
  }
  if (!L->hasNew) {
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
  if (plan == &g_noPlan || Abandoning()) {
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
        S().partBase = partBase;
        CallToken(ctx, 0, partBase, true);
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
    ReportError(742, "Don't know how to", L->text + (L->indent > 0 ? L->indent : 0));
  if (ErrorPending()) DeliverPendingError();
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
    if (TermIsOpen()) TermPoll(0);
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

// ---- built-in handlers of this file ----

Value* NewHandler(Value* const*) {
  CodeLine* L = CurrentLine();
  StackFrame* f = S().frame;
  if (!L || !f) return nullptr;
  for (int i = 1; i < L->count; ++i) {
    Word* t = &L->tokens[i];
    const char* text = TokenText(t);
    if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z') || text[0] == '_')) {
      if (text[0] == '|' && text[1] == 0) break;
      continue;
    }
    if (!S().atMethodTop) {
      ReportError(747, "New", text, "is not at method top");
      break;
    }
    const char* qual = t->name.isNull() ? "" : NameText(&t->name);
    Value structure{};
    // Whether the class is declared is looked up once per token and kept
    // until a class file changes, in the token's call-target slot: 1 = the
    // system class, 2 = the class written. Its stamp is the complement of the
    // code stamp, so the call cache (which the same line reaches when it is
    // run as an ordinary line) never takes the mark for a method.
    const uint32_t newStamp = ~CodeStamp();
    uintptr_t known = L->stamps[i] == newStamp ? reinterpret_cast<uintptr_t>(L->targets[i]) : 0;
    if (known == 0) {
      known = *qual && ClassDeclared(qual) ? 2 : 1;
      L->targets[i] = reinterpret_cast<void*>(known);
      L->stamps[i] = newStamp;
    }
    std::string klass = known == 2 ? std::string(qual) : std::string("quen");
    for (char& ch : klass) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Record* made = NewStructureOfClass(klass.c_str(), &structure);
    if (made) MarkFrameBorn(made, f->rec.handle);
    AddVariable(text, &structure);
  }
  f = S().frame;
  f->top = f->base > S().partBase ? f->base : S().partBase;
  if (f->top < f->base) f->top = f->base;
  SyncCount(f);
  return g_words.one;
}

Value* QuenDoHandler(Value* const* args) {
  int job = args[1] ? ValueToInt(Deref(args[1])) : 0;
  const char* t = args[0] ? ValueToText(Deref(args[0])) : nullptr;
  std::string code = t ? t : "";
  ClearValue(&g_result);
  uint32_t saved = g_systemFlags & (sysflag::kUnwinding | sysflag::kAbandon | sysflag::kExitRequested);
  if (FlagOn(sysflag::kSystemUp)) {
    FlagClear(sysflag::kUnwinding | sysflag::kAbandon | sysflag::kExitRequested);
  } else if (saved & sysflag::kAbandon) {
    return nullptr;
  }
  int previousJob = -1;
  if (job == 1 || job == 2) {
    previousJob = SwitchJob(job - 1);
    SwitchInterpJob(job - 1);
    if (!S().frame) PushBaseFrame();
  }
  if (!code.empty()) RunText(code.c_str(), true, &g_result);
  if (previousJob >= 0) {
    SwitchJob(previousJob);
    SwitchInterpJob(previousJob);
  }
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
  int count = 1;
  auto add = [&](const Value* name, const Value* value) {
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
    for (int n = 2; n < f->base; ++n) add(&f->words[n].name, Deref(&f->words[n].value));
  }
  Value name{}, global{};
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

// ---- start-up wiring ----

void InstallInterpreter() { InstallInterpreterHooks(); }
