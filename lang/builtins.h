// The built-in method table: every built-in method is a row (class, method,
// handler, parameter count). Control words are rows with an empty class.
#pragma once

#include "store/value.h"

// A handler receives exactly its parameter count of arguments (args[0] is the
// first; a missing argument is null; an argument may be a reference through
// which the handler stores) and returns its result cell or null. A handler that
// declares no parameters reads the evaluation stack itself.
using BuiltinFn = Value* (*)(Value* const* args);

struct BuiltinRow {
  const char* klass;   // lower case; "" for control words
  const char* method;  // lower case; null ends a table
  BuiltinFn handler;
  int params;          // 0..10
};

void EnterBuiltinTable(const BuiltinRow* rows);
// The row for class:method (compared in lower case), or null.
const BuiltinRow* LookupBuiltin(const char* klass, const char* method);
