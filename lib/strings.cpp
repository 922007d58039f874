// The built-in family of the class Str (Str:Put, Str:PutLine and Str:Print belong to window output and printing).
//
// Every method reads its arguments as text (a number reads as its digits, null
// as the empty string) and returns a new value; no method changes an argument.
// Results go back through TextToStringValue: the empty string is null, up to
// 254 characters a string, 255 or more a text value. Sizes are computed in
// full (never in 16 bits), and a result is cut at the longest text a value
// holds.
#include "lib/strings.h"

#include <cstring>
#include <string>
#include <string_view>

#include "lang/builtins.h"
#include "lib/args.h"
#include "lib/argtext.h"
#include "runtime/memory.h"

#include "lib/lib_internal.h"

namespace quen::lib {

namespace {

// The longest result: the characters of one text value (one allocation holds
// them with their terminating zero). A longer result is cut there.
constexpr size_t kMaxResult = kMaxBlockSize - 1;

Value g_strResult;  // result cell of the short results

// Positions, lengths, counts and widths: the 16-bit signed conversion. A value
// outside -32768..32767 is held at the nearest limit (never wrapped, so a
// large position stays large and a large count never turns negative).
int ArgShort(Value* const* args, int i) {
  const Value* v = LibArg(args, i);
  if (v->type() == kFloat) {
    const double d = v->f64();
    if (!(d > -32768.0)) return d != d ? 0 : -32768;  // NaN reads as 0
    if (d > 32767.0) return 32767;
    return static_cast<int>(d);
  }
  const int32_t n = ValueToInt(v);
  if (n < -32768) return -32768;
  if (n > 32767) return 32767;
  return static_cast<int>(n);
}

// The argument itself, resolved (the result when nothing changes).
Value* Unchanged(Value* const* args, int i) { return args[i] ? ResolveValue(Deref(args[i])) : nullptr; }

Value* StringResult(std::string_view s) {
  if (s.empty()) {
    ClearValue(&g_strResult);
    return nullptr;
  }
  s = s.substr(0, kMaxResult);
  // The length is known: the characters are neither copied nor measured again.
  return TextToStringValueN(&g_strResult, s.data(), static_cast<int>(s.size()));
}

Value* StringResult(TextBuilder& b) { return StringResult(b.view()); }

Value* IntegerResult(int32_t n) { return IntToValue(&g_strResult, n); }

// The shared position rule: p below 1 leaves the string as it is (false);
// otherwise the zero-based start m (held at the end) and the length k (a
// negative length counts from the end of the whole string, 0 means to the
// end of the string from m). A negative length that leaves nothing gives 0.
struct Span {
  size_t m = 0;
  long k = 0;
};
bool PositionSpan(size_t n, int p, int length, Span* out) {
  if (p < 1) return false;
  size_t m = static_cast<size_t>(p - 1);
  if (m > n) m = n;
  long k = length;
  if (k < 0) {
    k = static_cast<long>(n) + k;
    if (k < 0) k = 0;
  } else if (k == 0) {
    k = static_cast<long>(n - m);
  }
  out->m = m;
  out->k = k;
  return true;
}

bool SameLetterOrChar(char a, char b) {
  if (a == b) return true;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const char la = lower(a), lb = lower(b);
  return la == lb && la >= 'a' && la <= 'z';
}

// Str:At(string, position, length)
Value* StrAtFn(Value* const* args) {
  const ArgChars s(args, 0);
  Span sp;
  if (!PositionSpan(s.size(), ArgShort(args, 1), ArgShort(args, 2), &sp)) return Unchanged(args, 0);
  if (sp.k < 1) return StringResult({});
  return StringResult(s.view().substr(sp.m, static_cast<size_t>(sp.k)));
}

// Str:AtCut(string, position): the characters before the position.
Value* StrAtCutFn(Value* const* args) {
  const ArgChars s(args, 0);
  Span sp;
  if (!PositionSpan(s.size(), ArgShort(args, 1), 0, &sp)) return Unchanged(args, 0);
  return StringResult(s.view().substr(0, sp.m));
}

// Str:AtDel(string, position, length)
Value* StrAtDelFn(Value* const* args) {
  const ArgChars s(args, 0);
  Span sp;
  if (!PositionSpan(s.size(), ArgShort(args, 1), ArgShort(args, 2), &sp)) return Unchanged(args, 0);
  size_t k = sp.k > 0 ? static_cast<size_t>(sp.k) : 0;
  if (sp.m + k > s.size()) k = s.size() - sp.m;
  if (k == 0) return Unchanged(args, 0);  // nothing to delete
  TextBuilder r(kMaxResult);
  r.append(s.view().substr(0, sp.m));
  r.append(s.view().substr(sp.m + k));
  return StringResult(r);
}

// Str:AtPut(string, position, insert)
Value* StrAtPutFn(Value* const* args) {
  const ArgChars s(args, 0);
  Span sp;
  if (!PositionSpan(s.size(), ArgShort(args, 1), 0, &sp)) return Unchanged(args, 0);
  const ArgChars insert(args, 2);
  TextBuilder r(kMaxResult);
  r.append(s.view().substr(0, sp.m));
  r.append(insert.view());
  r.append(s.view().substr(sp.m));
  return StringResult(r);
}

// Str:AtSet(string, position, fill, count): count copies of fill inserted.
Value* StrAtSetFn(Value* const* args) {
  const ArgChars s(args, 0);
  Span sp;
  if (!PositionSpan(s.size(), ArgShort(args, 1), 0, &sp)) return Unchanged(args, 0);
  const ArgChars fill(args, 2);
  const int count = ArgShort(args, 3);
  const size_t copies = count > 0 ? static_cast<size_t>(count) : 0;
  // Built no longer than a result can be: the copies stop once it is full.
  TextBuilder r(kMaxResult);
  r.append(s.view().substr(0, sp.m));
  for (size_t i = 0; i < copies && !fill.empty() && !r.full(); ++i) r.append(fill.view());
  r.append(s.view().substr(sp.m));
  return StringResult(r);
}

// Str:In(string, search): the 1-based position of search, letters compared
// in either case, from the start of the string.
Value* StrInFn(Value* const* args) {
  const ArgChars s(args, 0);
  const ArgChars t(args, 1);
  if (s.empty() || t.empty() || t.size() > s.size()) return StringResult({});
  const char first = t[0];
  const char folded = static_cast<char>(first | 0x20);
  const bool letter = folded >= 'a' && folded <= 'z';
  for (size_t i = 0; i + t.size() <= s.size(); ++i) {
    const char c = s[i];
    if (c != first && !(letter && static_cast<char>(c | 0x20) == folded)) continue;
    size_t j = 1;
    while (j < t.size() && SameLetterOrChar(s[i + j], t[j])) ++j;
    if (j == t.size()) return IntegerResult(static_cast<int32_t>(i + 1));
  }
  return StringResult({});
}

// Str:AtChar(string, characters): from the first character in the set on.
Value* StrAtCharFn(Value* const* args) {
  const ArgChars s(args, 0);
  const ArgChars set(args, 1);
  if (s.empty() || set.empty()) return StringResult({});
  const size_t at = s.view().find_first_of(set.view());
  if (at == std::string_view::npos) return StringResult({});
  return StringResult(s.view().substr(at));
}

// Str:Aft(string, characters): after the leading characters in the set.
Value* StrAftFn(Value* const* args) {
  const ArgChars s(args, 0);
  const ArgChars set(args, 1);
  if (s.empty() || set.empty()) return StringResult({});
  const size_t at = s.view().find_first_not_of(set.view());
  if (at == std::string_view::npos) return StringResult({});
  return StringResult(s.view().substr(at));
}

// Str:Len(string): null for the empty string.
Value* StrLenFn(Value* const* args) {
  const Value* v = LibArg(args, 0);
  const char* chars;
  int n;
  if (StringCharsOf(v, &chars, &n)) return IntegerResult(n);
  const char* t = TextOrEmpty(v);
  return IntegerResult(static_cast<int32_t>(std::char_traits<char>::length(t)));
}

// Str:Ind(string): 1 + the number of leading spaces.
Value* StrIndFn(Value* const* args) {
  const char* t = TextOrEmpty(LibArg(args, 0));
  int32_t n = 0;
  while (t[n] == ' ') ++n;
  return IntegerResult(n + 1);
}

// Str:Pad(string, width): left-justified in exactly width characters.
Value* StrPadFn(Value* const* args) {
  const int w = ArgShort(args, 1);
  if (w <= 0) return StringResult({});
  const ArgChars s(args, 0);
  const size_t width = static_cast<size_t>(w);
  TextBuilder r(kMaxResult);
  r.append(s.view().substr(0, width));
  if (s.size() < width) r.append(width - s.size(), ' ');
  return StringResult(r);
}

// Str:RPad(string, width): right-justified; a longer string keeps its first
// width characters.
Value* StrRPadFn(Value* const* args) {
  const int w = ArgShort(args, 1);
  if (w <= 0) return StringResult({});
  const ArgChars s(args, 0);
  const size_t width = static_cast<size_t>(w);
  if (s.size() >= width) return StringResult(s.view().substr(0, width));
  TextBuilder r(kMaxResult);
  r.append(width - s.size(), ' ');
  r.append(s.view());
  return StringResult(r);
}

// Str:NPad(string, width): the first width characters, never padded.
Value* StrNPadFn(Value* const* args) {
  const int w = ArgShort(args, 1);
  if (w <= 0) return StringResult({});
  const ArgChars s(args, 0);
  return StringResult(s.view().substr(0, static_cast<size_t>(w)));
}

// clang-format off
const BuiltinRow kRows[] = {
    {"str", "aft", StrAftFn, 2},       {"str", "at", StrAtFn, 3},         {"str", "atchar", StrAtCharFn, 2},
    {"str", "atcut", StrAtCutFn, 2},   {"str", "atdel", StrAtDelFn, 3},   {"str", "atput", StrAtPutFn, 3},
    {"str", "atset", StrAtSetFn, 4},   {"str", "in", StrInFn, 2},         {"str", "ind", StrIndFn, 1},
    {"str", "len", StrLenFn, 1},       {"str", "npad", StrNPadFn, 2},     {"str", "pad", StrPadFn, 2},
    {"str", "rpad", StrRPadFn, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallStringBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::lib
