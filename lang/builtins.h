// The built-in method table: every built-in method is a row (class, method,
// handler, parameter count). Control words are rows with an empty class.
#pragma once

#include <vector>

#include "store/value.h"

namespace quen::lang {

using store::Value;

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
  // The handler keeps no reference to any argument once it returns (a
  // structure handed to it stays its method's own, for the collector).
  bool keepsNoArgument = false;
};

constexpr int kMaxBuiltinParams = 10;

// Argument i of a handler, resolved; a null cell when it is missing.
const Value* ResolvedArg(Value* const* args, int i);
// The text of a value, "" when it has none.
const char* TextOrEmpty(const Value* v);

// Enters every row up to the terminating row (method null) into the lookup
// table. A key that is already present keeps its first row, except that a row
// with a real handler replaces a placeholder row (NotBuiltHandler).
//
// Each built-in family keeps its rows and handlers in its own folder and
// offers one installer that calls this; app/families.cpp lists the installers.
void EnterBuiltinTable(const BuiltinRow* rows);
// The row for class:method (compared in lower case; class "" or null for the
// control words), or null.
const BuiltinRow* LookupBuiltin(const char* klass, const char* method);

// The main table of this layer: the control words, the interpreter's own
// classes and the placeholders of the families not built yet (ended by a row
// without a method).
const BuiltinRow* MainBuiltinTable();
// Every row entered since the last reset, in the order entered, including
// placeholders that a family's row replaced and rows that lost to an earlier
// row of the same name.
const std::vector<const BuiltinRow*>& EnteredBuiltinRows();
// Enters the main table once (later calls do nothing).
void InstallMainBuiltinTable();
// Forget every entered row (tests).
void ResetBuiltinLookup();

// The row whose handler is running (set by the interpreter around each call),
// so that a shared handler can tell under which name it was called.
const BuiltinRow* CurrentBuiltinRow();
void SetCurrentBuiltinRow(const BuiltinRow* row);

// The handler of the families that are not part of this build: it reports
// error 742 "Don't know how to" with the Class:Method name and yields null.
Value* NotBuiltHandler(Value* const* args);
Value* QuenFlushHandler(Value* const* args);  // Quen:Flush

// The built-in class declarations (rule, win, winpos, wininp) are kept by the
// class-file layer with its declaration table (lang/classfile.h).

}  // namespace quen::lang
