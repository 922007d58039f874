// The built-in family of the system services of the class Quen: Status, StatusClear, System, Info, Sound, Pack, Rebuild.
#pragma once

// Enters the family's rows into the built-in table.
void InstallSystemBuiltins();
