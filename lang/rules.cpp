// The built-in family of the classes Rule, Key and Struct, and the class
// indexes the store keeps up to date.
//
// Entry kinds. Method and class-declaration keys of a class file are rule
// entries of kind 0 (lang/classindex.cpp), and stay so: existing class files
// keep their form. A rule of type t (0..124) is therefore stored with kind
// t + 1, so that no rule lookup, delete or walk ever meets a method key; a
// type above 124 is taken as 124 (kinds 126 and 127 hold the store's own entries). A key of type t is stored with kind t + 128
// (t clamped to 0..127). Class index number i of a class is the key kind
// i + 129, its key name the field's text, its pointer the structure.
#include "lang/rules.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lang/texts.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "store/btree.h"
#include "store/compound.h"
#include "store/recordfile.h"

using namespace quen::runtime;
using namespace quen::store;
using namespace quen::platform;

namespace quen::lang {

namespace {

constexpr int kMaxRuleType = 124;  // kinds 126 and 127 are the store's (text chunks, shared strings)
constexpr int kKeyNameLength = 31;  // kind, object, the whole 20-byte name field

Value g_result;

// The entry last found or added through a parameter structure: Next and Prev
// go on from it when fnd is set and the structure's fields still name it (a
// probability of 0 reads back as null, so the fields alone cannot rebuild it).
struct LastEntry {
  uint32_t where = 0;
  uint16_t file = 0;
  bool set = false;
  IndexEntry entry{};
  IndexEntry rebuilt{};  // the entry the structure's fields gave then
};
LastEntry g_last;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- the parameter structure ----

struct Params {
  bool key = false;
  Value obj{}, att{}, val{}, ptr{};
  int prob = -1;
  int type = 0;
  int klen = 0;
  bool fnd = false;
  std::string str;
  IndexFields fields;
};

void ReadParams(const Value* s, bool key, Params& p) {
  p.key = key;
  GetNamedElement(s, "obj", &p.obj);
  GetNamedElement(s, "ptr", &p.ptr);
  Value v{};
  p.type = GetNamedElement(s, "type", &v) ? ValueToInt(&v) : 0;
  p.klen = GetNamedElement(s, "klen", &v) ? ValueToInt(&v) : 0;
  p.fnd = GetNamedElement(s, "fnd", &v) && !v.isNull();
  p.fields = IndexFields{};
  p.fields.object = p.obj.isNull() ? nullptr : &p.obj;
  p.fields.pointer = p.ptr.isNull() ? nullptr : &p.ptr;
  if (key) {
    const char* t = GetNamedText(s, "str");
    p.str = t ? t : "";
    if (p.str.size() > static_cast<size_t>(kIndexKeyNameMax)) p.str.resize(kIndexKeyNameMax);
    p.fields.kind = static_cast<uint8_t>(Clamp(p.type, 0, 127) | kIndexKeyBit);
    p.fields.keyName = p.str.c_str();
  } else {
    GetNamedElement(s, "att", &p.att);
    GetNamedElement(s, "val", &p.val);
    if (GetNamedElement(s, "prob", &v) && !v.isNull()) p.prob = Clamp(ValueToInt(&v), 0, 127);
    p.fields.kind = static_cast<uint8_t>(Clamp(p.type, 0, kMaxRuleType) + 1);
    p.fields.attribute = p.att.isNull() ? nullptr : &p.att;
    p.fields.value = p.val.isNull() ? nullptr : &p.val;
    p.fields.probability = p.prob;
  }
}

void SetFound(const Value* s, bool found) {
  Value v{};
  if (found) IntToValue(&v, 1);
  SetNamedElement(s, "fnd", &v);
}

void StoreFound(const Value* s, const Params& p, const IndexEntryValues& e) {
  SetNamedElement(s, "obj", &e.object);
  SetNamedElement(s, "ptr", &e.pointer);
  if (p.key) {
    SetNamedText(s, "str", e.keyName);
  } else {
    SetNamedElement(s, "att", &e.attribute);
    SetNamedElement(s, "val", &e.value);
    Value v{};
    if (e.probability >= 0) IntToValue(&v, e.probability);
    SetNamedElement(s, "prob", &v);
  }
}

// Remembers the entry found for s, with the entry its fields give once stored.
void Remember(const Value* s, const IndexEntry& found) {
  g_last.where = s->u32();
  g_last.file = CurrentFileNumber();
  g_last.entry = found;
  g_last.set = true;
}

void RememberRebuilt(const Value* s, bool key) {
  if (!g_last.set || g_last.where != s->u32()) return;
  Params q;
  ReadParams(s, key, q);
  BuildIndexEntry(q.fields, &g_last.rebuilt);
}

Value* Result(const Value* s) {
  CopyValue(s, &g_result);
  return &g_result;
}

const Value* StructArg(Value* const* args) {
  const Value* s = ResolvedArg(args, 0);
  return s && s->type() == kStructure ? s : nullptr;
}

enum class Op { kAdd, kFind, kNext, kPrev, kDel };

Value* RuleOrKey(Value* const* args, bool key, Op op) {
  const Value* s = StructArg(args);
  if (!s) return nullptr;
  Params p;
  ReadParams(s, key, p);
  IndexEntry e;
  BuildIndexEntry(p.fields, &e);
  IndexEntryValues out{};
  switch (op) {
    case Op::kAdd: {
      // A key is one per name (and object); a rule one per whole entry.
      const int L = key ? kKeyNameLength : kIndexFullKey;
      IndexEntry existing;
      bool present = false;
      const bool added = IndexInsertEntry(e, L, &existing, &present);
      SetFound(s, present);
      if (present) {
        DecodeIndexEntry(existing, CurrentFileNumber(), &out);
        StoreFound(s, p, out);
      }
      (void)added;
      break;
    }
    case Op::kFind:
    case Op::kNext:
    case Op::kPrev: {
      const bool walk = op != Op::kFind && p.fnd;
      bool ok;
      if (walk) {
        // On from the entry last found (the structure holds its fields),
        // within the fields klen names and never beyond the entry kind.
        const int match = p.klen > 0 ? IndexKeyLength(p.fields, e, p.klen) : 1;
        IndexEntry found;
        IndexEntry from = e;
        if (g_last.set && g_last.where == s->u32() && g_last.file == CurrentFileNumber() &&
            IndexCompare(g_last.rebuilt, e, kIndexFullKey) == 0)
          from = g_last.entry;
        ok = IndexFindEntry(op == Op::kNext ? kFindNext : kFindPrev, from, kIndexFullKey, match, &found);
        if (ok) Remember(s, found);
        if (ok) DecodeIndexEntry(found, CurrentFileNumber(), &out);
      } else {
        IndexEntry key = e, found;
        int L = IndexKeyLength(p.fields, e, 0);
        const int match = p.klen > 0 ? IndexKeyLength(p.fields, e, p.klen) : 0;
        ok = IndexFindEntry(kFindExact, key, match > 0 ? match : L, match, &found);
        if (ok) {
          DecodeIndexEntry(found, CurrentFileNumber(), &out);
          Remember(s, found);
        }
      }
      SetFound(s, ok);
      if (ok) {
        StoreFound(s, p, out);
        RememberRebuilt(s, key);
      } else {
        g_last.set = false;
      }
      break;
    }
    case Op::kDel: {
      const bool ok = IndexDelete(p.fields, p.klen, &out);
      SetFound(s, ok);
      break;
    }
  }
  return Result(s);
}

Value* RuleAdd(Value* const* a) { return RuleOrKey(a, false, Op::kAdd); }
Value* RuleFind(Value* const* a) { return RuleOrKey(a, false, Op::kFind); }
Value* RuleNext(Value* const* a) { return RuleOrKey(a, false, Op::kNext); }
Value* RulePrev(Value* const* a) { return RuleOrKey(a, false, Op::kPrev); }
Value* RuleDel(Value* const* a) { return RuleOrKey(a, false, Op::kDel); }
Value* KeyAdd(Value* const* a) { return RuleOrKey(a, true, Op::kAdd); }
Value* KeyFind(Value* const* a) { return RuleOrKey(a, true, Op::kFind); }
Value* KeyNext(Value* const* a) { return RuleOrKey(a, true, Op::kNext); }
Value* KeyPrev(Value* const* a) { return RuleOrKey(a, true, Op::kPrev); }
Value* KeyDel(Value* const* a) { return RuleOrKey(a, true, Op::kDel); }

// ---- class indexes ----

std::string Lower(const char* s) {
  std::string out;
  for (int i = 0; s && s[i] && i < 200; ++i) {
    char c = s[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return out;
}

bool WordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 127;
}

// The indexed fields of a class (the words Index:Field of its declaration, over
// all its lines, in order), cached until a class file changes.
std::unordered_map<std::string, std::vector<std::string>> g_indexed;
uint32_t g_indexedEpoch = ~0u;

const std::vector<std::string>& IndexedFields(const std::string& klass) {
  if (g_indexedEpoch != MethodCacheEpoch()) {
    g_indexed.clear();
    g_indexedEpoch = MethodCacheEpoch();
  }
  auto it = g_indexed.find(klass);
  if (it != g_indexed.end()) return it->second;
  std::vector<std::string> fields;
  Value v{};
  if (!klass.empty() && klass != "quen" && !BuiltinClassDeclaration(klass.c_str()) &&
      FindEntryInClassFiles("class", klass.c_str(), &v) && v.type() == kText) {
    std::string text;
    Record* line = TextTop(TextRecordOf(&v));
    for (int i = 0; line && i < 65535; ++i, line = TextNext(line)) {
      text += LineChars(line);
      text += '\n';
    }
    bool first = true;
    for (size_t q = 0; q < text.size();) {
      if (text[q] == '|') {  // a comment runs to the end of the line
        while (q < text.size() && text[q] != '\n') ++q;
        continue;
      }
      if (!WordChar(text[q])) {
        ++q;
        continue;
      }
      size_t s = q;
      while (q < text.size() && WordChar(text[q])) ++q;
      std::string w = Lower(text.substr(s, q - s).c_str());
      if (first) {
        first = false;
        continue;
      }
      if (w.compare(0, 6, "index:") == 0 && w.size() > 6) fields.push_back(w.substr(6));
    }
  }
  return g_indexed.emplace(klass, std::move(fields)).first->second;
}

uint8_t IndexKind(size_t i) { return static_cast<uint8_t>(kIndexKeyBit | Clamp(static_cast<int>(i) + 1, 1, 127)); }

// The entry of index i for a structure whose field reads `text`.
void ClassIndexEntry(size_t i, const std::string& text, const Value* structure, IndexEntry* e) {
  IndexFields f;
  f.kind = IndexKind(i);
  std::string name = text.substr(0, kIndexKeyNameMax);
  f.keyName = name.c_str();
  Value ptr{};
  if (structure) {
    CopyValue(structure, &ptr);
    ptr.setSize(32);
    f.pointer = &ptr;
  }
  BuildIndexEntry(f, e);
}

// The stored version of a structure: its class and the texts of its elements by name.
bool ReadStoredStructure(uint32_t position, uint16_t file, std::string& klass,
                         std::vector<std::pair<std::string, std::string>>& elements) {
  std::vector<uint8_t> buf(kRecordBufferSize);
  const int got = ReadRecord(kRecordBufferSize, buf.data(), StoreRef{position, 0, file});
  if (got < 35 || buf[0] != 2 || (buf[4] & 0x0f) != kStructure) return false;
  const char* text = reinterpret_cast<const char*>(buf.data() + 34);
  const size_t n = strnlen(text, static_cast<size_t>(got - 34));
  std::vector<std::string> parts;
  size_t s = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || text[i] == '\x01') {
      parts.emplace_back(text + s, i - s);
      s = i + 1;
    }
  }
  auto decode = [&](const std::string& p) -> std::string {
    if (p.size() == kCellTextLength && p[0] == '(') {
      Value c{};
      if (TextToCell(p.c_str(), &c)) {
        c.clear(kResident | kLocked | kMemRef);
        if (c.isString() && c.size() > 8) {
          c.setWord6(file);
          const Value* full = ReadStoredString(&c);
          const char* t = full ? ValueToText(full) : nullptr;
          return t ? t : "";
        }
        if (c.isCompoundType()) return "";
        const char* t = ValueToText(&c);
        return t ? t : "";
      }
    }
    return p;
  };
  klass = parts.size() > 1 ? Lower(parts[1].c_str()) : "";
  for (size_t k = 2; k + 1 < parts.size(); k += 2) elements.emplace_back(Lower(parts[k + 1].c_str()), decode(parts[k]));
  return true;
}

bool g_inHook = false;

void RemoveEntries(uint32_t position, uint16_t file) {
  if (g_inHook) return;
  std::string klass;
  std::vector<std::pair<std::string, std::string>> elements;
  if (!ReadStoredStructure(position, file, klass, elements)) return;
  const std::vector<std::string>& fields = IndexedFields(klass);
  if (fields.empty()) return;
  g_inHook = true;
  uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(file);
  Value ptr{};
  ptr.setU32(position);
  ptr.setWord6(file);
  ptr.setSize(32);
  ptr.setTypeByte(kStructure);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string text;
    for (const auto& el : elements)
      if (el.first == fields[i]) text = el.second;
    IndexEntry e, removed;
    ClassIndexEntry(i, Lower(text.c_str()), &ptr, &e);
    IndexDeleteEntry(e, kIndexFullKey, &removed);
  }
  SetCurrentFileNumber(saved);
  g_inHook = false;
}

void AddEntries(Record* r) {
  if (g_inHook || !r || r->cell.has(kMemRef)) return;
  const char* k = StructureClass(&r->cell);
  std::string klass = Lower(k ? k : "");
  const std::vector<std::string> fields = IndexedFields(klass);
  if (fields.empty()) return;
  g_inHook = true;
  uint16_t saved = CurrentFileNumber();
  const uint16_t file = r->cell.word6();
  Value ptr{};
  CopyValue(&r->cell, &ptr);
  ptr.clear(kResident | kLocked | kTemporary);
  SetCurrentFileNumber(file);
  for (size_t i = 0; i < fields.size(); ++i) {
    const char* t = GetNamedText(&ptr, fields[i].c_str());
    IndexEntry e, existing;
    bool present = false;
    ClassIndexEntry(i, Lower(t ? t : ""), &ptr, &e);
    IndexInsertEntry(e, kIndexFullKey, &existing, &present);
  }
  SetCurrentFileNumber(saved);
  g_inHook = false;
}

// Struct:Find, Next, Prev.
Value* StructLookup(Value* const* args, int mode) {
  const Value* c = ResolvedArg(args, 0);
  std::string klass;
  if (c->type() == kStructure) {
    const char* k = StructureClass(c);
    klass = Lower(k ? k : "");
  } else {
    klass = Lower(TextOrEmpty(c));
  }
  std::string index = Lower(TextOrEmpty(ResolvedArg(args, 1)));
  const Value* third = ResolvedArg(args, 2);
  const std::vector<std::string>& fields = IndexedFields(klass);
  size_t i = 0;
  while (i < fields.size() && fields[i] != index) ++i;
  if (i == fields.size()) {
    ReportError(kErrNoSuchIndex, "Class", TextOrEmpty(ResolvedArg(args, 0)), "does not contain index",
                TextOrEmpty(ResolvedArg(args, 1)));
    return nullptr;
  }
  std::string key;
  const bool current = third->type() == kStructure;
  if (current) {
    const char* t = GetNamedText(third, index.c_str());
    key = t ? t : "";
  } else {
    key = TextOrEmpty(third);
  }
  key = Lower(key.c_str());
  IndexEntry e, found;
  bool ok;
  if (mode == kFindExact) {
    ClassIndexEntry(i, key, nullptr, &e);
    ok = IndexFindEntry(kFindExact, e, kKeyNameLength, 0, &found);
  } else if (current) {
    Value ptr{};
    CopyValue(third, &ptr);
    ptr.setSize(32);
    ClassIndexEntry(i, key, &ptr, &e);
    ok = IndexFindEntry(mode, e, kIndexFullKey, 1, &found);
  } else if (mode == kFindNext) {
    // No current structure: the first entry of the index.
    ClassIndexEntry(i, "", nullptr, &e);
    ok = IndexFindEntry(kFindExact, e, 1, 0, &found);
  } else {
    // No current structure: the last entry, found before a key above every entry of the index.
    ClassIndexEntry(i, "", nullptr, &e);
    std::memset(e.b + 1, 0xff, kIndexFullKey - 1);
    ok = IndexFindEntry(kFindPrev, e, kIndexFullKey, 1, &found);
  }
  if (!ok) return nullptr;
  IndexEntryValues vals;
  DecodeIndexEntry(found, CurrentFileNumber(), &vals);
  if (vals.pointer.type() != kStructure || !ReadCompound(&vals.pointer)) return nullptr;
  CopyValue(&vals.pointer, &g_result);
  return &g_result;
}

Value* StructFind(Value* const* a) { return StructLookup(a, kFindExact); }
Value* StructNext(Value* const* a) { return StructLookup(a, kFindNext); }
Value* StructPrev(Value* const* a) { return StructLookup(a, kFindPrev); }

// clang-format off
const BuiltinRow kRows[] = {
    {"rule", "add", RuleAdd, 1}, {"rule", "del", RuleDel, 1}, {"rule", "find", RuleFind, 1},
    {"rule", "next", RuleNext, 1}, {"rule", "prev", RulePrev, 1},
    {"key", "add", KeyAdd, 1}, {"key", "del", KeyDel, 1}, {"key", "find", KeyFind, 1},
    {"key", "next", KeyNext, 1}, {"key", "prev", KeyPrev, 1},
    {"struct", "find", StructFind, 3}, {"struct", "next", StructNext, 3}, {"struct", "prev", StructPrev, 3},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void ReindexStructure(Record* r) { AddEntries(r); }

void InstallRuleBuiltins() {
  EnterBuiltinTable(kRows);
  g_structureIndexHooks.replacing = RemoveEntries;
  g_structureIndexHooks.stored = AddEntries;
}

}  // namespace quen::lang
