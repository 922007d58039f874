// The built-in family of the classes Num and To (numbers and conversions; To:Date and To:Time are with the dates).
//
// Decisions of this implementation:
// - A result that is not a finite number (Num:Sqrt(-1), Num:Log(0), an
//   overflowing Num:Pow or Num:Exp) is null: no value stands for it.
// - Num:Int of a floating-point number beyond the 32-bit range keeps the
//   number's whole part as a floating-point value instead of a clipped integer.
// - To:Str: format characters before the first digit position (a sign, a
//   bracket, a currency mark) are kept in front of the first printed digit;
//   leading suppression applies to the integer positions only, so a picture
//   without integer positions (".##") prints every fraction digit.
// - Dates and times take part in Min, Max, Btw, Abs and the powers as their
//   day and second numbers (their text is no number).
// - To:Str with an empty format returns the value's text as it is: a number's
//   text already carries the separators of this system.
#include "lib/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "lang/builtins.h"
#include "lib/args.h"
#include "lib/argtext.h"

#include "lib/lib_internal.h"

namespace quen::lib {

// The width step into a result being built.
void FitInto(std::string_view text, int width, TextBuilder& out);
// The picture step: writes at most 79 characters to out, returns their count
// (valueText is zero-ended).
size_t FormatInto(const char* valueText, size_t valueSize, std::string_view picture, int base, char* out);
// The picture step for the number x (not negative; negative tells the sign)
// whose fraction digits, as its text writes them, start at fraction.
size_t FormatNumberInto(double x, bool negative, const char* fraction, std::string_view picture, int base, char* out);

namespace {

constexpr int kMaxFormat = 79;   // characters of a picture that are used
constexpr int kMaxWidth = 32767;  // the widest To:Str result

Value g_numResult;  // result cell of the short results

Value* Arg(Value* const* args, int i) { return args[i] ? ResolveValue(Deref(args[i])) : nullptr; }

Value* StringResult(const std::string& s) {
  if (s.empty()) {
    ClearValue(&g_numResult);
    return nullptr;
  }
  return TextToStringValue(&g_numResult, s.c_str());
}
Value* StringResult(TextBuilder& b) {
  if (b.size() == 0) {
    ClearValue(&g_numResult);
    return nullptr;
  }
  return TextToStringValueN(&g_numResult, b.data(), static_cast<int>(b.size()));
}

// A floating-point result: whole numbers in the 32-bit range become integers;
// a value that is not finite becomes null.
Value* NumberResult(double x) {
  if (!std::isfinite(x)) {
    ClearValue(&g_numResult);
    return nullptr;
  }
  return FloatToValue(&g_numResult, x);
}

void MapIn(char* s, size_t n) {
  for (char& c : std::span(s, n)) {
    if (c == g_decimalSeparator) c = '.';
    else if (c == g_thousandsSeparator) c = ',';
  }
}
void MapOut(char* s, size_t n) {
  for (char& c : std::span(s, n)) {
    if (c == '.') c = g_decimalSeparator;
    else if (c == ',') c = g_thousandsSeparator;
  }
}

// The base of To:Str and To:Num: 2 to 36, anything else is 10.
int BaseOf(int32_t b) { return b >= 2 && b <= 36 ? static_cast<int>(b) : 10; }

// "strtod" of a neutral-form number text: white space, a sign, digits, ".",
// digits, an exponent; reading stops at anything else (the library's
// hexadecimal, "inf" and "nan" forms are no numbers here). The process never
// sets a locale, so the point is always ".". A text of at most 15 digits and
// nothing else is read exactly without the library.
double Strtod(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const size_t begin = i;  // the number read: s[begin, end)
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const size_t start = i;
  int64_t whole = 0;
  bool plain = true;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (i - start >= 15) plain = false;
    else whole = whole * 10 + (s[i] - '0');  // only a plain number's digits: no overflow
  }
  if (i < s.size() && s[i] == '.') {
    plain = false;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (i == start || (i == start + 1 && s[start] == '.')) return 0.0;
  size_t end = i;
  if (i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (s[j] == '-' || s[j] == '+') ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      plain = false;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      end = j;
    }
  }
  if (plain) return negative ? -static_cast<double>(whole) : static_cast<double>(whole);
  TextBuilder num;
  num.append(s.substr(begin, end - begin));
  return std::strtod(num.c_str(), nullptr);
}

// The number a value stands for: integers, dates and times by their payload
// (a date's text is no number), floats as they are, anything else read from
// its text.
double NumberOf(const Value* v) {
  if (v->type() == kFloat) return v->f64();
  if (v->isNumeric()) return static_cast<double>(v->i32());
  return ValueToFloat(v);
}
double ArgNumber(Value* const* args, int i) { return NumberOf(LibArg(args, i)); }

// ---- Num ----

// Num:Int and To:Int: the integer part, toward zero.
Value* IntFn(Value* const* args) {
  const Value* v = LibArg(args, 0);
  if (v->type() == kFloat) return NumberResult(std::trunc(v->f64()));
  return IntToValue(&g_numResult, ValueToInt(v));
}

Value* AbsFn(Value* const* args) {
  const Value* v = LibArg(args, 0);
  return NumberResult(std::fabs(NumberOf(v)));
}

// Min and Max return one of their arguments as it is; b when they are equal.
Value* MinFn(Value* const* args) {
  const double a = ArgNumber(args, 0), b = ArgNumber(args, 1);
  return a < b ? Arg(args, 0) : Arg(args, 1);
}
Value* MaxFn(Value* const* args) {
  const double a = ArgNumber(args, 0), b = ArgNumber(args, 1);
  return a > b ? Arg(args, 0) : Arg(args, 1);
}
// Num:Btw(value, low, high) = Num:Min(Num:Max(value, low), high).
Value* BtwFn(Value* const* args) {
  Value* pair[2] = {args[0], args[1]};
  Value* low = MaxFn(pair);
  Value held{};
  CopyValue(low, &held);
  Value* pair2[2] = {&held, args[2]};
  Value* r = MinFn(pair2);
  if (r == &held) {
    g_numResult = held;
    return &g_numResult;
  }
  return r;
}

Value* PowFn(Value* const* args) {
  return NumberResult(std::pow(ArgNumber(args, 0), ArgNumber(args, 1)));
}
Value* SqrtFn(Value* const* args) { return NumberResult(std::sqrt(ArgNumber(args, 0))); }
Value* ExpFn(Value* const* args) { return NumberResult(std::exp(ArgNumber(args, 0))); }
Value* LogFn(Value* const* args) { return NumberResult(std::log(ArgNumber(args, 0))); }

// Num:Rand(a, b): a + r modulo (b - a + 1), r from the standard generator
// (0 to 32767); the span is computed in 64 bits.
Value* RandFn(Value* const* args) {
  int64_t a = ValueToInt(LibArg(args, 0)), b = ValueToInt(LibArg(args, 1));
  if (b < a) std::swap(a, b);
  if (a == b) return IntToValue(&g_numResult, static_cast<int32_t>(a));
  const int64_t span = b - a + 1;
  const int64_t r = std::rand() & 0x7fff;
  return IntToValue(&g_numResult, static_cast<int32_t>(a + r % span));
}

// ---- To ----

// Whether an integer's text ("-" and digits) passes the separator mapping
// unchanged: true unless a separator setting is a digit or "-".
bool PlainIntegerText() {
  for (const char c : {g_decimalSeparator, g_thousandsSeparator})
    if ((c >= '0' && c <= '9') || c == '-') return false;
  return true;
}

// The decimal digits of n, written by hand into out (at least 12 characters);
// returns their count.
size_t IntDigits(int32_t n, char* out) {
  char rev[12];
  size_t k = 0;
  uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  do {
    rev[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  size_t len = 0;
  if (n < 0) out[len++] = '-';
  while (k > 0) out[len++] = rev[--k];
  out[len] = 0;
  return len;
}

// Num:Str and To:Str(value, format, base, width).
Value* StrFn(Value* const* args) {
  const Value* value = LibArg(args, 0);
  const ArgChars formatArg(args, 1);
  const std::string_view format = formatArg.view().substr(0, kMaxFormat);
  const int base = BaseOf(ValueToInt(LibArg(args, 2)));
  const Value* widthArg = LibArg(args, 3);
  int32_t width = widthArg->isNull() ? static_cast<int32_t>(format.size()) : ValueToInt(widthArg);
  if (width > kMaxWidth) width = kMaxWidth;
  TextBuilder out;
  // An integer (or null, which reads as 0) needs no text of its own: its
  // digits are written here, and the picture takes the number itself.
  if (value->type() == kInteger || value->isNull()) {
    const int32_t n = value->isNull() ? 0 : value->i32();
    if (format.empty()) {
      char digits[12];
      const size_t k = IntDigits(n, digits);
      FitInto(std::string_view(digits, k), width, out);
      return StringResult(out);
    }
    if (PlainIntegerText()) {
      char picture[kMaxFormat + 1];
      const size_t k = FormatNumberInto(std::fabs(static_cast<double>(n)), n < 0, "", format, base, picture);
      FitInto(std::string_view(picture, k), width, out);
      MapOut(out.data(), out.size());
      return StringResult(out);
    }
  }
  TextBuilder text;
  {
    const ArgChars chars(value);
    text.append(chars.view());
  }
  if (text.size() == 0) text.push_back('0');  // null reads as 0
  if (format.empty()) {
    FitInto(text.view(), width, out);
    return StringResult(out);
  }
  MapIn(text.data(), text.size());
  char picture[kMaxFormat + 1];
  const size_t n = FormatInto(text.c_str(), text.size(), format, base, picture);
  FitInto(std::string_view(picture, n), width, out);
  MapOut(out.data(), out.size());
  return StringResult(out);
}

// To:Num(text, base)
Value* NumFn(Value* const* args) {
  const Value* v = LibArg(args, 0);
  if (v->isNull()) return nullptr;
  const Value* b = LibArg(args, 1);
  char dec = g_decimalSeparator, thou = g_thousandsSeparator;
  const int32_t given = ValueToInt(b);
  int base = 10;
  if (given == 0) {
    const char* bt = b->isString() ? ValueToText(b) : nullptr;
    if (bt && bt[0] == thou && bt[1] == 0) std::swap(dec, thou);
  } else {
    base = BaseOf(given);
  }
  // The text is read after the base: reading the base may reuse the buffer
  // a number's text is written into.
  bool ok = false;
  const double x = ParseNumberText(TextOrEmpty(v), base, dec, thou, &ok);
  if (!ok) return nullptr;
  return NumberResult(x);
}

Value* CharFn(Value* const* args) {
  const int code = ValueToInt(LibArg(args, 0)) & 0xff;
  if (code == 0) return nullptr;
  const char s[2] = {static_cast<char>(code), 0};
  return StringResult(s);
}

Value* AsciiFn(Value* const* args) {
  const char* t = TextOrEmpty(LibArg(args, 0));
  return IntToValue(&g_numResult, static_cast<unsigned char>(t[0]));
}

// Whether Lcs, Ucs and Caps convert a value (through its text): strings and
// dates; every other value comes back unchanged.
bool Converts(const Value* v) { return v->isString() || v->type() == kDate; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

Value* LcsFn(Value* const* args) {
  Value* v = Arg(args, 0);
  if (!v || !Converts(v) || v->type() == kLowerString) return v;
  TextBuilder s;
  s.append(TextOrEmpty(v));
  for (char& c : std::span(s.data(), s.size())) c = Lower(c);
  return StringResult(s);
}

Value* UcsFn(Value* const* args) {
  Value* v = Arg(args, 0);
  if (!v || !Converts(v)) return v;
  TextBuilder s;
  s.append(TextOrEmpty(v));
  for (char& c : std::span(s.data(), s.size())) c = Upper(c);
  return StringResult(s);
}

// Word separators of To:Caps: space and punctuation except the apostrophe.
bool CapsSeparator(unsigned char c) {
  return (c >= 32 && c <= 38) || (c >= 40 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

Value* CapsFn(Value* const* args) {
  Value* v = Arg(args, 0);
  if (!v || !Converts(v)) return v;
  TextBuilder s;
  s.append(TextOrEmpty(v));
  bool start = true;
  for (char& c : std::span(s.data(), s.size())) {
    c = Lower(c);
    if (start) c = Upper(c);
    start = CapsSeparator(static_cast<unsigned char>(c));
  }
  return StringResult(s);
}

// clang-format off
const BuiltinRow kRows[] = {
    {"num", "abs", AbsFn, 1},   {"num", "btw", BtwFn, 3},   {"num", "exp", ExpFn, 1},
    {"num", "int", IntFn, 1},   {"num", "log", LogFn, 1},   {"num", "max", MaxFn, 2},
    {"num", "min", MinFn, 2},   {"num", "pow", PowFn, 2},   {"num", "rand", RandFn, 2},
    {"num", "sqrt", SqrtFn, 1}, {"num", "str", StrFn, 4},
    {"to", "ascii", AsciiFn, 1}, {"to", "char", CharFn, 1}, {"to", "int", IntFn, 1},
    {"to", "num", NumFn, 2},     {"to", "str", StrFn, 4},   {"to", "caps", CapsFn, 1},
    {"to", "lcs", LcsFn, 1},     {"to", "ucs", UcsFn, 1},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void FitInto(std::string_view text, int width, TextBuilder& out) {
  if (width <= 0) return out.append(text);
  const size_t w = static_cast<size_t>(width);
  if (text.size() >= w) return out.append(text.substr(text.size() - w));
  out.append(w - text.size(), ' ');
  out.append(text);
}

std::string FitWidth(const std::string& text, int width) {
  if (width <= 0) return text;
  const size_t w = static_cast<size_t>(width);
  if (text.size() >= w) return text.substr(text.size() - w);
  return std::string(w - text.size(), ' ') + text;
}

std::string FormatPicture(const std::string& valueText, const std::string& picture, int base) {
  char out[kMaxFormat + 1];
  const size_t n = FormatInto(valueText.c_str(), valueText.size(), picture, base, out);
  return std::string(out, n);
}

size_t FormatInto(const char* valueText, size_t valueSize, std::string_view picture, int base, char* out) {
  const std::string_view value(valueText, valueSize);
  double x = Strtod(value);
  const bool negative = x < 0;
  x = std::fabs(x);
  // The fraction digits as the value's own text writes them (copied, never
  // rounded); a text with an exponent is written out first.
  char written[400];
  const char* digits = valueText;
  bool exponent = false;
  for (const char c : value) exponent |= c == 'e' || c == 'E';
  if (exponent) {
    std::snprintf(written, sizeof written, "%f", x);
    digits = written;
  }
  const char* fraction = std::strchr(digits, '.');
  fraction = fraction ? fraction + 1 : "";
  return FormatNumberInto(x, negative, fraction, picture, base, out);
}

size_t FormatNumberInto(double x, bool negative, const char* fraction, std::string_view picture, int base, char* out) {
  const size_t length = picture.size() < kMaxFormat ? picture.size() : kMaxFormat;
  const char* format = picture.data();
  base = BaseOf(base);
  int n = 0;
  for (size_t i = 0; i < length && format[i] != '.'; ++i)
    if (format[i] == '0' || format[i] == '#') ++n;
  // The powers of the base, by multiplication (exact as long as they fit the
  // 53 bits of a double's mantissa).
  double powers[kMaxFormat + 1];
  powers[0] = 1;
  for (int k = 1; k <= n; ++k) powers[k] = powers[k - 1] * base;
  size_t used = 0;
  bool printed = false, seenDigit = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = format[i];
    if (c == '0' || c == '#') {
      seenDigit = true;
      --n;
      double d;
      if (n >= 1) {
        const double p = powers[n];
        d = std::floor(x / p);
        x -= d * p;
        if (x < 0) x = 0;
      } else if (n == 0) {
        d = std::floor(x);
        x -= d;
      } else if (base == 10 && *fraction >= '0' && *fraction <= '9') {
        d = *fraction++ - '0';
      } else {
        d = 0;
      }
      if (!printed && c == '#' && d == 0 && n >= 1) continue;  // a leading blank position
      printed = true;
      char digit = '*';
      if (d < base)
        digit = d < 10 ? static_cast<char>('0' + static_cast<int>(d)) : static_cast<char>('a' + static_cast<int>(d) - 10);
      out[used++] = digit;
      continue;
    }
    char ch = c;
    if (c == '-') ch = negative ? '-' : ' ';
    else if (c == '+') ch = negative ? '-' : '+';
    else if (c == '(' || c == ')') ch = negative ? c : ' ';
    // Characters between blank leading positions are blank too; those before
    // the first digit position stay in front of the number.
    if (printed || !seenDigit) out[used++] = ch;
  }
  return used;
}

double ParseNumberText(const char* text, int base, char decimalSep, char thousandsSep, bool* ok) {
  base = BaseOf(base);
  const char top = static_cast<char>(base > 10 ? 'a' + base - 10 : 'a');  // letters below it are digits
  // The kept characters: at most as many as the text has, on the stack
  // unless the text is long.
  const size_t length = text ? std::strlen(text) : 0;
  char small[256];
  std::string large;
  char* keptChars = small;
  if (length >= sizeof small) {
    large.resize(length + 1);
    keptChars = large.data();
  }
  size_t count = 0;
  for (const char* p = text; p && *p; ++p) {
    const char c = *p;
    if (c == decimalSep) {
      keptChars[count++] = '.';
      continue;
    }
    if (c == thousandsSep) continue;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ',' || (lower >= 'a' && lower < top))
      keptChars[count++] = lower;
  }
  const std::string_view kept(keptChars, count);
  *ok = count != 0;
  if (kept.empty()) return 0.0;
  if (base == 10) {
    // The longest number at the start of the kept text, as number reading
    // does everywhere ("555-1234" is 555).
    const std::string_view digits = kept;
    size_t i = 0;
    if (digits[i] == '-' || digits[i] == '+') ++i;
    bool point = false;
    for (; i < digits.size(); ++i) {
      const char c = digits[i];
      if (c == '.' && !point) point = true;
      else if (c < '0' || c > '9') break;
    }
    return Strtod(digits.substr(0, i));
  }
  // Other bases: digit values times powers of the base, from the last
  // character to the first; a leading "-" makes the number negative, other
  // signs and points are not digits.
  double sum = 0, power = 1;
  for (size_t i = kept.size(); i-- > 0;) {
    const char c = kept[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else continue;
    sum += d * power;
    power *= base;
  }
  return kept[0] == '-' ? -sum : sum;
}

void InstallNumberBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::lib
