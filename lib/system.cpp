// The built-in family of the system services of the class Quen: Status, StatusClear, System, Info, Sound, Pack, Rebuild.
#include "lib/system.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallSystemBuiltins() { EnterBuiltinTable(kRows); }
