// Control words: If, Else, While, For (with Thru and Step), To, Switch, Case,
// Return, Break, Continue, Here and the constants True/Ok and False/Null. Each
// is a built-in row with an empty class name; the handler evaluates what its
// line holds and moves the interpreter's current line over the blocks below.
#pragma once

#include "lang/interp.h"
#include "store/value.h"

namespace quen::lang {

using store::kFloat;
using store::Value;

Value* CtlIf(Value* const* args);
Value* CtlElse(Value* const* args);
Value* CtlWhile(Value* const* args);
Value* CtlFor(Value* const* args);
Value* CtlStep(Value* const* args);
Value* CtlThru(Value* const* args);
Value* CtlTo(Value* const* args);
Value* CtlSwitch(Value* const* args);
Value* CtlCase(Value* const* args);
Value* CtlReturn(Value* const* args);
// What Return does with the value of its line: the method's result (a
// reference is followed), and the method unwinds.
void ReturnWith(const Value* v);
Value* CtlBreak(Value* const* args);
Value* CtlContinue(Value* const* args);
Value* CtlHere(Value* const* args);
Value* CtlTrue(Value* const* args);   // True and Ok
Value* CtlFalse(Value* const* args);  // False and Null

// The truth test: a value is true when it is not null after resolving.
inline bool IsTrue(const Value* v) {
  const Value* d = Deref(v);
  if (d->type() == kFloat) return d->f64() != 0.0;
  return !d->isNull();
}

}  // namespace quen::lang
