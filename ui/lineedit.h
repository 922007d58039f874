// The built-in family of the classes Line, Char and Move, and Win:Srch, Win:Repl, Win:Block.
#pragma once

// Enters the family's rows into the built-in table.
void InstallEditBuiltins();
