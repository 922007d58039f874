// The element text of structures and arrays: finding, decoding and encoding
// elements, the words built from it, element get and set, and resolving and
// assigning through element references.
#include "store/compound.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/compoundparts.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace quen::store {

using namespace storeparts;

namespace storeparts {
Value g_scratchCell;
}  // namespace storeparts

namespace {

// Finds element k: [start, end) within text of length len. Elements beyond the
// text are empty (false).
bool FindElement(const char* text, int len, int k, int* start, int* end) {
  int pos = 0;
  for (int i = 0; i < k; ++i) {
    const void* s = pos < len ? std::memchr(text + pos, kSep, static_cast<size_t>(len - pos)) : nullptr;
    if (!s) return false;
    pos = static_cast<int>(static_cast<const char*>(s) - text) + 1;
  }
  const void* e = pos < len ? std::memchr(text + pos, kSep, static_cast<size_t>(len - pos)) : nullptr;
  *start = pos;
  *end = e ? static_cast<int>(static_cast<const char*>(e) - text) : len;
  return true;
}

// A cell parsed from the cell form carries a StoreRef when it names a record:
// a compound, an element string reference or a stored long string.
bool CarriesStoreRef(const Value& v) {
  if (v.has(kMemRef)) return false;
  uint8_t t = v.type();
  if (t == kStructure || t == kArray || t == kText || t == kElementString) return true;
  if ((t == kString || t == kLowerString) && v.size() > 8) return true;
  return false;
}

Value* MakeString(Value* target, const char* s, int len, char* buffer, int bufferSize) {
  // A string of at most 7 characters without a zero is its own cell (what
  // TextToStringValue makes of it: type 1 with a capital letter, else 5).
  if (len > 0 && len <= 7 && !std::memchr(s, 0, static_cast<size_t>(len))) {
    bool capitals = false;
    for (int i = 0; i < len; ++i) capitals = capitals || (s[i] >= 'A' && s[i] <= 'Z');
    Value cell{};
    std::memcpy(cell.b, s, static_cast<size_t>(len));
    cell.setSize(static_cast<uint8_t>(len + 1));
    cell.setTypeByte(capitals ? kString : kLowerString);
    *target = cell;
    return target;
  }
  char local[64];
  char* work = buffer && bufferSize > len ? buffer : (len < static_cast<int>(sizeof local) ? local : nullptr);
  std::string big;
  if (!work) {
    big.assign(s, static_cast<size_t>(len));
    Value* v = TextToStringValue(target, big.c_str());
    if (v != target) CopyValue(v, target);
    return target;
  }
  std::memmove(work, s, static_cast<size_t>(len));
  work[len] = 0;
  Value* v = TextToStringValue(target, work);
  if (v != target) CopyValue(v, target);
  return target;
}

// Element k of the record's element text (never its words).
Value* DecodeElement(Record* r, int k, const char* p, int n, Value* target, char* buffer, int bufferSize,
                     bool fullString);

}  // namespace

namespace storeparts {


Value* ElementFromText(Record* r, int k, Value* target, char* buffer, int bufferSize, bool fullString) {
  ClearValue(target);
  int len = TextLength(r);
  int s, e;
  if (k < 0 || !FindElement(r->text, len, k, &s, &e) || e == s) return target;
  return DecodeElement(r, k, r->text + s, e - s, target, buffer, bufferSize, fullString);
}


}  // namespace storeparts

namespace {

// Element k of r, whose characters are p[0, n) (n > 0); target is clear.
Value* DecodeElement(Record* r, int k, const char* p, int n, Value* target, char* buffer, int bufferSize,
                     bool fullString) {
  if (p[0] == '(' && n == kCellTextLength) {
    char cell[kCellTextLength + 1];
    std::memcpy(cell, p, kCellTextLength);
    cell[kCellTextLength] = 0;
    Value v{};
    if (TextToCell(cell, &v)) {
      // Only a cell that names a record takes the owner's file number; a number,
      // a date or a short string keeps its payload as written.
      if (FileOf(r) >= 2 && CarriesStoreRef(v)) v.setWord6(FileOf(r));
      v.clear(kResident | kLocked | kMemRef);
      // A stored long string (a string beginning with a bracket, or holding
      // the separator) is loaded at once: no other layer sees its stored cell.
      if (v.isString() && v.size() > 8) {
        if (Value* s2 = ReadStoredString(&v)) CopyValue(s2, target);
        return target;
      }
      CopyValue(&v, target);
      return target;
    }
  }
  if (n <= 7 || fullString || IsNew(r) || r->cell.u32() == 0)
    return MakeString(target, p, n, buffer, bufferSize);
  // A longer string stays a reference to this element until it is used.
  target->setU32(r->cell.u32());
  target->setWord4(static_cast<uint16_t>(k));
  target->setWord6(FileOf(r));
  target->setSize(static_cast<uint8_t>(std::min(n + 1, 255)));
  target->setTypeByte(kElementString);
  return target;
}

}  // namespace

namespace storeparts {

// The text of one element for the value v; false when the value cannot be
// written (a record that could not be stored).
bool EncodeElement(Value* v, std::string& out, uint16_t file) {
  if (!v || v->isNull()) return true;
  uint8_t t = v->type();
  if (v->has(kMemRef) && !v->isString() && !v->isCompoundType()) {
    // A reference to a resident cell: its handle means nothing in a file, so
    // the value it names is stored.
    const Value* target = ResolveValue(v);
    Value copy{};
    if (target && target != v) CopyValue(target, &copy);
    copy.clear(kResident | kLocked);
    if (copy.has(kMemRef) && !copy.isString() && !copy.isCompoundType()) return true;  // reads as null
    return EncodeElement(&copy, out, file);
  }
  if (t == kElementString) {
    // Never store a reference to an element: the element it names may be the
    // one being rewritten. Store the characters.
    Value full{};
    if (!ResolveElementString(v, &full)) return true;
    CopyValue(&full, v);
    t = v->type();
    if (v->isNull()) return true;
  }
  if (t == kString || t == kLowerString) {
    const char* s = ValueToText(v);
    int n = StrLen(s);
    bool plain = n > 0 && s[0] != '(' && std::memchr(s, kSep, static_cast<size_t>(n)) == nullptr;
    if (plain) {
      out.append(s, static_cast<size_t>(n));
      return true;
    }
    Value cell{};
    if (v->size() <= 8 && !v->has(kMemRef)) {
      CopyValue(v, &cell);
    } else {
      if (!StoreString(v, file, &cell)) return false;
    }
    char text[kCellTextLength + 1];
    CellToText(&cell, text);
    out.append(text, kCellTextLength);
    return true;
  }
  if ((t == kStructure || t == kArray || t == kText) && v->has(kMemRef)) {
    Record* child = RecordOf(v);
    if (!child) return true;  // a stale reference reads as null
    if (IsNew(child)) {
      uint16_t childFile = FileOf(child) ? FileOf(child) : file;
      if (child->writing) {
        // A record whose elements are being written refers back to it: it
        // takes its position now and is written whole when its turn comes.
        if (!AllocatePosition(child, childFile)) return false;
      } else if (!WriteRecordTo(child, childFile) && IsNew(child)) {
        return false;
      }
    }
    // The cell now names the stored record: its payload, the cell's own size
    // (an element reference keeps 33 + n) and type, the temporary bit.
    uint8_t size = v->size();
    uint8_t typeByte = static_cast<uint8_t>(v->type() | (child->cell.typeByte() & kTemporary));
    CopyPayload(&child->cell, v);
    v->setSize(size);
    v->setTypeByte(typeByte);
  }
  if ((t == kStructure || t == kArray || t == kText) && !v->has(kMemRef) && v->u32() != 0) {
    // A record of the swap file held by a class-file record moves into that
    // file (a class file never names the swap file); a cell that names the
    // old place of a moved record names the new one.
    FollowMove(v);
    if (file >= 2 && v->word6() == 1) {
      Record* child = RecordOf(v);
      if (child && !MoveToFile(child, file) && FileOf(child) == 1) return false;
      if (child) {
        uint8_t size = v->size();
        uint8_t typeByte = v->type();
        CopyPayload(&child->cell, v);
        v->setSize(size);
        v->setTypeByte(typeByte);
      }
    }
  }
  char text[kCellTextLength + 1];
  Value c{};
  CopyValue(v, &c);
  c.clear(kResident | kLocked);
  CellToText(&c, text);
  out.append(text, kCellTextLength);
  return true;
}

}  // namespace storeparts

void BuildWords(Record* r) {
  if (!r || (r->flags & recflag::kWordsBuilt) || IsText(r)) return;
  int len = TextLength(r);
  int elements = len > 0 ? 1 : 0;
  for (const char* q = r->text; len > 0;) {
    const void* sep = std::memchr(q, kSep, static_cast<size_t>(r->text + len - q));
    if (!sep) break;
    ++elements;
    q = static_cast<const char*>(sep) + 1;
  }
  int needed = std::min((elements + 1) / 2, kMaxWords);
  if (needed < r->wordCount) needed = r->wordCount;
  if (needed > r->capacity && !GrowWords(r, needed)) return;
  // Words beyond the stored count are empty until set.
  for (int i = r->wordCount; i < r->capacity; ++i) std::memset(&r->words[i], 0, sizeof(Word));
  r->wordCount = static_cast<uint16_t>(needed);
  // One pass over the element text: element k is the k-th piece between
  // separators (elements past the text stay empty).
  for (int i = 0; i < needed; ++i) {
    ClearValue(&r->words[i].value);
    ClearValue(&r->words[i].name);
  }
  const char* t = r->text;
  int pos = 0;
  for (int k = 0; k < 2 * needed && pos <= len; ++k) {
    const void* sep = pos < len ? std::memchr(t + pos, kSep, static_cast<size_t>(len - pos)) : nullptr;
    int end = sep ? static_cast<int>(static_cast<const char*>(sep) - t) : len;
    if (end > pos) {
      Value* target = k % 2 == 0 ? &r->words[k / 2].value : &r->words[k / 2].name;
      DecodeElement(r, k, t + pos, end - pos, target, nullptr, 0, false);
    }
    if (!sep) break;
    pos = end + 1;
  }
  r->flags |= recflag::kWordsBuilt;
}

Value* GetElement(Record* r, int k, Value* target, char* textBuffer, int bufferSize, bool fullString) {
  if (!target) target = &g_scratchCell;
  ClearValue(target);
  if (!r || k < 0) return target;
  if ((r->flags & recflag::kWordsBuilt) && k / 2 < r->wordCount) {
    const Value& w = (k % 2 == 0) ? r->words[k / 2].value : r->words[k / 2].name;
    if (w.type() != kElementString) {
      CopyValue(&w, target);
      return target;
    }
    if (!fullString) {
      CopyValue(&w, target);
      return target;
    }
  }
  return ElementFromText(r, k, target, textBuffer, bufferSize, fullString);
}

void SetElement(Record* r, int k, const Value* v) {
  if (!r || k < 0 || IsText(r)) return;
  if (k / 2 >= kMaxWords) {
    ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
    return;
  }
  Value copy{};
  CopyValue(v, &copy);
  if (r->flags & recflag::kWordsBuilt) {
    // The words are the elements (the element text is built from them when
    // the record is written).
    int w = k / 2;
    if (w >= r->capacity && !GrowWords(r, w + 1)) return;
    for (int i = r->wordCount; i <= w; ++i) std::memset(&r->words[i], 0, sizeof(Word));
    if (w >= r->wordCount) r->wordCount = static_cast<uint16_t>(w + 1);
    CopyValue(&copy, k % 2 == 0 ? &r->words[w].value : &r->words[w].name);
    MarkChanged(r);
    return;
  }
  std::string enc;
  uint16_t file = FileOf(r) ? FileOf(r) : (CurrentFileNumber() ? CurrentFileNumber() : 1);
  if (!EncodeElement(&copy, enc, file)) return;
  int len = TextLength(r);
  int s, e;
  std::string text(r->text ? r->text : "", static_cast<size_t>(len));
  if (FindElement(text.data(), len, k, &s, &e)) {
    text.replace(static_cast<size_t>(s), static_cast<size_t>(e - s), enc);
  } else {
    // Pad with empty elements up to k.
    int have = len > 0 ? 1 : 0;
    for (int i = 0; i < len; ++i)
      if (text[static_cast<size_t>(i)] == kSep) ++have;
    if (len == 0 && k > 0) have = 1;
    for (int i = have; i <= k; ++i)
      if (i > 0) text.push_back(kSep);
    text += enc;
  }
  if (static_cast<int>(text.size()) + kHeaderSize + 1 > kRecordLimit) {
    char n[24], lim[16];
    std::snprintf(n, sizeof n, "%zu", text.size() + kHeaderSize + 1);
    std::snprintf(lim, sizeof lim, "%d", kRecordLimit);
    ReportError(kErrWriteTooLong, "Record size", n, "is too long, limit", lim);
    return;
  }
  if (!EnsureTextSize(r, static_cast<int>(text.size()) + 1)) return;
  std::memcpy(r->text, text.data(), text.size());
  r->text[text.size()] = 0;
  if (k / 2 >= r->wordCount) {
    if (k / 2 >= r->capacity) GrowWords(r, k / 2 + 1);
    if (k / 2 < r->capacity) {
      for (int i = r->wordCount; i <= k / 2; ++i) std::memset(&r->words[i], 0, sizeof(Word));
      r->wordCount = static_cast<uint16_t>(k / 2 + 1);
    }
  }
  MarkChanged(r);
}

Word* ResolveWord(int mode, const Value* v) {
  if (!v) return nullptr;
  Value c{};
  const Value* p = v;
  // Follow pointer values to the element reference.
  for (int i = 0; p && i < kMaxFollow; ++i) {
    CopyValue(p, &c);
    if (c.type() == kFramePointer) {
      p = g_interpreterCells.frameValue(c.Get16(0), c.Get16(2));
      continue;
    }
    if (c.has(kMemRef) && c.size() >= 33) break;
    if (c.has(kMemRef)) {
      Value* t = static_cast<Value*>(HandleGet(c.u32()));
      if (!t || t == p || (t->has(kResident) && t->size() == 32)) break;
      p = t;
      continue;
    }
    break;
  }
  if (!c.isCompoundType() || c.size() < 33) return nullptr;
  int n = c.size() - 33;
  Value whole = c;
  whole.setSize(32);
  Record* r = RecordOf(&whole);
  if (!r) return nullptr;
  BuildWords(r);
  if (n >= r->wordCount || !r->words) {
    ReportError(kErrBadWordData, "Bad word data");
    return nullptr;
  }
  if (mode & 4) MarkChanged(r);
  return &r->words[n];
}

void AssignElement(Value* target, const Value* v) {
  if (!target) return;
  Value c{};
  CopyValue(target, &c);
  if (c.type() == kFramePointer) {
    Value* t = g_interpreterCells.frameValue(c.Get16(0), c.Get16(2));
    if (t && t != target) AssignElement(t, v);
    return;
  }
  if (c.isCompoundType() && c.size() >= 33) {
    Word* w = ResolveWord(4, &c);
    if (!w) return;
    // The element takes a copy; the old compound stays owned by the record
    // cache (it is released by the flush once nothing keeps it).
    CopyValue(v, &w->value);
    return;
  }
  if (c.has(kMemRef) && !c.isCompoundType() && !c.isString()) {
    Value* t = static_cast<Value*>(HandleGet(c.u32()));
    if (t && t != target && !t->has(kResident)) {
      CopyValue(v, t);
      return;
    }
  }
  CopyValue(v, target);
}

}  // namespace quen::store
