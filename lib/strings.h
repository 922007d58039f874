// The built-in family of the class Str (Str:Put, Str:PutLine and Str:Print belong to window output and printing).
#pragma once

// Enters the family's rows into the built-in table.
void InstallStringBuiltins();
