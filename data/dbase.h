// The built-in family of the class Db.
#pragma once

// Enters the family's rows into the built-in table.
void InstallDbBuiltins();
