// The built-in family of the class Str (Str:Put, Str:PutLine and Str:Print belong to window output and printing).
#pragma once

namespace quen::lib {

// Enters the family's rows into the built-in table.
void InstallStringBuiltins();

}  // namespace quen::lib
