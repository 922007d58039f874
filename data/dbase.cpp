// The built-in family of the class Db.
#include "data/dbase.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallDbBuiltins() { EnterBuiltinTable(kRows); }
