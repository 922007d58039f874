// The built-in family of the class File (File:Print is with printing).
#pragma once

// Enters the family's rows into the built-in table.
void InstallFileBuiltins();
