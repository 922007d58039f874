// The built-in family of the classes Num and To (numbers and conversions; To:Date and To:Time are with the dates).
#pragma once

// Enters the family's rows into the built-in table.
void InstallNumberBuiltins();
