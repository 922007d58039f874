// Structure element access: the "->" operator, membership checks against class
// declarations, new structures, Quen:Move, and the named-element operations
// with which system code reads and writes elements of system structures.
#pragma once

#include <cstdint>

#include <cstring>

#include "lang/classfile.h"
#include "lang/interp.h"
#include "runtime/handles.h"
#include "store/record.h"
#include "store/value.h"

namespace quen::lang {

using store::Record;
using store::Value;

// A new empty structure of the class (tag "New"): word 0 holds the class
// name, word 1 is empty. A class without declaration gives the system class.
// The structure's cell is copied into `out`; returns the Record or null.
Record* NewStructure(const char* klass, Value* out);
// The same for a class already known to be declared (or "quen"), in lower case.
Record* NewStructureOfClass(const char* klass, Value* out);
// The same with the class name as a cell (a lower-case string, as the
// name-making of the text version gives it).
Record* NewStructureOfClassCell(const Value* klass, Value* out);

// The class name of a structure (lower case; "quen" for the system class), or
// "" when the value is not a structure. Valid until the next call.
const char* StructureClass(const Value* v);
// The class cell of a structure value whose record is in memory with its
// words built and whose class name is short and lower case (the cell that
// text of the name makes): false, with nothing set, for any other value.
bool ShortClassCell(const Value* v, Value* cls);

// Whether `name` is a member of class `klass` (declared members, parents'
// members, recursively). A class without declaration, with only the implicit
// declaration, and the system class accept every name. When the member was
// declared with a class (Other:Field), that class is copied to memberClass.
bool IsClassMember(const char* klass, const char* name, char* memberClass = nullptr, int size = 0);

// The element operator Left->Name: returns true and a reference to the element
// in `out`; false (out null) when Left is not a structure or on an error.
bool ElementReference(const Value* left, const char* name, Value* out);

// The same with the name as a cell (the member token); `cls` receives the
// class that travels with the reference (a lower-case word, or null).
bool ElementReferenceV(const Value* left, const Value* name, Value* out, Value* cls);
// The same, also giving the record and the word index of the element found.
bool ElementReferenceAt(const Value* left, const Value* name, Value* out, Value* cls, Record** record, int* word);
// ElementReferenceAt with a hint: *hint is the word the same name was found
// at last time (0: none). When the structure (of the system class) holds
// that name at that word, the search is skipped; the hint is updated.
// The structure that `left` holds when the hinted lookup would take its
// quick way (the name at word `hint` of a resident structure of the system
// class); null otherwise. Nothing is reported, nothing is changed.
inline Record* ElementAtHint(const Value* left, const Value* name, int hint);
bool ElementReferenceHinted(const Value* left, const Value* name, int* hint, Value* out, Value* cls,
                            Record** record, int* word);

// Named-element operations for system code. Get never creates an element
// (null when missing). Set creates it; with member checking on (off by
// default) an undeclared name is error 716.
Value* GetNamedElement(const Value* structure, const char* name, Value* out);
const char* GetNamedText(const Value* structure, const char* name);
int32_t GetNamedInt(const Value* structure, const char* name);
bool SetNamedElement(const Value* structure, const char* name, const Value* v);
bool SetNamedText(const Value* structure, const char* name, const char* text);
bool SetNamedInt(const Value* structure, const char* name, int32_t n);
void SetMemberChecking(bool on);
// The same with a hint for callers that look up the same names again and
// again (a record converter): *hint is the word index tried first and becomes
// the index where the name was found or made.
Value* GetNamedElementHinted(const Value* structure, const char* name, Value* out, int* hint);
bool SetNamedElementHinted(const Value* structure, const char* name, const Value* v, int* hint);

// The global structure (class "quen"): created on first use, locked. The cell
// is copied into `out` (and returned).
Value* GlobalStructure(Value* out);

// Forget the global structure (tests, restart of the store).
void ForgetGlobalStructure();

// Forget cached class declarations (a class file changed).
void ForgetClassDeclarations();

// The window layer's watch on window structures: while `on` (some window
// exists), `touched` brings a window's element up to date before use and
// takes a change back. Off, structures are plain and element access pays
// nothing for windows. The window layer registers `touched` and switches the
// watch.
struct WindowElementWatch {
  bool on = false;
  void (*touched)(Record* structure, int word, bool changed) = [](Record*, int, bool) {};
};
extern WindowElementWatch g_windowElements;

// Whether a class-name cell is the system class as NewStructure writes it:
// the inline lower-case string "quen" (an element access asks this of every
// structure; any other form of the name is asked of IsSystemClassName).
__attribute__((always_inline)) inline bool IsPlainSystemClassCell(const Value* c) {
  uint64_t payload;
  std::memcpy(&payload, c->b, 8);
  return c->b[8] == 5 && (c->b[9] & store::kTypeMask) == store::kLowerString &&
         (payload & 0xffffffffffull) == 0x6e657571ull;  // "quen" and its terminating zero
}
bool IsSystemClassName(const Value* c);

// Member names found declared (without a member class) in a class, kept by
// their cells so that a structure of a declared class takes the quick way for
// them too: inline cells (names of at most 7 characters) by their bytes,
// longer names by their texts (KnownMemberText), valid while the class
// declarations are (the method cache epoch).
struct MemberSeen {
  uint8_t klass[10];
  uint8_t name[10];
  uint32_t epoch;
  bool used;
};
extern MemberSeen g_memberSeen[8];

inline bool InlineCell(const Value* c) { return c->b[8] <= 8 && !(c->b[9] & store::kMemRef); }
inline int MemberSeenSlot(const Value* klass, const Value* name) {
  return (klass->b[0] ^ name->b[0] ^ (name->b[1] << 1) ^ (name->b[2] << 2)) & 7;
}
// The same for longer names, kept by their texts (at most 31 characters).
bool KnownMemberText(const Value* klass, const Value* name);

// Whether `name` was found a declared member (of no member class) of the class
// whose name cell is `klass`.
inline bool KnownMember(const Value* klass, const Value* name) {
  if (!InlineCell(klass) || !InlineCell(name)) return KnownMemberText(klass, name);
  const MemberSeen& m = g_memberSeen[MemberSeenSlot(klass, name)];
  return m.used && std::memcmp(m.klass, klass->b, 10) == 0 && std::memcmp(m.name, name->b, 10) == 0 &&
         m.epoch == MethodCacheEpoch();
}

// The quick way of ElementAtHint, inline: a resident structure named by its
// own handle, its words built, the name at the hinted word (names are unique
// within a structure: a name is added only when the structure does not hold
// it) and of the system class (no member declarations to check), or of a
// class the name is known to be a member of.
// The two structure records last found by their handles (a chain A->B->C
// finds two in turn): each still the one its handle names while no handle has
// been released since.
struct StructureSeen {
  uint32_t handle = 0;
  uint64_t released = 0;
  Record* record = nullptr;
};
extern StructureSeen g_structureSeen[2];

// The resident Record that handle h names itself, or null.
Record* RecordOfHandle(uint32_t h);

// RecordOfHandle through the two records found last.
inline Record* SeenRecordOfHandle(uint32_t h) {
  const uint64_t released = runtime::g_handleTable.released;
  if (g_structureSeen[0].record && h == g_structureSeen[0].handle && released == g_structureSeen[0].released)
    return g_structureSeen[0].record;
  if (g_structureSeen[1].record && h == g_structureSeen[1].handle && released == g_structureSeen[1].released)
    return g_structureSeen[1].record;
  return RecordOfHandle(h);
}

// Deref of a reference to an element of a structure found last (the left
// side of the second "->" of a chain) without a call; anything else through
// DerefFollow.
__attribute__((always_inline)) inline const Value* DerefElementQuick(const Value* v) {
  if (DerefsToItself(v)) return v;
  if ((v->b[9] & (store::kTypeMask | store::kMemRef)) == (store::kStructure | store::kMemRef) && v->b[8] >= 33) {
    const int n = v->b[8] - 33;
    Record* r = SeenRecordOfHandle(v->u32());
    if (r && !(r->flags & kFrameRecord) && (r->flags & store::recflag::kWordsBuilt) && r->words && n < r->wordCount &&
        DerefsToItself(&r->words[n].value))
      return &r->words[n].value;
  }
  return DerefFollow(v);
}

__attribute__((always_inline)) inline Record* ElementAtHint(const Value* left, const Value* nameCell, int k) {
  const Value* d = DerefElementQuick(left);
  if (k < 1 || k > 222 || d->b[8] != 32 || (d->b[9] & (store::kTypeMask | store::kMemRef)) != (store::kStructure | store::kMemRef))
    return nullptr;
  const uint32_t h = d->u32();
  Record* r = SeenRecordOfHandle(h);
  if (!r) return nullptr;
  if ((r->flags & kFrameRecord) || !(r->flags & store::recflag::kWordsBuilt) || !r->words || k >= r->wordCount)
    return nullptr;
  if (std::memcmp(&r->words[k].name, nameCell, sizeof(Value)) != 0) return nullptr;
  const Value* klass = &r->words[0].name;
  return IsPlainSystemClassCell(klass) || KnownMember(klass, nameCell) || IsSystemClassName(klass) ? r : nullptr;
}

Value* QuenMoveHandler(Value* const* args);
Value* QuenGlobalHandler(Value* const* args);  // Quen:Global and Mem:Ptr

}  // namespace quen::lang
