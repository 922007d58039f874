// The built-in family of the system services of the class Quen: Status,
// StatusClear, System, Info, Sound, Pack, Rebuild, and the store operations
// Write and Del.
#include "lib/system.h"

#include "lang/builtins.h"
#include "lang/interp.h"
#include "store/compound.h"

namespace {

// The cell an argument names, to store through (a variable, element or parameter).
Value* TargetCell(Value* const* args, int i) {
  if (!args || !args[i]) return nullptr;
  return const_cast<Value*>(Deref(args[i]));
}

// Quen:Write (value, unused): writes a structure, array, text or long string to
// its file; a new one goes to the current class file. The variable then holds
// the stored reference.
Value* QuenWrite(Value* const* args) {
  Value* cell = TargetCell(args, 0);
  if (!cell) return nullptr;
  Value* v = ResolveValue(cell);
  if (!v || v->isNull()) return nullptr;
  if (v != cell && !(v->isCompoundType() || v->isString())) return nullptr;
  Value copy{};
  CopyValue(v, &copy);
  if (!WriteCompoundValue(&copy)) return nullptr;
  if (cell->isCompoundType() && cell->has(kMemRef) && !cell->has(kResident)) CopyValue(&copy, cell);
  return g_words.one;
}

// Quen:Del (value): deletes the stored record (a text with all its lines) and
// clears the variable.
Value* QuenDel(Value* const* args) {
  Value* cell = TargetCell(args, 0);
  if (!cell) return nullptr;
  Value* v = ResolveValue(cell);
  if (!v || !v->isCompoundType()) return nullptr;
  Value copy{};
  CopyValue(v, &copy);
  DeleteCompound(&copy);
  if (!cell->has(kResident)) ClearValue(cell);
  return g_words.one;
}

// clang-format off
const BuiltinRow kRows[] = {
    {"quen", "write", QuenWrite, 2}, {"quen", "del", QuenDel, 1},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallSystemBuiltins() { EnterBuiltinTable(kRows); }
