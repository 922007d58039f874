// Operators and the reduction of the evaluation stack.
#include "lang/expr.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lang/tokenizer.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

void NoElementAccess(Word*, Word*, Word* out) { std::memset(out, 0, sizeof *out); }
bool NoArrayElement(const Value*, int32_t, store::Record**, int*) { return false; }
void NoElementAccessAt(Word*, Word*, Word* out, store::Record** record, int* word) {
  std::memset(out, 0, sizeof *out);
  *record = nullptr;
  *word = 0;
}
void AssignThroughStore(Word* target, const Value* value) { AssignElement(&target->value, value); }
ReduceHooks g_reduceHooks;

namespace {

std::vector<char>& WorkBuffer() {
  static std::vector<char> buffer(kDefaultWorkBufferSize, 0);
  return buffer;
}

// ---- operand conversion ----

bool IsIntWay(const Value* v) {
  const uint8_t t = v->type();
  return v->isNull() || t == kInteger || t == kDate || t == kTime;
}

bool IsNumberValue(const Value* v) {
  const uint8_t t = v->type();
  return t == kInteger || t == kFloat;
}

// Whether v is a string (or element string) whose text reads as a number; if so
// `out` receives that number.
bool StringAsNumber(const Value* v, Value* out) {
  if (!v->isString() && v->type() != kElementString) return false;
  const char* text = ValueToText(v);
  if (!text || !*text) return false;
  char buf[256];
  StrCopyN(buf, text, sizeof buf);  // the source-mode scan folds in place: a copy
  Value tmp;
  ClearValue(&tmp);
  const bool was = FlagOn(sysflag::kSourceMode);
  FlagSet(sysflag::kSourceMode);
  Value* p = TextToValue(&tmp, buf);
  if (!was) FlagClear(sysflag::kSourceMode);
  if (!p || !IsNumberValue(p)) return false;
  CopyValue(p, out);
  return true;
}

// The resolved value of an operand, as a plain copy.
void Operand(const Value* v, Value* out) {
  ClearValue(out);
  if (!v) return;
  Value* r = ResolveValue(v);
  if (r) CopyValue(r, out);
}

void IntResult(int32_t n, uint8_t type, Value* out) {
  IntToValue(out, n);
  if (!out->isNull() && type != kInteger) out->setType(type);
}

void Truth(bool b, Value* out) { IntToValue(out, b ? 1 : 0); }

bool IsOp(const char* op, const char* s) { return std::strcmp(op, s) == 0; }

bool IsComparison(const char* op) {
  return IsOp(op, "<") || IsOp(op, ">") || IsOp(op, "<=") || IsOp(op, ">=") || IsOp(op, "==") ||
         IsOp(op, "!=");
}

bool CompareResult(const char* op, int k) {
  if (IsOp(op, "<")) return k < 0;
  if (IsOp(op, ">")) return k > 0;
  if (IsOp(op, "<=")) return k <= 0;
  if (IsOp(op, ">=")) return k >= 0;
  if (IsOp(op, "==")) return k == 0;
  return k != 0;  // "!="
}

void IntegerWay(const Value* l, const char* op, const Value* r, Value* out) {
  const int32_t a = ValueToInt(l);
  const int32_t b = ValueToInt(r);
  uint8_t type = kInteger;
  if (l->type() == kTime || r->type() == kTime) type = kTime;
  if (l->type() == kDate || r->type() == kDate) type = kDate;
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const double da = a, db = b;
  auto arith = [&](uint32_t wrapped, double exact) {
    const int32_t w = static_cast<int32_t>(wrapped);
    if (static_cast<double>(w) != exact) {
      FloatToValue(out, exact);  // overflow: the exact result
      return;
    }
    IntResult(w, type, out);
  };
  if (IsOp(op, "+")) return arith(ua + ub, da + db);
  if (IsOp(op, "-")) return arith(ua - ub, da - db);
  if (IsOp(op, "*")) return arith(ua * ub, da * db);
  if (IsOp(op, "/")) {
    if (b == 0) return ClearValue(out);
    const double q = da / db;
    if (q == std::floor(q) && q >= INT32_MIN && q <= INT32_MAX) return IntResult(static_cast<int32_t>(q), type, out);
    FloatToValue(out, q);
    return;
  }
  if (IsOp(op, "%")) {
    if (b == 0 || (a == INT32_MIN && b == -1)) return ClearValue(out);
    return IntResult(a % b, type, out);
  }
  if (IsOp(op, "&")) return IntResult(static_cast<int32_t>(ua & ub), type, out);
  if (IsOp(op, "?")) return IntResult(static_cast<int32_t>(ua | ub), type, out);
  // Comparisons and the logical operators give plain integers: a 1 typed as a
  // date would print as a date and mean nothing.
  if (IsComparison(op)) return Truth(CompareResult(op, a < b ? -1 : (a > b ? 1 : 0)), out);
  if (IsOp(op, "&&")) return Truth(a != 0 && b != 0, out);
  if (IsOp(op, "??")) return Truth(a != 0 || b != 0, out);
  ClearValue(out);
}

void FloatWay(const Value* l, const char* op, const Value* r, Value* out) {
  const double a = ValueToFloat(l);
  const double b = ValueToFloat(r);
  // FloatToValue makes a whole number within the 32-bit range an integer.
  if (IsOp(op, "+")) return (void)FloatToValue(out, a + b);
  if (IsOp(op, "-")) return (void)FloatToValue(out, a - b);
  if (IsOp(op, "*")) return (void)FloatToValue(out, a * b);
  if (IsOp(op, "/")) {
    if (b == 0.0) return ClearValue(out);
    FloatToValue(out, a / b);
    return;
  }
  if (IsComparison(op)) return Truth(CompareResult(op, a < b ? -1 : (a > b ? 1 : 0)), out);
  if (IsOp(op, "&&")) return Truth(a != 0.0 && b != 0.0, out);
  if (IsOp(op, "??")) return Truth(a != 0.0 || b != 0.0, out);
  ClearValue(out);  // "%", "&", "?" and the rest
}

// The text length of an operand: a string's stored length, else its characters.
int TextLength(const Value* v, const char* text) {
  if (!text) return 0;
  if (v->isString() && v->size() > 0) {
    const int stored = v->size() - 1;
    const int actual = StrLen(text);
    return stored < actual ? stored : actual;
  }
  return StrLen(text);
}

bool IsRecordValue(const Value* v) { return v->type() == kStructure || v->type() == kArray; }

// Records compared when both texts are empty.
int CompareRecords(const Value* l, const Value* r) {
  Record* a = RecordOf(l);
  Record* b = RecordOf(r);
  if (a && b && a->wordCount > 1 && b->wordCount > 1) {
    BuildWords(a);
    BuildWords(b);
    if (!a->words || !b->words) return a == b ? 0 : 1;
    // Over the length of the left record's elements after the first; a right
    // record with fewer elements is compared over its own and is then smaller.
    const int na = a->wordCount - 1, nb = b->wordCount - 1;
    const int n = na < nb ? na : nb;
    const int k = CompareBytes(&a->words[1], &b->words[1], n * static_cast<int>(sizeof(Word)));
    if (k != 0 || na == nb) return k;
    return na < nb ? -1 : 1;
  }
  if (a == b && a) return 0;
  return SameValue(l, r) ? 0 : 1;
}

void StringWay(const Value* l, const char* op, const Value* r, Value* out) {
  if (IsOp(op, "+") && ConcatStrings(l, r, out)) return;
  char* buf = WorkBuffer().data();
  const int size = static_cast<int>(WorkBuffer().size());
  // The left text is copied first: both texts may come from the number buffer.
  const char* lt = ValueToText(l);
  int ln = TextLength(l, lt);
  if (ln > size - 1) ln = size - 1;
  if (ln > 0) std::memcpy(buf, lt, static_cast<size_t>(ln));
  buf[ln] = 0;
  const char* rt = ValueToText(r);
  if (IsOp(op, "+")) {
    int rn = TextLength(r, rt);
    if (ln + rn > size - 1) rn = size - 1 - ln;  // cut at the buffer's end
    if (rn > 0) std::memcpy(buf + ln, rt, static_cast<size_t>(rn));
    buf[ln + rn] = 0;
    Value tmp;
    ClearValue(&tmp);
    Value* p = TextToStringValue(&tmp, buf);
    CopyValue(p, out);
    return;
  }
  if (IsComparison(op)) {
    int k;
    if (ln == 0 && (!rt || !*rt) && IsRecordValue(l) && IsRecordValue(r))
      k = CompareRecords(l, r);
    else
      k = CompareNoCase(buf, rt ? rt : "");
    return Truth(CompareResult(op, k), out);
  }
  if (IsOp(op, "&&")) return Truth(!l->isNull() && !r->isNull(), out);
  if (IsOp(op, "??")) return Truth(!l->isNull() || !r->isNull(), out);
  ClearValue(out);
}

}  // namespace

// The string value of n characters, as the text conversion with source mode
// off makes it (false for 255 characters or more: those become a text, which
// the caller converts).
bool MakeStringValue(const char* chars, int n, Value* out) {
  if (n >= 255) return false;
  if (n <= 0) {
    ClearValue(out);
    return true;
  }
  Value* v = TextToStringValueN(out, chars, n);
  if (v != out) CopyValue(v, out);
  return true;
}

// The texts of two string values joined, when they make fewer than 255
// characters (else false: the general way cuts or makes a text).
bool ConcatStrings(const Value* l, const Value* r, Value* out) { return ConcatStringValues(l, r, out); }

char* SharedWorkBuffer() { return WorkBuffer().data(); }
int SharedWorkBufferSize() { return static_cast<int>(WorkBuffer().size()); }
void SetSharedWorkBufferSize(int bytes) {
  if (bytes < 256) bytes = 256;
  WorkBuffer().assign(static_cast<size_t>(bytes), 0);
}

void ApplyBinary(const Value* left, const char* op, const Value* right, Value* out) {
  Value l, r, result;
  Operand(left, &l);
  Operand(right, &r);
  ClearValue(&result);
  if (!op) op = "";
  const bool convertAlways = IsOp(op, "-") || IsOp(op, "*") || IsOp(op, "/") || IsOp(op, "%");
  const bool convertBesideNumber = IsOp(op, "+") || IsComparison(op) || IsOp(op, "&") || IsOp(op, "?") ||
                                   IsOp(op, "&&") || IsOp(op, "??");
  if (convertAlways) {
    StringAsNumber(&l, &l);
    StringAsNumber(&r, &r);
  } else if (convertBesideNumber) {
    if (IsNumberValue(&r)) StringAsNumber(&l, &l);
    if (IsNumberValue(&l)) StringAsNumber(&r, &r);
  }
  if (IsIntWay(&l) && IsIntWay(&r)) {
    IntegerWay(&l, op, &r, &result);
  } else if ((l.isNull() || IsNumberValue(&l)) && (r.isNull() || IsNumberValue(&r))) {
    FloatWay(&l, op, &r, &result);
  } else {
    StringWay(&l, op, &r, &result);
  }
  if (out) CopyValue(&result, out);
}

void ApplyUnary(const char* op, const Value* operand, Value* out) {
  Value v, result;
  Operand(operand, &v);
  ClearValue(&result);
  if (!op) op = "";
  if (IsOp(op, "*")) {
    if (out) CopyValue(&v, out);
    return;
  }
  StringAsNumber(&v, &v);
  if (IsIntWay(&v)) {
    const int32_t a = ValueToInt(&v);
    const uint8_t type = v.isNull() ? static_cast<uint8_t>(kInteger) : v.type();
    if (IsOp(op, "-")) {
      if (a == INT32_MIN)
        FloatToValue(&result, 2147483648.0);  // the negation does not fit 32 bits
      else
        IntResult(-a, type, &result);
    } else if (IsOp(op, "+")) {
      CopyValue(&v, &result);
    } else if (IsOp(op, "!")) {
      Truth(a == 0, &result);
    } else if (IsOp(op, "~")) {
      IntResult(static_cast<int32_t>(~static_cast<uint32_t>(a)), type, &result);
    }
  } else if (v.type() == kFloat) {
    const double x = v.f64();
    if (IsOp(op, "-")) {
      FloatToValue(&result, -x);
    } else if (IsOp(op, "+")) {
      CopyValue(&v, &result);
    } else if (IsOp(op, "!")) {
      Truth(x == 0.0, &result);
    } else if (IsOp(op, "~")) {
      // The complement of the integer part (saturated to the 32-bit range).
      const double t = std::trunc(x);
      const int32_t n = t >= 2147483647.0 ? INT32_MAX : (t <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t));
      IntToValue(&result, static_cast<int32_t>(~static_cast<uint32_t>(n)));
    }
  } else {
    // Strings that are not numbers, texts, structures, arrays: "!" tests for
    // presence, "+" keeps the value, the others have no result.
    if (IsOp(op, "!")) Truth(v.isNull(), &result);
    else if (IsOp(op, "+")) CopyValue(&v, &result);
  }
  if (out) CopyValue(&result, out);
}

// ---- reduction ----

namespace {

struct Range {
  std::vector<Word> w;  // left to right
};

bool IsOperator(const Word& w) { return (w.flags & tokflag::kOperator) != 0; }

std::string OpText(const Word& w) {
  if (!w.value.isString() || w.value.size() > 8) return std::string();
  return std::string(w.value.chars());
}

bool OpIs(const Word& w, const char* s) { return IsOperator(w) && OpText(w) == s; }

void ValueWord(Word& w, const Value* v) {
  std::memset(&w, 0, sizeof w);
  if (v) CopyValue(v, &w.value);
}

bool IsUnaryChar(const std::string& op) {
  return op == "-" || op == "+" || op == "!" || op == "~" || op == "*" || op == "++" || op == "--";
}

void Assign(Word& target, const Value* v) { g_reduceHooks.assign(&target, v); }

int ReduceLR(std::vector<Word>& v, int a, int b, bool full, bool forLine);

// Pass 1: "->" and "]".
int PassAccess(std::vector<Word>& v, int a, int b) {
  for (int j = a; j < b; j++) {
    if (OpIs(v[j], "->")) {
      Word out;
      std::memset(&out, 0, sizeof out);
      if (j > a && j + 1 < b && !IsOperator(v[j - 1])) {
        g_reduceHooks.member(&v[j - 1], &v[j + 1], &out);
        v[j - 1] = out;
        v.erase(v.begin() + j, v.begin() + j + 2);
        b -= 2;
      } else {
        // No structure or no member name: the operator yields null.
        v[j] = out;
      }
      j = (j > a ? j - 1 : j);
      continue;
    }
    if (OpIs(v[j], "]")) {
      // The matching "[" to the left.
      int depth = 0, open = -1;
      for (int k = j - 1; k >= a; k--) {
        if (OpIs(v[k], "]")) depth++;
        else if (OpIs(v[k], "[")) {
          if (depth == 0) {
            open = k;
            break;
          }
          depth--;
        }
      }
      Word out;
      std::memset(&out, 0, sizeof out);
      if (open < 0) {
        ReportError(kErrIllegalBrackets, "Illegal brackets for array");
        v[j] = out;
        continue;
      }
      // The index expression between the brackets (partial reduction).
      const int innerEnd = ReduceLR(v, open + 1, j, false, false);
      const int removed = j - innerEnd;
      j -= removed;
      b -= removed;
      const int indexCount = j - (open + 1);
      if (open == a || IsOperator(v[open - 1])) {
        ReportError(kErrIllegalBrackets, "Illegal brackets for array");
        v[open] = out;
        v.erase(v.begin() + open + 1, v.begin() + j + 1);
        b -= j - open;
        j = open;
        continue;
      }
      if (indexCount != 1) {
        ReportError(kErrMissingBracket, "Missing [ in array");
      } else {
        g_reduceHooks.subscript(&v[open - 1], &v[open + 1], &out);
      }
      v[open - 1] = out;
      v.erase(v.begin() + open, v.begin() + j + 1);
      b -= j - open + 1;
      j = open - 1;
    }
  }
  return b;
}

// Pass 2: unary operators, applied from the right so that chains (!-x) work.
int PassUnary(std::vector<Word>& v, int a, int b) {
  for (int j = b - 1; j >= a; j--) {
    if (!IsOperator(v[j])) continue;
    const std::string op = OpText(v[j]);
    if (!IsUnaryChar(op)) continue;
    const bool prefixOnly = op == "++" || op == "--";
    const bool valueLeft = j > a && !IsOperator(v[j - 1]);
    if (valueLeft && !prefixOnly) continue;  // binary
    if (j + 1 >= b || IsOperator(v[j + 1])) {
      ReportError(kErrIllegalUnary, "Illegal unary operation");
      Word out;
      ValueWord(out, nullptr);
      v[j] = out;
      continue;
    }
    if (prefixOnly) {
      Value one, result;
      IntToValue(&one, 1);
      ApplyBinary(&v[j + 1].value, op == "++" ? "+" : "-", &one, &result);
      Assign(v[j + 1], &result);
      v.erase(v.begin() + j, v.begin() + j + 2);
      b -= 2;
      continue;
    }
    Value result;
    ApplyUnary(op.c_str(), &v[j + 1].value, &result);
    Word out;
    ValueWord(out, &result);
    v[j] = out;
    v.erase(v.begin() + j + 1);
    b -= 1;
  }
  return b;
}

// Passes 3 to 7: binary operators of one precedence level, left to right.
int PassBinary(std::vector<Word>& v, int a, int b, const char* const* ops) {
  for (int j = a; j < b; j++) {
    if (!IsOperator(v[j])) continue;
    const std::string op = OpText(v[j]);
    bool member = false;
    for (const char* const* o = ops; *o; o++)
      if (op == *o) member = true;
    if (!member) continue;
    const bool hasLeft = j > a && !IsOperator(v[j - 1]);
    const bool hasRight = j + 1 < b && !IsOperator(v[j + 1]);
    Value result;
    ClearValue(&result);
    // A missing operand reads as null.
    ApplyBinary(hasLeft ? &v[j - 1].value : nullptr, op.c_str(), hasRight ? &v[j + 1].value : nullptr, &result);
    Word out;
    ValueWord(out, &result);
    const int first = hasLeft ? j - 1 : j;
    const int last = hasRight ? j + 1 : j;
    v[first] = out;
    v.erase(v.begin() + first + 1, v.begin() + last + 1);
    b -= last - first;
    j = first;
  }
  return b;
}

// Pass 8: assignment; the assignment and its operands leave the stack.
int PassAssign(std::vector<Word>& v, int a, int b) {
  for (int j = a; j < b; j++) {
    if (!OpIs(v[j], "=")) continue;
    const bool hasLeft = j > a && !IsOperator(v[j - 1]);
    const bool hasRight = j + 1 < b && !IsOperator(v[j + 1]);
    if (!hasLeft) {
      v.erase(v.begin() + j);
      b -= 1;
      j -= 1;
      continue;
    }
    Value value;
    Operand(hasRight ? &v[j + 1].value : nullptr, &value);
    Assign(v[j - 1], &value);
    const int last = hasRight ? j + 1 : j;
    v.erase(v.begin() + (j - 1), v.begin() + last + 1);
    b -= last - (j - 1) + 1;
    j -= 2;
  }
  return b;
}

const char* const kMul[] = {"*", "/", "%", nullptr};
const char* const kAdd[] = {"+", "-", nullptr};
const char* const kCmp[] = {"<", ">", "<=", ">=", "==", "!=", nullptr};
const char* const kBit[] = {"&", "?", "~", nullptr};
const char* const kLogic[] = {"&&", "??", nullptr};

int ReduceLR(std::vector<Word>& v, int a, int b, bool full, bool forLine) {
  b = PassAccess(v, a, b);
  b = PassUnary(v, a, b);
  b = PassBinary(v, a, b, kMul);
  b = PassBinary(v, a, b, kAdd);
  if (full) b = PassBinary(v, a, b, kCmp);
  b = PassBinary(v, a, b, kBit);
  if (full) b = PassBinary(v, a, b, kLogic);
  if (!forLine) b = PassAssign(v, a, b);
  return b;
}

}  // namespace

int Reduce(Word* words, int low, int high, bool full, bool forLine) {
  if (!words || high - low <= 0) return high < low ? low : high;
  // Stack order (leftmost at high - 1) to left-to-right order.
  std::vector<Word> v;
  v.reserve(static_cast<size_t>(high - low));
  for (int i = high - 1; i >= low; i--) v.push_back(words[i]);
  const int n = ReduceLR(v, 0, static_cast<int>(v.size()), full, forLine);
  // Back in stack order; the freed words are cleared.
  for (int i = 0; i < n; i++) words[low + i] = v[static_cast<size_t>(n - 1 - i)];
  for (int i = low + n; i < high; i++) std::memset(&words[i], 0, sizeof(Word));
  return low + n;
}

}  // namespace quen::lang
