// The built-in family of menus and Arr:Pick.
#include "ui/menus.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallMenuBuiltins() { EnterBuiltinTable(kRows); }
