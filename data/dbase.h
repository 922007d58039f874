// The built-in family of the class Db.
#pragma once

namespace quen::data {

// Enters the family's rows into the built-in table.
void InstallDbBuiltins();

}  // namespace quen::data
