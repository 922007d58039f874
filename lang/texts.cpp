// Texts: line navigation, line characters, whole-text operations.
#include "lang/texts.h"

#include <cstring>
#include <string>

#include "lang/expr.h"
#include "lang/interp.h"
#include "lang/tokenizer.h"
#include "runtime/memory.h"
#include "store/compound.h"
#include "store/recordfile.h"

using namespace quen::runtime;
using namespace quen::store;
using namespace quen::platform;

namespace quen::lang {

TextHooks g_textHooks;

namespace {

constexpr int kMaxNormalised = 32767;  // characters read by the normalisation
constexpr uint32_t kWalkLimit = 65536;  // bound of every walk over the lines of a text
constexpr uint16_t kTopChanged = recflag::kChanged | recflag::kLinesChanged;

bool IsTextRecord(const Record* r) { return r && r->cell.type() == kText; }
bool HeldInMemory(const Record* r) { return r->cell.has(kMemRef); }

void MarkTopChanged(Record* line) {
  Record* top = TextTop(line);
  if (top) top->flags |= kTopChanged;
}

// The normalised characters of `chars` in a string of our own (the shared work
// buffer may be in use by the caller).
std::string Normalised(const char* chars) {
  const int size = SharedWorkBufferSize();
  char* buf = SharedWorkBuffer();
  const int n = NormaliseLine(chars, buf, size);
  return std::string(buf, static_cast<size_t>(n));
}

// Appends a new line with given (already normalised) characters after the last
// line of x's text; x null makes a new text.
Record* AppendRaw(const std::string& chars, Record* x, const char* tag) {
  if (!x) {
    Record* top = NewRecord(0, kText, tag, chars.empty() ? nullptr : chars.c_str(), nullptr);
    return top;
  }
  Record* last = TextBottom(x);
  if (!last) return nullptr;
  Record* line = NewRecord(0, kText, tag, chars.empty() ? nullptr : chars.c_str(), last);
  if (line) MarkTopChanged(line);
  return line;
}

// Gives a line characters exactly as given (no normalisation).
void PutLineChars(Record* line, const std::string& chars) {
  DiscardTokens(line);
  const int len = static_cast<int>(chars.size());
  const int current = line->text ? StrLen(line->text) : 0;
  if (len > 0 && len <= current && line->text) {
    std::memcpy(line->text, chars.data(), static_cast<size_t>(len));
    line->text[len] = 0;
  } else {
    if (line->text && line->text != line->inlineText) FarFree(line->text, "Array Text");
    line->text = line->inlineText;
    line->textSize = kInlineText;
    line->inlineText[0] = 0;
    if (len >= kInlineText) {
      char* t = static_cast<char*>(FarAlloc(static_cast<size_t>(len) + 1, "Array Text"));
      if (t) {
        line->text = t;
        line->textSize = static_cast<uint32_t>(len + 1);
      }
    }
    const int room = static_cast<int>(line->textSize) - 1;
    const int n = len < room ? len : room;
    if (n > 0) std::memcpy(line->text, chars.data(), static_cast<size_t>(n));
    line->text[n > 0 ? n : 0] = 0;
  }
  int indent = 0;
  while (line->text[indent] == ' ') indent++;
  line->indent = static_cast<uint16_t>(indent);
  line->flags |= kTopChanged;
  MarkTopChanged(line);
}

}  // namespace

int NormaliseLine(const char* chars, char* out, int outSize) {
  if (!out || outSize < 1) return 0;
  int n = 0;
  const int limit = outSize - 1;
  for (int i = 0; chars && chars[i] && i < kMaxNormalised && n < limit; i++) {
    const char c = chars[i];
    if (c == '\r' || c == '\n') break;
    if (c == '\t') {
      int next = (n / 8 + 1) * 8;
      if (next > limit) next = limit;
      while (n < next) out[n++] = ' ';
      continue;
    }
    out[n++] = c;
  }
  int end = n;
  while (end > 0 && out[end - 1] == ' ') end--;
  if (end == 0 && n > 0) end = 1;  // a line of blanks keeps one blank
  out[end] = 0;
  return end;
}

Record* TextRecordOf(const Value* v) {
  if (!v) return nullptr;
  Record* r = RecordOf(Deref(v));  // a variable, element or parameter names its value
  return IsTextRecord(r) ? r : nullptr;
}

int TextLineNumber(const Record* x) { return IsTextRecord(x) ? x->cell.word4() : 0; }

const char* LineChars(const Record* x) { return x && x->text ? x->text : ""; }
bool LineHasChars(const Record* x) { return x && x->text && x->text[0]; }

int TextIndent(const Record* x, int defaultIndent) {
  if (!LineHasChars(x)) return defaultIndent;
  int n = 0;
  while (x->text[n] == ' ') n++;
  return n;
}

Record* TextTop(Record* x) {
  if (!x) return nullptr;
  if (!IsTextRecord(x) || x->cell.word4() == 0) return x;
  if (x->owner && x->owner != x) return x->owner;
  if (HeldInMemory(x)) return x;
  Value cell;
  CopyValue(&x->cell, &cell);
  cell.setWord4(0);
  Record* top = RecordOf(&cell);
  return top ? top : x;
}

Record* TextLine(Record* x, int n) {
  Record* top = TextTop(x);
  if (!top || n < 0) return nullptr;
  if (n == 0) return top;
  if (!IsTextRecord(top) || static_cast<uint32_t>(n) > top->lineCount) return nullptr;
  if (HeldInMemory(top)) {
    Record* p = top;
    for (int i = 0; i < n && p; i++) p = p->nextLine;
    return p;
  }
  Value cell;
  CopyValue(&top->cell, &cell);
  cell.setWord4(static_cast<uint16_t>(n));
  return RecordOf(&cell);
}

Record* TextBottom(Record* x) {
  Record* top = TextTop(x);
  if (!top || !IsTextRecord(top)) return top;
  uint32_t c = top->lineCount;
  if (HeldInMemory(top)) {
    Record* p = top;
    for (uint32_t i = 0; i < c && p->nextLine; i++) p = p->nextLine;
    return p;
  }
  while (c > 0) {
    Record* line = TextLine(top, static_cast<int>(c));
    if (line) return line;
    c--;
    top->lineCount = c;  // a line lost from the end of a stored text leaves the count
    top->flags |= kTopChanged;
  }
  return top;
}

Record* TextNext(Record* x) {
  if (!x || !IsTextRecord(x)) return nullptr;
  if (x->nextLine) return x->nextLine;
  Record* top = TextTop(x);
  if (!top || HeldInMemory(top)) return nullptr;
  const uint32_t n = x->cell.word4();
  if (n < top->lineCount) return TextLine(top, static_cast<int>(n + 1));
  return nullptr;
}

Record* TextPrev(Record* x) {
  if (!x || !IsTextRecord(x)) return nullptr;
  Record* top = TextTop(x);
  if (!top || top == x) return nullptr;
  if (HeldInMemory(top)) {
    Record* p = top;
    for (uint32_t i = 0; p && i < kWalkLimit; i++, p = p->nextLine)
      if (p->nextLine == x) return p;
    return nullptr;
  }
  const int n = x->cell.word4();
  return n > 0 ? TextLine(top, n - 1) : nullptr;
}

void TrimText(Record* x) {
  Record* top = TextTop(x);
  if (!top || !IsTextRecord(top) || top->lineCount == 0) return;
  for (uint32_t guard = 0; guard < kWalkLimit; guard++) {
    Record* bottom = TextBottom(top);
    if (!bottom) return;
    if (bottom == top || LineHasChars(bottom)) {
      bottom->nextLine = nullptr;
      return;
    }
    // An empty last line: removed. The line record leaves the text and the
    // cache; the count of the top drops by one.
    if (top->lineCount > 0) top->lineCount--;
    top->flags |= kTopChanged;
    Value cell;
    CopyValue(&bottom->cell, &cell);
    ReleaseValue(&bottom->cell);
    if (HeldInMemory(top)) {
      // Make sure no link still names the released line.
      Record* p = top;
      for (uint32_t i = 0; p && i < kWalkLimit; i++, p = p->nextLine)
        if (p->nextLine == bottom) p->nextLine = nullptr;
    }
  }
}

Record* AppendLine(const char* chars, Record* x) {
  if (x && !IsTextRecord(x)) x = nullptr;
  return AppendRaw(Normalised(chars), x, "textadd");
}

void SetLineText(const char* chars, Record* line) {
  if (!IsTextRecord(line)) return;
  const std::string s = Normalised(chars);
  // Exact comparison: a change of case is a change (MoveText relies on it).
  if (std::strcmp(s.c_str(), LineChars(line)) == 0) return;
  PutLineChars(line, s);
}

Record* TextFromString(const char* s) {
  Record* top = nullptr;
  Record* last = nullptr;
  const char* p = s ? s : "";
  bool first = true;
  for (uint32_t guard = 0; guard < kWalkLimit * 16; guard++) {
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n') e++;
    const std::string piece(p, static_cast<size_t>(e - p));
    // A break at the very end adds no empty line.
    if (!first && piece.empty() && !*e) break;
    const std::string chars = Normalised(piece.c_str());
    // Appended after the known last line (no walk from the top each time).
    Record* line = last ? NewRecord(0, kText, "textadd", chars.empty() ? nullptr : chars.c_str(), last)
                        : AppendRaw(chars, nullptr, "textadd");
    if (!line) break;
    if (!top) top = line;
    last = line;
    first = false;
    if (!*e) break;
    while (*e == '\r' || *e == '\n') e++;  // a run of breaks is one break
    p = e;
  }
  return top;
}

bool MoveText(Record* source, Record* target) {
  Record* s = TextTop(source);
  Record* t = TextTop(target);
  if (!IsTextRecord(s) || !IsTextRecord(t)) return false;
  if (s == t) return true;
  Record* sl = s;
  Record* tl = t;
  Record* lastTarget = t;
  for (uint32_t guard = 0; tl && guard < kWalkLimit; guard++) {
    const char* sc = sl ? LineChars(sl) : "";
    if (std::strcmp(sc, LineChars(tl)) != 0) PutLineChars(tl, std::string(sc));
    lastTarget = tl;
    tl = TextNext(tl);
    if (sl) sl = TextNext(sl);
    g_textHooks.idle();
  }
  for (uint32_t guard = 0; sl && guard < kWalkLimit; guard++) {
    Record* line = NewRecord(0, kText, "Moved Text", LineHasChars(sl) ? sl->text : nullptr, lastTarget);
    if (!line) break;
    lastTarget = line;
    sl = TextNext(sl);
    g_textHooks.idle();
  }
  t->flags |= kTopChanged;
  g_textHooks.applyLineShifts(t);
  Value sourceCell;
  CopyValue(&s->cell, &sourceCell);
  DeleteCompound(&sourceCell);
  // The target goes to its file; a text held only in memory to the swap file.
  const uint16_t saved = CurrentFileNumber();
  if (HeldInMemory(t) && t->cell.word6() == 0) SetCurrentFileNumber(1);
  WriteCompound(t);
  SetCurrentFileNumber(saved);
  return true;
}

}  // namespace quen::lang
