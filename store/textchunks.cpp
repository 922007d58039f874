// Stored texts: reading a whole record, splitting its lines, and the
// continued-lines form of a text too long for one record.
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

namespace storeparts {

// Reads a whole stored record (position, file) into buf; bytes read.
int ReadWhole(uint32_t position, uint16_t file, uint8_t* buf, int size) {
  StoreRef ref{position, 0, file};
  return ReadRecord(size, buf, ref);
}

// The lines of a stored text as read from its record: [start, end) each.
void SplitLines(const uint8_t* text, int len, int count, std::vector<std::pair<int, int>>& lines) {
  lines.clear();
  int pos = 0;
  for (int i = 0; i < count; ++i) {
    if (i == count - 1) {
      lines.emplace_back(pos, len);
      break;
    }
    const void* cr = pos < len ? std::memchr(text + pos, kLineSep, static_cast<size_t>(len - pos)) : nullptr;
    int e = cr ? static_cast<int>(static_cast<const uint8_t*>(cr) - text) : len;
    lines.emplace_back(pos, e);
    pos = cr ? e + 1 : len;
  }
}

// ---- Long texts: the continued-lines form ----
// A text too long for one record keeps its first lines in the top's record
// (byte 1 = 35) and the rest in continuation records of the same format (byte
// 1 = 35 while more follow, 34 in the last). Continuation k (from 1) is found
// through the file's index: an entry of the kind kTextChunkKind whose object is
// the top's position and whose attribute is k, both integers in key form, and
// whose pointer names the continuation record.
constexpr uint8_t kTextChunkKind = 0x7e;
constexpr int kChunkKeyLength = 21;  // kind, object, attribute
constexpr int kMaxChunks = 4096;

void PutKeyInt(uint8_t* at, uint32_t n) {
  std::memset(at, 0, 10);
  at[0] = static_cast<uint8_t>(n >> 24);
  at[1] = static_cast<uint8_t>(n >> 16);
  at[2] = static_cast<uint8_t>(n >> 8);
  at[3] = static_cast<uint8_t>(n);
  at[8] = 4;
  at[9] = kInteger;
}

void ChunkEntry(uint32_t top, int chunk, uint32_t position, IndexEntry* e) {
  std::memset(e->b, 0, sizeof e->b);
  e->b[0] = kTextChunkKind;
  PutKeyInt(e->b + 1, top);
  PutKeyInt(e->b + 11, static_cast<uint32_t>(chunk));
  if (position) {
    Value p{};
    SetRef(p, StoreRef{position, 0, 0});
    p.setSize(32);
    p.setTypeByte(kText);
    std::memcpy(e->b + 32, p.b, 10);
  }
}

// The file's index is the current file's: each call switches for its duration.
struct UseFile {
  uint16_t saved;
  explicit UseFile(uint16_t file) : saved(CurrentFileNumber()) { SetCurrentFileNumber(file); }
  ~UseFile() { SetCurrentFileNumber(saved); }
};

uint32_t FindChunk(uint16_t file, uint32_t top, int chunk) {
  UseFile use(file);
  IndexEntry key, found;
  ChunkEntry(top, chunk, 0, &key);
  if (!IndexFindEntry(kFindExact, key, kChunkKeyLength, 0, &found)) return 0;
  Value p{};
  std::memcpy(p.b, found.b + 32, 10);
  return p.u32();
}

void SetChunk(uint16_t file, uint32_t top, int chunk, uint32_t position) {
  UseFile use(file);
  IndexEntry e, other;
  ChunkEntry(top, chunk, 0, &e);
  IndexDeleteEntry(e, kChunkKeyLength, &other);
  ChunkEntry(top, chunk, position, &e);
  IndexInsertEntry(e, kChunkKeyLength, &other);
}

// Deletes the continuation records from chunk `from` on (and their entries).
void DropChunks(uint16_t file, uint32_t top, int from) {
  for (int k = from; k < kMaxChunks; ++k) {
    uint32_t pos = FindChunk(file, top, k);
    if (!pos) return;
    DeleteRecord(StoreRef{pos, 0, file});
    UseFile use(file);
    IndexEntry e, removed;
    ChunkEntry(top, k, 0, &e);
    IndexDeleteEntry(e, kChunkKeyLength, &removed);
  }
}

// The text of a stored record that starts at buf: to its zero, within its length.
int RecordText(const uint8_t* buf, int got, const uint8_t** text) {
  int total = std::min<int>(Get16(buf + 2), got);
  int tl = std::max(0, total - kHeaderSize);
  *text = buf + kHeaderSize;
  const void* z = tl > 0 ? std::memchr(*text, 0, static_cast<size_t>(tl)) : nullptr;
  if (z) tl = static_cast<int>(static_cast<const uint8_t*>(z) - *text);
  return tl;
}

// All lines of a stored text, the top's record given in buf: joined by CR into
// joined, their number in count.
void StoredTextLines(const uint8_t* buf, int got, uint32_t position, uint16_t file, std::string& joined,
                     int& count) {
  const uint8_t* text;
  int tl = RecordText(buf, got, &text);
  joined.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(tl));
  count = std::max<int>(1, Get16(buf + 8));
  bool more = buf[1] == 35;
  std::vector<uint8_t> chunk;
  for (int k = 1; more && k < kMaxChunks; ++k) {
    uint32_t pos = FindChunk(file, position, k);
    if (!pos) break;
    chunk.assign(kRecordLimit + 1, 0);
    int n = ReadWhole(pos, file, chunk.data(), kRecordLimit);
    if (n < kHeaderSize || chunk[0] != 2 || (chunk[1] != 34 && chunk[1] != 35)) break;
    const uint8_t* ct;
    int cl = RecordText(chunk.data(), n, &ct);
    joined.push_back(kLineSep);
    joined.append(reinterpret_cast<const char*>(ct), static_cast<size_t>(cl));
    count += std::max<int>(1, Get16(&chunk[8]));
    more = chunk[1] == 35;
  }
}

}  // namespace storeparts

}  // namespace quen::store
