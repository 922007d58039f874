// Structure element access: "->", membership checks, new structures,
// Quen:Move and the named-element operations of system code.
#include "lang/elements.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/classfile.h"
#include "lang/interp.h"
#include "lang/texts.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/handles.h"
#include "runtime/sysflags.h"
#include "store/compound.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

// While its "on" flag is set, element access reports the record and word index here: the last
// argument is false when a word is read or referenced and true after a new value was stored in it.
WindowElementWatch g_windowElements;

namespace {

// Consulted when SetNamedElementHinted is about to add a new element. ElementReferenceAt checks
// membership whatever this says.
bool g_memberChecking = false;
Value g_global{};
// The cell QuenMoveHandler returns. The next move overwrites it, so a caller that wants to keep
// the result copies it.
Value g_moveResult{};

// The reference form of an element: the record's cell with size 33 + k; the
// cell form cannot name elements beyond 222.
constexpr int kMaxReferencedWord = 222;

// What a class allows as element names. members and memberClasses run in parallel, so both must be
// pushed together. acceptsAll stays true for a class without a parsed declaration and lets every
// name pass.
struct ClassDecl {
  bool acceptsAll = true;
  std::vector<std::string> members;
  std::vector<std::string> memberClasses;  // "" or the class of the member
  std::vector<std::string> parents;
};

// Parsed declarations by lower-case class name. They hold for one value of MethodCacheEpoch:
// Declaration empties the map when the epoch has moved on.
std::unordered_map<std::string, ClassDecl> g_decls;
uint32_t g_declEpoch = 0;
bool g_declFilled = false;

// Lowers ASCII letters and leaves other bytes alone. Null gives an empty string, and text past 200
// characters is cut off.
std::string LowerCopy(const char* s) {
  std::string out;
  for (int i = 0; s && s[i] && i < 200; ++i) {
    char c = s[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return out;
}

// The colon counts as part of a word, so that "class:member" reaches ParseDeclaration as one
// piece. The cast to unsigned keeps bytes from 127 up inside words where char is signed.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 127;
}

// Parses a declaration text: the words after the declared class name on the
// first line and on every continuation line.
void ParseDeclaration(const char* text, ClassDecl& d) {
  // From here the class is closed: a declaration that holds nothing but its own name allows no
  // members, other than through a parent.
  d.acceptsAll = false;
  // Kept outside the line loop, because just the first word of the whole text is the class name;
  // the first word of a continuation line is already a member.
  bool firstWord = true;
  const char* p = text;
  for (int guard = 0; *p && guard < 1000000; ++guard) {
    // One line.
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n') ++e;
    const char* q = p;
    while (q < e) {
      // A bar ends the words of its line; scanning resumes on the next line.
      if (*q == '|') break;
      if (!IsWordChar(*q)) {
        ++q;
        continue;
      }
      const char* s = q;
      while (q < e && IsWordChar(*q)) ++q;
      std::string w = LowerCopy(std::string(s, static_cast<size_t>(q - s)).c_str());
      if (firstWord) {
        firstWord = false;
        continue;
      }
      // "width" becomes a member with an empty class, "point:origin" a member "origin" of class
      // "point", and "parent:shape" adds the parent "shape". A word with nothing after its colon,
      // such as "point:", is dropped.
      size_t colon = w.find(':');
      if (colon == std::string::npos) {
        d.members.push_back(w);
        d.memberClasses.emplace_back();
      } else if (w.compare(0, colon, "parent") == 0) {
        if (colon + 1 < w.size()) d.parents.push_back(w.substr(colon + 1));
      } else if (colon + 1 < w.size()) {
        d.members.push_back(w.substr(colon + 1));
        d.memberClasses.push_back(w.substr(0, colon));
      }
    }
    p = e;
    while (*p == '\r' || *p == '\n') ++p;
  }
}

// Returns the cached declaration, parsing it on first use. The reference points into g_decls and
// dies when the map is cleared, which a later call does if the epoch has changed; copy what must
// outlive another lookup.
const ClassDecl& Declaration(const std::string& klass) {
  uint32_t epoch = MethodCacheEpoch();
  if (!g_declFilled || epoch != g_declEpoch) {
    g_decls.clear();
    g_declEpoch = epoch;
    g_declFilled = true;
  }
  auto it = g_decls.find(klass);
  if (it != g_decls.end()) return it->second;
  ClassDecl d;
  if (!klass.empty() && klass != "quen") {
    // A built-in declaration wins over one in the class files, which are not searched even if the
    // built-in record has no text.
    if (Record* r = BuiltinClassDeclaration(klass.c_str())) {
      if (r->text) ParseDeclaration(r->text, d);
    } else {
      Value v{};
      if (FindEntryInClassFiles("class", klass.c_str(), &v) && v.type() == kText) {
        // The declaration's first line and its continuation lines.
        std::string text;
        Record* line = TextTop(TextRecordOf(&v));
        for (int i = 0; line && i < 65535; ++i, line = TextNext(line)) {
          text += LineChars(line);
          text += '\n';
        }
        // A text value that yields no line records is read as plain text instead.
        if (text.empty()) {
          const char* t = ValueToText(&v);
          if (t) text = t;
        }
        ParseDeclaration(text.c_str(), d);
      }
      // The word "quen" (an implicit declaration) or no declaration: any name.
    }
  }
  // A class without a declaration is stored too, as one that accepts all names, so the class files
  // are not searched for it again until the cache is emptied.
  return g_decls.emplace(klass, std::move(d)).first->second;
}

// Looks through the class's own members first, then depth first through the parents in declared
// order; the first hit supplies the member class. Names are compared byte for byte, so klass and
// name must already be lower case. One parent that accepts all names makes every name a member.
bool MemberOf(const std::string& klass, const std::string& name, std::string* memberClass, int depth) {
  // Bounds the recursion, so that classes naming each other as parents end in "not a member"
  // rather than endless calls.
  if (depth > 16) return false;
  const ClassDecl& d = Declaration(klass);
  if (d.acceptsAll) return true;
  for (size_t i = 0; i < d.members.size(); ++i) {
    if (d.members[i] == name) {
      if (memberClass) *memberClass = d.memberClasses[i];
      return true;
    }
  }
  std::vector<std::string> parents = d.parents;  // the map may change below
  for (const std::string& p : parents)
    if (MemberOf(p, name, memberClass, depth + 1)) return true;
  return false;
}

// Follows v to its record and makes sure the words are built, so callers can index them. Gives
// null for other types and for a structure or array cell whose size is not 32, such as an element
// reference (33 and up).
Record* StructureRecord(const Value* v) {
  const Value* d = Deref(v);
  uint8_t t = d->type();
  if (t != kStructure && t != kArray && t != kFramePointer) return nullptr;
  if (t != kFramePointer && d->size() != 32) return nullptr;
  Record* r = nullptr;
  if (t != kFramePointer && d->has(kMemRef)) {
    // A resident record named by its own handle (RecordOf's first step).
    Value* o = static_cast<Value*>(HandleGet(d->u32()));
    if (o && o->has(kResident) && o->isCompoundType() && o->size() == 32 &&
        reinterpret_cast<Record*>(o)->handle == d->u32())
      r = reinterpret_cast<Record*>(o);
  }
  if (!r) r = RecordOf(d);
  if (!r) return nullptr;
  // Words are built on first access. Stack frames are left out: their words are not made by
  // BuildWords.
  if (!(r->flags & kFrameRecord) && !(r->flags & recflag::kWordsBuilt)) BuildWords(r);
  return r;
}

// The class of a structure is kept as the name of word 0. A missing or empty name reads as "quen".
const char* ClassOf(Record* r) {
  if (!r->words || r->wordCount < 1) return "quen";
  const char* t = ValueToText(&r->words[0].name);
  return t && *t ? t : "quen";
}

// Starts at word 1, since the name of word 0 is the class and not an element. Returns -1 when the
// name is absent.
int FindWord(Record* r, const char* name) {
  for (int k = 1; k < r->wordCount; ++k) {
    const char* t = ValueToText(&r->words[k].name);
    if (t && CompareNoCase(t, name) == 0) return k;
  }
  return -1;
}

// FindWord trying the word of the hint first; the hint becomes where the name
// was found (unchanged when it is not there).
int FindWordHinted(Record* r, const char* name, int* hint) {
  if (!hint) return FindWord(r, name);
  int h = *hint;
  // A hint may come from another structure or an older layout, so it is range checked and its name
  // compared before it is believed. Word 0 is refused, which lets 0 stand for "no hint".
  if (h >= 1 && h < r->wordCount) {
    // A short name lies in its cell: names are kept in lower case, so the
    // same bytes are the same name (anything else is compared as text).
    const Value& n = r->words[h].name;
    // The search for a zero byte within the eight text bytes guarantees that strcmp stops inside
    // the cell.
    if (n.isString() && n.size() >= 1 && n.size() <= 8 && std::memchr(n.b, 0, 8) &&
        std::strcmp(n.chars(), name) == 0)
      return h;
    const char* t = ValueToText(&n);
    if (t && CompareNoCase(t, name) == 0) return h;
  }
  int k = FindWord(r, name);
  if (k >= 0) *hint = k;
  return k;
}

// Adds an element named `name` (the empty second element of a new structure
// is taken first). Returns its word index or -1.
int AddWord(Record* r, const Value* name) {
  int k;
  // A new structure has two words, the second blank. Its first element takes index 1 and the count
  // stays 2; the next element gets index 2 and the count becomes 3.
  if (r->wordCount == 2 && r->words[1].name.isNull() && r->words[1].value.isNull()) {
    k = 1;
  } else {
    if (r->wordCount >= kMaxWords) {
      ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
      return -1;
    }
    // Room is made before the count goes up, so a failed growth leaves the record as it was.
    // Growing may move the words: take no pointer into them across this call.
    if (r->wordCount >= r->capacity && !GrowWords(r, r->wordCount + 1)) return -1;
    k = r->wordCount++;
    std::memset(&r->words[k], 0, sizeof(Word));
  }
  CopyValue(name, &r->words[k].name);
  MarkChanged(r);
  return k;
}

// Builds the lower-case name cell used for classes and elements. TextToStringValue may answer with
// a cell other than the one passed in, which is then copied to out; a null answer clears out.
void MakeName(const char* text, Value* out) {
  std::string lower = LowerCopy(text);
  Value* p = TextToStringValue(out, lower.c_str());
  if (p && p != out) CopyValue(p, out);
  else if (!p) ClearValue(out);
}

}  // namespace

// An undeclared class name falls back to "quen" here. NewStructureOfClass takes the name without
// that check.
Record* NewStructure(const char* klassIn, Value* out) {
  std::string klass = LowerCopy(klassIn && *klassIn ? klassIn : "quen");
  if (klass != "quen" && !ClassDeclared(klass.c_str())) klass = "quen";
  return NewStructureOfClass(klass.c_str(), out);
}

Record* NewStructureOfClass(const char* klass, Value* out) {
  Value name;
  MakeName(klass, &name);
  return NewStructureOfClassCell(&name, out);
}

// Creates the record with word 0 carrying the class name and word 1 blank, which AddWord fills
// with the first element.
Record* NewStructureOfClassCell(const Value* klass, Value* out) {
  Record* r = NewRecord(2, kStructure, "New", nullptr, nullptr);
  if (!r) {
    if (out) ClearValue(out);
    return nullptr;
  }
  if (r->capacity < 2 && !GrowWords(r, 2)) return nullptr;
  r->wordCount = 2;
  std::memset(r->words, 0, 2 * sizeof(Word));
  CopyValue(klass, &r->words[0].name);
  // The words were just filled in by hand. Without this flag StructureRecord would run BuildWords
  // over them at the next access.
  r->flags |= recflag::kWordsBuilt;
  MarkChanged(r);
  if (out) CopyValue(&r->cell, out);
  return r;
}

// The text lies in a static buffer that the next call overwrites. Anything but a whole structure,
// arrays and stack frames included, gives an empty string.
const char* StructureClass(const Value* v) {
  static char buffer[80];
  buffer[0] = 0;
  const Value* d = Deref(v);
  if (d->type() != kStructure || d->size() != 32) return buffer;
  Record* r = RecordOf(d);
  if (!r) return buffer;
  if (!(r->flags & kFrameRecord) && !(r->flags & recflag::kWordsBuilt)) BuildWords(r);
  StrCopyN(buffer, ClassOf(r), sizeof buffer);
  return buffer;
}

// memberClass receives an empty string both for a name that is not a member and for a member
// declared without a class.
bool IsClassMember(const char* klass, const char* name, char* memberClass, int size) {
  std::string mc;
  bool ok = MemberOf(LowerCopy(klass), LowerCopy(name), &mc, 0);
  if (memberClass && size > 0) StrCopyN(memberClass, mc.c_str(), size);
  return ok;
}

// Whether the name cell of a word holds the name (a short lower-case name
// compares byte for byte; anything else without regard to case).
bool NameIs(const Value* cell, const Value* nameCell, const char* name) {
  bool as = cell->isString(), bs = nameCell->isString();
  // Sizes up to 8 mean the text lies in the cell itself, so no text has to be fetched. Masking
  // with 0xdf drops the case bit: 'a' (0x61) and 'A' (0x41) both become 0x41.
  if (as && bs && cell->size() <= 8 && nameCell->size() <= 8) {
    int n = cell->size();
    if (n != nameCell->size()) return false;
    if (std::memcmp(cell->b, nameCell->b, static_cast<size_t>(n)) == 0) return true;
    for (int i = 0; i < n; ++i)
      if (cell->b[i] != nameCell->b[i] && (cell->b[i] & 0xdf) != (nameCell->b[i] & 0xdf)) return false;
    return true;
  }
  // One text fits in its cell and the other does not, so their lengths differ and they cannot be
  // equal.
  if (as && bs && ((cell->size() <= 8) != (nameCell->size() <= 8))) return false;
  const char* t = ValueToText(cell);
  return t && CompareNoCase(t, name) == 0;
}

// Whether a structure's class (the name cell of word 0) is the system class.
bool IsSystemClassName(const Value* c) {
  // A null or empty class name counts as the system class, in line with ClassOf.
  if (IsPlainSystemClassCell(c) || c->isNull()) return true;
  // Five bytes are the four letters and the closing zero, which the size of a string cell
  // includes.
  if (c->isString() && c->size() == 5) return std::memcmp(c->b, "quen", 5) == 0;
  const char* t = ValueToText(c);
  return !t || !*t || CompareNoCase(t, "quen") == 0;
}

// The two records RecordOfHandle found last, the newest at index 0.
StructureSeen g_structureSeen[2];
// Declared members whose class and name both fit in their cells. Each pair has one slot, so a
// newer pair simply replaces an older one there.
MemberSeen g_memberSeen[8];

namespace {

// Members of classes found declared, by the texts of longer names.
struct MemberSeenText {
  // The texts are stored without a closing zero; the two length fields say how many bytes count.
  char klass[32];
  char name[32];
  uint8_t klassLength;
  uint8_t nameLength;
  uint32_t epoch;
  bool used;
};
MemberSeenText g_memberSeenText[8];

// Picks one of 8 slots. Both lengths must be at least 1, as the last characters are read. Class
// "customer" and name "address" with lengths 8 and 7 give 8 + 7 + 114 + 115 + 97 = 341, and 341 &
// 7 is slot 5.
int TextSlot(const char* klass, int kl, const char* name, int nl) {
  return (kl + nl + static_cast<unsigned char>(klass[kl - 1]) + static_cast<unsigned char>(name[nl - 1]) +
          static_cast<unsigned char>(name[0])) & 7;
}

// Notes that `name` is a declared member (of no member class) of `klass`.
void NoteMember(const Value* klass, const Value* name) {
  if (InlineCell(klass) && InlineCell(name)) {
    MemberSeen& m = g_memberSeen[MemberSeenSlot(klass, name)];
    // Ten bytes take in the eight text bytes plus the size and type bytes.
    std::memcpy(m.klass, klass->b, 10);
    std::memcpy(m.name, name->b, 10);
    m.epoch = MethodCacheEpoch();
    m.used = true;
    return;
  }
  const char *kc, *nc;
  int kl, nl;
  // Names over 31 bytes do not fit the table and are not noted; they go through MemberOf each
  // time.
  if (!StringCharsOf(klass, &kc, &kl) || !StringCharsOf(name, &nc, &nl) || kl < 1 || nl < 1 || kl > 31 || nl > 31)
    return;
  MemberSeenText& m = g_memberSeenText[TextSlot(kc, kl, nc, nl)];
  std::memcpy(m.klass, kc, static_cast<size_t>(kl));
  std::memcpy(m.name, nc, static_cast<size_t>(nl));
  m.klassLength = static_cast<uint8_t>(kl);
  m.nameLength = static_cast<uint8_t>(nl);
  // The epoch ties the note to the declarations it was drawn from: KnownMemberText ignores the
  // entry once the epoch has changed.
  m.epoch = MethodCacheEpoch();
  m.used = true;
}

}  // namespace

// True means the member was noted in the current epoch. False says nothing about membership: the
// pair may be unnoted, replaced by another in its slot, or too long, and the full check has to
// decide.
bool KnownMemberText(const Value* klass, const Value* name) {
  const char *kc, *nc;
  int kl, nl;
  if (!StringCharsOf(klass, &kc, &kl) || !StringCharsOf(name, &nc, &nl) || kl < 1 || nl < 1 || kl > 31 || nl > 31)
    return false;
  const MemberSeenText& m = g_memberSeenText[TextSlot(kc, kl, nc, nl)];
  return m.used && m.klassLength == kl && m.nameLength == nl && m.epoch == MethodCacheEpoch() &&
         std::memcmp(m.klass, kc, static_cast<size_t>(kl)) == 0 && std::memcmp(m.name, nc, static_cast<size_t>(nl)) == 0;
}

Record* RecordOfHandle(uint32_t h) {
  const Value* o = static_cast<const Value*>(HandleGet(h));
  // The first 10 bytes tell a Record (its own cell: resident, compound, size 32).
  if (!o || !o->has(kResident) || !o->isCompoundType() || o->size() != 32) return nullptr;
  Record* r = reinterpret_cast<Record*>(const_cast<Value*>(o));
  // The record must name the same handle as the one asked for; otherwise the object is not taken
  // as its record.
  if (r->handle != h) return nullptr;
  // The newest entry moves to second place before it is replaced. A handle refused above leaves
  // both entries alone.
  g_structureSeen[1] = g_structureSeen[0];
  g_structureSeen[0] = StructureSeen{h, g_handleTable.released, r};
  return r;
}

// A shortcut that copies the class cell without going through text. False means the shortcut does
// not apply, not that v has no class.
bool ShortClassCell(const Value* v, Value* cls) {
  if (v->b[8] == 32 && (v->b[9] & (kTypeMask | kMemRef)) == (kStructure | kMemRef)) {
    Record* r = SeenRecordOfHandle(v->u32());
    if (r && !(r->flags & kFrameRecord) && (r->flags & recflag::kWordsBuilt) && r->words && r->wordCount >= 1) {
      const Value& c = r->words[0].name;
      // The first zero must be the last counted byte: "point" has size 6 and its zero at b[5].
      // One-byte (empty) names and longer texts are left to the general way.
      if (c.type() == kLowerString && c.size() >= 2 && c.size() <= 8 && !c.has(kMemRef) &&
          std::memchr(c.b, 0, 8) == c.b + c.size() - 1) {
        CopyValue(&c, cls);
        return true;
      }
    }
  }
  return false;
}

namespace {

// The class a structure value carries with a reference to it: its class name
// as MakeName makes it. A short lower-case name is the class cell itself.
void ValueClassCell(const Value* v, Value* cls) {
  // When the shortcut fails, StructureClass finds the class and builds the words if needed. An
  // empty class leaves cls as the caller set it.
  if (ShortClassCell(v, cls)) return;
  const char* c = StructureClass(v);
  if (c && *c) MakeName(c, cls);
}

}  // namespace

bool ElementReferenceV(const Value* left, const Value* nameCell, Value* out, Value* cls) {
  Record* r;
  int k;
  return ElementReferenceAt(left, nameCell, out, cls, &r, &k);
}

// Turns "structure -> name" into a reference cell: finds the record, checks the name against the
// class, finds the word and adds it if it is missing. So merely seeking an absent element of an
// ordinary structure creates it. On failure *record is null and *word is -1.
bool ElementReferenceAt(const Value* left, const Value* nameCell, Value* out, Value* cls, Record** record,
                        int* word) {
  *record = nullptr;
  *word = -1;
  // The outputs are cleared before left and nameCell are read, so the caller must pass separate
  // cells.
  std::memset(out, 0, sizeof *out);
  if (cls) std::memset(cls, 0, sizeof *cls);
  Record* r = StructureRecord(left);
  if (!r || !r->words) return false;
  char name[80];
  // A short lower-case name is already in the form wanted: its eight bytes are copied and closed
  // with a zero, skipping the text conversion.
  if (nameCell->type() == kLowerString && nameCell->size() <= 8) {
    std::memcpy(name, nameCell->b, 8);
    name[8] = 0;
  } else {
    const char* nt = ValueToText(nameCell);
    StrCopyN(name, nt ? nt : "", sizeof name);
    StrLower(name);
  }
  if (!name[0]) {
    ReportError(kErrSeekNullElement, "Attempt to seek null element in class", ClassOf(r));
    return false;
  }
  std::string memberClass;
  bool frame = (r->flags & kFrameRecord) != 0;
  // Stack frames and structures of the system class have no declared members to check against.
  bool systemClass = frame || r->wordCount < 1 || IsSystemClassName(&r->words[0].name);
  // The hidden members of table records ("qdbrec", "qmrn" + memo field) are
  // every structure's.
  const bool hidden = name[0] == 'q' && (std::strcmp(name, "qdbrec") == 0 || std::strncmp(name, "qmrn", 4) == 0);
  if (!systemClass && !hidden && r->wordCount > 1) {
    // The check comes before the search, so a name outside the declaration is refused even if the
    // structure already has a word of that name.
    if (!MemberOf(ClassOf(r), name, &memberClass, 0)) {
      std::string klass = ClassOf(r);
      ReportError(kErrNotAMember, "Element", name, "is not a member of Class", klass.c_str());
      return false;
    }
    // A member of no member class: the quick way may take it from now on.
    if (memberClass.empty()) NoteMember(&r->words[0].name, nameCell);
  }
  int k = -1;
  // In a stack frame word 0 is the element "method" (the current line). A
  // short name compares its whole cell first (the common case: the same
  // lower-case word).
  const bool shortName = nameCell->isString() && nameCell->size() <= 8;
  // The name's bytes as one number (the bytes past its size are not compared).
  uint64_t shortBytes = 0, shortMask = 0;
  if (shortName) {
    std::memcpy(&shortBytes, nameCell->b, 8);
    // The mask covers the counted bytes: "abc" has size 4 and mask 0xffffffff. Size 8 is handled
    // apart because shifting a 64-bit number by 64 is undefined in C++.
    shortMask = nameCell->size() >= 8 ? ~uint64_t{0} : ((uint64_t{1} << (8 * nameCell->size())) - 1);
  }
  for (int j = frame ? 0 : 1; j < r->wordCount; ++j) {
    const Value* c = &r->words[j].name;
    if (shortName && c->size() == nameCell->size() && c->typeByte() == nameCell->typeByte()) {
      uint64_t bytes;
      std::memcpy(&bytes, c->b, 8);
      if (((bytes ^ shortBytes) & shortMask) == 0) {
        k = j;
        break;
      }
    }
    // Catches what the byte comparison passes over, such as names in another case or long names.
    if (NameIs(c, nameCell, name)) {
      k = j;
      break;
    }
  }
  if (k < 0) {
    if (frame) return false;  // a stack frame gets no new elements
    Value nameValue{};
    MakeName(name, &nameValue);
    k = AddWord(r, &nameValue);
    if (k < 0) return false;
  }
  if (g_windowElements.on) g_windowElements.touched(r, k, false);
  // The word index travels in the one-byte size as 33 + k, and 33 + 222 = 255 is the largest that
  // fits. Later words can exist and be read by name through GetNamedElement, but not referenced.
  if (k > kMaxReferencedWord) {
    ReportError(kErrTooManyElements, "Cannot exceed", "222", "elements in structure or line");
    return false;
  }
  *out = r->cell;
  // These flags belong to the record's own cell. RecordOfHandle takes kResident as the mark of a
  // record, so a copied reference must not carry it.
  out->b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
  // Word 5 gives size 38; whoever follows the reference subtracts 33 to get the word back.
  out->setSize(static_cast<uint8_t>(33 + k));
  *record = r;
  *word = k;
  // A class named in the declaration goes first; failing that, the class of the structure now held
  // by the element. Otherwise cls stays zero.
  if (cls) {
    if (!memberClass.empty()) {
      MakeName(memberClass.c_str(), cls);
    } else {
      const Value* v = &r->words[k].value;
      if (v->type() == kStructure && v->size() == 32) ValueClassCell(v, cls);
    }
  }
  return true;
}


// The quick form of ElementReferenceAt for a place in the code that asks for the same name
// repeatedly. The caller keeps *hint between calls, with 0 for none.
bool ElementReferenceHinted(const Value* left, const Value* nameCell, int* hint, Value* out, Value* cls,
                            Record** record, int* word) {
  const int k = *hint;
  if (Record* r = ElementAtHint(left, nameCell, k)) {
    if (g_windowElements.on) g_windowElements.touched(r, k, false);
    *out = r->cell;
    out->b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
    out->setSize(static_cast<uint8_t>(33 + k));
    *record = r;
    *word = k;
    if (cls) {
      std::memset(cls, 0, sizeof *cls);
      const Value* v = &r->words[k].value;
      if (v->type() == kStructure && v->size() == 32) ValueClassCell(v, cls);
    }
    return true;
  }
  // The full lookup also renews the hint. A failure or a stack frame sets it to 0.
  bool ok = ElementReferenceAt(left, nameCell, out, cls, record, word);
  *hint = ok && *record && !((*record)->flags & kFrameRecord) ? *word : 0;
  return ok;
}

// A null name is treated as empty, which ends in the "null element" error when left is a
// structure.
bool ElementReference(const Value* left, const char* name, Value* out) {
  Value n{};
  MakeName(name ? name : "", &n);
  return ElementReferenceV(left, &n, out, nullptr);
}

Value* GetNamedElement(const Value* structure, const char* name, Value* out) {
  return GetNamedElementHinted(structure, name, out, nullptr);
}

// Unlike ElementReferenceAt this adds nothing and reports nothing: a missing element, a blank name
// or a value that is no structure leaves out null. The structure must not be passed in the same
// cell as out, which is cleared first.
Value* GetNamedElementHinted(const Value* structure, const char* name, Value* out, int* hint) {
  ClearValue(out);
  Record* r = StructureRecord(structure);
  if (!r || !r->words || !name || !*name) return out;
  int k = FindWordHinted(r, name, hint);
  if (k < 0) return out;
  if (g_windowElements.on) g_windowElements.touched(r, k, false);
  CopyValue(Deref(&r->words[k].value), out);
  return out;
}

// Four texts are kept in turn, so up to four results can be used in one expression. The fourth
// call after this one overwrites the text returned here.
const char* GetNamedText(const Value* structure, const char* name) {
  static std::string ring[4];
  static int next = 0;
  Value v{};
  GetNamedElement(structure, name, &v);
  const char* t = ValueToText(&v);
  std::string& slot = ring[next];
  next = (next + 1) % 4;
  slot = t ? t : "";
  return slot.c_str();
}

int32_t GetNamedInt(const Value* structure, const char* name) {
  Value v{};
  GetNamedElement(structure, name, &v);
  return ValueToInt(&v);
}

bool SetNamedElement(const Value* structure, const char* name, const Value* v) {
  return SetNamedElementHinted(structure, name, v, nullptr);
}

// Stores the value v leads to, not a reference, and adds the element if it is missing. Stack
// frames are refused.
bool SetNamedElementHinted(const Value* structure, const char* name, const Value* v, int* hint) {
  Record* r = StructureRecord(structure);
  if (!r || !r->words) return false;
  if (!name || !*name) {
    ReportError(kErrSeekNullElementToSet, "Attempt to seek null element in class", ClassOf(r));
    return false;
  }
  if (r->flags & kFrameRecord) {
    ReportError(kErrAssignmentOfStack, "Assignment of stack");
    return false;
  }
  const Value* src = Deref(v);
  int k = FindWordHinted(r, name, hint);
  if (k >= 0) {
    // An equal value counts as success without marking the record changed or notifying the element
    // watch.
    if (SameValue(&r->words[k].value, src)) return true;
  } else {
    std::string klass = ClassOf(r);
    // Membership matters just for a name the structure does not have yet; an existing element can
    // be set whatever the class declares.
    if (g_memberChecking && !MemberOf(klass, LowerCopy(name), nullptr, 0)) {
      ReportError(kErrNotAMemberToSet, "Element", name, "is not a member of Class", klass.c_str());
      return false;
    }
    Value nameValue{};
    MakeName(name, &nameValue);
    k = AddWord(r, &nameValue);
    if (k < 0) return false;
    if (hint) *hint = k;
  }
  CopyValue(src, &r->words[k].value);
  MarkChanged(r);
  // Called after the copy, so the watch finds the new value in the word.
  if (g_windowElements.on) g_windowElements.touched(r, k, true);
  return true;
}

// Null and empty text both store a null value.
bool SetNamedText(const Value* structure, const char* name, const char* text) {
  Value cell{};
  if (text && *text) {
    Value* p = TextToStringValue(&cell, text);
    if (p && p != &cell) CopyValue(p, &cell);
  }
  return SetNamedElement(structure, name, &cell);
}

bool SetNamedInt(const Value* structure, const char* name, int32_t n) {
  Value cell{};
  IntToValue(&cell, n);
  return SetNamedElement(structure, name, &cell);
}

void SetMemberChecking(bool on) { g_memberChecking = on; }

// Made on first use, and again whenever g_global no longer leads to a record, as after
// ForgetGlobalStructure.
Value* GlobalStructure(Value* out) {
  if (!RecordOf(&g_global)) {
    ClearValue(&g_global);
    if (Record* r = NewStructure("quen", &g_global)) {
      r->flags |= recflag::kSystem;
      r->cell.set(kLocked);
    }
  }
  if (out) CopyValue(&g_global, out);
  return out;
}

void ForgetClassDeclarations() {
  g_decls.clear();
  g_declFilled = false;
}

void ForgetGlobalStructure() { ClearValue(&g_global); }

// ---- built-in handlers ----

Value* QuenGlobalHandler(Value* const*) {
  static Value out{};
  GlobalStructure(&out);
  return &out;
}

// Tries structure to structure, then text to text, and reports an error if neither works. The
// result is 1 on success and null otherwise.
Value* QuenMoveHandler(Value* const* args) {
  ClearValue(&g_moveResult);
  Value from{}, to{};
  if (args[0]) CopyValue(Deref(args[0]), &from);
  if (args[1]) CopyValue(Deref(args[1]), &to);
  std::string klass;
  if (args[2]) klass = LowerCopy(ValueToText(Deref(args[2])));
  uint8_t ft = from.type(), tt = to.type();
  // An array is accepted as the target but not as the source.
  bool toStruct = (tt == kStructure || tt == kArray || tt == kFramePointer) && RecordOf(&to);
  bool fromStruct = (ft == kStructure || ft == kFramePointer) && RecordOf(&from);
  if (toStruct && fromStruct) {
    Record* rf = StructureRecord(&from);
    Record* rt = StructureRecord(&to);
    if (!rf || !rt || !rf->words || !rt->words) return &g_moveResult;
    if (rt->flags & kFrameRecord) {
      ReportError(kErrAssignmentOfStack, "Assignment of stack");
      return &g_moveResult;
    }
    // Moving a structure onto itself is done already, and must not reach the copy loops.
    if (rf == rt) {
      IntToValue(&g_moveResult, 1);
      return &g_moveResult;
    }
    // The whole record is taken over, class name in word 0 included. With 3 source words and 5 in
    // the target, words 3 and 4 are zeroed and the count becomes 3.
    if (klass.empty() || klass == "quen" || klass == ClassOf(rf)) {
      int n = rf->wordCount;
      if (n > rt->capacity && !GrowWords(rt, n)) return &g_moveResult;
      for (int k = 0; k < n; ++k) {
        CopyValue(&rf->words[k].value, &rt->words[k].value);
        CopyValue(&rf->words[k].name, &rt->words[k].name);
      }
      for (int k = n; k < rt->wordCount; ++k) std::memset(&rt->words[k], 0, sizeof(Word));
      rt->wordCount = static_cast<uint16_t>(n);
      MarkChanged(rt);
    } else {
      // With another class given, just the elements that are members of it are moved. The target
      // keeps its own class and its other elements.
      for (int k = 1; k < rf->wordCount; ++k) {
        const char* nt = ValueToText(&rf->words[k].name);
        if (!nt || !*nt) continue;
        std::string name = LowerCopy(nt);
        if (!MemberOf(klass, name, nullptr, 0)) continue;
        Value v = rf->words[k].value;
        SetNamedElement(&to, name.c_str(), &v);
        // Setting an element can add words to the target, so both records are looked up afresh
        // before the next pass.
        rt = StructureRecord(&to);
        rf = StructureRecord(&from);
        if (!rt || !rf) break;
      }
    }
    IntToValue(&g_moveResult, 1);
    return &g_moveResult;
  }
  if (tt == kText) {
    Record* source = TextRecordOf(&from);
    Record* target = TextRecordOf(&to);
    if (target && MoveText(source, target)) {
      IntToValue(&g_moveResult, 1);
      return &g_moveResult;
    }
  }
  const char* a = ValueToText(&from);
  // The first text is copied before ValueToText runs again, so the message does not depend on the
  // earlier pointer staying valid.
  std::string fromText = a ? a : "";
  const char* b = ValueToText(&to);
  std::string toText = b ? b : "";
  ReportError(kErrUnableToMove, "Unable to move", fromText.c_str(), "to", toText.c_str());
  return &g_moveResult;
}

}  // namespace quen::lang
