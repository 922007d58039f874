// The built-in family of the classes Line, Char and Move, and Win:Srch, Win:Repl, Win:Block.
#include "ui/lineedit.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallEditBuiltins() { EnterBuiltinTable(kRows); }
