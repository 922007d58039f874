#include "store/swappages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "store/bufferedfile.h"
#include "store/recordfile.h"

using namespace quen::runtime;

namespace quen::store {

namespace {

constexpr int kPageBytes = kSwapPageUnits * kUnit;
static_assert(kPageBytes <= 10240, "a page is one transfer of the buffered file layer");
constexpr int kNone = -1;
constexpr uint32_t kNoPage = 0xffffffffu;  // a held page that holds nothing

struct Page {
  uint32_t number = 0;   // page index in the file
  int32_t valid = 0;     // bytes from the page's start that the file or a write gave
  bool dirty = false;
  int prev = kNone;      // the list of pages by use, most recent first
  int next = kNone;
  uint8_t* bytes = nullptr;
};

struct State {
  BufferedFile* file = nullptr;
  std::vector<Page> pages;
  std::unordered_map<uint32_t, int> where;  // page number -> index in pages
  int head = kNone;
  int tail = kNone;
  int64_t extent = 0;  // the end of the last byte ever written through the pages
  SwapPageCounters stats;
};

State& S() {
  static State s;
  return s;
}

void Unlink(State& s, int i) {
  Page& p = s.pages[static_cast<size_t>(i)];
  if (p.prev != kNone) s.pages[static_cast<size_t>(p.prev)].next = p.next;
  else s.head = p.next;
  if (p.next != kNone) s.pages[static_cast<size_t>(p.next)].prev = p.prev;
  else s.tail = p.prev;
  p.prev = p.next = kNone;
}

void PushFront(State& s, int i) {
  Page& p = s.pages[static_cast<size_t>(i)];
  p.prev = kNone;
  p.next = s.head;
  if (s.head != kNone) s.pages[static_cast<size_t>(s.head)].prev = i;
  s.head = i;
  if (s.tail == kNone) s.tail = i;
}

void PushBack(State& s, int i) {
  Page& p = s.pages[static_cast<size_t>(i)];
  p.next = kNone;
  p.prev = s.tail;
  if (s.tail != kNone) s.pages[static_cast<size_t>(s.tail)].next = i;
  s.tail = i;
  if (s.head == kNone) s.head = i;
}

// The file is a whole number of units: a page goes out up to its last unit held.
bool WritePage(State& s, Page& p) {
  if (!p.dirty) return true;
  int32_t start = static_cast<int32_t>(p.number) * kPageBytes;
  int n = (p.valid + kUnit - 1) / kUnit * kUnit;
  if (n > kPageBytes) n = kPageBytes;
  BufferedFile* f = s.file;
  // A page beyond the end of the file: the file grows to its start first.
  if (start > f->size && MeasureFile(f) < start && !ResizeFile(f, start)) return false;
  if (!SeekFile(f, start, kSeekStart) || !WriteBlock(f, p.bytes, n)) return false;
  p.dirty = false;
  ++s.stats.pageWrites;
  return true;
}

void Bind(State& s, BufferedFile* f) {
  if (s.file == f) return;
  SwapPagesDrop();
  s.file = f;
}

// The page, held (the least recently used one is given up for it when all are
// in use). With `load`, what the file holds of it is read first.
Page* PageOf(State& s, uint32_t number, bool load) {
  // The page used last is asked for again most of the time (the blocks of one
  // record, the records written one after another).
  if (s.head != kNone && s.pages[static_cast<size_t>(s.head)].number == number) {
    ++s.stats.hits;
    return &s.pages[static_cast<size_t>(s.head)];
  }
  auto found = s.where.find(number);
  if (found != s.where.end()) {
    ++s.stats.hits;
    if (s.head != found->second) {
      Unlink(s, found->second);
      PushFront(s, found->second);
    }
    return &s.pages[static_cast<size_t>(found->second)];
  }
  int i;
  if (static_cast<int>(s.pages.size()) < kSwapPages) {
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(kPageBytes));
    if (!bytes) return nullptr;
    s.pages.emplace_back();
    i = static_cast<int>(s.pages.size()) - 1;
    s.pages.back().bytes = bytes;
  } else {
    i = s.tail;
    Page& victim = s.pages[static_cast<size_t>(i)];
    if (!WritePage(s, victim)) return nullptr;
    s.where.erase(victim.number);
    Unlink(s, i);
  }
  Page& p = s.pages[static_cast<size_t>(i)];
  p.number = number;
  p.valid = 0;
  p.dirty = false;
  std::memset(p.bytes, 0, kPageBytes);
  int32_t start = static_cast<int32_t>(number) * kPageBytes;
  BufferedFile* f = s.file;
  if (load && start < f->size) {
    int want = static_cast<int>(std::min<int64_t>(kPageBytes, f->size - start));
    int got = 0;
    uint8_t* data = SeekFile(f, start, kSeekStart) ? ReadBlock(f, want, &got) : nullptr;
    if (!data) {
      // The page stays unused, the first to be taken next time.
      p.number = kNoPage;
      PushBack(s, i);
      return nullptr;
    }
    std::memcpy(p.bytes, data, static_cast<size_t>(got));
    p.valid = got;
    ++s.stats.pageReads;
  }
  s.where[number] = i;
  PushFront(s, i);
  return &p;
}

}  // namespace

bool SwapPagesRead(BufferedFile* f, uint32_t unit, int bytes, uint8_t* dst) {
  State& s = S();
  Bind(s, f);
  std::memset(dst, 0, static_cast<size_t>(bytes));
  int64_t at = static_cast<int64_t>(unit) * kUnit;
  if (at >= std::max<int64_t>(s.extent, f->size)) return false;  // beyond the end: nothing there
  int done = 0;
  while (done < bytes) {
    int64_t pos = at + done;
    uint32_t number = static_cast<uint32_t>(pos / kPageBytes);
    int offset = static_cast<int>(pos % kPageBytes);
    int n = std::min(bytes - done, kPageBytes - offset);
    Page* p = PageOf(s, number, true);
    if (!p) return false;
    std::memcpy(dst + done, p->bytes + offset, static_cast<size_t>(n));
    done += n;
  }
  return true;
}

bool SwapPagesWrite(BufferedFile* f, uint32_t unit, int bytes, const uint8_t* src) {
  State& s = S();
  Bind(s, f);
  int64_t at = static_cast<int64_t>(unit) * kUnit;
  int done = 0;
  while (done < bytes) {
    int64_t pos = at + done;
    uint32_t number = static_cast<uint32_t>(pos / kPageBytes);
    int offset = static_cast<int>(pos % kPageBytes);
    int n = std::min(bytes - done, kPageBytes - offset);
    // A write that covers the whole page needs nothing of the file.
    Page* p = PageOf(s, number, !(offset == 0 && n == kPageBytes));
    if (!p) return false;
    std::memcpy(p->bytes + offset, src + done, static_cast<size_t>(n));
    p->valid = std::max(p->valid, offset + n);
    p->dirty = true;
    done += n;
  }
  s.extent = std::max(s.extent, at + bytes);
  return true;
}

bool SwapPagesWriteBack(BufferedFile* f) {
  State& s = S();
  if (s.file != f) return true;
  // In file order, so that the file grows front to back.
  std::vector<int> dirty;
  for (size_t i = 0; i < s.pages.size(); ++i)
    if (s.pages[i].dirty && s.where.count(s.pages[i].number)) dirty.push_back(static_cast<int>(i));
  std::sort(dirty.begin(), dirty.end(),
            [&](int a, int b) { return s.pages[static_cast<size_t>(a)].number < s.pages[static_cast<size_t>(b)].number; });
  bool ok = true;
  for (int i : dirty) ok = WritePage(s, s.pages[static_cast<size_t>(i)]) && ok;
  return ok;
}

void SwapPagesDrop() {
  State& s = S();
  for (Page& p : s.pages) std::free(p.bytes);
  s.pages.clear();
  s.where.clear();
  s.head = s.tail = kNone;
  s.extent = 0;
  s.file = nullptr;
}

const SwapPageCounters& SwapPageStats() { return S().stats; }

}  // namespace quen::store
