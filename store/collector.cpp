// Structures of ended methods: the collector that frees, without writing them,
// the structures a method made with New once nothing live refers to them.
#include "store/compound.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/compoundparts.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

using namespace storeparts;

namespace {

struct Born {
  Handle record;
  Handle frame;
};
std::vector<Born> g_born;            // made by New in frames still running, oldest first
std::vector<Handle> g_leftBehind;    // made in frames that have ended
size_t g_collectAt = 4096;
// Runs that free little (a program whose structures mostly stay, as the nodes
// of a list it builds) space the next run out, up to eight times the records
// in memory (and at most a million structures further); a run that frees a
// good part of its candidates brings the spacing back to 1.
size_t g_spacing = 1;
constexpr size_t kMaxSpacing = 8;
constexpr size_t kMaxFurther = size_t{1} << 20;

constexpr uint8_t kBornLive = 1;     // its frame runs
constexpr uint8_t kBornLeft = 2;     // its frame ended: a candidate
constexpr uint8_t kBornReached = 3;  // a candidate found referenced by the collector

// The Record a handle names, when it is one held in memory.
Record* RecordOfHandle(Handle h) {
  Value* t = static_cast<Value*>(HandleGet(h));
  if (!t || !t->has(kResident) || !t->isCompoundType() || t->size() != 32) return nullptr;
  Record* r = reinterpret_cast<Record*>(t);
  return r->handle == h ? r : nullptr;
}

Record* CandidateOf(const Value* v) {
  if (!v || !v->has(kMemRef) || !v->isCompoundType()) return nullptr;
  Record* r = RecordOfHandle(v->u32());
  return r && r->frameBorn == kBornLeft ? r : nullptr;
}

struct Marker {
  std::vector<Record*> work;
};

void MarkCell(Value* v, void* context) {
  if (Record* r = CandidateOf(v)) {
    r->frameBorn = kBornReached;
    static_cast<Marker*>(context)->work.push_back(r);
  }
}

void MarkWordsOf(Record* r, Marker& m) {
  if (!r->words) return;
  int n = std::min<int>(r->wordCount, r->capacity);
  for (int i = 0; i < n; ++i) {
    MarkCell(&r->words[i].value, &m);
    MarkCell(&r->words[i].name, &m);
  }
}

CacheVisit MarkFromRecord(Value* entry, void* context) {
  Record* r = reinterpret_cast<Record*>(entry);
  if (r->frameBorn != kBornLeft && r->frameBorn != kBornReached) MarkWordsOf(r, *static_cast<Marker*>(context));
  return CacheVisit::kKeep;
}

}  // namespace

void GiveStoredReference(Value* v) {
  if (!v || !v->has(kMemRef) || !v->isCompoundType() || v->has(kResident)) return;
  Record* t = RecordOfHandle(v->u32());
  if (!t || !t->releasing || IsNew(t) || t->cell.u32() == 0) return;
  uint8_t size = v->size();
  uint8_t type = static_cast<uint8_t>(v->type() | (t->cell.typeByte() & kTemporary));
  CopyPayload(&t->cell, v);
  v->setSize(size);
  v->setTypeByte(type);
}

void MarkFrameBorn(Record* r, Handle frame) {
  if (!r || !IsNew(r)) return;
  r->frameBorn = kBornLive;
  g_born.push_back(Born{r->handle, frame});
}

void FrameEnded(Handle frame) {
  while (!g_born.empty() && g_born.back().frame == frame) {
    Handle h = g_born.back().record;
    g_born.pop_back();
    Record* r = RecordOfHandle(h);
    // A record marked again by a frame called meanwhile is left behind when
    // that one ends; being a candidate is safe either way, since the
    // collector frees only what nothing live refers to.
    if (!r || r->frameBorn != kBornLive || !IsNew(r)) continue;
    r->frameBorn = kBornLeft;
    g_leftBehind.push_back(h);
  }
}

void LeaveBehind(Record* r) {
  if (!r || !IsNew(r) || r->frameBorn == kBornLeft) return;
  r->frameBorn = kBornLeft;
  g_leftBehind.push_back(r->handle);
}

void EscapeValue(const Value* v) {
  if (!v || !v->has(kMemRef) || !v->isCompoundType()) return;
  if (Record* r = RecordOfHandle(v->u32())) r->frameBorn = 0;
}

namespace {

// Marks what the records reached so far refer to, depth first: the work list
// holds only the records of one path at a time, not every record reached.
void Drain(Marker& m) {
  while (!m.work.empty()) {
    Record* r = m.work.back();
    m.work.pop_back();
    MarkWordsOf(r, m);
  }
}

void DrainCell(Value* v, void* context) {
  MarkCell(v, context);
  Drain(*static_cast<Marker*>(context));
}

CacheVisit MarkFromRecordAndDrain(Value* entry, void* context) {
  MarkFromRecord(entry, context);
  Drain(*static_cast<Marker*>(context));
  return CacheVisit::kKeep;
}

}  // namespace

int CollectLeftBehind() {
  // The candidates are kept in the list of handles itself (no second list of
  // them beside it).
  size_t kept = 0;
  for (Handle h : g_leftBehind) {
    Record* r = RecordOfHandle(h);
    if (!r || r->frameBorn != kBornLeft) continue;
    if (!IsNew(r)) {
      r->frameBorn = 0;  // written to a file meanwhile: an ordinary record
      continue;
    }
    g_leftBehind[kept++] = h;
  }
  g_leftBehind.resize(kept);
  int freed = 0;
  if (!g_leftBehind.empty()) {
    Marker m;
    g_interpreterCells.visitLive(DrainCell, &m);
    CacheForEach(kRecordCacheKind, MarkFromRecordAndDrain, &m);
    for (Handle h : g_leftBehind) {
      Record* r = RecordOfHandle(h);
      if (!r) continue;
      if (r->frameBorn == kBornReached) {
        r->frameBorn = 0;  // referenced: it stays, as any other record
        continue;
      }
      RecordCacheRemove(r);
      FreeRecordMemory(r, false);
      ++freed;
    }
  }
  if (kept > 0) g_spacing = static_cast<size_t>(freed) * 8 < kept ? std::min(kMaxSpacing, 2 * g_spacing) : 1;
  g_leftBehind.clear();
  if (g_leftBehind.capacity() > 2 * g_collectAt) std::vector<Handle>().swap(g_leftBehind);
  size_t occupied = static_cast<size_t>(CacheOccupied(kRecordCacheKind));
  g_collectAt = std::max<size_t>(4096, std::min(occupied * g_spacing, occupied + kMaxFurther));
  return freed;
}

void CollectIfDue() {
  if (g_leftBehind.size() >= g_collectAt && !FlagOn(sysflag::kStartup)) CollectLeftBehind();
}

int LeftBehindCount() { return static_cast<int>(g_leftBehind.size()); }

}  // namespace quen::store
