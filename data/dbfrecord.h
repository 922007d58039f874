// The record converter of dBASE tables: a table record to the members of a
// structure and back. It follows the rules of the general converter of file
// maps (data/filemap.h) for the "3" layout field by field (C, N, F, D, L, M)
// and produces the same values and the same record bytes; it is its own so
// that the table layer can keep, per table, where each member sits in the
// structure last used (a word-index hint per field) and convert numbers and
// dates without formatted printing or number scanning for the usual forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "store/value.h"

namespace quen::data {

using store::Value;

// A member name short enough to lie in a word's name cell itself (at most 7
// characters, lower case, with its terminating zero): a word is matched by
// comparing those bytes, without a text comparison.
struct DbfShortName {
  uint64_t bytes = 0;  // the characters and their zero, zero-padded
  uint64_t mask = 0;   // the bytes of a cell's payload that hold them
  uint8_t size = 0;    // characters + 1; 0: the name does not fit (looked up as text)
};

// The per-table plan: one slot per field of the entry's field list, rebuilt
// when the field list changes.
struct DbfPlanField {
  int offset = 0;      // byte offset in the record (after the deletion flag)
  std::string hidden;  // memo fields: the hidden member "qmrn" + field name
  int hint = -1;       // word index of the member in the structure last used
  int hiddenHint = -1;
  DbfShortName name;   // the member's name when short
};
struct DbfPlan {
  const FileEntry* entry = nullptr;
  size_t fields = static_cast<size_t>(-1);  // the field count it was made for
  const MapField* data = nullptr;           // and the field array
  std::vector<DbfPlanField> slots;
  int recnoHint = -1;  // the hidden member "qdbrec"
};

// Makes the plan fit the entry's fields (cheap when it already does).
void DbfPlanFor(FileEntry* e, DbfPlan& plan);

// Record bytes (record width, deletion flag first) into `target` when it is a
// structure, else into a new structure of the map class; recno (when not 0)
// into "qdbrec". The structure is copied into `out`; null on failure.
Value* DbfRecordToValue(FileEntry* e, DbfPlan& plan, const uint8_t* bytes, int count, const Value* target,
                        int32_t recno, Value* out);

// A structure (or anything else: a blank record) into record bytes of the
// record width, deletion flag blank; memo fields are written through the
// memo hook.
void DbfValueToRecord(FileEntry* e, DbfPlan& plan, const Value* v, std::vector<uint8_t>& out);

// The hidden record number of a structure (0 when it has none).
int32_t DbfRecordNumber(DbfPlan& plan, const Value* structure);
// Sets it.
void DbfSetRecordNumber(DbfPlan& plan, const Value* structure, int32_t recno);

// The value a numeric field's characters (blanks stripped) stand for, as the
// text conversion with number recognition gives it: an integer, a float, or
// the characters as a string when they are not a number. Result in `cell`
// (null for nothing).
Value* DbfNumberValue(const char* chars, int length, Value* cell);
// A number laid into a numeric field of `len` bytes with `dec` decimals,
// right-aligned ("%*.*f"); false when it does not fit (nothing written).
bool DbfFormatNumber(double x, int len, int dec, uint8_t* field);

}  // namespace quen::data
