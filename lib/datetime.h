// The built-in family of the classes Date and Time, To:Date and To:Time.
#pragma once

// Enters the family's rows into the built-in table.
void InstallDateTimeBuiltins();
