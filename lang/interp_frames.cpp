// The interpreter's frames: the pool of frames, frame layouts, pushing and
// popping frames, the evaluation stack, variables and references to them, New,
// and the cells kept through a flush.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/interp.h"
#include "lang/interp_internal.h"
#include "lang/tokenizer.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/job.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

namespace interp {

InterpState g_states[2];
int g_stateJob = 0;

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

// ---- frame layouts ----
//
// A layout number names the sequence of variable names of a frame: each Code
// has its own number for the frame of its parameters, and New moves a frame to
// the number of (its layout, the new name), the same for every frame that
// makes the same variables in the same order. Numbers are never reused.

uint32_t g_nextLayout = 1;

uint32_t NewLayout() { return g_nextLayout++; }

uint32_t LayoutAfterText(uint32_t parent, const Value* name);

uint32_t LayoutAfter(uint32_t parent, const Value* name) {
  // A short name (held in its cell) is looked up by its bytes.
  if (name->isString() && name->size() <= 8 && !name->has(kMemRef)) {
    struct Hash {
      size_t operator()(uint64_t k) const { return static_cast<size_t>(k * 0x9e3779b97f4a7c15ull >> 17); }
    };
    static auto* byParent = new std::unordered_map<uint32_t, std::unordered_map<uint64_t, uint32_t, Hash>>;
    uint64_t bytes = 0;
    const int n = name->size() - 1;
    for (int i = 0; i < n && i < 8; ++i) {
      uint8_t c = name->b[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
      bytes |= uint64_t{c} << (8 * i);
    }
    auto& names = (*byParent)[parent];
    auto it = names.find(bytes);
    if (it != names.end()) return it->second;
    // The same number as the text of the name gives.
    uint32_t id = LayoutAfterText(parent, name);
    names.emplace(bytes, id);
    return id;
  }
  return LayoutAfterText(parent, name);
}

uint32_t LayoutAfterText(uint32_t parent, const Value* name) {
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

// ---- frames ----

void InitFrameRecord(StackFrame* f, Handle h) {
  Record& r = f->rec;
  // Every field zero but the inline text (only its first byte): the record
  // is cleared without touching its 256 text bytes at every call.
  std::memset(&r, 0, offsetof(Record, inlineText) + 1);
  char* after = r.inlineText + kInlineText;
  char* end = reinterpret_cast<char*>(&r) + sizeof(Record);
  if (end > after) std::memset(after, 0, static_cast<size_t>(end - after));
  r.handle = h ? h : HandleNew(&r);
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

// A frame of the pool keeps its entry in the live-object table: the pop
// renews the handle (every reference to the ended call's variables reads as
// null from then on), and the next push takes the renewed one.
StackFrame* AllocFrame() {
  StackFrame* f;
  auto& pool = FramePool();
  Handle h = 0;
  if (!pool.empty()) {
    f = pool.back();
    pool.pop_back();
    h = f->rec.handle;
  } else {
    f = new StackFrame;
  }
  std::memset(f->words, 0, 2 * sizeof(Word));
  InitFrameRecord(f, h);
  return f;
}

void ReportStackFull() { ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line"); }

void PushResult(StackFrame* f, const Value* r) {
  Value cls{};
  const Value* name = nullptr;
  if (r && r->type() == kStructure && r->size() == 32) {
    if (ShortClassCell(r, &cls)) {
      PushWordOn(f, r, &cls);
      return;
    }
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

// ---- frames ----

}  // namespace interp

using namespace interp;

// ---- job state ----

InterpState* InterpStateOf(int job) { return &g_states[job > 0 ? 1 : 0]; }

int SwitchInterpJob(int job) {
  int previous = g_stateJob;
  g_stateJob = job > 0 ? 1 : 0;
  g_interp = &g_states[g_stateJob];
  SwitchEventJob(g_stateJob);
  return previous;
}

void PushRoot(Value* cells, int count) {
  if (g_rootCount < kMaxRoots) g_roots[g_rootCount] = RootRange{cells, count};
  ++g_rootCount;
}

void PopRoot() {
  if (g_rootCount > 0) --g_rootCount;
}
// ---- frames ----
StackFrame* PushFrame(Code* code, bool inlineFrame) {
  if (S().depth >= kMaxDepth || StackNearlyFull()) {
    ReportError(kErrFarOutOfMemory, "Out of Memory");
    return nullptr;
  }
  StackFrame* f = AllocFrame();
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
  f->rec.handle = HandleRenew(f->rec.handle);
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
  std::memset(out, 0, sizeof *out);
  if (!f) return;
  int low = S().partBase < f->base ? f->base : S().partBase;
  if (f->top > low + 1) {
    CodeLine* L = CurrentLine();
    bool forLine = L && L->kind == static_cast<uint8_t>(LineKind::kFor);
    f->top = FastReduce(f->words, low, f->top, true, forLine);
    if (f->top < low) f->top = low;
  }
  if (f->top > low) Copy(&f->words[f->top - 1].value, out);
  f->top = low;
  SyncCount(f);
}

// ---- variables ----


bool FindVariableV(const Value* name, Value* ref, bool followInline) {
  for (StackFrame* f = S().frame; f; f = f->from) {
    for (int n = f->base - 1; n >= 2; --n) {
      if (SameName(&f->words[n].name, name)) {
        if (n > 222) {
          ReportError(kErrTooManyElements, "Cannot exceed", "222", "elements in structure or line");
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

namespace {

// Adds a variable at the frame's base; its name is made by makeName into
// the new word's name cell.
template <typename MakeName>
bool AddVariableWith(const Value* v, MakeName makeName, uint32_t* memo = nullptr) {
  StackFrame* f = S().frame;
  if (!f) return false;
  if (f->top >= kFrameWords) {
    ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
    return false;
  }
  std::memmove(&f->words[f->base + 1], &f->words[f->base], sizeof(Word) * static_cast<size_t>(f->top - f->base));
  Word& w = f->words[f->base];
  std::memset(&w, 0, sizeof w);
  if (v) CopyValue(v, &w.value);
  makeName(&w.name);
  LockCell(&w.name);
  // memo: the layout this word of a New line led from and to last time.
  if (memo && memo[0] == f->layout && memo[1] != 0) {
    f->layout = memo[1];
  } else {
    uint32_t before = f->layout;
    f->layout = LayoutAfter(f->layout, &w.name);
    if (memo) {
      memo[0] = before;
      memo[1] = f->layout;
    }
  }
  ++f->base;
  ++f->top;
  if (S().partBase >= f->base - 1) ++S().partBase;
  SyncCount(f);
  return true;
}

}  // namespace

bool AddVariable(const char* name, const Value* v) {
  return AddVariableWith(v, [name](Value* cell) {
    bool was = FlagOn(sysflag::kSourceMode);
    FlagSet(sysflag::kSourceMode);
    char buf[80];
    StrCopyN(buf, name, sizeof buf);
    Value* nv = TextToValue(cell, buf);
    if (nv && nv != cell) CopyValue(nv, cell);
    if (!was) FlagClear(sysflag::kSourceMode);
  });
}

// A variable named by a word of a New line: the word's own cell, converted
// as the name would be (in source mode, cut to 79 characters).
static bool AddVariableNamed(const Word* t, const Value* v, uint32_t* memo) {
  if (!t->value.isString() || t->value.size() > 80) return AddVariable(TokenText(t), v);
  return AddVariableWith(v, [t](Value* cell) { Copy(&t->value, cell); }, memo);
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

// ---- New ----

Value* NewHandler(Value* const*) {
  CodeLine* L = CurrentLine();
  StackFrame* f = S().frame;
  if (!L || !f) return nullptr;
  for (int i = 1; i < L->count; ++i) {
    Word* t = &L->tokens[i];
    // Short words are read from the cell itself.
    const char* text = t->value.size() <= 8 && t->value.isString() ? t->value.chars() : TokenText(t);
    if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z') || text[0] == '_')) {
      if (text[0] == '|' && text[1] == 0) break;
      continue;
    }
    if (!S().atMethodTop) {
      ReportError(kErrNewNotAtTop, "New", text, "is not at method top");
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
    // The class name as a lower-case string cell: the word's class (folded
    // to lower case when the line was split), or the system class.
    static Value system{};
    if (system.isNull()) TextToStringValue(&system, "quen");
    Record* made;
    if (known != 2) {
      made = NewStructureOfClassCell(&system, &structure);
    } else if (t->name.isString() && t->name.size() <= 80 && !(t->name.type() == kString)) {
      made = NewStructureOfClassCell(&t->name, &structure);
    } else {
      std::string klass(qual);
      for (char& ch : klass) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      made = NewStructureOfClass(klass.c_str(), &structure);
    }
    if (made) MarkFrameBorn(made, f->rec.handle);
    if (!L->newLayouts) {
      L->newLayouts = new uint32_t[2 * static_cast<size_t>(L->count)];
      std::memset(L->newLayouts, 0, 2 * sizeof(uint32_t) * static_cast<size_t>(L->count));
    }
    AddVariableNamed(t, &structure, L->newLayouts + 2 * i);
  }
  f = S().frame;
  f->top = f->base > S().partBase ? f->base : S().partBase;
  if (f->top < f->base) f->top = f->base;
  SyncCount(f);
  return g_words.one;
}

}  // namespace quen::lang
