// The built-in family of the classes Rule, Key and Struct, and the class
// indexes of stored structures.
#pragma once

#include "store/record.h"

namespace quen::lang {

using store::Record;

// Enters the family's rows into the built-in table and registers the class
// index upkeep with the store.
void InstallRuleBuiltins();
// Enters the class index entries of a stored structure (a rebuilt class file).
void ReindexStructure(Record* r);

}  // namespace quen::lang
