// The built-in family of field lists, buttons, input fields and the class Msg.
#pragma once

// Enters the family's rows into the built-in table.
void InstallDialogBuiltins();
