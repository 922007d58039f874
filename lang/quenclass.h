// The built-in methods of the system class that belong to the interpreter
// (running texts, saying and showing values, the stack, the top window,
// printing a value, exit), with their rows and installer.
#pragma once

#include "store/value.h"

namespace quen::lang {

using store::Value;

Value* QuenDoHandler(Value* const* args);
Value* QuenSayHandler(Value* const* args);
Value* QuenShowHandler(Value* const* args);
Value* QuenStackTopHandler(Value* const* args);
Value* QuenStackLevelHandler(Value* const* args);
Value* QuenStackVarsHandler(Value* const* args);
Value* QuenWinTopHandler(Value* const* args);
Value* QuenPrintHandler(Value* const* args);
Value* QuenExitHandler(Value* const* args);

// Enters the rows of these methods into the built-in table.
void InstallQuenBuiltins();

}  // namespace quen::lang
