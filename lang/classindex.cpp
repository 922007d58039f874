// The (class, method) keys of a class file, kept in the record file's B-tree
// index as rule entries of kind 0: object = class word, attribute = method word,
// no value, pointer = the stored text (or the system class word).
#include "lang/classindex.h"

#include <cstring>
#include <string>

#include "store/btree.h"
#include "store/recordfile.h"

using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

namespace {

// Object and attribute compared in full (1 kind byte + two 10-byte cells), so
// that a method "ab" never matches an entry "abc".
constexpr int kKeyLength = 21;

Value Word(const char* text) {
  Value v{};
  Value* p = TextToStringValue(&v, text);
  if (p != &v) CopyValue(p, &v);
  return v;
}

struct Key {
  Value object, attribute;
  IndexEntry entry;
  IndexFields fields;
  Key(const char* klass, const char* method, const Value* pointer) {
    object = Word(klass);
    attribute = Word(method);
    fields.kind = 0;
    fields.object = &object;
    fields.attribute = &attribute;
    fields.pointer = pointer;
    BuildIndexEntry(fields, &entry);
  }
};

bool Usable(const char* klass, const char* method) { return klass && method && *klass && *method; }

}  // namespace

Value* ClassKeyGet(const char* klass, const char* method, Value* out) {
  if (!Usable(klass, method) || !out) return nullptr;
  Key key(klass, method, nullptr);
  IndexEntry found;
  if (!IndexFindEntry(kFindExact, key.entry, kKeyLength, 0, &found)) return nullptr;
  IndexEntryValues vals;
  DecodeIndexEntry(found, CurrentFileNumber(), &vals);
  CopyValue(&vals.pointer, out);
  return out;
}

bool ClassKeyPut(const char* klass, const char* method, const Value* pointer) {
  if (!Usable(klass, method) || !pointer) return false;
  Key key(klass, method, pointer);
  IndexEntry existing;
  bool present = false;
  const bool ok = IndexInsertEntry(key.entry, kKeyLength, &existing, &present);
  return ok || present;
}

bool ClassKeyRemove(const char* klass, const char* method) {
  if (!Usable(klass, method)) return false;
  Key key(klass, method, nullptr);
  IndexEntry removed;
  return IndexDeleteEntry(key.entry, kKeyLength, &removed);
}

namespace {

struct WalkState {
  const char* klass;
  const std::function<bool(const char*, const char*, const Value*)>* fn;
  uint16_t file;
  std::vector<IndexEntry>* entries;
};

bool Collect(const IndexEntry& e, void* context) {
  auto* s = static_cast<WalkState*>(context);
  // Method keys: rule entries of kind 0 without a value.
  if (e.b[0] != 0) return true;
  bool valueNull = true;
  for (int i = 22; i < 32; i++)
    if (e.b[i]) valueNull = false;
  if (!valueNull) return true;
  s->entries->push_back(e);
  return s->entries->size() < 1000000;
}

}  // namespace

void ClassKeyWalk(const char* klass, const std::function<bool(const char*, const char*, const Value*)>& fn) {
  // The entries are collected first: the callback may read records (and so the
  // index pages) while it runs.
  std::vector<IndexEntry> entries;
  WalkState state{klass, &fn, CurrentFileNumber(), &entries};
  IndexWalk(state.file, Collect, &state);
  for (const IndexEntry& e : entries) {
    IndexEntryValues vals;
    DecodeIndexEntry(e, state.file, &vals);
    const char* k = ValueToText(&vals.object);
    std::string ks(k ? k : "");
    const char* m = ValueToText(&vals.attribute);
    std::string ms(m ? m : "");
    if (ks.empty() || ms.empty()) continue;
    if (klass && ks != klass) continue;
    if (!fn(ks.c_str(), ms.c_str(), &vals.pointer)) return;
  }
}

}  // namespace quen::lang
