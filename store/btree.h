// The index of a record file: a B-tree of order 10 whose root is named in the
// file header (bytes 20-23). Pages are single-block large records of 968 bytes
// written through the large-block cache; entries are 48 bytes, compared as
// unsigned bytes over the key length L of the operation.
//
// Page (1024 bytes in memory, 968 stored): 0-1 marker 0x0011, 2 count m (0..20),
// 3 bit 0 = allocated by the index layer (cleared when written), 4-7 p0, then
// 20 entries of 48 bytes from byte 8.
// Rule entry: 0 kind (bit 7 clear), 1-10 object, 11-20 attribute,
// 21 127 - probability (0 without one), 22-31 value, 32-41 pointer, 42-43 zero,
// 44-47 right subtree. Key entry: 0 kind | 0x80, 1-10 object, 11-30 key name
// (at most 19 characters, lower case, zero-terminated), 32-41 pointer, 44-47.
#pragma once

#include <cstdint>

#include "store/value.h"

namespace quen::store {

constexpr int kIndexEntrySize = 48;
constexpr int kIndexOrder = 10;         // every page but the root holds 10..20 entries
constexpr int kIndexPageEntries = 20;
constexpr int kIndexPageStored = 968;
constexpr uint16_t kIndexPageMarker = 0x0011;
constexpr int kIndexFullKey = 42;
constexpr uint8_t kIndexKeyBit = 0x80;
constexpr int kIndexKeyNameMax = 19;

// Lookup modes.
constexpr int kFindExact = 0;
constexpr int kFindNext = 'n';
constexpr int kFindPrev = 'p';
constexpr int kFindPrevOrFirst = 'q';

struct IndexEntry {
  uint8_t b[kIndexEntrySize];
  uint32_t right() const;
  void setRight(uint32_t pos);
};

// ---- The tree over prepared entries (the current record file's index) ----
// Insert: true when the entry was added; false when an entry equal over L was
// there already (copied to *existing) or the index could not be used.
bool IndexInsertEntry(const IndexEntry& entry, int L, IndexEntry* existing, bool* present = nullptr);
// Delete the first entry equal to key over L; the removed entry to *removed.
bool IndexDeleteEntry(const IndexEntry& key, int L, IndexEntry* removed);
// Find. Exact: the first entry (in index order) equal to key over L. Next: the
// first entry greater than key over L; Prev: the last entry smaller; PrevOrFirst:
// the last entry smaller or equal. With match > 0 the entry found must also
// equal the key over its first `match` bytes, else there is no result.
bool IndexFindEntry(int mode, const IndexEntry& key, int L, int match, IndexEntry* found);
// Visits every entry in order (inspection, tests); stops when visit returns false.
// False if the tree is damaged (a page unreadable, or deeper than any sound tree).
bool IndexWalk(uint16_t file, bool (*visit)(const IndexEntry& e, void* context), void* context);
int IndexCompare(const IndexEntry& a, const IndexEntry& b, int L);

// ---- Entries from Values ----
// The fields of an operation. A null pointer means the field is not given.
struct IndexFields {
  uint8_t kind = 0;               // 0..127, with kIndexKeyBit for a key entry
  int probability = -1;           // -1: none given
  const Value* object = nullptr;
  const Value* attribute = nullptr;
  const Value* value = nullptr;
  const Value* pointer = nullptr;
  const char* keyName = nullptr;  // key entries
};
// Builds the entry in key form (strings lower case, long strings and new
// compounds stored in the index file, integers most significant byte first,
// file numbers of stored cells cleared, the temporary bit cleared).
void BuildIndexEntry(const IndexFields& fields, IndexEntry* out);
// The key length L from the fields given; `fields` > 0 limits it to that many
// leading fields (1 object, 2 attribute / key name, 3 value, 4 the full 42 bytes).
int IndexKeyLength(const IndexFields& given, const IndexEntry& built, int fields);
// Reverses the key form: the cells as a program sees them (file = index file).
struct IndexEntryValues {
  uint8_t kind;
  int probability;  // -1 when none was stored
  Value object, attribute, value, pointer;
  char keyName[kIndexKeyNameMax + 1];
};
void DecodeIndexEntry(const IndexEntry& e, uint16_t file, IndexEntryValues* out);

// The operations of the rule and key built-ins, on the current record file.
// `fields` is the number of leading fields that decide the match (0: derived
// from the fields given). Each returns true and fills *out when it has a result.
bool IndexInsert(const IndexFields& f, IndexEntryValues* out);
// Removes from the index of a class file every entry that names the compound
// stored at `position` (its pointer, object, attribute or value): the record
// is being deleted, and an entry naming it would lead nowhere, or to whatever
// record takes the place next. The number of entries removed.
int IndexDropNaming(uint16_t file, uint32_t position);
bool IndexDelete(const IndexFields& f, int fields, IndexEntryValues* out);
bool IndexFind(int mode, const IndexFields& f, int fields, IndexEntryValues* out);

}  // namespace quen::store
