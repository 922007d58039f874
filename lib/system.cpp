// The built-in family of the system services of the class Quen: Status,
// StatusClear, System, Info, Sound, Pack, Rebuild, and the store operations
// Write and Del.
#include "lib/system.h"

#include <string>

#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "store/compound.h"
#include "store/pack.h"
#include "store/recordfile.h"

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

// The base name of a path (no directory, no extension), lower case.
std::string BaseName(const char* path) {
  std::string p = path ? path : "";
  size_t slash = p.find_last_of("/\\");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  size_t dot = p.find('.');
  if (dot != std::string::npos) p.resize(dot);
  for (char& c : p) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return p;
}

// Quen:Pack and Quen:Rebuild on the current class file.
Value* Rebuild(char mode) {
  const uint16_t file = CurrentFileNumber();
  if (file <= 1) {
    ReportError(283, "Cannot rebuild swap file");
    return nullptr;
  }
  RecordFile* rf = FindRecordFileNumber(file);
  if (!rf) return nullptr;
  // The running program's own class file (the one its class was started from).
  Value global{};
  GlobalStructure(&global);
  const char* t = GetNamedText(&global, "debugfile");
  const std::string running = t ? t : "";
  if (StackLevel() > 0 && !running.empty() && BaseName(running.c_str()) == BaseName(rf->openName)) {
    ReportError(284, "Cannot rebuild active program");
    return nullptr;
  }
  return RebuildRecordFile(file, mode) ? g_words.one : nullptr;
}
Value* QuenPack(Value* const*) { return Rebuild('p'); }
Value* QuenRebuild(Value* const*) { return Rebuild('r'); }

// clang-format off
const BuiltinRow kRows[] = {
    {"quen", "write", QuenWrite, 2}, {"quen", "del", QuenDel, 1},
    {"quen", "pack", QuenPack, 0}, {"quen", "rebuild", QuenRebuild, 0},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallSystemBuiltins() { EnterBuiltinTable(kRows); }
