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
    // Arr
    {"arr", "ins", NB, 3}, {"arr", "del", NB, 3}, {"arr", "dir", NB, 3}, {"arr", "len", NB, 1},
    {"arr", "sort", NB, 3}, {"arr", "pick", NB, 7}, {"arr", "printers", NB, 0},
    // Char
    {"char", "del", NB, 1}, {"char", "get", NB, 0}, {"char", "ins", NB, 1}, {"char", "put", NB, 1},
    {"char", "print", NB, 2},
    // Class
    {"class", "at", NB, 2}, {"class", "atput", NB, 3}, {"class", "in", NB, 2},
    // Date
    {"date", "add", NB, 4}, {"date", "get", NB, 0}, {"date", "set", NB, 1}, {"date", "setfmt", NB, 1},
    {"date", "str", NB, 2}, {"date", "sub", NB, 4},
    // Db
    {"db", "append", NB, 2}, {"db", "close", NB, 1}, {"db", "create", NB, 1}, {"db", "delete", NB, 2},
    {"db", "go", NB, 2}, {"db", "info", NB, 2}, {"db", "lock", NB, 2}, {"db", "map", NB, 4},
    {"db", "ntxord", NB, 2}, {"db", "pack", NB, 2}, {"db", "read", NB, 2}, {"db", "recall", NB, 2},
    {"db", "seek", NB, 2}, {"db", "set", NB, 3}, {"db", "skip", NB, 3}, {"db", "unlock", NB, 2},
    {"db", "write", NB, 2},
    // Event
    {"event", "add", EventAddHandler, 3}, {"event", "del", EventDelHandler, 1},
    {"event", "do", EventDoHandler, 2},
    // File
    {"file", "append", NB, 2}, {"file", "backup", NB, 1}, {"file", "chdir", NB, 1},
    {"file", "close", NB, 1}, {"file", "copy", NB, 2}, {"file", "create", NB, 1},
    {"file", "del", NB, 1}, {"file", "exist", NB, 2}, {"file", "len", NB, 1}, {"file", "load", NB, 1},
    {"file", "lock", NB, 1}, {"file", "moveto", NB, 2}, {"file", "ok", NB, 1}, {"file", "read", NB, 3},
    {"file", "rename", NB, 2}, {"file", "save", NB, 2}, {"file", "unlock", NB, 1},
    {"file", "write", NB, 4}, {"file", "map", NB, 5}, {"file", "print", NB, 3},
    // Quen
    {"quen", "file", QuenFileFn, 2}, {"quen", "move", QuenMoveHandler, 3},
    {"quen", "info", NB, 1}, {"quen", "sound", NB, 2},
    {"quen", "system", NB, 3}, {"quen", "printer", NB, 0},
    {"quen", "flush", QuenFlushHandler, 1}, {"quen", "status", NB, 0}, {"quen", "statusclear", NB, 0},
    {"quen", "lock", NB, 1}, {"quen", "unlock", NB, 1},
    {"quen", "del", NB, 1}, {"quen", "dup", NB, 1}, {"quen", "global", QuenGlobalHandler, 0},
    {"quen", "write", NB, 2}, {"quen", "pack", NB, 0}, {"quen", "rebuild", NB, 0},
    // Key
    {"key", "add", NB, 1}, {"key", "del", NB, 1}, {"key", "find", NB, 1}, {"key", "next", NB, 1},
    {"key", "prev", NB, 1},
    // Line
    {"line", "del", NB, 1}, {"line", "inp", NB, 5}, {"line", "ins", NB, 1}, {"line", "out", NB, 5},
    {"line", "rel", NB, 0},
    // Mem (shared with Quen:Global)
    {"mem", "ptr", QuenGlobalHandler, 0},
    // Msg
    {"msg", "add", NB, 0},
    // Move
    {"move", "to", NB, 2}, {"move", "by", NB, 2},
    // Num (Int and Str shared with To:Int and To:Str)
    {"num", "abs", NB, 1}, {"num", "btw", NB, 3}, {"num", "exp", NB, 1}, {"num", "int", NB, 1},
    {"num", "log", NB, 1}, {"num", "max", NB, 2}, {"num", "min", NB, 2}, {"num", "pow", NB, 2},
    {"num", "rand", NB, 2}, {"num", "sqrt", NB, 1}, {"num", "str", NB, 4},
    // Rep
    {"rep", "add", NB, 7},
    // Rule
    {"rule", "add", NB, 1}, {"rule", "del", NB, 1}, {"rule", "find", NB, 1}, {"rule", "next", NB, 1},
    {"rule", "prev", NB, 1},
    // Str
    {"str", "aft", NB, 2}, {"str", "at", NB, 3}, {"str", "atchar", NB, 2}, {"str", "atcut", NB, 2},
    {"str", "atdel", NB, 3}, {"str", "atput", NB, 3}, {"str", "atset", NB, 4}, {"str", "in", NB, 2},
    {"str", "ind", NB, 1}, {"str", "len", NB, 1}, {"str", "npad", NB, 2}, {"str", "pad", NB, 2},
    {"str", "rpad", NB, 2},
    {"str", "print", NB, 2},
    // Struct
    {"struct", "find", NB, 3}, {"struct", "next", NB, 3}, {"struct", "prev", NB, 3},
    // Time
    {"time", "add", NB, 4}, {"time", "get", NB, 0}, {"time", "set", NB, 1}, {"time", "setfmt", NB, 1},
    {"time", "sub", NB, 4}, {"time", "str", NB, 2}, {"time", "ticks", NB, 0},
    // To
    {"to", "ascii", NB, 1}, {"to", "char", NB, 1}, {"to", "int", NB, 1}, {"to", "num", NB, 2},
    {"to", "str", NB, 4}, {"to", "caps", NB, 1}, {"to", "lcs", NB, 1}, {"to", "ucs", NB, 1},
    {"to", "date", NB, 2}, {"to", "time", NB, 2},
    // Trace
    {"trace", "on", NB, 0}, {"trace", "off", NB, 0}, {"trace", "do", NB, 0}, {"trace", "end", NB, 0},
    {"trace", "add", NB, 1}, {"trace", "del", NB, 1},
    // Win
    {"win", "block", NB, 2}, {"win", "repl", NB, 3}, {"win", "srch", NB, 2},
    // Word
    {"word", "at", NB, 2}, {"word", "atdel", NB, 3}, {"word", "atins", NB, 3}, {"word", "atput", NB, 3},
    {"word", "in", NB, 2}, {"word", "len", NB, 1},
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
