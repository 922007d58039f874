// The built-in family of menus and Arr:Pick.
#pragma once

// Enters the family's rows into the built-in table.
void InstallMenuBuiltins();
