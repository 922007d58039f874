// The built-in family of Str:Print, Char:Print, File:Print, Arr:Printers and Quen:Printer.
#pragma once

// Enters the family's rows into the built-in table.
void InstallPrintBuiltins();
