// NTX index files: the B-tree of 1024-byte pages (see data/ntx.h).
#include "data/ntx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "data/data_internal.h"

namespace quen::data {

namespace {

int32_t g_pageReads = 0;
int32_t g_pageWrites = 0;

// Descents stop at this depth: a damaged file whose child offsets form a cycle
// ends the operation instead of looping (a sound tree of 2^32 entries is far
// shallower).
constexpr int kMaxDepth = 48;
// Clean pages kept in memory at most; beyond it the clean ones are dropped.
constexpr size_t kMaxCachedPages = 8192;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// For some key widths the last item slot of the layout runs past the end of
// the page (only its child offset lies inside it). That slot only ever holds
// the child of the greatest keys (see InsertAt); the page buffer has room
// behind the page so that a foreign page which put an item there is read
// without harm (what lies past 1024 bytes is never written).
constexpr int kPageSlack = kNtxMaxKeyWidth + 8;

struct Page {
  uint8_t bytes[kNtxPageSize + kPageSlack];
  bool dirty = false;
  uint32_t offset = 0;
};

// One item taken out of a page: child, record, key.
struct Item {
  uint32_t child = 0;
  uint32_t record = 0;
  std::vector<uint8_t> key;
};

}  // namespace

struct NtxIndex {
  BufferedFile* file = nullptr;
  NtxHeader header;
  bool headerDirty = false;
  uint32_t fileEnd = 0;  // where the next new page goes
  std::unordered_map<uint32_t, std::unique_ptr<Page>> pages;
  // The pages last found, by page number (a root and its children are found
  // again at every operation): checked by offset, emptied with `pages`.
  static constexpr int kRecent = 64;
  Page* recent[kRecent] = {};
  std::vector<uint32_t> dirty;  // offsets of the changed pages (each once)
  bool held = false;            // single-user: changed pages kept until NtxFlush
  std::vector<uint8_t> expression;
  // Where the last lookup found its entry in a leaf: a walk asking for the
  // entry next to it takes the neighbour in the same leaf without a descent.
  // Forgotten by every change and at every operation in multi-user mode.
  struct Cursor {
    bool valid = false;
    uint32_t page = 0;
    int slot = 0;
    uint32_t record = 0;
    std::vector<uint8_t> key;
  } cursor;
};

namespace {

// ---- the page layout ----

int FirstItemOffset(const NtxHeader& h) { return 2 * h.most + 4; }

void InitPage(const NtxHeader& h, uint8_t* page) {
  std::memset(page, 0, kNtxPageSize);
  for (int i = 0; i <= h.most; ++i) Put16(page + 2 + 2 * i, static_cast<uint16_t>(FirstItemOffset(h) + i * h.itemSize));
}

int Count(const uint8_t* page) { return Get16(page); }
uint8_t* SlotItem(const NtxHeader&, uint8_t* page, int i) { return page + Get16(page + 2 + 2 * i); }
uint32_t ItemChild(const uint8_t* item) { return Get32(item); }
uint32_t ItemRecord(const uint8_t* item) { return Get32(item + 4); }
const uint8_t* ItemKey(const uint8_t* item) { return item + 8; }

// A page is sound when its count and every slot offset stay inside the page
// and the slots are distinct; an unsound page is taken as a new empty one.
bool PageSound(const NtxHeader& h, const uint8_t* page) {
  if (Count(page) > h.most) return false;
  std::vector<bool> seen(static_cast<size_t>(h.most) + 1, false);
  for (int i = 0; i <= h.most; ++i) {
    int off = Get16(page + 2 + 2 * i);
    int rel = off - FirstItemOffset(h);
    if (rel < 0 || rel % h.itemSize != 0 || off + 4 > kNtxPageSize) return false;
    size_t slot = static_cast<size_t>(rel / h.itemSize);
    if (slot > static_cast<size_t>(h.most) || seen[slot]) return false;
    seen[slot] = true;
  }
  return true;
}

// Compares key bytes as unsigned, eight at a time (as memcmp orders them).
inline int CompareKeys(const uint8_t* a, const uint8_t* b, int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
#endif
      return x < y ? -1 : 1;
    }
  }
  for (; i < width; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Compares an item with the pair (key, record): <0, 0, >0.
inline int ComparePair(const uint8_t* itemKey, uint32_t itemRecord, const uint8_t* key, uint32_t record, int width) {
  int c = CompareKeys(itemKey, key, width);
  if (c != 0) return c;
  if (itemRecord != record) return itemRecord < record ? -1 : 1;
  return 0;
}

// The pair a lookup searches for; `top` stands above every entry.
struct Pair {
  const uint8_t* key;
  uint32_t record;
  bool top = false;
};

// The first slot whose item is not less than the pair (strict: greater than it).
int SearchPage(const NtxHeader& h, uint8_t* page, const Pair& p, bool strict) {
  int lo = 0, hi = Count(page);
  if (p.top) return hi;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    uint8_t* item = SlotItem(h, page, mid);
    int c = ComparePair(ItemKey(item), ItemRecord(item), p.key, p.record, h.keyWidth);
    if (c < 0 || (strict && c == 0))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// ---- pages through the cache ----

bool MultiUser() { return FileLocking(); }

// Marks a page changed (written back at the end of the operation).
void Touch(NtxIndex* x, Page* p) {
  if (p->dirty) return;
  p->dirty = true;
  x->dirty.push_back(p->offset);
}

// Forgets every page held (and the pages last found with them).
void ForgetPages(NtxIndex* x) {
  x->pages.clear();
  x->dirty.clear();
  std::fill(std::begin(x->recent), std::end(x->recent), nullptr);
}

Page*& RecentSlot(NtxIndex* x, uint32_t offset) { return x->recent[(offset / kNtxPageSize) % NtxIndex::kRecent]; }

Page* LoadPage(NtxIndex* x, uint32_t offset) {
  Page*& slot = RecentSlot(x, offset);
  if (slot && slot->offset == offset) return slot;
  auto it = x->pages.find(offset);
  if (it != x->pages.end()) return slot = it->second.get();
  if (x->pages.size() >= kMaxCachedPages) {
    std::fill(std::begin(x->recent), std::end(x->recent), nullptr);
    for (auto i = x->pages.begin(); i != x->pages.end();) i = i->second->dirty ? std::next(i) : x->pages.erase(i);
  }
  auto page = std::make_unique<Page>();
  std::memset(page->bytes, 0, sizeof page->bytes);
  int got = 0;
  uint8_t* data = nullptr;
  if (offset >= kNtxPageSize && SeekFile(x->file, static_cast<int32_t>(offset), kSeekStart))
    data = ReadBlock(x->file, kNtxPageSize, &got);
  ++g_pageReads;
  if (data && got == kNtxPageSize)
    std::memcpy(page->bytes, data, kNtxPageSize);
  else
    std::memset(page->bytes, 0, kNtxPageSize);  // a page that cannot be read is all zero
  if (!PageSound(x->header, page->bytes)) InitPage(x->header, page->bytes);
  Page* p = page.get();
  p->offset = offset;
  x->pages.emplace(offset, std::move(page));
  RecentSlot(x, offset) = p;
  return p;
}

uint32_t NewPage(NtxIndex* x) {
  uint32_t offset = x->fileEnd;
  x->fileEnd += kNtxPageSize;
  auto page = std::make_unique<Page>();
  InitPage(x->header, page->bytes);
  page->offset = offset;
  Touch(x, page.get());
  RecentSlot(x, offset) = page.get();
  x->pages[offset] = std::move(page);
  return offset;
}

// Writes the changed pages (in file order) and the root offset.
bool WriteBack(NtxIndex* x) {
  std::vector<uint32_t> dirty;
  dirty.swap(x->dirty);
  std::sort(dirty.begin(), dirty.end());
  bool ok = true;
  for (uint32_t off : dirty) {
    auto it = x->pages.find(off);
    if (it == x->pages.end() || !it->second->dirty) continue;
    Page* p = it->second.get();
    if (SeekFile(x->file, static_cast<int32_t>(off), kSeekStart) && WriteBlock(x->file, p->bytes, kNtxPageSize)) {
      p->dirty = false;
      ++g_pageWrites;
    } else {
      ok = false;
    }
  }
  if (x->headerDirty) {
    uint8_t root[4];
    Put32(root, x->header.root);
    if (SeekFile(x->file, 4, kSeekStart) && WriteBlock(x->file, root, 4))
      x->headerDirty = false;
    else
      ok = false;
  }
  if (!ok) ForgetPages(x);  // what the file holds is no longer known
  return ok;
}

// The end of a changing operation: the changed pages are written now, or,
// while held (single-user mode only), at NtxFlush (the holder decides when).
bool EndOperation(NtxIndex* x) {
  if (x->held && !MultiUser()) return true;
  return WriteBack(x);
}

uint32_t FileSize(BufferedFile* f) {
  int32_t n = MeasureFile(f);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

// The start of every operation: in multi-user mode the header and the pages
// are read anew.
bool BeginOperation(NtxIndex* x) {
  if (!x || !x->file) return false;
  if (MultiUser()) {
    x->cursor.valid = false;
    ForgetPages(x);
    NtxHeader h;
    if (!NtxReadHeader(x->file, &h, nullptr) || h.keyWidth != x->header.keyWidth) return false;
    x->header = h;
    x->fileEnd = 0;
  }
  if (x->fileEnd == 0) {
    uint32_t size = FileSize(x->file);
    x->fileEnd = std::max<uint32_t>(2 * kNtxPageSize, (size + kNtxPageSize - 1) / kNtxPageSize * kNtxPageSize);
  }
  return true;
}

Item TakeItem(const NtxHeader& h, uint8_t* item) {
  Item it;
  it.child = ItemChild(item);
  it.record = ItemRecord(item);
  it.key.assign(ItemKey(item), ItemKey(item) + h.keyWidth);
  return it;
}

void PutItem(const NtxHeader& h, uint8_t* item, uint32_t child, uint32_t record, const uint8_t* key) {
  Put32(item, child);
  Put32(item + 4, record);
  std::memcpy(item + 8, key, h.keyWidth);
}

// Inserts an item at slot pos of a page that has room.
void InsertAt(const NtxHeader& h, uint8_t* page, int pos, uint32_t child, uint32_t record, const uint8_t* key) {
  int n = Count(page);
  uint16_t freeSlot = Get16(page + 2 + 2 * (n + 1));
  if (freeSlot + h.itemSize > kNtxPageSize) {
    // The free slot is the one that runs past the page: it takes the child of
    // the greatest keys, and the new item takes that child's slot.
    uint16_t rightmost = Get16(page + 2 + 2 * n);
    Put32(page + freeSlot, Get32(page + rightmost));
    Put16(page + 2 + 2 * n, freeSlot);
    Put16(page + 2 + 2 * (n + 1), rightmost);
    freeSlot = rightmost;
  }
  std::memmove(page + 2 + 2 * (pos + 1), page + 2 + 2 * pos, static_cast<size_t>(2 * (n + 1 - pos)));
  Put16(page + 2 + 2 * pos, freeSlot);
  PutItem(h, page + freeSlot, child, record, key);
  Put16(page, static_cast<uint16_t>(n + 1));
}

// Removes the item of slot pos (pos < n); its slot goes behind the used ones.
void RemoveAt(uint8_t* page, int pos) {
  int n = Count(page);
  uint16_t slot = Get16(page + 2 + 2 * pos);
  std::memmove(page + 2 + 2 * pos, page + 2 + 2 * (pos + 1), static_cast<size_t>(2 * (n - pos)));
  Put16(page + 2 + 2 * n, slot);
  Put16(page, static_cast<uint16_t>(n - 1));
}

uint32_t ChildAt(const NtxHeader& h, uint8_t* page, int pos) { return ItemChild(SlotItem(h, page, pos)); }
void SetChildAt(const NtxHeader& h, uint8_t* page, int pos, uint32_t child) { Put32(SlotItem(h, page, pos), child); }

struct Step {
  uint32_t page;
  int pos;
};

// Inserts (child, record, key) at pos of the page at path[level], splitting
// upward as needed.
bool InsertInto(NtxIndex* x, std::vector<Step>& path, int level, uint32_t child, uint32_t record,
                const uint8_t* newKey) {
  const NtxHeader& h = x->header;
  static std::vector<uint8_t> items;  // a split's items (its storage kept)
  uint8_t carried[kNtxMaxKeyWidth];   // a separator carried up (the given key needs no copy)
  const uint8_t* k = newKey;
  for (;;) {
    Page* p = LoadPage(x, path[static_cast<size_t>(level)].page);
    int pos = path[static_cast<size_t>(level)].pos;
    Touch(x, p);
    if (Count(p->bytes) < h.most) {
      InsertAt(h, p->bytes, pos, child, record, k);
      return true;
    }
    // Split: the most + 1 items in order, laid out one after the other in a
    // scratch buffer (items of the used slots lie inside the page).
    const size_t size = h.itemSize;
    items.resize((static_cast<size_t>(h.most) + 1) * size);
    for (int i = 0, j = 0; i <= h.most; ++i) {
      uint8_t* to = items.data() + static_cast<size_t>(i) * size;
      if (i == pos) PutItem(h, to, child, record, k);
      else std::memcpy(to, SlotItem(h, p->bytes, j++), size);
    }
    uint32_t rightmost = ChildAt(h, p->bytes, h.most);
    const uint8_t* sep = items.data() + static_cast<size_t>(h.half) * size;
    const uint32_t sepChild = ItemChild(sep), sepRecord = ItemRecord(sep);
    std::memcpy(carried, ItemKey(sep), h.keyWidth);
    uint32_t leftOffset = NewPage(x);
    Page* left = LoadPage(x, leftOffset);
    p = LoadPage(x, path[static_cast<size_t>(level)].page);
    for (int i = 0; i < h.half; ++i) {
      const uint8_t* it = items.data() + static_cast<size_t>(i) * size;
      InsertAt(h, left->bytes, i, ItemChild(it), ItemRecord(it), ItemKey(it));
    }
    SetChildAt(h, left->bytes, h.half, sepChild);
    InitPage(h, p->bytes);
    int j = 0;
    for (int i = h.half + 1; i <= h.most; ++i, ++j) {
      const uint8_t* it = items.data() + static_cast<size_t>(i) * size;
      InsertAt(h, p->bytes, j, ItemChild(it), ItemRecord(it), ItemKey(it));
    }
    SetChildAt(h, p->bytes, j, rightmost);
    Touch(x, p);
    Touch(x, left);
    if (level == 0) {
      uint32_t rootOffset = NewPage(x);
      Page* root = LoadPage(x, rootOffset);
      InsertAt(h, root->bytes, 0, leftOffset, sepRecord, carried);
      SetChildAt(h, root->bytes, 1, path[0].page);
      x->header.root = rootOffset;
      x->headerDirty = true;
      return true;
    }
    --level;
    child = leftOffset;
    record = sepRecord;
    k = carried;
  }
}

// Descends for a pair; fills the path of (page, slot) and tells whether the
// pair itself was found (then the last step is where it stands).
bool Descend(NtxIndex* x, const Pair& pair, std::vector<Step>& path, bool* found) {
  *found = false;
  path.clear();
  uint32_t offset = x->header.root;
  while (offset != 0) {
    if (static_cast<int>(path.size()) >= kMaxDepth) return false;
    for (const Step& s : path)
      if (s.page == offset) return false;  // a cycle: a damaged file
    Page* p = LoadPage(x, offset);
    int pos = SearchPage(x->header, p->bytes, pair, false);
    path.push_back({offset, pos});
    if (pos < Count(p->bytes)) {
      uint8_t* item = SlotItem(x->header, p->bytes, pos);
      if (ComparePair(ItemKey(item), ItemRecord(item), pair.key, pair.record, x->header.keyWidth) == 0) {
        *found = true;
        return true;
      }
    }
    offset = ChildAt(x->header, p->bytes, pos);
  }
  return true;
}

// The cursor's neighbour when the pair is the cursor's entry and the
// neighbour lies in the same leaf.
bool FromCursor(NtxIndex* x, const Pair& pair, bool forward, NtxEntry* out) {
  NtxIndex::Cursor& c = x->cursor;
  if (!c.valid || pair.top || c.record != pair.record ||
      std::memcmp(c.key.data(), pair.key, x->header.keyWidth) != 0)
    return false;
  Page* p = LoadPage(x, c.page);
  int n = Count(p->bytes);
  int at = forward ? c.slot + 1 : c.slot - 1;
  if (at < 0 || at >= n || c.slot >= n || ChildAt(x->header, p->bytes, 0) != 0) return false;
  uint8_t* item = SlotItem(x->header, p->bytes, at);
  out->record = ItemRecord(item);
  out->key.assign(reinterpret_cast<const char*>(ItemKey(item)), x->header.keyWidth);
  c.slot = at;
  c.record = out->record;
  std::memcpy(c.key.data(), ItemKey(item), x->header.keyWidth);
  return true;
}

// The entry following (strict) or at-or-following the pair, or the one before it.
bool Neighbour(NtxIndex* x, const Pair& pair, bool forward, bool strict, NtxEntry* out) {
  out->record = 0;
  out->key.clear();
  if (!BeginOperation(x)) return false;
  const NtxHeader& h = x->header;
  if (strict || !forward) {
    if (FromCursor(x, pair, forward, out)) return true;
  }
  uint32_t offset = h.root;
  int depth = 0;
  bool best = false;
  uint32_t bestPage = 0;
  int bestSlot = 0;
  bool bestInLeaf = false;
  x->cursor.valid = false;
  while (offset != 0) {
    if (++depth > kMaxDepth) return false;
    Page* p = LoadPage(x, offset);
    int pos = SearchPage(h, p->bytes, pair, forward ? strict : false);
    int cand = forward ? pos : pos - 1;
    if (cand >= 0 && cand < Count(p->bytes)) {
      best = true;
      bestPage = offset;
      bestSlot = cand;
      bestInLeaf = ChildAt(h, p->bytes, 0) == 0;
    }
    offset = ChildAt(h, p->bytes, pos);
  }
  if (best) {
    // The page found again (a page dropped from memory meanwhile is read
    // again: nothing changed it, a lookup changes nothing).
    const uint8_t* item = SlotItem(h, LoadPage(x, bestPage)->bytes, bestSlot);
    out->record = ItemRecord(item);
    out->key.assign(reinterpret_cast<const char*>(ItemKey(item)), h.keyWidth);
    x->cursor.key.assign(ItemKey(item), ItemKey(item) + h.keyWidth);
    x->cursor.valid = bestInLeaf;
    x->cursor.page = bestPage;
    x->cursor.slot = bestSlot;
    x->cursor.record = out->record;
  }
  return true;
}

}  // namespace

NtxHeader NtxHeaderFor(int keyWidth) {
  NtxHeader h;
  h.signature = 6;
  h.keyWidth = static_cast<uint16_t>(keyWidth);
  h.itemSize = static_cast<uint16_t>(keyWidth + 8);
  h.half = static_cast<uint16_t>(1018 / (2 * (h.itemSize + 2)));
  h.most = static_cast<uint16_t>(2 * h.half);
  h.root = kNtxPageSize;
  return h;
}

void NtxFormKey(const char* text, int length, int width, uint8_t* out) {
  int n = text ? std::clamp(length, 0, width) : 0;
  int i = 0;
  // Eight characters at a time: the bytes 'a'..'z' (and no others) lose 0x20.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, text + i, 8);
    const uint64_t low = x & (0x7F * kOnes);
    const uint64_t atLeastA = low + (0x80 - 'a') * kOnes;     // top bit: byte >= 'a'
    const uint64_t aboveZ = low + (0x80 - 'z' - 1) * kOnes;   // top bit: byte > 'z'
    const uint64_t lower = atLeastA & ~aboveZ & ~x & (0x80 * kOnes);
    x -= lower >> 2;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<uint8_t>(c - (static_cast<unsigned>(c - 'a') <= 'z' - 'a' ? 32 : 0));
  }
  if (n < width) std::memset(out + n, ' ', static_cast<size_t>(width - n));
}

bool NtxReadHeader(BufferedFile* file, NtxHeader* out, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!file || !SeekFile(file, 0, kSeekStart)) return fail("cannot be read");
  int got = 0;
  uint8_t* d = ReadBlock(file, 22, &got);
  if (!d || got < 22) return fail("too short for an NTX header");
  NtxHeader h;
  h.signature = Get16(d);
  h.version = Get16(d + 2);
  h.root = Get32(d + 4);
  h.freePage = Get32(d + 8);
  h.itemSize = Get16(d + 12);
  h.keyWidth = Get16(d + 14);
  h.decimals = Get16(d + 16);
  h.most = Get16(d + 18);
  h.half = Get16(d + 20);
  if (h.signature != 6) return fail("not an NTX index");
  if (h.keyWidth < 1 || h.keyWidth > kNtxMaxKeyWidth) return fail("key width out of range");
  NtxHeader want = NtxHeaderFor(h.keyWidth);
  if (h.itemSize != want.itemSize || h.half != want.half || h.most != want.most)
    return fail("page layout does not match its key width");
  if (h.root < kNtxPageSize) return fail("root page offset out of range");
  int32_t size = MeasureFile(file);
  if (size >= 0 && h.root + static_cast<uint32_t>(kNtxPageSize) > static_cast<uint32_t>(size))
    return fail("truncated");
  *out = h;
  return true;
}

bool NtxCreate(BufferedFile* file, int keyWidth, const char* expression) {
  if (!file || keyWidth < 1 || keyWidth > kNtxMaxKeyWidth) return false;
  size_t len = expression ? std::strlen(expression) : 0;
  if (len > static_cast<size_t>(kNtxMaxExpression)) return false;
  NtxHeader h = NtxHeaderFor(keyWidth);
  uint8_t buf[2 * kNtxPageSize] = {};
  Put16(buf, h.signature);
  Put16(buf + 2, h.version);
  Put32(buf + 4, h.root);
  Put32(buf + 8, 0);
  Put16(buf + 12, h.itemSize);
  Put16(buf + 14, h.keyWidth);
  Put16(buf + 16, 0);
  Put16(buf + 18, h.most);
  Put16(buf + 20, h.half);
  if (len) std::memcpy(buf + 22, expression, len);
  InitPage(h, buf + kNtxPageSize);
  if (!ResizeFile(file, 0) || !SeekFile(file, 0, kSeekStart)) return false;
  if (!WriteBlock(file, buf, sizeof buf)) return false;
  ++g_pageWrites;
  return FlushFileData(file);
}

NtxIndex* NtxAttach(BufferedFile* file, std::string* why) {
  NtxHeader h;
  if (!NtxReadHeader(file, &h, why)) return nullptr;
  auto* x = new NtxIndex;
  x->file = file;
  x->header = h;
  int got = 0;
  if (SeekFile(file, 22, kSeekStart)) {
    uint8_t* d = ReadBlock(file, kNtxMaxExpression + 1, &got);
    if (d) {
      int n = 0;
      while (n < got && d[n]) ++n;
      x->expression.assign(d, d + n);
    }
  }
  return x;
}

void NtxDetach(NtxIndex* index) {
  if (index) WriteBack(index);
  delete index;
}
void NtxHold(NtxIndex* index, bool on) {
  if (!index) return;
  index->held = on;
  if (!on) WriteBack(index);
}
bool NtxFlush(NtxIndex* index) { return index && WriteBack(index); }
size_t NtxHeldPages(const NtxIndex* index) { return index ? index->dirty.size() : 0; }
BufferedFile* NtxFile(const NtxIndex* index) { return index ? index->file : nullptr; }
const NtxHeader& NtxHeaderOf(const NtxIndex* index) { return index->header; }
std::string NtxExpression(const NtxIndex* index) {
  return index ? std::string(index->expression.begin(), index->expression.end()) : std::string();
}

bool NtxInsert(NtxIndex* x, const uint8_t* key, uint32_t record) {
  if (!BeginOperation(x)) return false;
  x->cursor.valid = false;
  static std::vector<Step> path;  // its storage kept from one insert to the next
  bool found = false;
  if (!Descend(x, Pair{key, record}, path, &found) || path.empty()) return false;
  if (found) return true;
  InsertInto(x, path, static_cast<int>(path.size()) - 1, 0, record, key);
  return EndOperation(x);
}

bool NtxDelete(NtxIndex* x, const uint8_t* key, uint32_t record) {
  if (!BeginOperation(x)) return false;
  x->cursor.valid = false;
  const NtxHeader& h = x->header;
  std::vector<Step> path;
  bool found = false;
  if (!Descend(x, Pair{key, record}, path, &found)) return false;
  if (!found) return true;
  Step at = path.back();
  Page* p = LoadPage(x, at.page);
  uint32_t left = ChildAt(h, p->bytes, at.pos);
  size_t removedFrom;  // index in path of the page an item left
  if (left == 0) {
    Touch(x, p);
    RemoveAt(p->bytes, at.pos);
    removedFrom = path.size() - 1;
  } else {
    // Replace it by the greatest entry of its left subtree.
    uint32_t offset = left;
    Page* q = nullptr;
    for (;;) {
      if (static_cast<int>(path.size()) >= kMaxDepth) return false;
      q = LoadPage(x, offset);
      int n = Count(q->bytes);
      path.push_back({offset, n});
      uint32_t right = ChildAt(h, q->bytes, n);
      if (right == 0) break;
      offset = right;
    }
    int n = Count(q->bytes);
    if (n == 0) {
      // An empty page at the end of the right spine: the subtree holds nothing.
      p = LoadPage(x, at.page);
      SetChildAt(h, p->bytes, at.pos, 0);
      Touch(x, p);
      RemoveAt(p->bytes, at.pos);
      return EndOperation(x);
    }
    Item g = TakeItem(h, SlotItem(h, q->bytes, n - 1));
    p = LoadPage(x, at.page);
    uint8_t* target = SlotItem(h, p->bytes, at.pos);
    PutItem(h, target, ItemChild(target), g.record, g.key.data());
    Touch(x, p);
    q = LoadPage(x, path.back().page);
    if (g.child != 0) SetChildAt(h, q->bytes, n, g.child);  // its left subtree becomes the rightmost child
    RemoveAt(q->bytes, n - 1);
    Touch(x, q);
    path.back().pos = n - 1;
    removedFrom = path.size() - 1;
  }
  // A page left with no keys and no child is detached from its parent.
  for (size_t i = removedFrom; i > 0; --i) {
    Page* page = LoadPage(x, path[i].page);
    if (Count(page->bytes) != 0 || ChildAt(h, page->bytes, 0) != 0) break;
    Page* parent = LoadPage(x, path[i - 1].page);
    int pos = path[i - 1].pos;
    if (ChildAt(h, parent->bytes, pos) != path[i].page) break;
    SetChildAt(h, parent->bytes, pos, 0);
    Touch(x, parent);
  }
  return EndOperation(x);
}

bool NtxSeek(NtxIndex* x, const uint8_t* key, NtxEntry* out) {
  return Neighbour(x, Pair{key, 0}, true, false, out);
}

bool NtxNext(NtxIndex* x, const uint8_t* key, uint32_t record, NtxEntry* out) {
  return Neighbour(x, Pair{key, record}, true, true, out);
}

bool NtxPrev(NtxIndex* x, const uint8_t* key, uint32_t record, NtxEntry* out) {
  return Neighbour(x, Pair{key, record}, false, false, out);
}

bool NtxFirst(NtxIndex* x, NtxEntry* out) {
  static const uint8_t zeros[kNtxMaxKeyWidth] = {};
  return Neighbour(x, Pair{zeros, 0}, true, false, out);
}

bool NtxLast(NtxIndex* x, NtxEntry* out) {
  Pair top{nullptr, 0};
  top.top = true;
  return Neighbour(x, top, false, false, out);
}

int32_t NtxPageReads() { return g_pageReads; }
int32_t NtxPageWrites() { return g_pageWrites; }

}  // namespace quen::data
