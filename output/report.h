// The built-in family of the class Rep.
#pragma once

namespace quen::output {

// Enters the family's rows into the built-in table.
void InstallReportBuiltins();

}  // namespace quen::output
