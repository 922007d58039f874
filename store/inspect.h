// Inspection of a record file (class file or swap file) without the record
// layer: reads the file only, never writes it, and survives any damage.
//
// A hot rollback journal beside the file is applied to the image first (the
// file itself is not touched): the file is shown as the next open leaves it.
//
// Prints the header, both free lists, every record chain with its kind and
// decoded header (string record, compound record, index page, other data), and
// the index entries in order; checks the structure (blocks inside the file,
// chains without loops, free lists sound, no block both free and used, no
// block of nobody, index pages sane, keys in order), the contents of records
// (string lengths and terminators, compound texts and the cells in them,
// record kinds that may stand in a class file, free blocks' data) and the
// header and index against the records (a root of 0 in a file with strings or
// index pages, entries that name no live record), and reports each
// inconsistency as a line beginning with "PROBLEM: ".
#pragma once

#include <cstdint>
#include <cstdio>

namespace quen::store {

struct InspectResult {
  bool opened = false;     // the file could be read
  bool recordFile = false; // the magic was right
  int problems = 0;        // inconsistencies found
  int records = 0;         // record chains
  int smallFree = 0;       // blocks on the free lists
  int largeFree = 0;
  int indexPages = 0;
  int indexEntries = 0;
  // Of the problems, index entries that name no live record of their kind (a
  // record deleted while a key or rule still pointed at it): the file is
  // whole, only the entry leads nowhere.
  int danglingEntries = 0;
  char first[160] = {};    // the text of the first problem
  // A journal beside the file: a hot one (its writer is gone) is applied to
  // the image before the check, so the file is shown as the next open will
  // leave it; a live one (a writer at work) is left out.
  bool journalApplied = false;
  bool journalLive = false;
  int journalEntries = 0;
};

struct InspectOptions {
  bool listRecords = true;  // one line per record
  bool listIndex = true;    // one line per index entry
  bool listFree = false;    // every free block, not only the counts
  // Record kinds: 1 a class file (strings, compounds and index pages only),
  // 0 any (the swap file), -1 decided by the name (swapfile.qns, swapXXXX.qns).
  int kinds = -1;
  // A file with records needs an index root (a class file's methods and
  // strings are all found through its index): 1 yes, 0 no, -1 as for kinds.
  int rootRequired = -1;
};

// Files larger than this are refused (the whole file is read into memory).
constexpr int64_t kInspectMaxBytes = int64_t{1} << 30;

InspectResult InspectRecordFile(const char* path, FILE* out, const InspectOptions& options);
// The same on a file image in memory (tests, fuzzing).
InspectResult InspectRecordImage(const uint8_t* data, size_t size, const char* name, FILE* out,
                                 const InspectOptions& options);

}  // namespace quen::store
