// The B-tree index of a record file: pages, insertion with split, deletion with
// predecessor replacement and underflow repair, lookups, and the key form of
// the Values placed in entries.
#include "store/btree.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/memory.h"
#include "store/compound.h"
#include "store/recordfile.h"

using namespace quen::runtime;

namespace quen::store {

namespace {

constexpr int kMaxDepth = 32;  // far deeper than any sound tree; a cycle of pages ends here

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Page {
  uint8_t* b = nullptr;
  uint32_t pos = 0;
  bool own = false;
  int m() const { return b[2]; }
  void setM(int m) { b[2] = static_cast<uint8_t>(m); }
  uint32_t p0() const { return Get32(b + 4); }
  void setP0(uint32_t v) { Put32(b + 4, v); }
  uint8_t* e(int i) { return b + 8 + kIndexEntrySize * i; }
  uint32_t right(int i) { return Get32(e(i) + 44); }
  void setRight(int i, uint32_t v) { Put32(e(i) + 44, v); }
  void get(int i, IndexEntry& out) { std::memcpy(out.b, e(i), kIndexEntrySize); }
  void put(int i, const IndexEntry& in) { std::memcpy(e(i), in.b, kIndexEntrySize); }
};

uint16_t g_file = 0;  // the index file of the current operation

StoreRef RefOfPage(uint32_t pos) { return StoreRef{pos, 0, g_file}; }

void Report(int number, const char* format, int count, uint32_t pos) {
  RecordFile* rf = FindRecordFileNumber(g_file);
  char text[200];
  std::snprintf(text, sizeof text, format, count, static_cast<unsigned long>(pos) * kUnit, rf ? rf->name : "");
  ReportError(number, text);
}

void Release(Page& p) {
  if (!p.b) return;
  if (p.own) FarFree(p.b, "Free Page");
  else BlockCachePin(p.b, false);
  p.b = nullptr;
}

bool Load(uint32_t pos, Page& p) {
  p = Page{};
  p.pos = pos;
  if (pos == 0) return false;
  StoreRef ref = RefOfPage(pos);
  uint8_t* slot = BlockCacheLookup(ref, false);
  if (!slot) {
    uint8_t tmp[1024] = {};
    int n = ReadRecord(kLargeData, tmp, ref);
    slot = BlockCacheLookup(ref, false);
    if (!slot) {
      if (n <= 0) return false;
      p.b = static_cast<uint8_t*>(FarAlloc(1024, "File B-Tree Buffer"));
      if (!p.b) return false;
      std::memcpy(p.b, tmp, 1024);
      p.b[3] |= 0x01;
      p.own = true;
    }
  }
  if (!p.own) {
    p.b = slot;
    BlockCachePin(slot, true);
  }
  if (p.b[0] != (kIndexPageMarker & 0xff) || p.b[1] != (kIndexPageMarker >> 8)) {
    Report(kErrBadPage, "Bad index node %d at %lx in %s", p.b[2], pos);
    Release(p);
    return false;
  }
  if (p.m() > kIndexPageEntries) {
    Report(kErrBadCount, "Bad count %d in index node at %lx in %s", p.m(), pos);
    p.setM(kIndexPageEntries);  // never look at slots that do not exist
  }
  return true;
}

bool Write(Page& p) {
  bool mine = (p.b[3] & 0x01) != 0;
  p.b[3] &= static_cast<uint8_t>(~0x01);
  StoreRef ref = RefOfPage(p.pos);
  bool ok = WriteRecord(kIndexPageStored, kWriteCacheable, p.b, ref);
  if (mine) p.b[3] |= 0x01;
  Release(p);
  return ok;
}

// A new page in memory (the index layer's own).
bool Fresh(Page& p) {
  p = Page{};
  p.b = static_cast<uint8_t*>(FarAlloc(1024, "File B-Tree Buffer"));
  if (!p.b) return false;
  std::memset(p.b, 0, 1024);
  p.b[0] = kIndexPageMarker & 0xff;
  p.b[1] = kIndexPageMarker >> 8;
  p.b[3] = 0x01;
  p.own = true;
  return true;
}

// Writes a fresh page as a new record; its position, 0 on failure.
uint32_t WriteNew(Page& p) {
  p.b[3] &= static_cast<uint8_t>(~0x01);
  StoreRef ref{0, 0, g_file};
  bool ok = WriteRecord(kIndexPageStored, kWriteCacheable | kWriteLarge, p.b, ref);
  Release(p);
  return ok ? ref.position : 0;
}

void FreePage(uint32_t pos) { DeleteRecord(RefOfPage(pos)); }

int Cmp(const uint8_t* a, const uint8_t* b, int L) { return std::memcmp(a, b, static_cast<size_t>(L)); }

// The index of the last entry smaller than key over L (-1 if none).
int Search(Page& p, const uint8_t* key, int L) {
  int lo = 0, hi = p.m();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Cmp(p.e(mid), key, L) < 0) lo = mid + 1;
    else hi = mid;
  }
  return hi - 1;
}
// The index of the last entry smaller than or equal to key over L (-1 if none).
int SearchUpTo(Page& p, const uint8_t* key, int L) {
  int lo = 0, hi = p.m();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Cmp(p.e(mid), key, L) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return hi - 1;
}

uint32_t ChildLeftOf(Page& p, int i) { return i <= 0 ? p.p0() : p.right(i - 1); }

// ---- Insertion ----

struct InsertState {
  const uint8_t* key;
  int L;
  bool found = false;
  bool failed = false;
  IndexEntry existing{};
};

// Inserts below page `a`; true when an item emerges (in u) for the caller.
bool Insert(uint32_t a, const IndexEntry& x, IndexEntry& u, InsertState& st, int depth) {
  if (a == 0) {
    u = x;
    u.setRight(0);
    return true;
  }
  if (depth > kMaxDepth) {
    st.failed = true;
    return false;
  }
  Page p;
  if (!Load(a, p)) {
    st.failed = true;
    return false;
  }
  int m = p.m();
  int r = Search(p, st.key, st.L);
  if (r + 1 < m && Cmp(p.e(r + 1), st.key, st.L) == 0) {
    st.found = true;
    p.get(r + 1, st.existing);
    Release(p);
    return false;
  }
  uint32_t child = r < 0 ? p.p0() : p.right(r);
  IndexEntry v;
  // The child is loaded after this page is pinned; both stay valid.
  if (!Insert(child, x, v, st, depth + 1)) {
    Release(p);
    return false;
  }
  if (m < kIndexPageEntries) {
    std::memmove(p.e(r + 2), p.e(r + 1), static_cast<size_t>(m - r - 1) * kIndexEntrySize);
    p.put(r + 1, v);
    p.setM(m + 1);
    if (!Write(p)) st.failed = true;
    return false;
  }
  // Split around the middle (the new page first: nothing changes without it).
  Page b;
  if (!Fresh(b)) {
    Release(p);
    st.failed = true;
    return false;
  }
  int i = r + 1;
  constexpr int N = kIndexOrder;
  if (i < N) {
    p.get(N - 1, u);
    std::memmove(p.e(i + 1), p.e(i), static_cast<size_t>(N - 1 - i) * kIndexEntrySize);
    p.put(i, v);
  } else if (i > N) {
    p.get(N, u);
    std::memmove(p.e(N), p.e(N + 1), static_cast<size_t>(i - 1 - N) * kIndexEntrySize);
    p.put(i - 1, v);
  } else {
    u = v;
  }
  std::memcpy(b.e(0), p.e(N), static_cast<size_t>(N) * kIndexEntrySize);
  b.setM(N);
  b.setP0(u.right());
  std::memset(p.e(N), 0, static_cast<size_t>(N) * kIndexEntrySize);
  p.setM(N);
  uint32_t bpos = WriteNew(b);
  if (!Write(p) || bpos == 0) {
    st.failed = true;
    return false;
  }
  u.setRight(bpos);
  return true;
}

// ---- Deletion ----

struct DeleteState {
  const uint8_t* key;
  int L;
  bool found = false;
  bool failed = false;
  IndexEntry removed{};
};

// Merges right into left after the separator (which already points at right's
// leftmost subtree); right's page is released and freed.
void MergePages(Page& left, const IndexEntry& separator, Page& right) {
  const int ml = left.m(), mr = right.m();
  left.put(ml, separator);
  std::memcpy(left.e(ml + 1), right.e(0), static_cast<size_t>(mr) * kIndexEntrySize);
  left.setM(ml + 1 + mr);
  const uint32_t rpos = right.pos;
  Release(right);
  FreePage(rpos);
}

// Repairs page c after its child a (the child left of entry s + 1; s = -1 for
// p0) fell below 10 entries. True when c itself is now below 10.
bool Underflow(Page& c, uint32_t apos, int s) {
  Page a;
  if (!Load(apos, a)) return false;
  int ma = a.m();
  if (ma != kIndexOrder - 1) Report(kErrUnderflow, "Underflow count %d at %lx", ma, apos);
  int mc = c.m();
  if (s < mc - 1) {
    // b is the right neighbour; the separator is c.e(s + 1).
    int sep = s + 1;
    Page b;
    if (!Load(c.right(sep), b)) {
      Release(a);
      return false;
    }
    int mb = b.m();
    IndexEntry separator;
    c.get(sep, separator);
    separator.setRight(b.p0());
    if (ma + 1 + mb <= kIndexPageEntries) {  // merge b into a
      MergePages(a, separator, b);
      std::memmove(c.e(sep), c.e(sep + 1), static_cast<size_t>(mc - sep - 1) * kIndexEntrySize);
      std::memset(c.e(mc - 1), 0, kIndexEntrySize);
      c.setM(mc - 1);
      Write(a);
      return c.m() < kIndexOrder;
    }
    int k = (mb - ma) / 2;  // entries that move from b
    if (k < 1) {
      Release(b);
      Release(a);
      return false;
    }
    a.put(ma, separator);
    std::memcpy(a.e(ma + 1), b.e(0), static_cast<size_t>(k - 1) * kIndexEntrySize);
    IndexEntry up;
    b.get(k - 1, up);
    b.setP0(up.right());
    up.setRight(b.pos);
    c.put(sep, up);
    std::memmove(b.e(0), b.e(k), static_cast<size_t>(mb - k) * kIndexEntrySize);
    std::memset(b.e(mb - k), 0, static_cast<size_t>(k) * kIndexEntrySize);
    b.setM(mb - k);
    a.setM(ma + k);
    Write(b);
    Write(a);
    return false;
  }
  // a is the last child: b is its left neighbour; the separator is c.e(s).
  Page b;
  if (s < 0 || !Load(ChildLeftOf(c, s), b)) {
    Release(a);
    return false;
  }
  int mb = b.m();
  IndexEntry separator;
  c.get(s, separator);
  separator.setRight(a.p0());
  if (mb + 1 + ma <= kIndexPageEntries) {  // merge a into b
    MergePages(b, separator, a);
    std::memset(c.e(s), 0, kIndexEntrySize);
    c.setM(mc - 1);
    Write(b);
    return c.m() < kIndexOrder;
  }
  int k = (mb - ma) / 2;
  if (k < 1) {
    Release(b);
    Release(a);
    return false;
  }
  std::memmove(a.e(k), a.e(0), static_cast<size_t>(ma) * kIndexEntrySize);
  a.put(k - 1, separator);
  std::memcpy(a.e(0), b.e(mb - k + 1), static_cast<size_t>(k - 1) * kIndexEntrySize);
  IndexEntry up;
  b.get(mb - k, up);
  a.setP0(up.right());
  up.setRight(a.pos);
  c.put(s, up);
  std::memset(b.e(mb - k), 0, static_cast<size_t>(k) * kIndexEntrySize);
  b.setM(mb - k);
  a.setM(ma + k);
  Write(b);
  Write(a);
  return false;
}

// Replaces target entry k by the rightmost entry below page `pos`.
bool DeletePredecessor(uint32_t pos, Page& target, int k, DeleteState& st, int depth) {
  Page a;
  if (depth > kMaxDepth || !Load(pos, a)) {
    st.failed = true;
    return false;
  }
  int m = a.m();
  if (m == 0) {
    st.failed = true;
    Release(a);
    return false;
  }
  uint32_t q = a.right(m - 1);
  if (q != 0) {
    bool h = DeletePredecessor(q, target, k, st, depth + 1);
    if (h && !st.failed) {
      h = Underflow(a, q, m - 1);
      Write(a);
      return h;
    }
    Release(a);
    return false;
  }
  uint32_t keep = target.right(k);
  std::memcpy(target.e(k), a.e(m - 1), kIndexEntrySize);
  target.setRight(k, keep);
  std::memset(a.e(m - 1), 0, kIndexEntrySize);
  a.setM(m - 1);
  bool h = a.m() < kIndexOrder;
  Write(a);
  return h;
}

// Deletes below page `a`; true when `a` fell below 10 entries.
bool Delete(uint32_t a, DeleteState& st, int depth) {
  if (a == 0) return false;
  Page p;
  if (depth > kMaxDepth || !Load(a, p)) {
    st.failed = true;
    return false;
  }
  int m = p.m();
  int r = Search(p, st.key, st.L);
  uint32_t q = r < 0 ? p.p0() : p.right(r);
  if (r + 1 < m && Cmp(p.e(r + 1), st.key, st.L) == 0) {
    st.found = true;
    p.get(r + 1, st.removed);
    st.removed.setRight(0);
    if (q == 0) {  // a leaf
      std::memmove(p.e(r + 1), p.e(r + 2), static_cast<size_t>(m - r - 2) * kIndexEntrySize);
      std::memset(p.e(m - 1), 0, kIndexEntrySize);
      p.setM(m - 1);
      bool h = p.m() < kIndexOrder;
      Write(p);
      return h;
    }
    bool h = DeletePredecessor(q, p, r + 1, st, depth + 1);
    if (h && !st.failed) h = Underflow(p, q, r);
    Write(p);
    return h;
  }
  bool h = Delete(q, st, depth + 1);
  if (h && !st.failed) {
    h = Underflow(p, q, r);
    Write(p);
    return h;
  }
  Release(p);
  return false;
}

bool BeginOperation() {
  g_file = CurrentFileNumber();
  return EnterRecordFile(g_file);
}

void EndOperation() { LeaveRecordFile(g_file); }

bool WalkPage(uint32_t pos, bool (*visit)(const IndexEntry&, void*), void* context, int depth, bool& stop) {
  if (pos == 0 || stop) return true;
  Page p;
  if (depth > kMaxDepth || !Load(pos, p)) return false;
  // Copy the page: the visitor and the descent may use the cache.
  uint8_t copy[1024];
  std::memcpy(copy, p.b, sizeof copy);
  Release(p);
  Page c;
  c.b = copy;
  bool ok = WalkPage(c.p0(), visit, context, depth + 1, stop);
  for (int i = 0; i < c.m() && ok && !stop; ++i) {
    IndexEntry e;
    c.get(i, e);
    if (!visit(e, context)) {
      stop = true;
      break;
    }
    ok = WalkPage(c.right(i), visit, context, depth + 1, stop);
  }
  return ok;
}

}  // namespace

uint32_t IndexEntry::right() const { return Get32(b + 44); }
void IndexEntry::setRight(uint32_t pos) { Put32(b + 44, pos); }

int IndexCompare(const IndexEntry& a, const IndexEntry& b, int L) { return Cmp(a.b, b.b, L); }

namespace {
void NoteInserted(uint16_t file, const IndexEntry& e);
}  // namespace

bool IndexInsertEntry(const IndexEntry& entry, int L, IndexEntry* existing, bool* present) {
  if (present) *present = false;
  if (L < 1) L = 1;
  if (L > kIndexFullKey) L = kIndexFullKey;
  if (!BeginOperation()) return false;
  InsertState st;
  st.key = entry.b;
  st.L = L;
  uint32_t root = FileRoot(g_file);
  IndexEntry u;
  bool grew = Insert(root, entry, u, st, 0);
  bool ok = !st.failed && !st.found;
  if (grew && !st.failed) {
    Page r;
    uint32_t pos = 0;
    if (Fresh(r)) {
      r.setM(1);
      r.setP0(root);
      r.put(0, u);
      pos = WriteNew(r);
    }
    if (pos) SetFileRoot(g_file, pos);
    else ok = false;
  }
  if (st.found && existing) *existing = st.existing;
  if (st.found && present) *present = true;
  EndOperation();
  if (ok) NoteInserted(g_file, entry);
  return ok;
}

bool IndexDeleteEntry(const IndexEntry& key, int L, IndexEntry* removed) {
  if (L < 1) L = 1;
  if (L > kIndexFullKey) L = kIndexFullKey;
  if (!BeginOperation()) return false;
  DeleteState st;
  st.key = key.b;
  st.L = L;
  uint32_t root = FileRoot(g_file);
  Delete(root, st, 0);
  if (st.found && root) {
    Page r;
    if (Load(root, r)) {
      if (r.m() == 0) {  // the root emptied: its only child becomes the root
        uint32_t next = r.p0();
        Release(r);
        SetFileRoot(g_file, next);
        FreePage(root);
      } else {
        Release(r);
      }
    }
  }
  if (st.found && removed) *removed = st.removed;
  EndOperation();
  return st.found && !st.failed;
}

bool IndexFindEntry(int mode, const IndexEntry& key, int L, int match, IndexEntry* found) {
  if (L < 1) L = 1;
  if (L > kIndexFullKey) L = kIndexFullKey;
  if (match > kIndexFullKey) match = kIndexFullKey;
  if (mode == kFindExact && match <= 0) match = L;
  if (!BeginOperation()) return false;
  uint32_t pos = FileRoot(g_file);
  bool have = false;
  IndexEntry best{};
  for (int depth = 0; pos != 0 && depth <= kMaxDepth; ++depth) {
    Page p;
    if (!Load(pos, p)) break;
    int m = p.m();
    uint32_t child;
    if (mode == kFindNext || mode == kFindExact) {
      // The first entry greater than the key (next) or not smaller (exact).
      int j = (mode == kFindNext ? SearchUpTo(p, key.b, L) : Search(p, key.b, mode == kFindExact ? match : L)) + 1;
      if (j < m) {
        if (mode == kFindNext || Cmp(p.e(j), key.b, match) == 0) {
          p.get(j, best);
          have = true;
        }
      }
      child = ChildLeftOf(p, j);
    } else {
      int j = mode == kFindPrevOrFirst ? SearchUpTo(p, key.b, L) : Search(p, key.b, L);
      if (j >= 0) {
        p.get(j, best);
        have = true;
      }
      child = j < 0 ? p.p0() : p.right(j);
    }
    Release(p);
    pos = child;
  }
  EndOperation();
  if (have && match > 0 && Cmp(best.b, key.b, match) != 0) have = false;
  if (have && found) {
    *found = best;
    found->setRight(0);
  }
  return have;
}

bool IndexWalk(uint16_t file, bool (*visit)(const IndexEntry&, void*), void* context) {
  uint16_t saved = g_file;
  g_file = file ? file : CurrentFileNumber();
  bool ok = false;
  if (EnterRecordFile(g_file)) {
    bool stop = false;
    ok = WalkPage(FileRoot(g_file), visit, context, 0, stop);
    LeaveRecordFile(g_file);
  }
  g_file = saved;
  return ok;
}

// ---- Key form ----

namespace {

int Significant(const uint8_t* cell) {
  uint8_t type = cell[9] & kTypeMask;
  if ((type == kString || type == kLowerString) && !(cell[9] & kMemRef) && cell[8] >= 1 && cell[8] <= 8)
    return cell[8] - 1;
  return 10;
}

void KeyForm(const Value* source, uint8_t out[10], uint16_t file) {
  std::memset(out, 0, 10);
  if (!source) return;
  Value v;
  std::memcpy(v.b, source->b, 10);
  if (v.type() == kElementString) {
    Value full{};
    Value* r = ResolveElementString(source, &full);
    if (r) std::memcpy(v.b, r->b, 10);
    else std::memset(v.b, 0, 10);
  }
  uint8_t type = v.type();
  if (type == kString || type == kLowerString) {
    if (!v.has(kMemRef) && v.size() >= 1 && v.size() <= 8) {
      for (int i = 0; i < v.size() - 1; ++i)
        if (v.b[i] >= 'A' && v.b[i] <= 'Z') v.b[i] = static_cast<uint8_t>(v.b[i] + 32);
      v.setType(kLowerString);
    } else if (v.has(kMemRef)) {
      Value* low = LowerValue(&v);
      Value stored{};
      if (low && StoreString(low, file, &stored)) std::memcpy(v.b, stored.b, 10);
      v.setWord6(0);
    } else {
      v.setWord6(0);  // already a stored long string
    }
  } else if (type == kInteger) {
    std::swap(v.b[0], v.b[3]);
    std::swap(v.b[1], v.b[2]);
  } else if (type == kStructure || type == kArray || type == kText) {
    // An entry names records of its own file: a new compound is written
    // there, and one of the swap file that an entry of a class file names
    // moves there (as it would when written into that file).
    FollowMove(&v);
    if (v.has(kMemRef) || (v.word6() == 1 && file >= 2 && v.u32() != 0)) {
      Value c;
      std::memcpy(c.b, v.b, 10);
      if (WriteCompoundValue(&c)) std::memcpy(v.b, c.b, 10);
    }
    v.setWord6(0);
  }
  v.clear(kTemporary);
  v.clear(kResident);
  v.clear(kLocked);
  std::memcpy(out, v.b, 10);
}

void ValueForm(const uint8_t* in, uint16_t file, Value* out) {
  std::memcpy(out->b, in, 10);
  uint8_t type = out->type();
  if (type == kInteger) {
    std::swap(out->b[0], out->b[3]);
    std::swap(out->b[1], out->b[2]);
  } else if (!out->has(kMemRef) && !out->isNull()) {
    bool longString = (type == kString || type == kLowerString) && out->size() > 8;
    bool compound = type == kStructure || type == kArray || type == kText;
    if (longString || compound) out->setWord6(file);
  }
}

}  // namespace

void BuildIndexEntry(const IndexFields& f, IndexEntry* out) {
  std::memset(out->b, 0, sizeof out->b);
  uint16_t file = CurrentFileNumber();
  out->b[0] = f.kind;
  KeyForm(f.object, out->b + 1, file);
  if (f.kind & kIndexKeyBit) {
    const char* name = f.keyName ? f.keyName : "";
    for (int i = 0; i < kIndexKeyNameMax && name[i]; ++i) {
      char c = name[i];
      out->b[11 + i] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  } else {
    KeyForm(f.attribute, out->b + 11, file);
    if (f.probability >= 0) out->b[21] = static_cast<uint8_t>(127 - (f.probability > 127 ? 127 : f.probability));
    KeyForm(f.value, out->b + 22, file);
  }
  KeyForm(f.pointer, out->b + 32, file);
}

int IndexKeyLength(const IndexFields& f, const IndexEntry& e, int fields) {
  bool key = (f.kind & kIndexKeyBit) != 0;
  if (fields >= 4) return kIndexFullKey;
  if (key) {
    int nameLength = static_cast<int>(strnlen(reinterpret_cast<const char*>(e.b + 11), kIndexKeyNameMax));
    bool name = f.keyName && *f.keyName;
    if (fields == 1) return 1 + Significant(e.b + 1);
    if (fields >= 2 || name) return 11 + nameLength;
    return f.object ? 1 + Significant(e.b + 1) : 1;
  }
  if ((fields <= 0 && f.value) || fields == 3) return 22 + Significant(e.b + 22);
  if ((fields <= 0 && f.attribute) || fields == 2) return 11 + Significant(e.b + 11);
  if ((fields <= 0 && f.object) || fields == 1) return 1 + Significant(e.b + 1);
  return 1;
}

void DecodeIndexEntry(const IndexEntry& e, uint16_t file, IndexEntryValues* out) {
  std::memset(out, 0, sizeof *out);
  out->kind = e.b[0];
  ValueForm(e.b + 1, file, &out->object);
  ValueForm(e.b + 32, file, &out->pointer);
  if (e.b[0] & kIndexKeyBit) {
    std::memcpy(out->keyName, e.b + 11, kIndexKeyNameMax);
    out->keyName[kIndexKeyNameMax] = 0;
    out->probability = -1;
  } else {
    ValueForm(e.b + 11, file, &out->attribute);
    ValueForm(e.b + 22, file, &out->value);
    out->probability = e.b[21] ? 127 - e.b[21] : -1;
  }
  // Files of version 20 and lower stored texts under structure cells: a cell
  // whose record is marked as a text reads back as a text.
  Value* cells[] = {&out->object, &out->attribute, &out->value, &out->pointer};
  bool old = false, checked = false;
  for (Value* c : cells) {
    if (c->type() != kStructure || c->has(kMemRef) || c->u32() == 0) continue;
    if (!checked) {
      old = FileVersion(file) <= 20;
      checked = true;
    }
    if (!old) break;
    uint8_t head[8] = {};
    if (ReadRecord(8, head, RefOf(*c)) == 8 && head[0] == 2 && (head[4] & kTypeMask) == kText) c->setType(kText);
  }
}

namespace {

// Whether a cell of an entry (key form: no file number) names the compound
// stored at `position` (0: any; the position it names, else 0).
uint32_t NamedCompound(const uint8_t* cell) {
  const uint8_t type = cell[9] & kTypeMask;
  if (type != kStructure && type != kArray && type != kText) return 0;
  if (cell[9] & kMemRef) return 0;
  return static_cast<uint32_t>(cell[0]) | (static_cast<uint32_t>(cell[1]) << 8) |
         (static_cast<uint32_t>(cell[2]) << 16) | (static_cast<uint32_t>(cell[3]) << 24);
}

// The compounds an entry names (pointer, object, and for a rule attribute and
// value); none for the store's own entries (text chunks, shared strings).
int NamedBy(const IndexEntry& e, uint32_t out[4]) {
  const uint8_t kind = e.b[0];
  if (kind == 0x7e || kind == 0x7f) return 0;
  int n = 0;
  const bool key = (kind & kIndexKeyBit) != 0;
  for (int at : {32, 1, 11, 22}) {
    if (key && (at == 11 || at == 22)) continue;
    if (uint32_t p = NamedCompound(e.b + at)) out[n++] = p;
  }
  return n;
}

// The entries of a class file's index by the compounds they name, made by one
// walk when a record of the file is first deleted, so that a delete finds the
// entries to remove without walking the index again. Entries inserted since
// are added; entries removed stay listed (removing one that is gone fails,
// which is harmless: entries equal over all 42 bytes are the same entry). A
// list holds only while the file stays open in this process: any open of a
// record file drops every list (a file reopened may have been changed by
// another process; a rebuilt file is opened anew). Multi-user mode keeps no
// list (other stations add entries) and walks the index at each delete.
struct NamingList {
  std::unordered_map<uint32_t, std::vector<IndexEntry>> entries;
};
std::unordered_map<uint16_t, NamingList> g_naming;
int32_t g_namingOpens = -1;

void NoteNaming(NamingList& list, const IndexEntry& e) {
  uint32_t named[4];
  const int n = NamedBy(e, named);
  for (int i = 0; i < n; ++i) {
    std::vector<IndexEntry>& v = list.entries[named[i]];
    IndexEntry copy = e;
    copy.setRight(0);
    v.push_back(copy);
  }
}

bool CollectNaming(const IndexEntry& e, void* context) {
  NoteNaming(*static_cast<NamingList*>(context), e);
  return true;
}

// The list of a file (made when missing); null in multi-user mode.
NamingList* NamingOf(uint16_t file) {
  if (MultiUser()) return nullptr;
  if (g_namingOpens != RecordFileOpens()) {
    g_naming.clear();
    g_namingOpens = RecordFileOpens();
  }
  auto it = g_naming.find(file);
  if (it != g_naming.end()) return &it->second;
  NamingList list;
  if (!IndexWalk(file, CollectNaming, &list)) return nullptr;
  // (The walk may have opened the file: the list belongs to that open.)
  g_namingOpens = RecordFileOpens();
  g_naming.clear();
  return &(g_naming[file] = std::move(list));
}

void NoteInserted(uint16_t file, const IndexEntry& e) {
  if (g_naming.empty() || g_namingOpens != RecordFileOpens()) return;
  auto it = g_naming.find(file);
  if (it != g_naming.end()) NoteNaming(it->second, e);
}

}  // namespace

int IndexDropNaming(uint16_t file, uint32_t position) {
  if (file < 2 || position == 0 || FileRoot(file) == 0) return 0;
  std::vector<IndexEntry> found;
  if (NamingList* list = NamingOf(file)) {
    auto it = list->entries.find(position);
    if (it == list->entries.end()) return 0;
    found.swap(it->second);
    list->entries.erase(it);
  } else {
    NamingList walked;
    if (!IndexWalk(file, CollectNaming, &walked)) return 0;
    auto it = walked.entries.find(position);
    if (it == walked.entries.end()) return 0;
    found.swap(it->second);
  }
  const uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(file);
  int dropped = 0;
  for (const IndexEntry& e : found) {
    IndexEntry removed;
    if (IndexDeleteEntry(e, kIndexFullKey, &removed)) ++dropped;
  }
  SetCurrentFileNumber(saved);
  return dropped;
}

bool IndexInsert(const IndexFields& f, IndexEntryValues* out) {
  IndexEntry e;
  BuildIndexEntry(f, &e);
  // The length is fixed by the kind of the call: the full entry when a pointer
  // is given, else up to the last field given.
  int L = f.pointer ? kIndexFullKey : IndexKeyLength(f, e, 0);
  IndexEntry existing;
  bool present = false;
  bool added = IndexInsertEntry(e, L, &existing, &present);
  if (out && (added || present)) DecodeIndexEntry(added ? e : existing, CurrentFileNumber(), out);
  return added || present;
}

bool IndexDelete(const IndexFields& f, int fields, IndexEntryValues* out) {
  IndexEntry e, removed;
  BuildIndexEntry(f, &e);
  bool ok = IndexDeleteEntry(e, IndexKeyLength(f, e, fields), &removed);
  if (ok && out) DecodeIndexEntry(removed, CurrentFileNumber(), out);
  return ok;
}

bool IndexFind(int mode, const IndexFields& f, int fields, IndexEntryValues* out) {
  IndexEntry e, found;
  BuildIndexEntry(f, &e);
  int L = IndexKeyLength(f, e, 0);
  int match = fields > 0 ? IndexKeyLength(f, e, fields) : 0;
  if (mode == kFindExact) L = match > 0 ? match : L;
  bool ok = IndexFindEntry(mode, e, L, match, &found);
  if (ok && out) DecodeIndexEntry(found, CurrentFileNumber(), out);
  return ok;
}

}  // namespace quen::store
