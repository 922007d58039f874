// Arrays: elements by number in the plain and the chunked form, the subscript
// operator (A[5]) and the built-in class Arr (Arr:Pick is with the menus,
// Arr:Printers with printing).
//
// Plain form: word 0 holds element 0 (its name cell the system class), words
// 1 to 15 elements 1 to 15, each element word's name cell its number once used.
// Chunked form (the first element below 0 or above 15): the record grows to 20
// words and becomes a directory: elements 0 to 15 stay, word 16's name cell
// holds the directory mark, word 18 the highest element number in use and word
// 19 the count of negative positions in use. Element n lives in chunk
// c = floor(n / 16) at position n - 16c, a 16-word array record.
#pragma once

#include <cstdint>

#include "store/record.h"
#include "store/value.h"

namespace quen::lib {

using store::Record;
using store::Value;
using store::Word;

// A new empty array (tag "Array Alloc"); its cell is copied to out.
Record* NewArray(Value* out);
// The array a value designates (references followed), or null.
Record* ArrayRecordOf(const Value* v);
bool IsChunkedArray(const Record* r);
// The length: the highest element number in use (chunked), else words - 1.
int32_t ArrayLength(const Value* array);
// A reference to element n (the element is created when missing and the
// length grows to cover it). False when the value is not an array.
bool ArrayElementReference(const Value* array, int32_t n, Value* ref);
// Element n as a value (null when missing; nothing is created).
void ArrayGetElement(const Value* array, int32_t n, Value* out);
// The word of element n when it exists (nothing is created), or null.
const Word* ArrayElementWord(const Value* array, int32_t n);
// Stores element n (created when missing, unless v is null).
void ArraySetElement(const Value* array, int32_t n, const Value* v);
// An array of the given texts as elements 1, 2, ... (any count).
Value* NewArrayOfTexts(const char* const* items, int count, Value* out);
// Calls visit for every element word that exists with number in [from, to],
// in increasing order (only the chunks that exist are walked); v is the value
// cell of the element's Word (its first member).
void ForEachElement(const Value* array, int32_t from, int32_t to, void (*visit)(int32_t n, const Value* v, void* ctx),
                    void* ctx);

// Forget every chunk directory (tests, a restarted store).
void ForgetArrayChunks();

// Enters the family's rows into the built-in table and the subscript operator.
void InstallArrayBuiltins();

}  // namespace quen::lib
