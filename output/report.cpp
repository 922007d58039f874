// The built-in family of the class Rep.
#include "output/report.h"

#include "lang/builtins.h"

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallReportBuiltins() { EnterBuiltinTable(kRows); }
