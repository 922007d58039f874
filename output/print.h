// The built-in family of Str:Print, Char:Print, File:Print, Arr:Printers and Quen:Printer.
#pragma once

namespace quen::output {

// Enters the family's rows into the built-in table.
void InstallPrintBuiltins();

}  // namespace quen::output
