// The built-in family of the classes Rule, Key and Struct.
#include "lang/rules.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallRuleBuiltins() { EnterBuiltinTable(kRows); }
