// The built-in method table and its lookup.
//
// The table is written as one static array of rows. Families whose handlers
// are not part of this build yet are entered with NotBuiltHandler, so that
// every name is recognised (a program line calling one reports which method
// is missing instead of "Unknown variable").
#include "lang/builtins.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lang/classfile.h"
#include "lang/control.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/interp.h"
#include "runtime/errornumbers.h"
#include "runtime/memory.h"
#include "runtime/errors.h"

using namespace quen::runtime;
using namespace quen::store;
using namespace quen::platform;

namespace quen::lang {

namespace {

constexpr BuiltinFn NB = NotBuiltHandler;

// clang-format off
const BuiltinRow kMainTable[] = {
    // Control words (empty class).
    {"", "if", CtlIf, 0}, {"", "else", CtlElse, 0}, {"", "while", CtlWhile, 0},
    {"", "for", CtlFor, 3}, {"", "step", CtlStep, 0}, {"", "thru", CtlThru, 0},
    {"", "to", CtlTo, 0}, {"", "switch", CtlSwitch, 0}, {"", "case", CtlCase, 0},
    {"", "return", CtlReturn, 0}, {"", "break", CtlBreak, 0}, {"", "continue", CtlContinue, 0},
    {"", "here", CtlHere, 0}, {"", "true", CtlTrue, 0}, {"", "ok", CtlTrue, 0},
    {"", "false", CtlFalse, 0}, {"", "null", CtlFalse, 0},
    {"", "new", NewHandler, 0},
    // Event
    {"event", "add", EventAddHandler, 3}, {"event", "del", EventDelHandler, 1},
    {"event", "do", EventDoHandler, 2},
    // Quen (the class file, moves, the flush and the global structure)
    {"quen", "file", QuenFileFn, 2}, {"quen", "move", QuenMoveHandler, 3},
    {"quen", "flush", QuenFlushHandler, 1}, {"quen", "global", QuenGlobalHandler, 0},
    // Mem (shared with Quen:Global)
    {"mem", "ptr", QuenGlobalHandler, 0},
    // Trace (a family not built yet)
    {"trace", "on", NB, 0}, {"trace", "off", NB, 0}, {"trace", "do", NB, 0}, {"trace", "end", NB, 0},
    {"trace", "add", NB, 1}, {"trace", "del", NB, 1},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

std::unordered_map<std::string, const BuiltinRow*>& Lookup() {
  static std::unordered_map<std::string, const BuiltinRow*> table;
  return table;
}

// Every row entered once, in the order entered (a table entered again adds nothing).
struct EnteredRows {
  std::vector<const BuiltinRow*> list;
  std::unordered_set<const BuiltinRow*> seen;
};
EnteredRows& Entered() {
  static EnteredRows rows;
  return rows;
}

bool g_mainInstalled = false;
const BuiltinRow* g_currentRow = nullptr;

// Builds the key class + ":" + method in lower case (each name cut to 79).
void MakeKey(const char* klass, const char* method, std::string& key) {
  key.clear();
  for (int i = 0; klass && klass[i] && i < 79; ++i) {
    char c = klass[i];
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  key.push_back(':');
  for (int i = 0; method && method[i] && i < 79; ++i) {
    char c = method[i];
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
}

}  // namespace

void EnterBuiltinTable(const BuiltinRow* rows) {
  if (!rows) return;
  std::string key;
  // Bounded: a table without its terminating row stops at 4096 rows.
  for (int i = 0; i < 4096 && rows[i].method; ++i) {
    MakeKey(rows[i].klass, rows[i].method, key);
    if (Entered().seen.insert(&rows[i]).second) Entered().list.push_back(&rows[i]);
    auto [it, fresh] = Lookup().emplace(key, &rows[i]);
    // A family's own row takes the place of the placeholder row of a family
    // not built yet, whichever table was entered first.
    if (!fresh && it->second->handler == NotBuiltHandler && rows[i].handler != NotBuiltHandler)
      it->second = &rows[i];
  }
}

const BuiltinRow* LookupBuiltin(const char* klass, const char* method) {
  if (!method || !*method) return nullptr;
  thread_local std::string key;
  MakeKey(klass, method, key);
  auto it = Lookup().find(key);
  return it == Lookup().end() ? nullptr : it->second;
}

const BuiltinRow* MainBuiltinTable() { return kMainTable; }

const std::vector<const BuiltinRow*>& EnteredBuiltinRows() { return Entered().list; }

void InstallMainBuiltinTable() {
  if (g_mainInstalled) return;
  g_mainInstalled = true;
  EnterBuiltinTable(kMainTable);
}

void ResetBuiltinLookup() {
  Lookup().clear();
  Entered().list.clear();
  Entered().seen.clear();
  g_mainInstalled = false;
}

const BuiltinRow* CurrentBuiltinRow() { return g_currentRow; }
void SetCurrentBuiltinRow(const BuiltinRow* row) { g_currentRow = row; }

// Quen:Flush(n): n below 1 forces the flush; otherwise the caches are flushed
// when fewer than n KB (or the reserve) are free. The result is true.
Value* QuenFlushHandler(Value* const* args) {
  QuenFlush(args[0] ? ValueToInt(Deref(args[0])) : 0);
  return g_words.one;
}

Value* NotBuiltHandler(Value* const*) {
  char name[176] = "?";
  if (g_currentRow)
    std::snprintf(name, sizeof name, "%s%s%s", g_currentRow->klass, *g_currentRow->klass ? ":" : "",
                  g_currentRow->method);
  ReportError(kErrDontKnowHow, "Don't know how to", name);
  return nullptr;
}

const Value* ResolvedArg(Value* const* args, int i) {
  static const Value kNull{};
  const Value* v = args && args[i] ? ResolveValue(args[i]) : nullptr;
  return v ? v : &kNull;
}

const char* TextOrEmpty(const Value* v) {
  const char* t = v ? ValueToText(v) : nullptr;
  return t ? t : "";
}

}  // namespace quen::lang
