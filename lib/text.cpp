// The built-in class Text.
#include "lib/text.h"

#include <cstring>
#include <string>

#include "lang/builtins.h"
#include "lang/expr.h"
#include "lang/interp.h"
#include "lang/tokenizer.h"
#include "runtime/memory.h"
#include "store/compound.h"
#include "store/recordfile.h"

#include "lib/lib_internal.h"

namespace quen::lib {

// ---- the class Text ----

namespace {

// Handlers that scripts reach as Text functions: they find a line record from an argument with
// TextRecordOf, move, measure or edit through the text layer, and hand back the cell of a record
// or a number. Numbers share the one cell g_result, so a result holds only until the next handler
// that computes one. The measuring handlers walk downward from the given line, relying on
// LayoutChars and LayoutRows for expanded or wrapped text. The table at the end binds each handler
// to its name and argument count.
constexpr uint32_t kWalkLimit = 65536;  // bound of every walk over the lines of a text
Value g_result;  // result cell of the handlers that compute a number

// The cell lies inside the record, so a returned pointer refers to the line itself and not to a
// copy.
Value* CellOf(Record* r) { return r ? &r->cell : nullptr; }

Value* IntResult(int32_t n) {
  IntToValue(&g_result, n);
  return &g_result;
}

// The characters of a line for layout: after the indentation, braces expanded
// when the current window expands them.
std::string LayoutChars(Record* line) {
  const char* chars = LineChars(line);
  while (*chars == ' ') chars++;
  if (std::strchr(chars, '{')) {
    const bool locked = line->cell.has(kLocked);
    line->cell.set(kLocked);  // kept in memory meanwhile
    std::string out(4096, '\0');
    const bool on = g_textHooks.expandBraces(chars, out.data(), static_cast<int>(out.size()));
    // A lock that was set before the call must survive it, so only one taken here is released.
    if (!locked) line->cell.clear(kLocked);
    if (on) return std::string(out.c_str());
  }
  return std::string(chars);
}

// Rows of one line laid out at width w from column *column.
int LayoutRows(Record* line, int w, int* column) {
  if (!LineHasChars(line)) {
    *column = 0;
    return 1;
  }
  std::string s = LayoutChars(line);
  bool continues = false;
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') end--;
  // A trailing '&' joins the next line to this one; the mark and the blanks before it take no
  // room.
  if (end > 0 && s[end - 1] == '&') {
    continues = true;
    end--;
    while (end > 0 && s[end - 1] == ' ') end--;
  }
  s.resize(end);
  int rows = 0;
  size_t pos = 0;
  // Each pass closes one row. "aaa bbb ccc" at width 8 from column 0 breaks at the blank at 7,
  // goes on at 8, and the 3 characters left fit: 2 rows.
  for (int guard = 0; guard < 100000; guard++) {
    const int remaining = static_cast<int>(s.size() - pos);
    if (*column + remaining <= w) break;
    int brk = -1;
    for (int k = w - *column - 1; k >= 1; k--) {
      if (k < remaining && s[pos + static_cast<size_t>(k)] == ' ') {
        brk = k;
        break;
      }
    }
    // With no blank to break at, a word at column 0 is cut at w, while one after carried text
    // moves whole to a fresh row.
    if (brk < 0) brk = *column == 0 ? w : 0;
    pos += static_cast<size_t>(brk);
    if (pos < s.size() && s[pos] == ' ') pos++;  // the blank at the break
    rows++;
    *column = 0;
  }
  *column += static_cast<int>(s.size() - pos);
  // A continued line leaves its last row uncounted and passes its column on, so the next line goes
  // on in the same row.
  if (!continues) {
    rows++;
    *column = 0;
  }
  return rows;
}

int LineWidth(Record* line, bool expand) {
  if (!expand) return StrLen(LineChars(line));
  return static_cast<int>(LayoutChars(line).size());
}

}  // namespace

Value* TextTopFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  return r ? CellOf(TextTop(r)) : args[0];
}

Value* TextBotFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  if (!r) return args[0];
  TrimText(r);
  return CellOf(TextBottom(r));
}

Value* TextNextFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  if (!r) return nullptr;
  TrimText(r);
  return CellOf(TextNext(r));
}

Value* TextPrevFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  return r ? CellOf(TextPrev(r)) : nullptr;
}

Value* TextAtFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  const int32_t n = ValueToInt(args[1]);
  if (!r || n <= 0) return nullptr;
  // Positions are 1-based for the caller and 0-based in TextLine.
  return CellOf(TextLine(r, n - 1));
}

Value* TextPosFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  return IntResult(r ? TextLineNumber(r) + 1 : 1);
}

Value* TextPtrFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  return r ? CellOf(r) : nullptr;
}

Value* TextAddFn(Value* const* args) {
  const char* chars = args[0] ? ValueToText(args[0]) : nullptr;
  std::string copy(chars ? chars : "");  // the text may live in the number buffer
  Record* x = TextRecordOf(args[1]);
  return CellOf(AppendLine(copy.c_str(), x));
}

Value* TextChgFn(Value* const* args) {
  Record* line = TextRecordOf(args[1]);
  if (!line) return args[1];
  const char* chars = args[0] ? ValueToText(args[0]) : nullptr;
  // Copied first, since the new text may be the characters of the very line being replaced.
  std::string copy(chars ? chars : "");
  SetLineText(copy.c_str(), line);
  return CellOf(line);
}

Value* TextLenFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  if (!r) return nullptr;
  TrimText(r);
  const int32_t indent = ValueToInt(args[1]);
  const int32_t width = ValueToInt(args[2]);
  // With neither limit given the whole text is counted from its top, whichever line was passed.
  if (indent < 1 && width < 1) {
    Record* top = TextTop(r);
    return IntResult(static_cast<int32_t>(top ? top->lineCount + 1 : 1));
  }
  int32_t count = 0, result = 0;
  int column = 0;
  Record* line = r;
  for (uint32_t i = 0; line && i < kWalkLimit; i++, line = TextNext(line)) {
    const bool has = LineHasChars(line);
    // The first line never ends the block, and neither does an empty one.
    if (i > 0 && has && TextIndent(line, 0) < indent) {
      result = count;  // the line that ends the block: the lines before it count
      break;
    }
    count += width < 2 ? 1 : LayoutRows(line, width, &column);
    // Empty lines count only once something follows them: with indent 2, "  a" and an empty line
    // give 1, but 2 when "b" comes next.
    if (has) result = count;
  }
  return IntResult(result);
}

Value* TextWidFn(Value* const* args) {
  Record* r = TextRecordOf(args[0]);
  if (!r) return nullptr;
  const int32_t count = ValueToInt(args[1]);
  const bool expand = ValueToInt(args[2]) != 0;
  int widest = LineWidth(r, expand);
  const int blockIndent = TextIndent(r, 0);
  int examined = 1;
  Record* line = TextNext(r);
  for (uint32_t i = 0; line && i < kWalkLimit; i++, line = TextNext(line)) {
    // A line indented less than the first one ends the block and is not measured.
    if (LineHasChars(line) && TextIndent(line, 0) < blockIndent) break;
    const int w = LineWidth(line, expand);
    if (w > widest) widest = w;
    examined++;
    if (examined > count) break;
  }
  return IntResult(widest);
}

namespace {

// clang-format off
const BuiltinRow kRows[] = {
    {"text", "add", TextAddFn, 2}, {"text", "at", TextAtFn, 2}, {"text", "chg", TextChgFn, 2},
    {"text", "top", TextTopFn, 1}, {"text", "bot", TextBotFn, 1}, {"text", "len", TextLenFn, 3},
    {"text", "next", TextNextFn, 1}, {"text", "pos", TextPosFn, 1}, {"text", "prev", TextPrevFn, 1},
    {"text", "ptr", TextPtrFn, 1}, {"text", "wid", TextWidFn, 3},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallTextBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::lib
