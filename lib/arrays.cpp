// The built-in family of the class Arr (Arr:Pick is with the menus, Arr:Printers with printing).
#include "lib/arrays.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallArrayBuiltins() { EnterBuiltinTable(kRows); }
