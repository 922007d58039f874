// The built-in family of the class Arr (Arr:Pick is with the menus, Arr:Printers with printing).
#pragma once

// Enters the family's rows into the built-in table.
void InstallArrayBuiltins();
