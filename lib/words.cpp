// The built-in family of the classes Word and Class (Class:Read and Class:Write are with the class files).
#include "lib/words.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallWordBuiltins() { EnterBuiltinTable(kRows); }
