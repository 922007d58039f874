// The built-in family of the classes Word and Class (Class:Read and Class:Write
// are with the class files): the words of any value by position.
//
// Word n is the Word at index n - 1: for a structure word 1's name cell holds
// its class name and word n its element n - 1; for an array word n is element
// n - 1 (through the element lookup, so the chunked form too); for a text line
// the words are its tokens; any other value is taken as a one-line text whose
// tokens are read (a store into such a temporary line changes nothing).
#pragma once

#include <cstdint>

#include "store/record.h"
#include "store/value.h"

namespace quen::lib {

using store::Value;

// Word:Len of a value (already resolved) into out: the number of words, or
// null for null. Returns out, or null when the result is null.
Value* WordLenOf(const Value* v, Value* out);

// Enters the family's rows into the built-in table.
void InstallWordBuiltins();

}  // namespace quen::lib
