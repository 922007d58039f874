// The built-in family of the classes Num and To (numbers and conversions; To:Date and To:Time are with the dates).
#include "lib/numbers.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallNumberBuiltins() { EnterBuiltinTable(kRows); }
