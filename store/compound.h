// Stored structures, arrays and texts: creating, reading, writing, copying,
// releasing and deleting compounds, and element access in the element text.
#pragma once

#include <cstdint>

#include "store/record.h"
#include "store/value.h"

namespace quen::store {

using runtime::Handle;

// The Record a cell refers to (loading it from its file if needed), or null.
Record* RecordOf(const Value* v);

// A new Record of type 2, 6 or 10 with wordCount words in use (zeroed) and a
// copy of text (or none). Without an owner it heads itself (its cell holds its
// handle with the memory-reference bit, file 0: the first write gives it a
// file). With an owner (a line of a text; only texts have owners) it becomes
// the line after the owner: line number = owner's + 1, the top's file, linked
// after the owner, the top's line count grown to cover it. Entered in the
// record cache. More than 256 words is error 334 (the record gets 256).
Record* NewRecord(int wordCount, uint8_t type, const char* tag, const char* text, Record* owner);
bool GrowWords(Record* r, int count);  // error 334 above 256; the record keeps its old size

// Element k of the element text: target receives the value; a string element
// longer than 7 characters becomes an element string reference unless fullString.
Value* GetElement(Record* r, int k, Value* target, char* textBuffer, int bufferSize, bool fullString);
// Sets element k (padding with empty elements); the words too once built.
void SetElement(Record* r, int k, const Value* v);
// Word n of the compound an element reference (size 33 + n) names; error 717
// "Bad word data" when n is beyond the word count. Mode bit 2 (4) marks the
// compound changed.
Word* ResolveWord(int mode, const Value* v);
// Stores v into a variable cell, through a frame pointer, or into the element
// an element reference names (marking its compound changed).
void AssignElement(Value* target, const Value* v);
// Writes a new or changed compound to its file (a new one to the current file);
// a line writes its top (all lines of a text go into its record). False when it
// could not be written (it then stays changed, and the flush keeps it).
bool WriteCompound(Record* r);
// The Record a stored cell names: from the record cache, else read from its file
// (a text cell's bytes 4-5 name the line). Null for a bad record.
Record* ReadCompound(const Value* cell);
// A copy of the compound (for a text, of its whole text) written to fileNumber
// (0: left in memory, new). Elements are copied as they are (sub-records shared).
Record* CopyCompound(uint16_t fileNumber, Record* r);
// Deletes the stored record (a text with all its lines) and releases the Record.
void DeleteCompound(Value* v);
// Lock: takes the record lock of the file first, then (multi-user) reloads the
// elements from the file or (single-user) writes the compound; the Record is
// kept by every flush while locked. Unlock: writes, then clears both locks.
bool LockCompound(Value* v);
bool UnlockCompound(Value* v);
// Reads a stored structure or array held in memory again from its file (its
// elements; what was changed in memory and not written is given up).
bool ReloadRecord(Record* r);
// The Record a cell names when it is held in memory, else null (never read).
Record* HeldRecord(const Value* cell);
// Clears the locked bit; a compound held in memory is dropped from it (a new
// one is gone; a stored one is read again when next used).
void ReleaseValue(Value* v);
void MarkChanged(Record* r);  // a line marks its top too

// Class indexes: the language layer keeps index entries of structures stored
// in class files. `replacing` runs before a stored structure (position, file)
// is rewritten or deleted, while its stored version is still in the file;
// `stored` after a structure was written (r's cell names its record). Both
// only for structures (type 2) of class files (file 2 and up); the defaults
// do nothing.
struct StructureIndexHooks {
  void (*replacing)(uint32_t position, uint16_t file) = [](uint32_t, uint16_t) {};
  void (*stored)(Record* r) = [](Record*) {};
};
extern StructureIndexHooks g_structureIndexHooks;

// Arrays in chunked form keep their further elements in chunk records that
// the array layer finds (the store knows nothing of them). A copy of an array
// (CopyCompound) is given copies of its chunks, in the copy's file, and
// deleting an array (DeleteCompound) deletes its chunks: `copied` runs once
// the copy is made (and written, when it was made in a file), `deleting`
// before the array's stored record goes. Both for arrays only; the defaults
// do nothing.
// `moved` runs when an array of the swap file has moved into a class file
// (MoveToFile): the array's cell names its new place; its chunks are still
// where the old place (position, file) kept them.
struct ArrayChunkHooks {
  void (*copied)(Record* from, Record* to) = [](Record*, Record*) {};
  void (*deleting)(Record* array) = [](Record*) {};
  void (*moved)(Record* array, uint32_t oldPosition, uint16_t oldFile) = [](Record*, uint32_t, uint16_t) {};
  // Quen:Lock and Quen:Unlock of an array: `write` writes its changed chunks
  // (so that a station that locks it next reads them), `reload` reads its
  // chunks again from the file (the lock of multi-user mode, after the array
  // itself was read again).
  void (*write)(Record* array) = [](Record*) {};
  void (*reload)(Record* array) = [](Record*) {};
};
extern ArrayChunkHooks g_arrayChunkHooks;

// A new type-10 text holding the given characters, written to the swap file at once.
Record* NewTextFromString(const char* text, int length);

// The words of a structure or array built from its element text (when first needed).
void BuildWords(Record* r);

// Writes the compound or long string a cell names and updates the cell to the
// stored reference (a frame pointer is error 401 "Attempt to write stack").
// A new one goes to the current file; one of the swap file moves into the
// current file when that is a class file (MoveToFile).
bool WriteCompoundValue(Value* v);

// ---- Records that leave the swap file ----
// A record of the swap file that is written into a class file moves there:
// Quen:Write and Quen:Lock while a class file is current, a key or rule entry
// of a class file that points at it, an element of a class-file record (a
// copy made by Quen:Dup too). The record gets a place in the class file and
// is written there whole (a text with all its lines, a chunked array with its
// chunks), and whatever of the swap file it holds moves along; the record in
// memory is the same Record under its new reference. Every cell that still
// names its old place (variables, frames, other records of the swap file) is
// led to the new one when it is read, written or stored anywhere, for as long
// as the swap file lives. A record already in a class file, or new, or one of
// the system's own records, is left as it is (true). False when it could not
// be written.
bool MoveToFile(Record* r, uint16_t file);
// A cell naming the old place of a moved record is given the new one (true).
bool FollowMove(Value* cell);
// The swap file starts again: the moves it remembers are forgotten.
void ForgetMovedRecords();
// The records of a class file moved (it was rebuilt): the moves into it are
// given the new positions (a record that is gone: the move is forgotten).
void RemapMovedRecords(uint16_t file, uint32_t (*moved)(uint32_t position, void* context), void* context);

// The string an element string reference (type 9) names, as a full string value.
Value* ResolveElementString(const Value* v, Value* target);
// The string a stored long-string cell names (type 1/5, size > 8, no
// memory-reference bit), read from its string record into the string cache.
Value* ReadStoredString(const Value* cell);
// Writes a long string as a string record into file (class files share equal
// strings through their index); out receives the stored cell.
bool StoreString(const Value* s, uint16_t file, Value* out);

// Frees a Record that is no longer in the record cache (the flush): its text,
// words, handle and the Record itself; no link to other records is followed.
void DiscardRecord(Record* r);

// Registers with the record cache the freeing of a released record whose slot
// an insertion takes over (store/cache.h); once, at start-up.
void InstallCompounds();
// Kept by every flush: a system record, a locked one, a new record of no file,
// a line whose top is locked.
bool IsProtectedRecord(const Record* r);

// ---- Structures of ended methods ----
// A structure made by New belongs to the running method's frame. When the
// method returns it is left behind; the collector frees it, without writing
// it anywhere, once nothing live refers to it: no frame or return cell of
// either job, no running built-in's argument, no record in memory that is not
// itself left behind and unreferenced. One that is referenced stays, as any
// other record (a survivor is never looked at again). A structure handed to a
// built-in, or written to a file, is no longer the method's.
void MarkFrameBorn(Record* r, Handle frame);
void FrameEnded(Handle frame);        // the frame's structures are left behind
void EscapeValue(const Value* v);     // v's structure is no longer its method's
// A structure a built-in made for the program and keeps no reference to (a
// record read through a file map) is a candidate at once, as if its method
// had ended: the collector frees it, unwritten, unless something live refers
// to it when it runs.
void LeaveBehind(Record* r);
// Runs the collector when enough structures were left behind since the last
// run (at least 4096, and at least as many as records were in memory then,
// so a run costs a constant per structure). Called at safe points only: where
// every value the run holds is in a frame or a root.
void CollectIfDue();
// Runs it now (the flush, before it writes what is in memory); returns the
// number of records freed.
int CollectLeftBehind();
// Structures left behind and not yet collected (tests).
int LeftBehindCount();

// A record made in memory and since stored keeps its handle for a while after
// it leaves memory: the handle then forwards to the stored record. Each flush
// starts by aging the forwards (those of the flush before the last one are
// dropped); the final flush drops every forward (file numbers are given out
// again after the files are closed).
void AgeForwards();
void DropAllForwards();
// The records of a file moved (the file was rebuilt): each forward to it is
// given the new position `moved` returns for the old one; one whose record is
// gone (0) reads as null.
void MoveForwards(uint16_t file, uint32_t (*moved)(uint32_t position, void* context), void* context);
// The flush: a cell that names, by its handle, a record marked `releasing`
// (written, about to leave memory) is given the record's stored reference.
void GiveStoredReference(Value* cell);

}  // namespace quen::store
