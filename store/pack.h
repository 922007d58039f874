// Packing a class file: its live compound records written to a text file,
// the pack file (the class file's name with the extension ".qpk").
//
// The pack file, one record after another, lines ending in CR LF:
//   QuenData:"position,byte1,length,type,size,flags,lines,bytes10-13,bytes14-17,xref"
// then, for a structure or array, the line
//   Struct:"words,linecounter,capacity,flags,bookkeeping,indent,linecount"
// and one line per word "  NAME:VALUE"; for a text, or a structure in the
// older text form, its stored bytes from offset 18 on, as they are. An empty
// line ends each record; after the last, one more empty line and the 21-byte
// trailer "Count:X/N" (padded with blanks to 20 characters) and Ctrl-Z.
//
// Values: "text" a string; (position,word4,type,size) a stored compound.
// Two forms more keep what the quoted text cannot: a cell of any other type
// (integer, float, date, time) is written in the 22-character cell form
// (hexadecimal, no commas), so it comes back with its type and every bit of
// its payload; a string holding a byte below 32 (CR, LF, tab, Ctrl-Z) or a
// double quote is written <hex> (two hexadecimal digits per byte). A name is
// written bare, or <hex> when it is not a plain word.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quen::store {

// Where each record of a rebuilt file went: (old position, new position),
// sorted by the old position.
using MovedRecords = std::vector<std::pair<uint32_t, uint32_t>>;

// The pack file's path for a class file's path.
std::string PackFilePath(const char* classFilePath);
// Writes the pack file of record file `file`; true on success (error 280
// "Can't write to pack file" otherwise). Counts of the last pack to *crossed
// and *packed when given.
bool PackFile(uint16_t file, int32_t* crossed = nullptr, int32_t* packed = nullptr);

// Reads the pack file back into record file `to` (empty), mapping every
// record to a new position, and carries the index entries of `from` over with
// their references mapped. `finalNumber` is the file number the records will
// have. Errors 281 "Can't read pack file", 282 "Can't find count in pack file".
// Where each record went to *moved when given.
bool UnpackFile(const char* packPath, uint16_t from, uint16_t to, uint16_t finalNumber,
                MovedRecords* moved = nullptr);

// After a rebuild of `file`, what the run holds follows the records to their
// new positions: the records of the file kept in memory (locked and system
// records) take their new positions, and every stored reference into the file
// held in memory (the records of the caches, the interpreter's live cells,
// the forwards of handles) or in the swap file is given the new position; a
// reference to a record that did not survive reads as null.
void FollowMovedRecords(uint16_t file, const MovedRecords& moved);

// How a pack or rebuild shows its progress (registered by the layers above;
// the defaults show nothing): a small message window opened with the text
// "Packing File NAME" or "Rebuilding File NAME"; each pass starts with its
// title ("Cross referencing structures", "Writing to temporary file",
// "Building Cross Reference List", "Writing File", "Re-indexing text",
// "Re-indexing structures"), shows the percentage done (0 to 99, each time
// the next percent is reached) and ends with "DONE"; the window is closed at
// the end, whatever the result.
struct PackProgress {
  void (*open)(const char* text);
  void (*pass)(const char* title);
  void (*percent)(int percent);
  void (*done)();
  void (*close)();
};
extern PackProgress g_packProgress;

// Rebuild (mode 'p': pack only; 'r': pack and read back). The class file is
// rebuilt into a temporary file beside it ("NAME.qrb"), which replaces it
// (rename) only when it is complete and sound; the old file stays as
// "NAME.bak". Any failure leaves the class file as it was.
bool RebuildRecordFile(uint16_t file, char mode);

}  // namespace quen::store
