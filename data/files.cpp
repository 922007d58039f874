// The built-in family of the class File (File:Print is with printing).
#include "data/files.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallFileBuiltins() { EnterBuiltinTable(kRows); }
