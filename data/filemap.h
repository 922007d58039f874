// File maps: how the records of a flat file correspond to the members of a
// structure, and the one converter between records and values that serves
// every layout in both directions.
//
// Layouts (the first letter of FileEntry::mapType selects the behaviour):
//   "dlm"   delimited: quoted values separated by commas, one record per line
//   "sdf"   fixed-width fields, each record ended by CR LF (in the width)
//   "fixed" fixed-width binary fields, no line end
//   "unix"  fixed-width fields ended by LF (in the width)
//   "3"     a dBASE III table ("dbase" given to File:Map or Db:Map): a deletion
//           flag byte, then the fields
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "store/value.h"

namespace quen::data {

using store::Value;

// Defines (or replaces) the map of a file: File:Map(Name, Depth, Type, Class,
// Map) and Db:Map (type "dbase"). `type` may be null (the type stays as it
// was given: none). Reports 310, 312 and 313. Returns the entry, or null
// on failure (errors 310 and 312).
FileEntry* DefineFileMap(const Value* name, const Value* depth, const Value* type, const Value* klass,
                         const Value* map);

// The layout letter: 'd', 's', 'f', 'u', '3', or 0 when unmapped.
char MapKind(const FileEntry* e);
// Records of fixed length (the record width is the default length): "3", "f", "s".
bool FixedLengthMap(const FileEntry* e);

// Converting a record read from the file into a value. `bytes` null means end
// of file; `count` is the number of bytes supplied (fields beyond them stay
// unset). Without map fields the result is the record's characters as a string
// (null for no record). Otherwise the result is `target` when it is a
// structure, else a new structure of the map class; recno (dBASE) goes into the
// hidden member "qdbrec" when not 0. The result is copied into `out`. With
// `stable` the bytes stay valid while the values are made (a line of the line
// area, not the shared buffer), so they are not copied first.
Value* RecordToValue(FileEntry* e, const uint8_t* bytes, int count, const Value* target, int32_t recno,
                     Value* out, bool stable = false);

// Converting a value into a record. Without map fields: the value's characters,
// exactly `length` bytes when length > 0 (padded with zero bytes or cut), else
// the whole string. With fields: the record laid out by the map (for delimited
// files the quoted values, without a line end; for "sdf" and "unix" the line
// end is part of the record). Returns the bytes in `out`.
void ValueToRecord(FileEntry* e, const Value* v, int length, std::vector<uint8_t>& out);

// The same for a record that is one line: an unmapped file's characters, or
// a delimited record (its quoted values, without the line end), appended to
// `out`. False (nothing appended) for the other layouts.
bool ValueToLine(FileEntry* e, const Value* v, std::string& out);

// Memo fields ("M") of dBASE tables are read and written by the table layer.
// read: the field's characters (stripped) name the memo; the text goes to
// `out` and its size in 512-byte blocks to *blocks (0: no memo). write: lays
// the memo of `member` (a text or null) into the field's `len` bytes at
// `field`, `structure` being the record's structure (its hidden members).
// Registered by the table layer's installer; until then no field holds a memo
// (read gives false) and write leaves the field as it is.
struct MapMemoHooks {
  bool (*read)(FileEntry* e, const MapField& f, const char* fieldText, Value* out, int32_t* blocks) =
      [](FileEntry*, const MapField&, const char*, Value*, int32_t*) { return false; };
  void (*write)(FileEntry* e, const MapField& f, const Value* member, const Value* structure, uint8_t* field) =
      [](FileEntry*, const MapField&, const Value*, const Value*, uint8_t*) {};
};
extern MapMemoHooks g_mapMemoHooks;

// Day numbers of dates (day 1 = 1 January of year 0, proleptic Gregorian), as
// dBASE date fields need them: "YYYYMMDD" to a day number (0 when not a date)
// and back (out: 9 bytes).
// The number a member's text gives a number field: blanks stripped, the
// decimal separator read as a point; false for an empty or non-numeric text.
bool NumberOfMemberText(const Value* d, double* x);
int32_t DayNumberOfDigits(const char* digits);
void DigitsOfDayNumber(int32_t day, char out[9]);

}  // namespace quen::data
