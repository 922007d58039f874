// Writing compounds: the stored record form, positions of new records, the
// texts (all lines of a text in one record, or continued), structures and
// arrays with their elements, and the cells that name what was written.
#include "store/compound.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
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

StructureIndexHooks g_structureIndexHooks;

namespace {
int g_writeDepth = 0;

// Records of the swap file that moved into a class file: the swap position
// they left and where they are now, both ways (a delete of the moved record
// forgets its entry). The swap file ends with the run, so these do too.
std::unordered_map<uint32_t, StoreRef> g_movedFrom;
std::unordered_map<uint64_t, uint32_t> g_movedTo;

uint64_t PlaceKey(uint32_t position, uint16_t file) { return (static_cast<uint64_t>(file) << 32) | position; }
}  // namespace

namespace storeparts {

void PutRecordFields(uint8_t* h, const Record* r) {
  Put16(h + 18, r->wordCount);
  Put16(h + 20, r->lineCounter);
  Put16(h + 22, r->capacity);
  Put16(h + 24, r->flags);
  Put16(h + 26, r->storedLines);
  Put16(h + 28, r->indent);
  Put32(h + 30, r->lineCount);
  Put32(h + 14, r->lineCount);
}

// Assembles header and text; refuses a record beyond the limit.
bool BuildStored(const Record* r, const std::string& text, uint16_t lines, std::vector<uint8_t>& out,
                 uint8_t form) {
  size_t total = kHeaderSize + text.size() + 1;
  if (total > static_cast<size_t>(kRecordLimit)) {
    char n[24], lim[16];
    std::snprintf(n, sizeof n, "%zu", total);
    std::snprintf(lim, sizeof lim, "%d", kRecordLimit);
    ReportError(kErrWriteTooLong, "Record size", n, "is too long, limit", lim);
    return false;
  }
  out.assign(total, 0);
  uint8_t* h = out.data();
  h[0] = 2;
  h[1] = form;
  Put16(h + 2, static_cast<uint16_t>(total));
  // The type and the temporary bit (a record in memory that is written for
  // the first time has no memory reference any more once it is stored).
  h[4] = static_cast<uint8_t>(r->cell.typeByte() & (kTypeMask | kTemporary));
  h[5] = 32;
  if (IsText(r)) Put16(h + 8, lines);
  PutRecordFields(h, r);
  if (!text.empty()) std::memcpy(h + kHeaderSize, text.data(), text.size());
  return true;
}

// A record just written for the first time takes its StoreRef: the cell loses
// the memory-reference bit and the record is re-keyed in the cache.
void TakePosition(Record* r, const StoreRef& ref, uint16_t file) {
  RecordCacheRemove(r);
  r->cell.setU32(ref.position);
  r->cell.setWord6(ref.file ? ref.file : file);
  r->cell.clear(kMemRef);
  if (r->cell.word6() == 1) r->cell.set(kTemporary);
  RecordCacheInsert(r);
}

// A new record gets its position by writing an empty record.
bool AllocatePosition(Record* r, uint16_t file) {
  uint8_t empty[10] = {};
  StoreRef ref{0, 0, file};
  if (!WriteRecord(sizeof empty, 0, empty, ref) || ref.position == 0) return false;
  TakePosition(r, ref, file);
  return true;
}

// Re-keys the lines of a text whose top has just received its position.
void RekeyLines(Record* top) {
  uint32_t n = 1;
  for (Record* p = top->nextLine; p && n < 1000000; p = p->nextLine, ++n) {
    if (!IsNew(p) && p->cell.u32() == top->cell.u32() && FileOf(p) == FileOf(top)) continue;
    RecordCacheRemove(p);
    p->cell.setU32(top->cell.u32());
    p->cell.setWord6(FileOf(top));
    p->cell.clear(kMemRef);
    if (top->cell.has(kTemporary)) p->cell.set(kTemporary);
    RecordCacheInsert(p);
  }
}

}  // namespace storeparts

namespace {

bool WriteTextTop(Record* top, uint16_t file) {
  if (IsNew(top) && !AllocatePosition(top, file)) return false;
  if (IsNew(top)) return false;
  RekeyLines(top);
  uint32_t count = std::min<uint32_t>(top->lineCount, kMaxLines - 1);
  std::vector<std::string> lines;
  lines.reserve(count + 1);
  lines.emplace_back(top->text ? top->text : "", static_cast<size_t>(TextLength(top)));
  std::string old;
  std::vector<std::pair<int, int>> oldLines;
  bool oldRead = false;
  uint32_t chainPos = 0;
  Record* chain = top->nextLine;
  for (uint32_t n = 1; n <= count; ++n) {
    Value key = StoreKey(top->cell.u32(), static_cast<uint16_t>(n), FileOf(top), kText);
    Record* line = RecordCacheFind(&key);
    if (!line) {
      // A line held only in the chain (not entered in the cache).
      while (chain && chainPos + 1 < n) {
        chain = chain->nextLine;
        ++chainPos;
      }
      if (chain && chain->cell.word4() == n) line = chain;
    }
    if (line) {
      line->flags &= static_cast<uint16_t>(~(recflag::kChanged | recflag::kLinesChanged));
      lines.emplace_back(line->text ? line->text : "", static_cast<size_t>(TextLength(line)));
      continue;
    }
    if (!oldRead) {
      // A line not held in memory keeps its stored characters.
      oldRead = true;
      std::vector<uint8_t> buf(kRecordLimit + 1, 0);
      int got = ReadWhole(top->cell.u32(), FileOf(top), buf.data(), kRecordLimit);
      if (got >= kHeaderSize && buf[0] == 2 && (buf[1] == 34 || buf[1] == 35)) {
        int oldCount = 0;
        StoredTextLines(buf.data(), got, top->cell.u32(), FileOf(top), old, oldCount);
        SplitLines(reinterpret_cast<const uint8_t*>(old.data()), static_cast<int>(old.size()), oldCount, oldLines);
      }
    }
    if (n < oldLines.size()) {
      auto [s, e] = oldLines[n];
      lines.emplace_back(old.data() + s, static_cast<size_t>(e - s));
    } else {
      lines.emplace_back();
    }
  }
  // Lines go into records of at most the record limit, whole lines each.
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t i = 0; i < lines.size();) {
    size_t bytes = 0, j = i;
    while (j < lines.size()) {
      size_t add = lines[j].size() + (j > i ? 1 : 0);
      if (kHeaderSize + bytes + add + 1 > static_cast<size_t>(kRecordLimit)) break;
      bytes += add;
      ++j;
    }
    if (j == i) {
      // One line longer than a record can hold: refused, the text stays in memory.
      std::string one = lines[i];
      std::vector<uint8_t> rec;
      BuildStored(top, one, 1, rec);
      top->flags |= recflag::kChanged;
      return false;
    }
    chunks.emplace_back(i, j);
    i = j;
  }
  top->flags &= static_cast<uint16_t>(~(recflag::kChanged | recflag::kLinesChanged));
  uint16_t topFile = FileOf(top);
  uint32_t topPos = top->cell.u32();
  for (size_t k = 0; k < chunks.size(); ++k) {
    std::string text;
    for (size_t i = chunks[k].first; i < chunks[k].second; ++i) {
      if (i > chunks[k].first) text.push_back(kLineSep);
      text += lines[i];
    }
    std::vector<uint8_t> rec;
    uint8_t form = k + 1 < chunks.size() ? 35 : 34;
    if (!BuildStored(top, text, static_cast<uint16_t>(chunks[k].second - chunks[k].first), rec, form)) {
      top->flags |= recflag::kChanged;
      return false;
    }
    StoreRef ref{k == 0 ? topPos : FindChunk(topFile, topPos, static_cast<int>(k)), 0, topFile};
    bool isNew = ref.position == 0;
    if (!WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref)) {
      top->flags |= recflag::kChanged;
      return false;
    }
    if (k > 0 && isNew) SetChunk(topFile, topPos, static_cast<int>(k), ref.position);
  }
  DropChunks(topFile, topPos, static_cast<int>(chunks.size()));
  top->storedLines = static_cast<uint16_t>(count);
  return true;
}

bool WriteStructure(Record* r, uint16_t file) {
  // The elements are written first (a new compound in them gets its position
  // on the way), then the record itself in one write: a new record takes its
  // position from that write. Only a record that one of its elements refers
  // back to takes its position earlier (see EncodeElement) and is rewritten.
  r->flags &= static_cast<uint16_t>(~recflag::kChanged);
  std::string text;
  if (r->flags & recflag::kWordsBuilt) {
    text.reserve(static_cast<size_t>(r->wordCount) * 2 * (kCellTextLength + 1));
    r->writing = 1;
    for (int i = 0; i < r->wordCount; ++i) {
      if (i) text.push_back(kSep);
      if (!EncodeElement(&r->words[i].value, text, FileOf(r) ? FileOf(r) : file)) {
        r->writing = 0;
        r->flags |= recflag::kChanged;
        return false;
      }
      text.push_back(kSep);
      if (!EncodeElement(&r->words[i].name, text, FileOf(r) ? FileOf(r) : file)) {
        r->writing = 0;
        r->flags |= recflag::kChanged;
        return false;
      }
    }
    r->writing = 0;
    // Trailing empty elements carry nothing.
    while (!text.empty() && text.back() == kSep) text.pop_back();
    // The words hold the elements while the record is in memory: no copy of
    // the element text is kept beside them.
    FreeText(r);
  } else {
    text.assign(r->text ? r->text : "", static_cast<size_t>(TextLength(r)));
  }
  std::vector<uint8_t> rec;
  if (!BuildStored(r, text, 0, rec)) {
    r->flags |= recflag::kChanged;
    return false;
  }
  const bool indexed = r->cell.type() == kStructure && (FileOf(r) ? FileOf(r) : file) >= 2;
  if (IsNew(r)) {
    StoreRef ref{0, 0, file};
    if (file == 1) rec[4] |= kTemporary;
    if (!WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref) || ref.position == 0) {
      r->flags |= recflag::kChanged;
      return false;
    }
    TakePosition(r, ref, file);
    if (indexed) g_structureIndexHooks.stored(r);
    return true;
  }
  StoreRef ref{r->cell.u32(), 0, FileOf(r)};
  if (indexed) g_structureIndexHooks.replacing(ref.position, ref.file);
  if (!WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref)) {
    r->flags |= recflag::kChanged;
    return false;
  }
  if (indexed) g_structureIndexHooks.stored(r);
  return true;
}

}  // namespace

namespace storeparts {

// Writes r into file (the file it belongs to; a new record takes the given one).
bool WriteRecordTo(Record* r, uint16_t file) {
  if (!r) return false;
  if (!IsNew(r) && FileOf(r) == 0) return false;
  if (!IsNew(r) && !(r->flags & recflag::kChanged)) return true;
  if (g_writeDepth >= kMaxWriteDepth) {
    // Deeply nested new compounds: give this one its position now; its
    // elements are written by a later write or the next flush.
    if (IsNew(r)) {
      if (IsLine(r)) r = TopOf(r);
      if (!r) return false;
      bool ok = AllocatePosition(r, FileOf(r) ? FileOf(r) : file);
      if (ok && IsText(r)) RekeyLines(r);
      r->flags |= recflag::kChanged;
      return ok;
    }
    return true;
  }
  uint16_t target = FileOf(r) ? FileOf(r) : file;
  if (target == 0) target = CurrentFileNumber() ? CurrentFileNumber() : 1;
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(target);
  ++g_writeDepth;
  bool ok;
  if (IsText(r)) {
    Record* top = r;
    if (IsLine(r)) {
      r->flags &= static_cast<uint16_t>(~recflag::kChanged);
      top = TopOf(r);
    }
    ok = top ? WriteTextTop(top, target) : false;
  } else {
    ok = WriteStructure(r, target);
  }
  --g_writeDepth;
  SetCurrentFileNumber(saved);
  return ok;
}

}  // namespace storeparts

bool WriteCompound(Record* r) {
  if (!r) return false;
  if (!IsNew(r) && FileOf(r) == 0) return false;
  return WriteRecordTo(r, FileOf(r) ? FileOf(r) : CurrentFileNumber());
}

namespace storeparts {

bool MovedFromSwap(uint32_t position, StoreRef* to) {
  if (g_movedFrom.empty()) return false;
  auto it = g_movedFrom.find(position);
  if (it == g_movedFrom.end()) return false;
  if (to) *to = it->second;
  return true;
}

void ForgetMoveTo(uint32_t position, uint16_t file) {
  if (g_movedTo.empty()) return;
  auto it = g_movedTo.find(PlaceKey(position, file));
  if (it == g_movedTo.end()) return;
  g_movedFrom.erase(it->second);
  g_movedTo.erase(it);
}

}  // namespace storeparts

void ForgetMovedRecords() {
  g_movedFrom.clear();
  g_movedTo.clear();
}

void RemapMovedRecords(uint16_t file, uint32_t (*moved)(uint32_t position, void* context), void* context) {
  std::unordered_map<uint64_t, uint32_t> kept;
  for (auto& [from, to] : g_movedFrom) {
    if (to.file == file) to.position = moved(to.position, context);
  }
  for (auto it = g_movedFrom.begin(); it != g_movedFrom.end();) {
    if (it->second.position == 0) {
      it = g_movedFrom.erase(it);
      continue;
    }
    kept[PlaceKey(it->second.position, it->second.file)] = it->first;
    ++it;
  }
  g_movedTo.swap(kept);
}

bool FollowMove(Value* cell) {
  if (!cell || g_movedFrom.empty() || cell->word6() != 1 || cell->has(kMemRef) || cell->has(kResident)) return false;
  const uint8_t t = cell->type();
  if (t != kStructure && t != kArray && t != kText && t != kElementString) return false;
  StoreRef to{};
  if (!MovedFromSwap(cell->u32(), &to)) return false;
  cell->setU32(to.position);
  cell->setWord6(to.file);
  cell->clear(kTemporary);
  return true;
}

bool MoveToFile(Record* r, uint16_t file) {
  if (!r) return false;
  if (IsLine(r)) r = TopOf(r);
  if (!r) return false;
  if (!MovesFromSwap(r, file)) return true;
  if (!FindRecordFileNumber(file)) return false;
  const uint32_t old = r->cell.u32();
  // Everything the record holds is brought into memory first: the words of a
  // structure or array (written element by element, so that what they refer
  // to in the swap file moves along), every line of a text.
  std::vector<Record*> lines;
  if (IsText(r)) {
    RekeyLines(r);
    const uint32_t count = std::min<uint32_t>(r->lineCount, kMaxLines - 1);
    for (uint32_t n = 1; n <= count; ++n) {
      Value key = StoreKey(old, static_cast<uint16_t>(n), 1, kText);
      Record* line = RecordCacheFind(&key);
      if (!line && n <= r->storedLines) line = ReadStored(&key, kText);
      if (line) lines.push_back(line);
    }
  } else {
    BuildWords(r);
  }
  const bool locked = IsRecordLocked(StoreRef{old, 0, 1});
  // Its place in the class file (an empty record for now); from here on a
  // cell that names the old place is led to the new one.
  if (!AllocatePosition(r, file)) return false;
  r->cell.clear(kTemporary);
  const uint32_t at = r->cell.u32();
  g_movedFrom[old] = StoreRef{at, 0, file};
  g_movedTo[PlaceKey(at, file)] = old;
  for (Record* line : lines) {
    RecordCacheRemove(line);
    line->cell.setU32(at);
    line->cell.setWord6(file);
    line->cell.clear(kTemporary);
    if (!line->owner) line->owner = r;
    RecordCacheInsert(line);
  }
  if (locked) LockRecord(StoreRef{at, 0, file});
  if (r->cell.type() == kArray) g_arrayChunkHooks.moved(r, old, 1);
  r->flags |= recflag::kChanged;
  if (IsText(r)) r->flags |= recflag::kLinesChanged;
  const bool ok = WriteRecordTo(r, file);
  // The old place keeps an empty record (its other blocks are freed), so
  // that no new record takes the position while cells may still name it.
  // (A record that could not be written stays changed in memory, and its old
  // content where it was, never read again, until a flush writes it.)
  if (ok) {
    uint8_t empty[10] = {};
    StoreRef was{old, 0, 1};
    WriteRecord(sizeof empty, 0, empty, was);
    if (IsText(r)) DropChunks(1, old, 1);
  }
  return ok;
}

bool WriteCompoundValue(Value* v) {
  if (!v) return false;
  if (v->type() == kFramePointer) {
    ReportError(kErrWriteOfStack, "Attempt to write stack");
    return false;
  }
  FollowMove(v);
  if (v->isString() && v->has(kMemRef)) {
    Value cell{};
    uint16_t file = CurrentFileNumber() ? CurrentFileNumber() : 1;
    if (!StoreString(v, file, &cell)) return false;
    uint8_t flags = static_cast<uint8_t>(v->typeByte() & (kLocked));
    CopyValue(&cell, v);
    v->set(flags);
    return true;
  }
  Record* r = nullptr;
  if (v->isCompoundType() && !v->has(kMemRef) && v->u32()) {
    // A stored record that is not in memory has nothing to write.
    Value key = StoreKey(v->u32(), v->type() == kText ? v->word4() : 0, v->word6(), v->type());
    r = RecordCacheFind(&key);
    // (One of the swap file is read to move it into the current class file.)
    if (!r && !(v->word6() == 1 && CurrentFileNumber() >= 2)) return true;
    if (!r) r = RecordOf(v);
  } else {
    r = RecordOf(v);
  }
  if (!r) return false;
  // A record of the swap file written while a class file is current moves
  // into that class file (with what it holds of the swap file).
  const uint16_t current = CurrentFileNumber();
  bool ok;
  if (MovesFromSwap(IsLine(r) ? TopOf(r) : r, current)) ok = MoveToFile(r, current);
  else ok = WriteCompound(r);
  // An array is written with its chunks.
  if (ok && r->cell.type() == kArray) g_arrayChunkHooks.write(r);
  if (ok && !v->has(kResident) && !IsNew(r) && (v->has(kMemRef) || v->size() == 32)) {
    uint8_t size = v->size();
    uint8_t t = v->type();
    CopyPayload(&r->cell, v);
    v->setSize(size);
    v->setTypeByte(static_cast<uint8_t>(t | (r->cell.typeByte() & kTemporary)));
  }
  return ok;
}

}  // namespace quen::store
