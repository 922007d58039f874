// Stored structures, arrays and texts as a whole: copying, deleting, locking
// and releasing compounds.
//
// In memory a compound is a Record (store/record.h) held in the record cache;
// on disk it is one stored record of a record file. A structure or an array
// keeps its elements in its element text (elements separated by the byte 0x01)
// and, once needed, in its words; a text keeps one Record per line, the top
// heading the text, and is stored as one record holding all its lines. The
// stored formats are described in store/compoundparts.h.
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

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

using namespace storeparts;

ArrayChunkHooks g_arrayChunkHooks;

Record* CopyCompound(uint16_t fileNumber, Record* r) {
  if (!r) return nullptr;
  Record* src = r;
  if (IsText(r)) {
    src = TopOf(r);
    if (!src) {
      ReportError(kErrBadCopyFlag, "Bad flag in newcopy");
      return nullptr;
    }
  }
  BuildWords(src);
  Record* copy = NewRecord(src->wordCount, src->cell.type(), "Copy Record", nullptr, nullptr);
  if (!copy) return nullptr;
  if (src->wordCount && src->words)
    std::memcpy(copy->words, src->words, static_cast<size_t>(src->wordCount) * sizeof(Word));
  SetText(copy, src->text ? src->text : "", TextLength(src));
  copy->flags = static_cast<uint16_t>((src->flags & (recflag::kWordsBuilt | recflag::kTextTop)) |
                                      recflag::kChanged);
  copy->cell.setWord6(fileNumber);
  if (IsText(src)) {
    Record* last = copy;
    for (uint32_t n = 1; n <= src->lineCount && n < kMaxLines; ++n) {
      Value key = src->cell;
      key.setWord4(static_cast<uint16_t>(n));
      key.clear(kResident | kLocked);
      Record* line = nullptr;
      if (IsNew(src)) {
        Record* p = src->nextLine;
        for (uint32_t i = 1; p && i < n; ++i) p = p->nextLine;
        line = p;
      } else {
        line = RecordOf(&key);
      }
      std::string chars = line ? std::string(line->text ? line->text : "", static_cast<size_t>(TextLength(line)))
                               : std::string();
      Record* nl = NewRecord(0, kText, "Copy Line", chars.c_str(), last);
      if (!nl) break;
      last = nl;
    }
  }
  if (fileNumber) WriteRecordTo(copy, fileNumber);
  if (copy->cell.type() == kArray) g_arrayChunkHooks.copied(src, copy);
  return copy;
}

void DeleteCompound(Value* v) {
  if (!v) return;
  Record* r = nullptr;
  Value c{};
  CopyValue(v, &c);
  if (c.isCompoundType() || c.type() == kFramePointer) {
    c.setSize(32);
    r = RecordOf(&c);
  }
  if (r) {
    Record* top = IsLine(r) ? TopOf(r) : r;
    if (top) r = top;
    if (r->cell.type() == kArray) g_arrayChunkHooks.deleting(r);
    bool stored = !IsNew(r) && r->cell.u32() && FileOf(r);
    if (stored && r->cell.type() == kStructure && FileOf(r) >= 2)
      g_structureIndexHooks.replacing(r->cell.u32(), FileOf(r));
    if (stored) {
      if (IsText(r)) DropChunks(FileOf(r), r->cell.u32(), 1);
      DeleteRecord(StoreRef{r->cell.u32(), 0, FileOf(r)});
      DropForwards(r->cell.u32(), FileOf(r));
      ForgetMoveTo(r->cell.u32(), FileOf(r));
      // Keys and rules of the class file that point at it go with it.
      IndexDropNaming(FileOf(r), r->cell.u32());
    }
    if (IsText(r) && !IsNew(r)) {
      // Every line of the stored text goes with it.
      uint32_t count = std::min<uint32_t>(r->lineCount, kMaxLines);
      for (uint32_t n = 1; n <= count; ++n) {
        Value key = StoreKey(r->cell.u32(), static_cast<uint16_t>(n), FileOf(r), kText);
        if (Record* line = RecordCacheFind(&key)) {
          line->owner = nullptr;
          line->nextLine = nullptr;
          RecordCacheRemove(line);
          FreeRecordMemory(line, false);
        }
      }
      r->nextLine = nullptr;
    }
    if (IsLine(r)) UnlinkLine(r);
    else if (IsText(r)) DetachLinesOf(r);
    RecordCacheRemove(r);
    FreeRecordMemory(r, false);
  } else if (c.isCompoundType() && !c.has(kMemRef) && c.u32()) {
    FollowMove(&c);
    if (c.type() == kStructure && c.word6() >= 2) g_structureIndexHooks.replacing(c.u32(), c.word6());
    DeleteRecord(StoreRef{c.u32(), 0, c.word6()});
    DropForwards(c.u32(), c.word6());
    ForgetMoveTo(c.u32(), c.word6());
    IndexDropNaming(c.word6(), c.u32());
  }
  if (!v->has(kResident)) ClearValue(v);
}

bool LockCompound(Value* v) {
  Record* r = RecordOf(v);
  if (!r) return false;
  if (IsLine(r)) r = TopOf(r);
  if (!r) return false;
  if (IsNew(r) && !WriteCompound(r)) return false;
  // One of the swap file locked while a class file is current moves there.
  if (FileOf(r) == 1 && CurrentFileNumber() >= 2 && !MoveToFile(r, CurrentFileNumber())) return false;
  // The lock is taken before anything is written, so that an update made by
  // another station in between is not overwritten.
  StoreRef ref{r->cell.u32(), 0, FileOf(r)};
  if (!LockRecord(ref)) return false;
  if (MultiUser() && !IsText(r) && FileOf(r) >= 2) {
    // What another station wrote is read: the record and, of a chunked
    // array, every chunk of it (the array layer reads them again). (The
    // swap file is no other station's: its records are written.)
    ReloadRecord(r);
    if (r->cell.type() == kArray) g_arrayChunkHooks.reload(r);
  } else {
    WriteCompound(r);
    if (r->cell.type() == kArray) g_arrayChunkHooks.write(r);
  }
  r->cell.set(kLocked);
  return true;
}

bool ReloadRecord(Record* r) {
  if (!r || IsNew(r) || IsText(r) || r->cell.u32() == 0) return false;
  std::vector<uint8_t> buf(kRecordLimit + 1, 0);
  int got = ReadWhole(r->cell.u32(), FileOf(r), buf.data(), kRecordLimit);
  if (got < kHeaderSize || buf[0] != 2 || (buf[1] != 34 && buf[1] != 35)) return false;
  int total = std::min<int>(Get16(&buf[2]), got);
  int tl = std::max(0, total - kHeaderSize);
  const void* z = tl ? std::memchr(buf.data() + kHeaderSize, 0, static_cast<size_t>(tl)) : nullptr;
  if (z) tl = static_cast<int>(static_cast<const uint8_t*>(z) - (buf.data() + kHeaderSize));
  SetText(r, reinterpret_cast<const char*>(buf.data() + kHeaderSize), tl);
  uint16_t wc = std::min<uint16_t>(Get16(&buf[18]), kMaxWords);
  if (wc > r->capacity) GrowWords(r, wc);
  if (r->words) std::memset(r->words, 0, static_cast<size_t>(r->capacity) * sizeof(Word));
  r->wordCount = std::min<uint16_t>(wc, r->capacity);
  r->flags &= static_cast<uint16_t>(~(recflag::kWordsBuilt | recflag::kChanged));
  // The words are the elements while a record is in memory (element access
  // of arrays counts on them once the record is held).
  BuildWords(r);
  return true;
}

Record* HeldRecord(const Value* cell) {
  if (!cell || !cell->isCompoundType()) return nullptr;
  if (cell->has(kMemRef)) return RecordOf(cell);
  if (cell->u32() == 0) return nullptr;
  Value c = *cell;
  FollowMove(&c);
  Value key = StoreKey(c.u32(), c.type() == kText ? c.word4() : 0, c.word6(), c.type());
  return RecordCacheFind(&key);
}

bool UnlockCompound(Value* v) {
  Record* r = RecordOf(v);
  if (!r) return false;
  if (IsLine(r)) r = TopOf(r);
  if (!r) return false;
  // What is not locked is not unlocked, and nothing is done to it: a new
  // record (never written, so never locked) is not written by the attempt,
  // nor is a stored one whose lock is clear.
  if (IsNew(r)) return false;
  const StoreRef ref{r->cell.u32(), 0, FileOf(r)};
  if (!IsRecordLocked(ref)) {
    r->cell.clear(kLocked);
    return false;
  }
  WriteCompound(r);
  if (r->cell.type() == kArray) g_arrayChunkHooks.write(r);
  r->cell.clear(kLocked);
  return UnlockRecord(ref);
}

void ReleaseValue(Value* v) {
  if (!v) return;
  if (v->isString()) {
    v->clear(kLocked);
    return;
  }
  if (!v->isCompoundType()) {
    v->clear(kLocked);
    return;
  }
  Record* r = nullptr;
  if (v->has(kResident) && v->size() == 32) {
    r = reinterpret_cast<Record*>(v);
    if (HandleGet(r->handle) != r) return;
  } else if (v->has(kMemRef)) {
    // Only a record held in memory is released (a forward names one that is not).
    Value* t = static_cast<Value*>(HandleGet(v->u32()));
    if (t && t->has(kResident) && t->isCompoundType() && t->size() == 32 &&
        reinterpret_cast<Record*>(t)->handle == v->u32())
      r = reinterpret_cast<Record*>(t);
  } else if (v->u32()) {
    Value key = StoreKey(v->u32(), v->type() == kText ? v->word4() : 0, v->word6(), v->type());
    r = RecordCacheFind(&key);
  }
  if (!r) return;
  r->cell.clear(kLocked);
  ReleaseRecord(r);
}

}  // namespace quen::store
