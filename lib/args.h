// Reading the arguments of the library's handlers.
#pragma once

#include "lang/interp.h"
#include "store/value.h"

namespace quen::lib {

using store::Value;

using lang::Deref;

// Argument i of a handler as the value it stands for (a variable, element or
// parameter is followed to the value it holds, then resolved); a null cell
// when it is missing. The same cell ResolvedArg gives, by the interpreter's
// quick way to the variables of the running method.
inline const Value* LibArg(Value* const* args, int i) {
  static const Value kNull{};
  if (!args || !args[i]) return &kNull;
  const Value* v = ResolveValue(Deref(args[i]));
  return v ? v : &kNull;
}

}  // namespace quen::lib
