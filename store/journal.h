// The rollback journal of a class file ("NAME-journal" beside it): the
// original bytes of every unit a transaction changed, so that a transaction
// cut short by a crash can be taken back. Written and rolled back by the
// record layer; read by the inspector to show a file as it will be after the
// rollback.
//
// Format (little-endian): a 64-byte head — "QuenJrnl", format 1 (32 bits), 4
// zero bytes, the file's length in bytes when the transaction began (64 bits),
// zeros — then entries: first unit (32 bits), unit count (32 bits, 1..256),
// FNV-1a checksum of the data (32 bits), "QJE1", then count × 64 bytes of the
// units as they were. An entry cut short or with a bad checksum ends the list
// (its writer died while appending it, before the file itself was touched).
// A journal is live while its writer holds an OFD write lock on its byte 0.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace quen::store {

constexpr int kJournalHeadSize = 64;
constexpr int kJournalEntryHead = 16;
constexpr uint32_t kJournalMaxRun = 256;  // units per entry

struct JournalEntry {
  uint32_t unit;
  std::vector<uint8_t> data;  // a whole number of 64-byte units
};

// Reads up to n bytes at offset `at`, retrying when interrupted: the count
// read (short only at the end of the file), -1 on an error.
ssize_t ReadFullyAt(int fd, uint8_t* p, size_t n, off_t at);

// The head of a new journal for a file of `originalSize` bytes.
void MakeJournalHead(uint8_t head[kJournalHeadSize], uint64_t originalSize);
// An entry (head and data) for `units` units from `unit`, the data given.
std::vector<uint8_t> MakeJournalEntry(uint32_t unit, const uint8_t* data, uint32_t units);
// Reads a journal from an open descriptor. 0: not a journal (too short for
// its head: nothing was changed yet); -1: not a journal of ours; 1: read
// (`originalSize` and the whole entries filled).
int ReadJournal(int fd, uint64_t& originalSize, std::vector<JournalEntry>& entries);
// Whether another process holds the journal's live lock (fd open on it).
bool JournalLive(int fd);
// Takes (or gives up) the live lock on an open journal. False if another
// process holds it.
bool LockJournal(int fd, bool take);

}  // namespace quen::store
