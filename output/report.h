// The built-in family of the class Rep.
#pragma once

// Enters the family's rows into the built-in table.
void InstallReportBuiltins();
