// The built-in family of the classes Rule, Key and Struct.
#pragma once

// Enters the family's rows into the built-in table.
void InstallRuleBuiltins();
