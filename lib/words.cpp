// The built-in family of the classes Word and Class (Class:Read and Class:Write
// are with the class files).
//
// Decisions of this file:
// - Word:AtPut and Class:AtPut grow a row to n + 7 words but never beyond 256:
//   a position up to 256 is stored, one beyond is error 334.
// - On an array every position is an element (word n is element n - 1), so the
//   stores reach the chunks of the chunked form and its directory words are
//   never seen; Word:AtIns and Word:AtDel leave arrays alone.
// - A stack frame is never shifted by Word:AtIns/AtDel, and Word:AtPut on a
//   frame stores only within its words in use.
// - Word:In and Class:In compare a string cell only when its size byte is the
//   searched text's length + 1; numbers, dates and times are compared by their
//   text whatever their size; compounds never match.
#include "lib/words.h"

#include <cstring>
#include <string>
#include <vector>

#include "lang/builtins.h"
#include "lang/interp.h"
#include "lang/tokenizer.h"
#include "lib/arrays.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "store/compound.h"

#include "lib/lib_internal.h"

namespace quen::lib {

namespace {

Value g_result;

// What a value's words are.
struct Row {
  enum Kind { kNone, kRecord, kArray, kLine } kind = kNone;
  Record* record = nullptr;  // structure, frame or text line
  Value array{};             // kArray: the array's cell
  // kLine: the tokens of a value that is not a compound (a temporary line).
  std::vector<Word> tokens;
};

bool IsFrame(const Record* r) { return r && (r->flags & kFrameRecord); }

void TakeRow(Value* arg, Row* row) {
  const Value* v = arg ? Deref(arg) : nullptr;
  if (!v || v->isNull()) return;
  if (v->type() == kArray) {
    if (!ArrayRecordOf(v)) return;
    row->kind = Row::kArray;
    CopyValue(v, &row->array);
    row->array.setSize(32);
    return;
  }
  if (v->type() == kStructure || v->type() == kText || v->type() == kFramePointer) {
    Record* r = RecordOf(v);
    if (!r) return;
    if (r->cell.type() == kText) {
      // A line that has characters and no tokens yet is tokenized first.
      if (!(r->flags & recflag::kWordsBuilt) && r->text && r->text[0]) TokenizeLine(r, false);
    } else if (!(r->flags & recflag::kWordsBuilt)) {
      BuildWords(r);
    }
    if (!r->words && r->wordCount) return;
    row->kind = Row::kRecord;
    row->record = r;
    return;
  }
  // Any other value: its text as a one-line text, tokenized into our own words.
  const char* t = ValueToText(v);
  if (!t || !*t) return;
  std::string text = t;
  row->tokens.resize(kMaxWords);
  const int n = TokenizeText(text.c_str(), row->tokens.data(), kMaxWords, false);
  row->tokens.resize(static_cast<size_t>(n > 0 ? n : 0));
  row->kind = Row::kLine;
}

int WordCount(const Row& row) {
  switch (row.kind) {
    case Row::kRecord: return row.record->wordCount;
    case Row::kLine: return static_cast<int>(row.tokens.size());
    case Row::kArray: return ArrayLength(&row.array) + 1;
    default: return 0;
  }
}

// The cell of word n (1-based) for reading, or null.
const Value* CellAt(Row& row, int32_t n, bool name, Value* scratch) {
  if (n < 1) return nullptr;
  if (row.kind == Row::kArray) {
    if (name) {
      const Word* w = ArrayElementWord(&row.array, n - 1);
      return w ? &w->name : nullptr;
    }
    ArrayGetElement(&row.array, n - 1, scratch);
    return scratch;
  }
  if (n - 1 >= WordCount(row)) return nullptr;
  const Word& w = row.kind == Row::kRecord ? row.record->words[n - 1] : row.tokens[static_cast<size_t>(n - 1)];
  return name ? &w.name : &w.value;
}

Value* ResultOf(const Value* cell) {
  ClearValue(&g_result);
  if (!cell) return nullptr;
  if (const Value* r = ResolveValue(cell)) CopyValue(r, &g_result);
  return g_result.isNull() ? nullptr : &g_result;
}

Value* At(Value* const* args, bool name) {
  Row row;
  TakeRow(args[0], &row);
  if (row.kind == Row::kNone) return nullptr;
  Value scratch{};
  return ResultOf(CellAt(row, ValueToInt(ResolvedArg(args, 1)), name, &scratch));
}

Value* WordAt(Value* const* args) { return At(args, false); }
Value* ClassAt(Value* const* args) { return At(args, true); }

Value* AtPut(Value* const* args, bool name) {
  Row row;
  TakeRow(args[0], &row);
  const int32_t n = ValueToInt(ResolvedArg(args, 1));
  if (n < 1 || row.kind == Row::kNone || row.kind == Row::kLine) return nullptr;
  Value v{};
  if (const Value* r = ResolveValue(ResolvedArg(args, 2))) CopyValue(r, &v);
  if (name && v.isString()) {
    if (const Value* low = LowerValue(&v)) CopyValue(low, &v);
  }
  if (row.kind == Row::kArray) {
    if (!name) {
      ArraySetElement(&row.array, n - 1, &v);
      return nullptr;
    }
    Value ref{};
    if (!ArrayElementReference(&row.array, n - 1, &ref)) return nullptr;
    Value whole = ref;
    whole.setSize(32);
    if (Record* r = RecordOf(&whole)) {
      CopyValue(&v, &r->words[ref.size() - 33].name);
      MarkChanged(r);
    }
    return nullptr;
  }
  Record* r = row.record;
  if (n - 1 >= r->wordCount) {
    if (IsFrame(r)) return nullptr;  // a frame is only written within its words
    if (n > kMaxWords) {
      ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
      return nullptr;
    }
    if (n - 1 >= r->capacity && !GrowWords(r, n + 7 > kMaxWords ? kMaxWords : n + 7)) return nullptr;
    for (int i = r->wordCount; i < n; ++i) std::memset(&r->words[i], 0, sizeof(Word));
    r->wordCount = static_cast<uint16_t>(n);
  }
  Word& w = r->words[n - 1];
  CopyValue(&v, name ? &w.name : &w.value);
  if (!IsFrame(r)) MarkChanged(r);
  return nullptr;
}

Value* WordAtPut(Value* const* args) { return AtPut(args, false); }
Value* ClassAtPut(Value* const* args) { return AtPut(args, true); }

Value* InsDel(Value* const* args, bool insert) {
  Row row;
  TakeRow(args[0], &row);
  const int32_t n = ValueToInt(ResolvedArg(args, 1));
  if (row.kind != Row::kRecord || n < 1 || IsFrame(row.record)) return nullptr;
  Record* r = row.record;
  const int i = n - 1;
  const int w = r->wordCount;
  int32_t count = ValueToInt(ResolvedArg(args, 2));
  if (count == 0) count = w - i;
  if (count <= 0 || i >= w) return nullptr;
  if (count > w - i) count = w - i;
  if (insert) {
    if (w + count > kMaxWords) {
      ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
      return nullptr;
    }
    if (w + count > r->capacity && !GrowWords(r, w + count + 8 > kMaxWords ? kMaxWords : w + count + 8))
      return nullptr;
    std::memmove(&r->words[i + count], &r->words[i], static_cast<size_t>(w - i) * sizeof(Word));
    std::memset(&r->words[i], 0, static_cast<size_t>(count) * sizeof(Word));
    r->wordCount = static_cast<uint16_t>(w + count);
  } else {
    std::memmove(&r->words[i], &r->words[i + count], static_cast<size_t>(w - i - count) * sizeof(Word));
    std::memset(&r->words[w - count], 0, static_cast<size_t>(count) * sizeof(Word));
    r->wordCount = static_cast<uint16_t>(w - count);
  }
  MarkChanged(r);
  return nullptr;
}

Value* WordAtIns(Value* const* args) { return InsDel(args, true); }
Value* WordAtDel(Value* const* args) { return InsDel(args, false); }

// Whether a cell holds the searched text (of length `length`).
bool CellMatches(const Value* cell, const char* text, int length) {
  if (!cell || cell->isNull()) return false;
  const uint8_t t = cell->type();
  if (t == kString || t == kLowerString || t == kElementString) {
    if (cell->size() != length + 1) return false;
  } else if (t != kInteger && t != kFloat && t != kDate && t != kTime) {
    return false;
  }
  const char* c = ValueToText(cell);
  return c && CompareNoCase(c, text) == 0;
}

struct Search {
  const char* text;
  int length;
  bool name;
  int32_t found;
};

void SearchElement(int32_t n, const Value* v, void* ctx) {
  Search* s = static_cast<Search*>(ctx);
  if (s->found >= 0) return;
  const Word* w = reinterpret_cast<const Word*>(v);
  if (CellMatches(s->name ? &w->name : &w->value, s->text, s->length)) s->found = n + 1;
}

Value* In(Value* const* args, bool name) {
  Row row;
  TakeRow(args[0], &row);
  if (row.kind == Row::kNone) return nullptr;
  const char* t = ValueToText(ResolvedArg(args, 1));
  if (!t || !*t) return nullptr;
  std::string text = t;
  Search s{text.c_str(), static_cast<int>(text.size()), name, -1};
  if (row.kind == Row::kArray) {
    ForEachElement(&row.array, 0, ArrayLength(&row.array), SearchElement, &s);
    if (s.found < 0 && name) {
      // Word 1's name cell is the array's class.
      Record* r = ArrayRecordOf(&row.array);
      if (r && CellMatches(&r->words[0].name, s.text, s.length)) s.found = 1;
    }
  } else {
    const int count = WordCount(row);
    for (int i = 0; i < count && s.found < 0; ++i) {
      const Word& w = row.kind == Row::kRecord ? row.record->words[i] : row.tokens[static_cast<size_t>(i)];
      if (CellMatches(name ? &w.name : &w.value, s.text, s.length)) s.found = i + 1;
    }
  }
  if (s.found < 1) return nullptr;
  IntToValue(&g_result, s.found);
  return &g_result;
}

Value* WordIn(Value* const* args) { return In(args, false); }
Value* ClassIn(Value* const* args) { return In(args, true); }

Value* WordLen(Value* const* args) { return WordLenOf(args[0] ? Deref(args[0]) : nullptr, &g_result); }

// clang-format off
const BuiltinRow kRows[] = {
    {"word", "at", WordAt, 2}, {"word", "atdel", WordAtDel, 3}, {"word", "atins", WordAtIns, 3},
    {"word", "atput", WordAtPut, 3}, {"word", "in", WordIn, 2}, {"word", "len", WordLen, 1},
    {"class", "at", ClassAt, 2}, {"class", "atput", ClassAtPut, 3}, {"class", "in", ClassIn, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

Value* WordLenOf(const Value* v, Value* out) {
  ClearValue(out);
  if (!v || v->isNull()) return nullptr;
  Value copy = *v;
  Row row;
  TakeRow(&copy, &row);
  int32_t n = 0;
  switch (row.kind) {
    case Row::kArray: n = ArrayLength(&row.array); break;
    case Row::kRecord: {
      const Record* r = row.record;
      n = r->cell.type() == kText ? r->wordCount : r->wordCount - 1;
      break;
    }
    case Row::kLine: n = static_cast<int32_t>(row.tokens.size()); break;
    default: return nullptr;
  }
  IntToValue(out, n);
  return out->isNull() ? nullptr : out;
}

void InstallWordBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::lib
