// Stored structures, arrays and texts: creating, reading, writing, copying,
// releasing and deleting compounds, and element access in the element text.
#pragma once

#include <cstdint>

#include "store/record.h"
#include "store/value.h"

// The Record a cell refers to (loading it from its file if needed), or null.
Record* RecordOf(const Value* v);

Record* NewRecord(int wordCount, uint8_t type, const char* tag, const char* text, Record* owner);
bool GrowWords(Record* r, int count);  // error 334 above 256

// Element k of the element text: target receives the value; a string element
// longer than 7 characters becomes an element string reference unless fullString.
Value* GetElement(Record* r, int k, Value* target, char* textBuffer, int bufferSize, bool fullString);
void SetElement(Record* r, int k, const Value* v);
Word* ResolveWord(int mode, const Value* v);
void AssignElement(Value* target, const Value* v);
bool WriteCompound(Record* r);
Record* ReadCompound(const Value* cell);
Record* CopyCompound(uint16_t fileNumber, Record* r);
void DeleteCompound(Value* v);
bool LockCompound(Value* v);
bool UnlockCompound(Value* v);
void ReleaseValue(Value* v);
void MarkChanged(Record* r);

// A new type-10 text holding the given characters, written to the swap file at once.
Record* NewTextFromString(const char* text, int length);

// The words of a structure or array built from its element text (when first needed).
void BuildWords(Record* r);

// Writes the compound or long string a cell names and updates the cell to the
// stored reference (a frame pointer is error 401 "Attempt to write stack").
bool WriteCompoundValue(Value* v);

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
// Kept by every flush: a system record, a locked one, a new record of no file,
// a line whose top is locked.
bool IsProtectedRecord(const Record* r);
