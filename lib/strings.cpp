// The built-in family of the class Str (Str:Put, Str:PutLine and Str:Print belong to window output and printing).
#include "lib/strings.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallStringBuiltins() { EnterBuiltinTable(kRows); }
