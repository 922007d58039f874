#include "store/flush.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

namespace {

constexpr int kMaxWindowWrites = 100000;  // bound on the window stage
constexpr int kMaxRecordPasses = 8;       // writing may bring in further changed records

void Log(const char* line) {
  if (FILE* f = IoLog()) {
    std::fputs(line, f);
    std::fflush(f);
  }
}

// The participants, in the order they joined.
struct Participants {
  std::vector<void (*)()> steps[5];
  std::vector<bool (*)()> writers;
  std::vector<bool (*)()> stops;
};
Participants& P() {
  static Participants p;
  return p;
}

template <typename Fn>
void JoinOnce(std::vector<Fn>& list, Fn fn) {
  if (!fn) return;
  for (Fn f : list)
    if (f == fn) return;
  list.push_back(fn);
}

void RunStage(FlushStage stage) {
  // A step may join further steps: the list is walked by index.
  auto& list = P().steps[static_cast<int>(stage)];
  for (size_t i = 0; i < list.size(); ++i) list[i]();
}

void WriteWindows() {
  int budget = kMaxWindowWrites;
  auto& list = P().writers;
  for (size_t i = 0; i < list.size(); ++i)
    while (budget-- > 0 && list[i]()) {
    }
}

bool Interrupted(char mode) {
  if (mode != 'i') return false;
  for (bool (*keyWaiting)() : P().stops)
    if (keyWaiting()) return true;
  return false;
}

Record* AsRecord(Value* entry) { return reinterpret_cast<Record*>(entry); }

struct Collect {
  std::vector<Record*>* list;
  bool final;
};

// What the swap file would receive at the shutdown flush is deleted with it:
// then only records of class files are written (a record of no file that a
// class-file record refers to is written with it, into that file).
bool BoundForSwap(const Record* r) {
  uint16_t file = r->cell.word6();
  return file == 1 || (file == 0 && r->cell.has(kMemRef));
}

CacheVisit CollectChanged(Value* entry, void* context) {
  Record* r = AsRecord(entry);
  Collect* c = static_cast<Collect*>(context);
  if (r->cell.isCompoundType() && (r->flags & recflag::kChanged) && !(c->final && BoundForSwap(r)))
    c->list->push_back(r);
  return CacheVisit::kKeep;
}

// Records stage: every changed compound is written. A record that is new and
// belongs to no file goes to the swap file: it is a temporary of the running
// program, not data of the current class file.
void WriteChangedRecords(bool final) {
  for (int pass = 0; pass < kMaxRecordPasses; ++pass) {
    std::vector<Record*> changed;
    Collect c{&changed, final};
    CacheForEach(kRecordCacheKind, CollectChanged, &c);
    if (changed.empty()) return;
    // The walk meets the records made in memory last, in the order they were
    // made (store/cache.h): a new record gets the next position of the swap
    // file, and a program mostly reads its records in the order it made them
    // (or the reverse), so they are read back a page at a time.
    bool progress = false;
    for (Record* r : changed) {
      if (!(r->flags & recflag::kChanged)) continue;  // written with its top meanwhile
      uint16_t saved = CurrentFileNumber();
      if (r->cell.has(kMemRef) && r->cell.word6() == 0) SetCurrentFileNumber(1);
      if (WriteCompound(r)) progress = true;
      SetCurrentFileNumber(saved);
    }
    if (!progress) return;
  }
}

struct StringPurge {
  char mode;
  std::unordered_set<const Value*>* inUse;
};

CacheVisit PurgeString(Value* entry, void* context) {
  StringPurge* sp = static_cast<StringPurge*>(context);
  char mode = sp->mode;
  if (mode != 'n' && (entry->has(kLocked) || sp->inUse->count(entry))) return CacheVisit::kKeep;
  if (entry->has(kResident) || entry->has(kMemRef)) {
    ReleaseStringEntry(entry);
    return CacheVisit::kRemove;
  }
  return CacheVisit::kKeep;
}

struct Purge {
  char mode;
  std::vector<Record*>* keep;
  std::vector<Record*>* release;
};

CacheVisit SortRecord(Value* entry, void* context) {
  Purge* p = static_cast<Purge*>(context);
  Record* r = AsRecord(entry);
  bool keep = false;
  if (p->mode != 'n') {
    keep = IsProtectedRecord(r) || (r->cell.type() == kArray && r->cell.word6() == 1 && !r->cell.has(kMemRef));
    // A record whose write failed keeps its changes in memory.
    if (r->flags & recflag::kChanged) keep = true;
  }
  (keep ? p->keep : p->release)->push_back(r);
  return CacheVisit::kKeep;
}

// A kept record or a live cell that refers to a released one by its handle
// (it was new when the reference was made) is given the released record's
// StoreRef instead, so that the reference reads the record again from the
// store.
void GiveCell(Value* v, void*) { GiveStoredReference(v); }

void ForwardReferences(const std::vector<Record*>& keep) {
  for (Record* r : keep) {
    if (!r->words) continue;
    for (int i = 0; i < r->wordCount && i < r->capacity; ++i) {
      GiveStoredReference(&r->words[i].value);
      GiveStoredReference(&r->words[i].name);
    }
  }
  g_interpreterCells.visitLive(GiveCell, nullptr);
}

// The long strings the words of a kept record refer to stay with it.
void StringsInUse(const std::vector<Record*>& keep, std::unordered_set<const Value*>& inUse) {
  for (Record* r : keep) {
    if (!r->words) continue;
    for (int i = 0; i < r->wordCount && i < r->capacity; ++i) {
      for (const Value* v : {&r->words[i].value, &r->words[i].name}) {
        if (v->isString() && v->has(kMemRef))
          if (const Value* e = static_cast<const Value*>(HandleGet(v->u32()))) inUse.insert(e);
      }
    }
  }
}

}  // namespace

void Flush(char mode) {
  ++FlushStats().flushes;
  if (FlagOn(sysflag::kStartup)) {
    if (mode == 'r' || mode == 'i') ReportError(kErrCannotReloadMemory, "Cannot reload memory");
    return;
  }
  FlagSet(sysflag::kStartup);
  AgeForwards();

  bool stopped = false;
  Log("Flush Global\n");
  RunStage(FlushStage::kGlobal);
  stopped = Interrupted(mode);

  if (!stopped) {
    Log("Flush Stack\n");
    uint16_t saved = CurrentFileNumber();
    SetCurrentFileNumber(1);
    FlagSet(sysflag::kWritingSwap);
    RunStage(FlushStage::kStack);
    FlagClear(sysflag::kWritingSwap);
    SetCurrentFileNumber(saved);
    stopped = Interrupted(mode);
  }
  if (!stopped) {
    Log("Flush Windows\n");
    WriteWindows();
    stopped = Interrupted(mode);
  }
  if (!stopped) {
    Log("Flush RCACHE\n");
    // Structures of ended methods that nothing refers to are dropped, not written.
    if (mode != 'n') CollectLeftBehind();
    WriteChangedRecords(mode == 'n' && FlagOn(sysflag::kShuttingDown));
    stopped = Interrupted(mode);
  }
  if (stopped) {
    // Stopped for a key: what was written stays written; the caches stay as
    // they are and the pressure bit asks for the rest at the next check.
    FlagClear(sysflag::kStartup);
    UnlockStringsMadeInFlush();
    return;
  }

  CacheSwitch(kRecordCacheKind, false);
  // The not-deleted set (it grows as needed) is chosen first, so that the
  // strings its records refer to are kept too.
  std::vector<Record*> keep, release;
  release.reserve(static_cast<size_t>(CacheOccupied(kRecordCacheKind)));
  Purge p{mode, &keep, &release};
  CacheForEach(kRecordCacheKind, SortRecord, &p);
  std::unordered_set<const Value*> inUse;
  if (mode != 'n') StringsInUse(keep, inUse);
  StringPurge sp{mode, &inUse};
  CacheForEach(kStringCacheKind, PurgeString, &sp);
  CacheClear(kRecordCacheKind);
  for (Record* r : release) r->releasing = 1;
  ForwardReferences(keep);
  // Links to released records are dropped (a kept line of a released top
  // finds its top again through the store).
  for (Record* r : keep) {
    if (r->nextLine && r->nextLine->releasing) r->nextLine = nullptr;
    if (r->owner && r->owner != r && r->owner->releasing) r->owner = nullptr;
  }
  for (Record* r : release) DiscardRecord(r);
  Cache* rc = CacheOf(kRecordCacheKind);
  if (rc && rc->slots) CacheSwitch(kRecordCacheKind, true);
  CacheCompact(kRecordCacheKind);
  for (Record* r : keep) CacheInsert(kRecordCacheKind, &r->cell);
  FlushStats().notDeleted = static_cast<int32_t>(keep.size());
  Log("Done Flush RCACHE\n");
  // Every cached block of a class file (index pages too) goes to its file,
  // and each class file is committed: a crash from now on takes it back no
  // further than here. (The swap file's blocks may stay cached.)
  CommitRecordFiles();

  if (mode == 'r' || mode == 'i') {
    RunStage(FlushStage::kReload);
  }
  RunStage(FlushStage::kPurged);
  if (mode != 'n') {
    RunStage(FlushStage::kRedraw);
    UnlockStringsMadeInFlush();
  } else {
    ForgetStringsMadeInFlush();
    CacheDestroy();
    DropAllForwards();
  }
  Log("Done Flush\n");
  CacheNoteFlushed();
  FlagClear(sysflag::kCachePressure);
  FlagClear(sysflag::kStartup);
}

void InstallFlush() { g_memoryPressure.flush = Flush; }

void JoinFlush(FlushStage stage, void (*step)()) { JoinOnce(P().steps[static_cast<int>(stage)], step); }
void JoinFlushWrites(bool (*writeNext)()) { JoinOnce(P().writers, writeNext); }
void JoinFlushStop(bool (*keyWaiting)()) { JoinOnce(P().stops, keyWaiting); }

void LeaveFlush() { P() = Participants{}; }

}  // namespace quen::store
