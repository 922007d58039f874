// The built-in family of the classes Date and Time, To:Date and To:Time.
#include "lib/datetime.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallDateTimeBuiltins() { EnterBuiltinTable(kRows); }
