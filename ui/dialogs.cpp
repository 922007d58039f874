// The built-in family of field lists, buttons, input fields and the class Msg.
#include "ui/dialogs.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallDialogBuiltins() { EnterBuiltinTable(kRows); }
