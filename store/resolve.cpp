// Reaching what a cell names: the resident form of a cell (ResolveValue),
// the Record of a compound from the record cache or read from its record file,
// element string references and long strings stored in record files.
#include "store/compound.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/compoundparts.h"
#include "store/recordfile.h"
#include "runtime/handles.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

using namespace storeparts;

namespace {
uint8_t g_readBuffer[kRecordLimit + 1];
int g_readDepth = 0;

// Builds the Records of a stored record just read; returns the one the key asks for.
Record* BuildFromStored(const uint8_t* buf, int got, const Value* cell, uint8_t wantType) {
  uint32_t position = cell->u32();
  uint16_t file = cell->word6();
  uint16_t lineNo = wantType == kText ? cell->word4() : 0;
  int total = std::min<int>(Get16(buf + 2), got);
  if (total < kHeaderSize) total = std::min(got, kHeaderSize);
  int tl = std::max(0, total - kHeaderSize);
  const uint8_t* text = buf + kHeaderSize;
  const void* z = tl > 0 ? std::memchr(text, 0, static_cast<size_t>(tl)) : nullptr;
  if (z) tl = static_cast<int>(static_cast<const uint8_t*>(z) - text);
  uint8_t storedType = buf[4];
  uint16_t wordCount = Get16(buf + 18);
  uint16_t capacity = Get16(buf + 22);
  uint16_t flags = Get16(buf + 24);
  uint32_t lineCount = Get32(buf + 30);
  uint8_t cellFlags = static_cast<uint8_t>(kResident | (storedType & kTemporary));
  if (file == 1) cellFlags |= kTemporary;

  if ((storedType & kTypeMask) != kText) {
    if (wordCount > kMaxWords) wordCount = kMaxWords;
    if (capacity > kMaxWords) capacity = kMaxWords;
    if (capacity < wordCount) capacity = wordCount;
    Record* r = AllocRecord("Read Record", storedType);
    if (!r) return nullptr;
    SetRef(r->cell, StoreRef{position, 0, file});
    r->cell.setSize(32);
    r->cell.setTypeByte(static_cast<uint8_t>((storedType & kTypeMask) | cellFlags));
    r->owner = r;
    r->flags = static_cast<uint16_t>(flags & ~(recflag::kChanged | recflag::kLinesChanged | recflag::kWordsBuilt));
    r->lineCounter = Get16(buf + 20);
    r->storedLines = Get16(buf + 26);
    r->lineCount = lineCount;
    if (!AllocWords(r, capacity) || !SetText(r, reinterpret_cast<const char*>(text), tl)) {
      FreeRecordMemory(r);
      return nullptr;
    }
    r->wordCount = wordCount;
    r->indent = Get16(buf + 28);
    RecordCacheInsert(r);
    return r;
  }

  std::string joined;
  int stored = 0;
  StoredTextLines(buf, got, position, file, joined, stored);
  text = reinterpret_cast<const uint8_t*>(joined.data());
  std::vector<std::pair<int, int>> lines;
  SplitLines(text, static_cast<int>(joined.size()), stored, lines);
  if (lineNo >= lines.size()) {
    char n[16];
    std::snprintf(n, sizeof n, "%u", static_cast<unsigned>(lineNo) + 1);
    ReportError(kErrCannotReadLine, "Cannot read line", n, "of text");
    return nullptr;
  }
  Value topKey = StoreKey(position, 0, file, kText);
  Record* top = RecordCacheFind(&topKey);
  Record* wanted = nullptr;
  for (size_t n = 0; n < lines.size(); ++n) {
    Value key = StoreKey(position, static_cast<uint16_t>(n), file, kText);
    Record* existing = n == 0 ? top : RecordCacheFind(&key);
    if (existing) {
      if (n == lineNo) wanted = existing;
      continue;
    }
    Record* r = AllocRecord("Read Line", kText);
    if (!r) return wanted;
    SetRef(r->cell, StoreRef{position, static_cast<uint16_t>(n), file});
    r->cell.setSize(32);
    r->cell.setTypeByte(static_cast<uint8_t>(kText | cellFlags));
    auto [s, e] = lines[n];
    if (!SetText(r, reinterpret_cast<const char*>(text + s), e - s)) {
      FreeRecordMemory(r);
      return wanted;
    }
    if (n == 0) {
      r->flags = static_cast<uint16_t>((flags | recflag::kTextTop) &
                                       ~(recflag::kChanged | recflag::kLinesChanged | recflag::kWordsBuilt));
      r->lineCount = std::min<uint32_t>(lineCount, static_cast<uint32_t>(lines.size() - 1));
      r->storedLines = static_cast<uint16_t>(lines.size() - 1);
      r->owner = r;
      top = r;
    } else {
      r->flags = static_cast<uint16_t>(flags & recflag::kSystem);
      r->owner = top;
    }
    RecordCacheInsert(r);
    if (n == lineNo) wanted = r;
  }
  // Lines already held keep their characters; make sure they know their top.
  if (top) {
    for (size_t n = 1; n < lines.size(); ++n) {
      Value key = StoreKey(position, static_cast<uint16_t>(n), file, kText);
      if (Record* l = RecordCacheFind(&key))
        if (!l->owner) l->owner = top;
    }
  }
  return wanted;
}

}  // namespace

namespace storeparts {

// Reads the record a cell names; wantType 0 accepts a structure or an array.
Record* ReadStored(const Value* cell, uint8_t wantType) {
  if (cell->u32() == 0) return nullptr;
  StoreRef to{};
  if (cell->word6() == 1 && MovedFromSwap(cell->u32(), &to)) {
    // The record moved into a class file: the old place names it there.
    Value key = *cell;
    key.setU32(to.position);
    key.setWord6(to.file);
    key.clear(kTemporary);
    if (Record* r = RecordCacheFind(&key)) return r;
    return ReadStored(&key, wantType);
  }
  uint8_t* buf = g_readBuffer;
  std::vector<uint8_t> local;
  if (g_readDepth > 0) {
    local.assign(kRecordLimit + 1, 0);
    buf = local.data();
  }
  ++g_readDepth;
  int got = ReadWhole(cell->u32(), cell->word6(), buf, kRecordLimit);
  Record* r = nullptr;
  bool ok = got >= kHeaderSize && buf[0] == 2 && (buf[1] == 34 || buf[1] == 35);
  uint8_t storedType = ok ? static_cast<uint8_t>(buf[4] & kTypeMask) : 0;
  if (ok) {
    if (wantType == 0) ok = storedType == kStructure || storedType == kArray;
    else ok = storedType == wantType;
  }
  if (ok) {
    r = BuildFromStored(buf, got, cell, storedType);
  } else if (StoreDebug() && (got < 2 || buf[1] != 35)) {
    ReportError(kErrBadRecord, "Bad record");
  }
  if (!ok) {
    Value key = *cell;
    key.setSize(32);
    if (Record* stale = RecordCacheFind(&key)) ReleaseRecord(stale);
  }
  --g_readDepth;
  return r;
}


}  // namespace storeparts

// ---- The resident form of a cell ----

namespace {

constexpr int kMaxResolveDepth = 16;  // frames, element references and pointers followed
constexpr int kMaxPointerChain = 16;  // memory references followed in one chain

Value* Mutable(const Value* v) { return const_cast<Value*>(v); }

bool IsCompoundType(uint8_t t) { return t == kStructure || t == kArray || t == kText; }

// A frame pointer cell: bytes 0-1 job slot, bytes 2-3 stack level.
Value* FramePointee(const Value* v) { return g_interpreterCells.frameValue(v->wordAt(0), v->wordAt(1)); }

// Element k of a stored record (a type-9 cell) as a full value, in a ring cell
// (a string longer than 7 characters comes back as a reference to its cached
// string).
Value* ElementOf(const Value* v) { return ResolveElementString(v, RingCell()); }

Value* Resolve(const Value* v, int depth) {
  if (!v || depth > kMaxResolveDepth) return nullptr;
  if (v->u32() == 0 && v->type() != kFloat) return nullptr;
  if (v->has(kResident) || v->has(kLocked)) return Mutable(v);
  uint8_t type = v->type();
  if (type == kElementString) {
    Value* e = ElementOf(v);
    if (!e || e->isNull()) return nullptr;
    if (e->type() == kElementString) return e;  // never loop on a reference that stays one
    return Resolve(e, depth + 1);
  }
  if (type == kFramePointer) {
    Value copy = *v;
    return Resolve(FramePointee(&copy), depth + 1);
  }
  if (v->size() <= 8) return Mutable(v);
  if (IsCompoundType(type) && v->size() > 32) {
    Word* w = ResolveWord(0, v);
    return w ? Resolve(&w->value, depth + 1) : nullptr;
  }
  if (v->has(kMemRef)) {
    const Value* c = v;
    for (int i = 0; i < kMaxPointerChain; ++i) {
      Handle h = c->u32();
      if (h == 0 || h == 0xffffffffu) return nullptr;
      Value* o = static_cast<Value*>(HandleGet(h));
      if (!o) return nullptr;
      if (o->has(kResident) || o->has(kLocked) || o->u32() == h) return o;
      if (o->has(kMemRef)) {
        c = o;
        continue;
      }
      if (o->u32() == 0) return nullptr;
      // A compound that has left memory: the handle now names its stored
      // form (a forward), which is read again like any StoreRef.
      if (IsCompoundType(o->type())) return Resolve(o, depth + 1);
      return o;
    }
    return nullptr;
  }
  // A StoreRef. A long string stored as a string record is read into the
  // string cache; a compound is found in the record cache, else read from its
  // record file (ReadCompound does both: it forms the cache key from the
  // reference, whose bytes 4-5 name the owner's element, not a line).
  if (v->isString()) return ReadStoredString(v);
  if (!IsCompoundType(type)) return nullptr;
  Record* r = ReadCompound(v);
  return r ? &r->cell : nullptr;
}

}  // namespace

Value* ResolveValueFull(const Value* v) { return Resolve(v, 0); }

Value* ResolveValueStable(const Value* v) {
  Value* r = ResolveValue(v);
  if (!r || r->size() > 8 || r->has(kResident)) return r;
  Value copy = *r;
  copy.clear(kLocked);
  return NewResidentCell(copy, "Stable Value");
}

bool IsCompound(const Value* v) {
  for (int i = 0; v && v->type() == kFramePointer && i < kMaxResolveDepth; ++i) v = FramePointee(v);
  return v && IsCompoundType(v->type()) && v->u32() != 0;
}

// ---- Reaching records ----

Record* RecordOf(const Value* v) {
  Value c{};
  for (int i = 0; v && i < kMaxFollow; ++i) {
    CopyValue(v, &c);
    uint8_t t = c.type();
    if (t == kFramePointer) {
      v = g_interpreterCells.frameValue(c.Get16(0), c.Get16(2));
      continue;
    }
    // A reference to a variable, a parameter or an element (size 33 + n)
    // names the record of the value it holds, never the frame or structure
    // that holds it: a handler given a variable sees the variable's value.
    if (c.isCompoundType() && c.size() >= 33) {
      Word* w = ResolveWord(0, &c);
      if (!w || &w->value == v) return nullptr;
      v = &w->value;
      continue;
    }
    if (c.has(kMemRef)) {
      Handle h = c.u32();
      if (h == 0 || h == 0xffffffffu) return nullptr;
      Value* target = static_cast<Value*>(HandleGet(h));
      if (!target) return nullptr;
      if (target->has(kResident) && target->isCompoundType() && target->size() == 32) {
        // The handle names the Record itself (its own cell is its first member).
        Record* r = reinterpret_cast<Record*>(target);
        if (r->handle == h) return r;
      }
      if (target == v) return nullptr;
      v = target;
      continue;
    }
    if (t == kElementString) {
      Value key = StoreKey(c.u32(), 0, c.word6(), kStructure);
      if (Record* r = RecordCacheFind(&key)) return r;
      key.setTypeByte(kArray);
      if (Record* r = RecordCacheFind(&key)) return r;
      return ReadStored(&key, 0);
    }
    if (t != kStructure && t != kArray && t != kText) return nullptr;
    if (c.u32() == 0) return nullptr;
    Value key = StoreKey(c.u32(), t == kText ? c.word4() : 0, c.word6(), t);
    if (Record* r = RecordCacheFind(&key)) return r;
    return ReadStored(&key, t == kText ? kText : 0);
  }
  return nullptr;
}

Record* ReadCompound(const Value* cell) {
  if (!cell) return nullptr;
  uint8_t t = cell->type();
  if (t != kStructure && t != kArray && t != kText) return nullptr;
  if (cell->has(kMemRef)) return RecordOf(cell);
  Value key = StoreKey(cell->u32(), t == kText ? cell->word4() : 0, cell->word6(), t);
  if (Record* r = RecordCacheFind(&key)) return r;
  // The record cache does not tell a structure from an array (bit 2 of the
  // type is not part of the key), so neither does the reader.
  return ReadStored(&key, t == kText ? kText : 0);
}

Value* ResolveElementString(const Value* v, Value* target) {
  if (!target) target = &g_scratchCell;
  ClearValue(target);
  if (!v || v->type() != kElementString) return target;
  Record* r = RecordOf(v);
  if (!r) return target;
  // The words, once built, are the elements (the text may be gone).
  int k = v->word4();
  if ((r->flags & recflag::kWordsBuilt) && k / 2 < r->wordCount) {
    const Value& w = (k % 2 == 0) ? r->words[k / 2].value : r->words[k / 2].name;
    if (w.type() != kElementString) {
      CopyValue(&w, target);
      return target;
    }
  }
  return ElementFromText(r, k, target, nullptr, 0, true);
}

Value* ReadStoredString(const Value* cell) {
  if (!cell || cell->u32() == 0 || !cell->isString()) return nullptr;
  int want = kStringHeaderSize + cell->size();
  std::vector<uint8_t> buf(static_cast<size_t>(want) + 1, 0);
  int got = ReadWhole(cell->u32(), cell->word6(), buf.data(), want);
  if (got < kStringHeaderSize + 1 || buf[0] != 1 || buf[1] != 34) {
    if (StoreDebug()) ReportError(kErrBadRecord, "Bad record");
    return nullptr;
  }
  int size = std::min<int>(buf[5], got - kStringHeaderSize);
  buf[static_cast<size_t>(kStringHeaderSize + std::max(0, size - 1))] = 0;
  return TextToStringValue(nullptr, reinterpret_cast<const char*>(buf.data() + kStringHeaderSize));
}

}  // namespace quen::store
