// The built-in family of Str:Print, Char:Print, File:Print, Arr:Printers and Quen:Printer.
#include "output/print.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallPrintBuiltins() { EnterBuiltinTable(kRows); }
