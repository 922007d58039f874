// NTX index files: B-trees of 1024-byte pages.
//
// Layout (little-endian). The header page (offset 0): signature 6, version 0,
// root page offset, first free page (always 0), item size (key width + 8), key
// width, key decimals 0, most items per page (2 x half), half
// (1018 / (2 x (item size + 2))), then the key expression ended by zero bytes.
// A page: the key count n, the in-page offsets of the item slots (most + 1 of
// them; the used ones first), then the item slots. An item is the left child
// page (0 in a leaf), the record number and the key; slot n holds only the
// child of the keys greater than every key of the page.
//
// Entries are ordered by their key bytes (unsigned) and then by record number;
// a pair (key, record number) is held at most once. Keys are the key text
// padded with blanks to the key width, cut to it and upper-cased (NtxFormKey).
//
// An index keeps the pages it has read in memory (NtxIndex). Every operation
// writes the pages it changed before it returns, so the file on disk is always
// whole between operations, unless its holder holds them (NtxHold, single-user
// mode: written at NtxFlush). In multi-user mode (the file layer's locking on)
// the pages and the header are read anew at the start of every operation,
// since another station may have changed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/bufferedfile.h"

namespace quen::data {

using store::BufferedFile;

constexpr int kNtxPageSize = 1024;
constexpr int kNtxMaxKeyWidth = 127;
constexpr int kNtxMaxExpression = kNtxPageSize - 22 - 1;  // 1001 characters

struct NtxHeader {
  uint16_t signature = 0;
  uint16_t version = 0;
  uint32_t root = 0;
  uint32_t freePage = 0;
  uint16_t itemSize = 0;
  uint16_t keyWidth = 0;
  uint16_t decimals = 0;
  uint16_t most = 0;
  uint16_t half = 0;
};

// One entry found by a lookup: record 0 (and an empty key) when there is none.
struct NtxEntry {
  uint32_t record = 0;
  std::string key;
};

struct NtxIndex;  // an open index: its file, header and page cache

// The header values for a key width (1..127): item size, most and half.
NtxHeader NtxHeaderFor(int keyWidth);
// Forms the key of a text: blanks to `width`, cut, upper case (out: width bytes).
void NtxFormKey(const char* text, int length, int width, uint8_t* out);

// Writes a new index into an open, empty (or to be overwritten) file: the
// header and an empty root page at offset 1024; the file is cut to 2048 bytes.
// False on a write error or a width or expression the layout cannot hold.
bool NtxCreate(BufferedFile* file, int keyWidth, const char* expression);

// Reads and checks the header of an open file. On failure *why (optional) says
// what is wrong ("not an NTX index", "key width out of range", ...).
bool NtxReadHeader(BufferedFile* file, NtxHeader* out, std::string* why);

// Attaches an index to an open file: checks the header (false, with *why, when
// it is not a sound NTX header) and makes the in-memory state.
NtxIndex* NtxAttach(BufferedFile* file, std::string* why);
void NtxDetach(NtxIndex* index);  // writes what is held, forgets the state (the file stays open)
// Holding (single-user mode only): the pages an operation changed stay in
// memory, written at NtxFlush, NtxDetach or when holding ends, never before
// (so that the table layer decides when the index reaches the file). The
// table layer holds while it alone owns the file.
void NtxHold(NtxIndex* index, bool on);
bool NtxFlush(NtxIndex* index);
size_t NtxHeldPages(const NtxIndex* index);  // changed pages held now
BufferedFile* NtxFile(const NtxIndex* index);
const NtxHeader& NtxHeaderOf(const NtxIndex* index);
std::string NtxExpression(const NtxIndex* index);  // as stored in the header page

// The operations. `key` is a formed key of the index's key width. Each returns
// false on an I/O failure or a damaged file (nothing changed then).
bool NtxInsert(NtxIndex* index, const uint8_t* key, uint32_t record);  // nothing when present
bool NtxDelete(NtxIndex* index, const uint8_t* key, uint32_t record);  // nothing when absent
// The first entry whose key is not less than `key`.
bool NtxSeek(NtxIndex* index, const uint8_t* key, NtxEntry* out);
// The first entry after the pair / the last entry before it.
bool NtxNext(NtxIndex* index, const uint8_t* key, uint32_t record, NtxEntry* out);
bool NtxPrev(NtxIndex* index, const uint8_t* key, uint32_t record, NtxEntry* out);
bool NtxFirst(NtxIndex* index, NtxEntry* out);
bool NtxLast(NtxIndex* index, NtxEntry* out);

// Counters for tests and the benchmark: pages read from and written to the file.
int32_t NtxPageReads();
int32_t NtxPageWrites();

}  // namespace quen::data
