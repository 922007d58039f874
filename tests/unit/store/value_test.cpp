// Values: text and number conversions, reading values back, the cell text
// form, comparisons, resolving references, case conversion and the words.
#include "store/value.h"

#include <gtest/gtest.h>

#include "tests/unit/support/store_env.h"

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "runtime/handles.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "runtime/errors.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/record.h"
#include "store/recordfile.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Fixture for values that need no stored records: a string cache and nothing of the store. Flags,
// hooks and separators are process-wide, so they are set back on both sides of a test; a test may
// change them and leave the repair to TearDown.
class ValueTest : public ::testing::Test {
 protected:
  uint32_t liveHandles = 0;
  void SetUp() override {
    g_systemFlags = 0;
    ResetLayerLinks();
    g_decimalSeparator = '.';
    g_thousandsSeparator = ',';
    ASSERT_TRUE(CacheCreate(4096));
    // Counted once the cache exists, so that handles its creation might take are not reported as
    // left over in TearDown.
    liveHandles = HandleLiveCount();
  }
  void TearDown() override {
    // Each cached string is released and then dropped by the cache itself, through the kRemove
    // answer. This has to come before the handle count below, since a cached string holds a handle
    // until it is released.
    CacheForEach(kStringCacheKind, [](Value* e, void*) {
      ReleaseStringEntry(e);
      return CacheVisit::kRemove;
    }, nullptr);
    // A test that makes handles of its own has to free them before it ends, or this count fails
    // for it.
    EXPECT_EQ(HandleLiveCount(), liveHandles) << "every cached string was in the cache and its handle is gone";
    CacheDestroy();
    g_systemFlags = 0;
    ResetLayerLinks();
    g_decimalSeparator = '.';
    g_thousandsSeparator = ',';
  }
  // The value of a text as a program holds it: a long string is returned as its
  // cached entry (the target is untouched), so the holder copies the result.
  static Value Held(const char* text) {
    Value v = {};
    Value* r = TextToValue(&v, text);
    // Three outcomes meet here. A short text comes back as &v and is done, a long one comes back
    // as its cache entry and is copied, and an empty text gives nullptr and leaves v null.
    if (r && r != &v) CopyValue(r, &v);
    return v;
  }
  // The mode is on for the conversion alone, so whatever the test reads or compares afterwards
  // runs outside source mode.
  static Value Source(const char* text) {
    FlagSet(sysflag::kSourceMode);
    Value v = Held(text);
    FlagClear(sysflag::kSourceMode);
    return v;
  }
};

// ---- Text to value ----

TEST_F(ValueTest, SourceModeRecognisesNumbers) {
  // The table fixes which exponents count: "1e+5" with its plus sign is taken as a number, while
  // "1e5" and "1e-5" stay strings. A second point, a thousands separator or a sign in the middle
  // also makes the text a string.
  struct Case {
    const char* text;
    uint8_t type;
    double number;  // integer or float value; unused for strings
  } cases[] = {
      {"42", kInteger, 42},
      {"-7", kInteger, -7},
      {"+5", kInteger, 5},
      {"3.5", kFloat, 3.5},
      {"123456789", kInteger, 123456789},   // nine digits: integer
      {"9999999999", kFloat, 9999999999.0},  // ten digits: the float path, beyond 32 bits
      {"1234567890", kInteger, 1234567890},  // the float path, but a whole 32-bit number is an integer
      {"1e+5", kInteger, 1},                 // an integer text read by atol
      {"2.5e+3", kInteger, 2500},            // float path, whole result
      {".5", kFloat, 0.5},
      {"1e5", kLowerString, 0},
      {"1e-5", kLowerString, 0},
      {"+", kLowerString, 0},
      {".", kLowerString, 0},
      {"1.2.3", kLowerString, 0},
      {"1,000", kLowerString, 0},
      {"1-2", kLowerString, 0},
      {"12/5", kLowerString, 0},
      {"e+5", kLowerString, 0},  // no digit before the exponent
      {"+.", kLowerString, 0},
      {"x1", kLowerString, 0},
  };
  for (const Case& c : cases) {
    Value v = Source(c.text);
    EXPECT_EQ(v.type(), c.type) << c.text;
    if (c.type == kInteger) {
      EXPECT_EQ(v.i32(), static_cast<int32_t>(c.number)) << c.text;
    } else if (c.type == kFloat) {
      EXPECT_DOUBLE_EQ(v.f64(), c.number) << c.text;
    } else {
      // These texts hold no capitals, so the folding done in source mode leaves them equal to what
      // was passed in.
      EXPECT_STREQ(ValueToText(&v), c.text) << c.text;
    }
  }
}

TEST_F(ValueTest, NumbersStayStringsOutsideSourceMode) {
  Value v = {};
  ASSERT_EQ(TextToValue(&v, "42"), &v);
  EXPECT_EQ(v.type(), kLowerString);
  // The size counts the terminator: two digits and a zero byte make 3.
  EXPECT_EQ(v.size(), 3);
  EXPECT_EQ(ValueToInt(&v), 42);
}

TEST_F(ValueTest, EmptyAndNullGiveNull) {
  Value v = {};
  // The payload is made non-zero first, so that a null result proves the call cleared the target
  // and did not merely leave it alone. The same is done before each call below.
  v.setU32(99);
  v.setTypeByte(kInteger);
  EXPECT_EQ(TextToValue(&v, ""), nullptr);
  EXPECT_TRUE(v.isNull());
  v.setU32(99);
  EXPECT_EQ(TextToValue(&v, nullptr), nullptr);
  EXPECT_TRUE(v.isNull());
  v.setU32(99);
  EXPECT_EQ(IntToValue(&v, 0), nullptr);
  EXPECT_TRUE(v.isNull());
  v.setU32(99);
  EXPECT_EQ(FloatToValue(&v, 0.0), nullptr);
  EXPECT_TRUE(v.isNull());
  // Negative zero equals 0.0, so it is null too. With no target given, nothing is allocated for it
  // and there is nothing to free.
  EXPECT_EQ(FloatToValue(nullptr, -0.0), nullptr);
  Value null = {};
  EXPECT_EQ(ValueToInt(&null), 0);
  EXPECT_EQ(ValueToFloat(&null), 0.0);
  EXPECT_EQ(ValueToText(&null), nullptr);
  EXPECT_EQ(ValueToText(nullptr), nullptr);
  EXPECT_EQ(ValueToInt(nullptr), 0);
}

TEST_F(ValueTest, SourceModeFoldsACopyNotTheCallersText) {
  char text[] = "Hello";
  Value v = Source(text);
  EXPECT_EQ(v.type(), kLowerString);
  EXPECT_STREQ(v.chars(), "hello");
  EXPECT_STREQ(text, "Hello") << "the caller's text is untouched";
  // A constant text in read-only memory must not be written either.
  Value c = Source("ConstantName");
  EXPECT_STREQ(ValueToText(&c), "constantname");

  // The explicit variant folds the caller's buffer.
  char line[] = "MyVar";
  // Unlike TextToValue, this call writes into the buffer it is given, so it must get a writable
  // array and not a literal.
  FlagSet(sysflag::kSourceMode);
  Value w = {};
  TextToValueFold(&w, line);
  FlagClear(sysflag::kSourceMode);
  EXPECT_STREQ(line, "myvar");
  EXPECT_EQ(w.type(), kLowerString);
}

TEST_F(ValueTest, CapitalsChooseTheTypeAndTheTwoTypesAreSame) {
  Value upper = {}, lower = {};
  TextToValue(&upper, "Hello");
  TextToValue(&lower, "hello");
  EXPECT_EQ(upper.type(), kString);
  EXPECT_EQ(lower.type(), kLowerString);
  EXPECT_FALSE(SameValue(&upper, &lower)) << "different characters";
  Value hello5 = {};
  TextToValue(&hello5, "Hello");
  // The eight payload bytes stay those of "Hello"; only the type changes, from 1 to 5. That
  // separates the type rule from the character comparison above, where the payloads differ.
  hello5.setType(kLowerString);
  EXPECT_TRUE(SameValue(&upper, &hello5)) << "types 1 and 5 differ only in bit 2";
  // TextToStringValue keeps case and numbers in source mode, and restores the mode.
  FlagSet(sysflag::kSourceMode);
  Value s = {};
  TextToStringValue(&s, "Hi 42");
  // Without a target the short string comes back as a resident cell that belongs to the string
  // cache. It is therefore left to TearDown and not freed here.
  Value* n = TextToStringValue(nullptr, "1234");
  EXPECT_TRUE(FlagOn(sysflag::kSourceMode));
  FlagClear(sysflag::kSourceMode);
  EXPECT_EQ(s.type(), kString);
  EXPECT_STREQ(s.chars(), "Hi 42");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type(), kLowerString);
  EXPECT_STREQ(ValueToText(n), "1234");
}

// A capital anywhere in a long text, and only a capital, makes the type 1:
// the neighbours of "A" and "Z" and bytes with the top bit set are none.
TEST_F(ValueTest, CapitalsFoundAnywhereInLongTexts) {
  // The capital is put at each of the 40 positions in turn, so a scan that reads several bytes at
  // a time is tested at every offset within a block.
  for (int at = 0; at < 40; ++at) {
    // The two ends of the range and one letter inside it.
    for (char c : {'A', 'Q', 'Z'}) {
      std::string t(40, 'x');
      t[static_cast<size_t>(at)] = c;
      Value v = {};
      Value* p = TextToValue(&v, t.c_str());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->type(), kString) << c << " at " << at;
    }
  }
  // In ASCII '@' and '[' sit just outside A to Z, and '`' and '{' just outside a to z. 0xC1 and
  // 0xDA are 'A' and 'Z' plus 0x80. The literal is split before "abcdefgh" because a hex escape
  // takes in as many hex digits as follow, and would swallow the letters a to f.
  const std::string none[] = {
      std::string(30, '@') + "[[[[`{",
      std::string("\xC1\x40\xDA\xFF\x80\x40\x5B\xC1\xDA" "abcdefgh" "\xC1"),  // 'A' and 'Z' with the top bit
      std::string(254, 'z'),
  };
  for (const std::string& t : none) {
    Value v = {};
    Value* p = TextToValue(&v, t.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type(), kLowerString) << t;
  }
}

// The payload has eight bytes, so seven characters and their terminator just fit in the cell. An
// eighth character moves the string to the cache, and the cell then refers to it through a handle.
TEST_F(ValueTest, SevenCharactersInlineEightCached) {
  Value seven = {};
  ASSERT_EQ(TextToValue(&seven, "abcdefg"), &seven);
  EXPECT_EQ(seven.size(), 8);
  EXPECT_EQ(seven.type(), kLowerString);
  EXPECT_FALSE(seven.has(kMemRef));
  EXPECT_STREQ(ValueToText(&seven), "abcdefg");

  Value target = {};
  Value* eight = TextToValue(&target, "abcdefgh");
  ASSERT_NE(eight, nullptr);
  EXPECT_NE(eight, &target);
  // A caller that ignores the returned pointer and looks at its target would see null here, which
  // is why the Held helper copies the result.
  EXPECT_TRUE(target.isNull()) << "the target is left untouched";
  EXPECT_EQ(eight->size(), 9);
  EXPECT_EQ(eight->typeByte(), kLowerString | kMemRef | kResident);
  // One entry is kept per text, so equal long strings can be compared by their handles. The
  // capital form is a different text and gets its own entry.
  EXPECT_EQ(TextToValue(nullptr, "abcdefgh"), eight) << "the same CachedString twice";
  EXPECT_NE(TextToValue(nullptr, "ABCDEFGH"), eight);

  // A copy refers to it through its handle and reads back its characters.
  Value copy = {};
  CopyValue(eight, &copy);
  // The copy drops the resident bit, and that is what makes ResolveValue follow the handle. On the
  // entry itself the bit is set and the cell is returned as it is.
  EXPECT_EQ(copy.typeByte(), kLowerString | kMemRef);
  EXPECT_EQ(ResolveValue(&copy), eight);
  EXPECT_STREQ(ValueToText(&copy), "abcdefgh");
  EXPECT_TRUE(SameValue(&copy, eight));
}

// The size is a single byte that includes the terminator, so 254 characters give 255, the largest
// it can hold. One more character needs another form, which the store tests below cover.
TEST_F(ValueTest, LongestCachedStringIs254Characters) {
  std::string s254(254, 'q');
  Value* v = TextToValue(nullptr, s254.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->size(), 255);
  EXPECT_TRUE(v->isString());
  EXPECT_EQ(std::string(ValueToText(v)), s254);
}

TEST_F(ValueTest, ResidentCellsWithoutTarget) {
  Value* s = TextToValue(nullptr, "abc");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->has(kResident));
  EXPECT_FALSE(s->has(kLocked));
  EXPECT_STREQ(ValueToText(s), "abc");
  // While the start-up flag is on, strings come back locked. This holds for "abc" too, although
  // the first request for the same text returned it unlocked.
  FlagSet(sysflag::kStartup);
  Value* locked = TextToValue(nullptr, "abc");
  Value* lockedLong = TextToValue(nullptr, "made during start-up");
  FlagClear(sysflag::kStartup);
  EXPECT_TRUE(locked->has(kLocked));
  EXPECT_TRUE(lockedLong->has(kLocked));
  Value* n = IntToValue(nullptr, 7);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->typeByte(), kInteger | kResident);
  EXPECT_EQ(n->i32(), 7);
  // A number made without a target is an allocation of its own and no cache entry, so the caller
  // has to free it.
  FarFree(n, "test");
}

// The source is cut or filled to n characters, and the result then follows the usual rules for
// length and capitals. "Ab" filled to 9 gets seven points, is too long for the cell and is cached.
TEST_F(ValueTest, FixedLengthStrings) {
  struct Case {
    const char* source;
    int n;
    char fill;
    const char* expect;
    uint8_t type;
  } cases[] = {
      {"abcdef", 3, ' ', "abc", kLowerString},
      {"ab", 5, '*', "ab***", kLowerString},
      {"Ab", 9, '.', "Ab.......", kString},  // 9 characters: cached
      {nullptr, 2, 'x', "xx", kLowerString},
      {"ab", 6, '\0', "ab", kLowerString},  // a zero fill ends the string
  };
  for (const Case& c : cases) {
    Value target = {};
    Value* v = TextToValueN(&target, c.source, c.n, c.fill);
    ASSERT_NE(v, nullptr) << c.expect;
    EXPECT_STREQ(ValueToText(v), c.expect);
    EXPECT_EQ(v->type(), c.type) << c.expect;
  }
  Value t = {};
  // Both calls produce an empty text, one by its length of 0 and one because its fill character
  // ends the string at once, and an empty text is null.
  EXPECT_EQ(TextToValueN(&t, "abc", 0, ' '), nullptr);
  EXPECT_EQ(TextToValueN(&t, "", 3, '\0'), nullptr);
}

// ---- Numbers ----

TEST_F(ValueTest, IntegerCellLayout) {
  Value v = {};
  // Every flag bit is set beforehand to show that the conversion writes the whole type byte and
  // does not merge into it.
  v.setTypeByte(0xff);
  ASSERT_EQ(IntToValue(&v, -2), &v);
  // In two's complement -2 is 0xfffffffe. The upper half of the payload is zero and not
  // sign-extended, so equal integers have equal payload bytes.
  EXPECT_EQ(v.u32(), 0xfffffffeu);
  EXPECT_EQ(v.Get32(4), 0u);
  EXPECT_EQ(v.size(), 4);
  EXPECT_EQ(v.typeByte(), kInteger);
  EXPECT_STREQ(ValueToText(&v), "-2");
}

// A whole number becomes an integer if it lies between -2147483648 and 2147483647, both included.
// The range has to be tested before the conversion, because casting an out-of-range double to a
// 32-bit integer is undefined in C++.
TEST_F(ValueTest, FloatToValueKeepsWholeNumbersAsIntegers) {
  struct Case {
    double x;
    uint8_t type;
  } cases[] = {
      {2.0, kInteger},
      {-2147483648.0, kInteger},
      {2147483647.0, kInteger},
      {2147483648.0, kFloat},  // just past the range: no undefined conversion
      {4294967296.0, kFloat},
      {-2147483649.0, kFloat},
      {1e300, kFloat},
      {-1e300, kFloat},
      {0.25, kFloat},
      {std::numeric_limits<double>::infinity(), kFloat},
      {std::numeric_limits<double>::quiet_NaN(), kFloat},
  };
  for (const Case& c : cases) {
    Value v = {};
    ASSERT_NE(FloatToValue(&v, c.x), nullptr) << c.x;
    EXPECT_EQ(v.type(), c.type) << c.x;
    if (c.type == kInteger) {
      EXPECT_EQ(v.i32(), static_cast<int32_t>(c.x));
    } else if (!std::isnan(c.x)) {
      // NaN is unequal even to itself, so it is kept out of this comparison and checked with isnan
      // below.
      EXPECT_EQ(v.f64(), c.x);
    } else {
      EXPECT_TRUE(std::isnan(v.f64()));
    }
  }
}

// The text has six decimals with trailing zeros removed, but one digit stays after the separator.
// 2.5 goes from "2.500000" to "2.5", 4294967296 keeps ".0", and 1e-7 rounds to "0.000000" and ends
// as "0.0".
TEST_F(ValueTest, FloatTextDropsTrailingZerosAndFitsAnyDouble) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {-0.125, "-0.125"},
      {4294967296.0, "4294967296.0"},
      {1.0 / 3.0, "0.333333"},
      {1e-7, "0.0"},  // six decimals
  };
  for (const Case& c : cases) {
    Value v = {};
    FloatToValue(&v, c.x);
    EXPECT_STREQ(ValueToText(&v), c.text);
  }
  Value big = {};
  FloatToValue(&big, 1e300);
  // Copied into a string because the characters belong to a buffer that the next number conversion
  // overwrites.
  std::string t = ValueToText(&big);
  EXPECT_EQ(t.size(), 303u);  // 301 digits, ".0"
  // Just the leading digits are compared. The double nearest to 1e300 is not exactly that power of
  // ten, so its later digits are not all zero.
  EXPECT_EQ(t.substr(0, 2), "10");
  EXPECT_EQ(t.substr(t.size() - 2), ".0");
  Value max = {};
  FloatToValue(&max, -std::numeric_limits<double>::max());
  EXPECT_EQ(std::strlen(ValueToText(&max)), 312u);  // sign, 309 digits, ".0"
}

TEST_F(ValueTest, ReadingNumbersBack) {
  Value f = {};
  FloatToValue(&f, 2.75);
  // The fraction is cut off, not rounded: 2.75 gives 2.
  EXPECT_EQ(ValueToInt(&f), 2);
  FloatToValue(&f, 2.5);
  EXPECT_EQ(ValueToInt(&f), 2);
  EXPECT_DOUBLE_EQ(ValueToFloat(&f), 2.5);
  // Integer and float reading stop at different places. "1e3" is 1 as an integer, where the
  // exponent is not read, and 1000 as a float. Integers beyond 32 bits are held at the nearest
  // limit, so "99999999999" gives 2147483647. The lower limit is written as -2147483647 - 1
  // because 2147483648 does not fit an int.
  struct Case {
    const char* text;
    int32_t i;
    double x;
  } cases[] = {
      {"12abc", 12, 12.0},   {"  -34", -34, -34.0},       {"3.75x", 3, 3.75},
      {"abc", 0, 0.0},       {"99999999999", 2147483647, 99999999999.0},
      {"1e3", 1, 1000.0},    {"-99999999999", -2147483647 - 1, -99999999999.0},
      {"inf", 0, 0.0},       {"0x10", 0, 0.0},  // only the decimal forms are read
  };
  for (const Case& c : cases) {
    // Made outside source mode, so the digits stay a string and the readers have to parse them.
    Value v = Held(c.text);
    EXPECT_EQ(ValueToInt(&v), c.i) << c.text;
    EXPECT_DOUBLE_EQ(ValueToFloat(&v), c.x) << c.text;
  }
  Value d = {};
  IntToValue(&d, 20240131);
  // Changing the type alone is enough, since a date keeps its number in the same payload as an
  // integer.
  d.setType(kDate);
  EXPECT_EQ(ValueToInt(&d), 20240131) << "dates and times are their integers";
  EXPECT_DOUBLE_EQ(ValueToFloat(&d), 20240131.0);
  Value t = {};
  IntTextToValue(&t, "  123xyz");
  EXPECT_EQ(t.type(), kInteger);
  EXPECT_EQ(t.i32(), 123);
  FloatTextToValue(&t, "6.25");
  EXPECT_EQ(t.type(), kFloat);
  EXPECT_DOUBLE_EQ(t.f64(), 6.25);
  // The text is read as a float and then follows FloatToValue's rule, so a whole result is stored
  // as an integer.
  FloatTextToValue(&t, "6.0");
  EXPECT_EQ(t.type(), kInteger);
}

// The separators are swapped together, as the point and the comma would otherwise mean the same
// thing. TearDown puts them back.
TEST_F(ValueTest, CommaAsDecimalSeparator) {
  g_decimalSeparator = ',';
  g_thousandsSeparator = '.';
  Value f = {};
  FloatToValue(&f, 2.5);
  EXPECT_STREQ(ValueToText(&f), "2,5");
  EXPECT_DOUBLE_EQ(ValueToFloat(&f), 2.5) << "its own text reads back";
  // Reading source follows the current separator: "2,5" is a number now, while with the point as
  // separator a comma makes the text a string.
  Value s = Source("2,5");
  EXPECT_EQ(s.type(), kFloat);
  EXPECT_DOUBLE_EQ(s.f64(), 2.5);
  Value p = Source("2.5");
  EXPECT_EQ(p.type(), kLowerString) << "the point is no longer a decimal separator";
  Value t = {};
  FloatTextToValue(&t, "0,75");
  EXPECT_DOUBLE_EQ(t.f64(), 0.75);
}

// ---- Cells ----

TEST_F(ValueTest, CellTextOfInteger255) {
  Value v = {};
  IntToValue(&v, 255);
  char text[kCellTextLength + 1];
  CellToText(&v, text);
  // Twenty hex digits between parentheses: eight for the low payload word (ff), four for bytes
  // 6-7, four for bytes 4-5, two for the size (04) and two for the type (0c).
  EXPECT_STREQ(text, "(000000ff00000000040c)");
  EXPECT_EQ(std::strlen(text), 22u);
}

TEST_F(ValueTest, CellTextOrderAndRoundTrip) {
  Value v = {};
  v.setU32(0x12345678);
  v.setWord4(0xabcd);
  v.setWord6(0x0002);
  v.setSize(33);
  // Array and temporary together make 0x26, the last two digits of the text. The size 33 is 0x21.
  // Resident and locked describe a cell in memory, so they are not written.
  v.setTypeByte(kArray | kTemporary | kResident | kLocked);
  char text[kCellTextLength + 1];
  CellToText(&v, text);
  EXPECT_STREQ(text, "(123456780002abcd2126)") << "bytes 6-7 before 4-5, bits 6 and 7 cleared";
  Value back = {};
  ASSERT_TRUE(TextToCell(text, &back));
  EXPECT_EQ(back.u32(), 0x12345678u);
  EXPECT_EQ(back.word4(), 0xabcd);
  EXPECT_EQ(back.word6(), 2);
  EXPECT_EQ(back.size(), 33);
  EXPECT_EQ(back.typeByte(), kArray | kTemporary);
  // Capital hex digits are accepted, and reading ends at the closing parenthesis, so a cell text
  // can be followed by other data.
  ASSERT_TRUE(TextToCell("(000000FF00000000040C)\x01rest", &back));
  EXPECT_EQ(back.i32(), 255);

  Value untouched = {};
  untouched.setU32(5);
  // In order: too short, empty, no opening parenthesis, no closing one, a letter that is no hex
  // digit, and a space among the digits.
  const char* bad[] = {"(123", "", "000000ff00000000040c)", "(000000ff00000000040c", "(000000fg00000000040c)",
                       "(000000ff0000000004 c)"};
  for (const char* b : bad) {
    EXPECT_FALSE(TextToCell(b, &untouched)) << b;
    // A refused text must leave the cell as it was; the 5 would be gone if digits were stored as
    // they are read.
    EXPECT_EQ(untouched.u32(), 5u);
  }
  EXPECT_FALSE(TextToCell(nullptr, &untouched));
}

TEST_F(ValueTest, CopyClearAndPayload) {
  Value src = {};
  IntToValue(&src, 9);
  src.set(kResident | kLocked | kTemporary);
  Value dst = {};
  CopyValue(&src, &dst);
  EXPECT_EQ(dst.typeByte(), kInteger | kTemporary) << "a copy is never resident nor locked";
  // Source and target may be the same cell.
  CopyValue(&dst, &dst);
  EXPECT_EQ(dst.typeByte(), kInteger | kTemporary);
  CopyValue(nullptr, &dst);
  EXPECT_TRUE(dst.isNull());
  Value a = {}, b = {};
  TextToValue(&a, "abcde");
  IntToValue(&b, 77);
  // Eight bytes are replaced under an unchanged size and type, so afterwards the cell holds the
  // bits of 77 labelled as a string. The caller has to set size and type itself if they should
  // match.
  CopyPayload(&b, &a);
  EXPECT_EQ(a.i32(), 77);
  EXPECT_EQ(a.size(), 6);
  EXPECT_EQ(a.type(), kLowerString) << "size and type untouched";
  ClearValue(&b);
  EXPECT_TRUE(b.isNull());
}

TEST_F(ValueTest, SameValueMask) {
  Value a = {}, b = {};
  IntToValue(&a, 3);
  IntToValue(&b, 3);
  b.set(kResident | kLocked | kTemporary);
  EXPECT_TRUE(SameValue(&a, &b)) << "bits 5, 6, 7 ignored";
  // With this bit the payload is a handle and not the value, so equal payload bytes no longer mean
  // the same thing.
  b.set(kMemRef);
  EXPECT_FALSE(SameValue(&a, &b)) << "the memory-reference bit counts";
  Value s2 = {}, s6 = {};
  s2.setU32(10);
  s2.setSize(32);
  s2.setTypeByte(kStructure);
  s6 = s2;
  s6.setTypeByte(kArray);
  EXPECT_TRUE(SameValue(&s2, &s6));
  Value t = s2;
  t.setTypeByte(kText);
  EXPECT_FALSE(SameValue(&s2, &t));
  Value sized = a;
  sized.setSize(5);
  EXPECT_FALSE(SameValue(&a, &sized));
  Value null = {};
  // A missing cell and a null cell count as the same, whichever side they are on.
  EXPECT_TRUE(SameValue(nullptr, &null));
  EXPECT_TRUE(SameValue(&null, nullptr));
  EXPECT_FALSE(SameValue(nullptr, &a));
  EXPECT_TRUE(SameValue(nullptr, nullptr));
}

TEST_F(ValueTest, KindTests) {
  Value i = {}, s = {}, c = {}, zero = {};
  IntToValue(&i, 1);
  TextToValue(&s, "x");
  c.setU32(4);
  c.setSize(32);
  c.setTypeByte(kText);
  zero.setTypeByte(kStructure);
  EXPECT_TRUE(IsNumeric(&i));
  EXPECT_FALSE(IsNumeric(&s));
  EXPECT_TRUE(IsString(&s));
  EXPECT_TRUE(IsCompound(&c));
  EXPECT_FALSE(IsCompound(&zero)) << "a compound with no payload is none";
  EXPECT_FALSE(IsCompound(nullptr));
  static Value frameTarget;
  // The hook is a lambda that captures nothing, so the cell it returns has to be static. That also
  // keeps it alive after the test body ends.
  frameTarget = c;
  g_interpreterCells.frameValue = [](int, int) { return &frameTarget; };
  Value ptr = {};
  ptr.Put16(0, 1);
  ptr.Put16(2, 3);
  ptr.setTypeByte(kFramePointer);
  // The test looks through the frame pointer: its own type is no compound, but the cell the hook
  // returns is a text with a payload.
  EXPECT_TRUE(IsCompound(&ptr));
}

// ---- Resolving ----

TEST_F(ValueTest, ResolveFollowsHandlesSafely) {
  // A handle is followed until a resident cell is reached. The cases here are the ways this can
  // go: one step, several steps, a circle, and a handle that no longer leads anywhere.
  Value* cached = TextToValue(nullptr, "a cached string");
  Value ref = {};
  CopyValue(cached, &ref);
  EXPECT_EQ(ResolveValue(&ref), cached);
  EXPECT_EQ(ResolveValue(cached), cached) << "resident: unchanged";
  EXPECT_EQ(ResolveValue(nullptr), nullptr);

  // A chain of memory references through a non-resident cell.
  Value middle = ref;  // not resident, memory reference
  // The handle names a local cell, so it has to be freed before this function returns. The path
  // tested is outer, then middle, then the cached string.
  Handle hm = HandleNew(&middle);
  Value outer = {};
  outer.setU32(hm);
  outer.setSize(16);
  outer.setTypeByte(kLowerString | kMemRef);
  EXPECT_EQ(ResolveValue(&outer), cached);
  // A cycle of references ends.
  Value loopA = {}, loopB = {};
  Handle ha = HandleNew(&loopA), hb = HandleNew(&loopB);
  loopA.setU32(hb);
  loopA.setSize(16);
  loopA.setTypeByte(kLowerString | kMemRef);
  // The copy brings size and type along, and then only the handle is exchanged: loopA leads to
  // loopB and loopB back to loopA, with no resident cell on the way.
  loopB = loopA;
  loopB.setU32(ha);
  EXPECT_EQ(ResolveValue(&loopA), nullptr);
  HandleFree(ha);
  HandleFree(hb);
  HandleFree(hm);

  // A released string: its handle is stale and the copy reads as null.
  ASSERT_TRUE(CacheRemove(kStringCacheKind, cached));
  ReleaseStringEntry(cached);
  EXPECT_EQ(ResolveValue(&ref), nullptr);
  EXPECT_EQ(ValueToText(&ref), nullptr);
  Value allOnes = ref;
  // A handle value that was not given out has to be refused as well, and not used to reach memory.
  allOnes.setU32(0xffffffffu);
  EXPECT_EQ(ResolveValue(&allOnes), nullptr);
}

TEST_F(ValueTest, ResolveInlineAndZeroPayload) {
  Value f = {};
  // As a double 2.5 is 0x4004000000000000, so its lower 32 bits are zero. A zero low word
  // therefore must not be taken as null for a number, though it is for the compound below.
  FloatToValue(&f, 2.5);  // low payload word is zero
  ASSERT_EQ(f.u32(), 0u);
  EXPECT_EQ(ResolveValue(&f), &f);
  Value i = {};
  IntToValue(&i, 3);
  EXPECT_EQ(ResolveValue(&i), &i);
  Value zero = {};
  zero.setSize(32);
  zero.setTypeByte(kStructure);
  EXPECT_EQ(ResolveValue(&zero), nullptr);

  // The plain resolver returns the caller's own cell, which may go out of scope. The stable form
  // returns a resident cell: a new one that the caller frees, or the given one if it is resident
  // already.
  Value* stable = ResolveValueStable(&i);
  ASSERT_NE(stable, &i);
  EXPECT_TRUE(stable->has(kResident));
  EXPECT_EQ(stable->i32(), 3);
  EXPECT_EQ(ResolveValueStable(stable), stable);
  FarFree(stable, "test");
}

TEST_F(ValueTest, FramePointersGoThroughTheHook) {
  static Value target;
  static int job, level;
  TextToValue(&target, "framed");
  // The hook records what it receives, which fixes the layout of a frame pointer: the job in the
  // first 16 bits and the level in the next 16.
  g_interpreterCells.frameValue = [](int j, int l) {
    job = j;
    level = l;
    return &target;
  };
  Value ptr = {};
  ptr.Put16(0, 1);
  ptr.Put16(2, 4);
  ptr.setTypeByte(kFramePointer);
  EXPECT_EQ(ResolveValue(&ptr), &target);
  EXPECT_EQ(job, 1);
  EXPECT_EQ(level, 4);
  EXPECT_STREQ(ValueToText(&ptr), "framed");
  // A frame cell that points at itself ends instead of recursing for ever.
  static Value self;
  // The hook will return this cell, which is a frame pointer itself, so each step of resolving
  // leads back to the hook.
  self = ptr;
  g_interpreterCells.frameValue = [](int, int) { return &self; };
  EXPECT_EQ(ResolveValue(&ptr), nullptr);
  // With the hook of a default-made InterpreterCells the frame is not found, and the pointer reads
  // as null.
  g_interpreterCells.frameValue = InterpreterCells{}.frameValue;
  EXPECT_EQ(ResolveValue(&ptr), nullptr);
}

TEST_F(ValueTest, DatesAndTimesUseTheFormatters) {
  // The date hook answers differently for other numbers than 5, so the test also shows that the
  // cell's integer reaches it unchanged.
  g_dateTimeText.date = [](int32_t d) { return d == 5 ? "05.01.1990" : "?"; };
  g_dateTimeText.time = [](int32_t) { return "12:30"; };
  Value d = {};
  IntToValue(&d, 5);
  d.setType(kDate);
  EXPECT_STREQ(ValueToText(&d), "05.01.1990");
  Value t = {};
  IntToValue(&t, 45000);
  t.setType(kTime);
  EXPECT_STREQ(ValueToText(&t), "12:30");
  // This formatter writes the bare number, so the same cell now reads as "5". The hook is looked
  // up at each conversion and its text is not kept in the cell.
  g_dateTimeText.date = NumberOfDayText;
  EXPECT_STREQ(ValueToText(&d), "5");
}

TEST_F(ValueTest, InlinePayloadWithoutTerminatorIsCut) {
  Value v = {};
  // All eight payload bytes are filled, which leaves no zero byte to end the string. Reading has
  // to stop at the end of the payload and must not run on into the size and type bytes.
  std::memcpy(v.b, "ABCDEFGH", 8);  // as a damaged stored cell might read
  v.setSize(8);
  v.setTypeByte(kString);
  EXPECT_STREQ(ValueToText(&v), "ABCDEFGH");
}

// ---- Strings and comparisons ----

TEST_F(ValueTest, CompareNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},  {"ab", "abc", -1},   {"abc", "ab", 1},     {"[", "{", 0},  // differ only in bit 5
      {"abd", "ABC", 1},  {"a", "b", -1},      {"", "", 0},          {"", "a", -1},
      {"a", "a ", -1},    {"a ", "a", 1},  // 0x00 against 0x20: the terminator ends it
      {"x\x80", "x", 1},  {"\x80", "a", -1},  // signed bytes
      {nullptr, "a", -1}, {"a", nullptr, 1},  {nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    int r = CompareNoCase(c.a, c.b);
    // Just the sign of the result is promised, so it is reduced to -1, 0 or 1 before comparing: a
    // result of 32 becomes 1 - 0, and -5 becomes 0 - 1.
    int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.sign) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST_F(ValueTest, CompareBytes) {
  // 0x80 is 128 and ranks above 0x7f, which is 127. As signed bytes the order would be reversed,
  // and that is how CompareNoCase treats them.
  const uint8_t a[] = {1, 2, 0x80}, b[] = {1, 2, 0x7f};
  EXPECT_GT(CompareBytes(a, b, 3), 0) << "unsigned";
  EXPECT_LT(CompareBytes(b, a, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 2), 0);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
  // A missing block sorts before a present one, and two missing blocks are equal.
  EXPECT_LT(CompareBytes(nullptr, b, 3), 0);
  EXPECT_GT(CompareBytes(a, nullptr, 3), 0);
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 3), 0);
}

TEST_F(ValueTest, NullSafeStringHelpers) {
  char buf[8];
  // The count includes the terminator, so 5 leaves room for four characters.
  StrCopyN(buf, "abcdefghij", 5);
  EXPECT_STREQ(buf, "abcd");
  StrCopyN(buf, nullptr, 5);
  EXPECT_STREQ(buf, "");
  StrCopy(buf, "xy");
  StrAppend(buf, "z");
  StrAppend(buf, nullptr);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(StrLen(nullptr), 0);
  EXPECT_EQ(StrLen(buf), 3);
  // The characters around the letters are the ones that a test of the range off by one, or a plain
  // flip of bit 5, would change.
  char mixed[] = "aZ[{@`";
  StrUpper(mixed);
  EXPECT_STREQ(mixed, "AZ[{@`");
  StrLower(mixed);
  EXPECT_STREQ(mixed, "az[{@`") << "only letters change";
  StrFill(buf, '-', 4);
  EXPECT_STREQ(buf, "----");
  char overlap[] = "abcdef";
  // Source and target overlap with the target ahead. Copying upwards byte by byte would read bytes
  // already replaced and give "ababab".
  MemMove(overlap + 2, overlap, 4);
  EXPECT_STREQ(overlap, "ababcd");
  // Nothing is compared after these two calls; they pass if a null pointer is tolerated.
  StrLower(nullptr);
  MemMove(nullptr, overlap, 3);
}

TEST_F(ValueTest, CaseConversionOfValues) {
  Value mixed = Held("Hi There");  // 8 characters: cached
  Value* lower = LowerValue(&mixed);
  ASSERT_NE(lower, nullptr);
  EXPECT_STREQ(ValueToText(lower), "hi there");
  EXPECT_EQ(lower->type(), kLowerString);
  // Type 5 means there is no capital in the string, so there is nothing to fold and no new value
  // is made.
  EXPECT_EQ(LowerValue(lower), lower) << "a type-5 string is returned unchanged";
  Value* upper = UpperValue(lower);
  EXPECT_STREQ(ValueToText(upper), "HI THERE");
  EXPECT_EQ(upper->type(), kString);
  Value shortOne = {};
  TextToValue(&shortOne, "aB[");
  // Three characters fit into a cell, so this covers the short form; the conversions above went
  // through cached strings.
  EXPECT_STREQ(ValueToText(UpperValue(&shortOne)), "AB[");
  Value* mapped = MapValue(&shortOne, [](char c) { return c == 'a' ? 'z' : c; });
  EXPECT_STREQ(ValueToText(mapped), "zB[");
  Value n = {};
  IntToValue(&n, 12);
  EXPECT_EQ(UpperValue(&n), &n) << "numbers have no case";
  EXPECT_EQ(LowerValue(nullptr), nullptr);
}

TEST_F(ValueTest, BuiltinWordsAreLockedInOrder) {
  // The flag is on while the words are made, because that is what has them locked.
  FlagSet(sysflag::kStartup);
  MakeBuiltinWords();
  FlagClear(sysflag::kStartup);
  ASSERT_NE(g_words.one, nullptr);
  EXPECT_EQ(g_words.one->type(), kInteger);
  EXPECT_EQ(g_words.one->i32(), 1);
  EXPECT_TRUE(g_words.one->has(kLocked));
  struct Case {
    Value* word;
    const char* text;
  } cases[] = {{g_words.hash, "hash"},   {g_words.key, "key"},       {g_words.quen, "quen"},
               {g_words.poly, "poly"},   {g_words.klass, "class"},   {g_words.parent, "parent"},
               {g_words.elseWord, "else"}, {g_words.escKey, "esc_key"}};
  for (const Case& c : cases) {
    ASSERT_NE(c.word, nullptr) << c.text;
    EXPECT_STREQ(ValueToText(c.word), c.text);
    EXPECT_EQ(c.word->type(), kLowerString);
    EXPECT_TRUE(c.word->has(kLocked)) << c.text;
  }
  EXPECT_FALSE(FlagOn(sysflag::kSourceMode)) << "the mode is restored";
  // Start-up is over here and the word is locked all the same, so MakeWordValue sets the lock on
  // its own account.
  Value* w = MakeWordValue("MixedCase");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(ValueToText(w), "mixedcase");
  EXPECT_TRUE(w->has(kLocked));
  // The number 1 is an allocation of its own and is freed by hand. The other words are strings in
  // the cache, which TearDown releases, so the table is emptied to keep no pointers to them.
  FarFree(g_words.one, "test");
  g_words = BuiltinWords{};
}

TEST_F(ValueTest, NumberBufferHoldsNumberTexts) {
  Value v = {};
  IntToValue(&v, 123);
  const char* t = ValueToText(&v);
  // The same address, not just the same characters: the text lives in one shared buffer and holds
  // until the next conversion writes there.
  EXPECT_EQ(t, NumberBuffer());
  EXPECT_STREQ(NumberBuffer(), "123");
}

// ---- Values that reach stored records (a real swap file) ----

class ValueStoreTest : public storetest::StoreEnv {
 protected:
  void SetUp() override {
    // Flags and hooks are reset before the base class sets up, so whatever it turns on stays on.
    // TearDown goes the other way and clears the flags last.
    g_systemFlags = 0;
    ResetLayerLinks();
    StoreEnv::SetUp();
  }
  void TearDown() override {
    StoreEnv::TearDown();
    g_systemFlags = 0;
  }
  static Value Held(const char* text) {
    Value v = {};
    // TextToStringValue keeps digits and capitals as they are, so these strings do not depend on
    // the mode a test has set.
    Value* r = TextToStringValue(&v, text);
    if (r && r != &v) CopyValue(r, &v);
    return v;
  }
};

// With the terminator, 255 characters need a size of 256, which one byte cannot hold, so the
// string becomes a text record. The target then receives a copy of the record's cell, while for a
// cached string it stays untouched.
TEST_F(ValueStoreTest, TwoHundredFiftyFiveCharactersMakeAText) {
  std::string s255(255, 't');
  Value target = {};
  Value* v = TextToValue(&target, s255.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type(), kText);
  EXPECT_TRUE(v->has(kResident));
  EXPECT_EQ(target.type(), kText) << "the text's cell is copied into the target";
  EXPECT_FALSE(target.has(kResident));
  ASSERT_NE(ValueToText(&target), nullptr);
  EXPECT_EQ(std::string(ValueToText(&target)), s255);
  EXPECT_EQ(std::string(ValueToText(v)), s255);
  EXPECT_FALSE(target.has(kMemRef)) << "written to the swap file at once";
  EXPECT_EQ(target.word6(), 1);
  // The held reference reads the text back from the swap file after a flush.
  Flush('r');
  ASSERT_NE(ValueToText(&target), nullptr);
  EXPECT_EQ(std::string(ValueToText(&target)), s255);

  // A fixed-length piece of 300 characters is a text too.
  std::string piece(100, 'p');
  Value* t = TextToValueN(nullptr, piece.c_str(), 300, '-');
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type(), kText);
  EXPECT_EQ(std::string(ValueToText(t)), piece + std::string(200, '-'));
}

TEST_F(ValueStoreTest, LongTextInSourceModeIsNeverANumber) {
  // The digits alone would pass as a number in source mode; the length decides first.
  std::string digits(300, '7');
  FlagSet(sysflag::kSourceMode);
  Value target = {};
  Value* v = TextToValue(&target, digits.c_str());
  FlagClear(sysflag::kSourceMode);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type(), kText);
  EXPECT_EQ(std::string(ValueToText(&target)), digits);
}

TEST_F(ValueStoreTest, ElementStringReferencesReadTheOwningRecord) {
  std::string mid(40, 'm');    // fits the number buffer
  std::string big(100, 'B');   // does not
  Record* r = NewRecord(3, kStructure, "test", nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  // The words are filled in directly below, so the record is marked as having them built already.
  r->flags |= recflag::kWordsBuilt;
  Value shortOne = Held("short"), a = Held("a"), m = Held(mid.c_str()), b = Held("b"), g = Held(big.c_str()),
        c = Held("c");
  CopyValue(&shortOne, &r->words[0].value);
  CopyValue(&a, &r->words[0].name);
  CopyValue(&m, &r->words[1].value);
  CopyValue(&b, &r->words[1].name);
  CopyValue(&g, &r->words[2].value);
  CopyValue(&c, &r->words[2].name);
  ASSERT_TRUE(WriteCompound(r));
  // Writing turns the record's cell from a handle into a stored place. The element cells below
  // copy that place, so they can be made only from here on.
  ASSERT_FALSE(r->cell.has(kMemRef));

  auto elementCell = [&](int k, int length) {
    Value e = {};
    e.setU32(r->cell.u32());
    // Values have the even numbers and names the odd ones: 0 is the value of word 0, 2 that of
    // word 1 and 4 that of word 2.
    e.setWord4(static_cast<uint16_t>(k));
    e.setWord6(r->cell.word6());
    e.setSize(static_cast<uint8_t>(length + 1));
    e.setTypeByte(kElementString);
    return e;
  };
  Value e2 = elementCell(2, 40);
  const char* t2 = ValueToText(&e2);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(std::string(t2), mid);
  EXPECT_EQ(t2, NumberBuffer()) << "a text that fits is copied into the number buffer";
  Value e4 = elementCell(4, 100);
  const char* t4 = ValueToText(&e4);
  ASSERT_NE(t4, nullptr);
  EXPECT_EQ(std::string(t4), big);
  EXPECT_NE(t4, NumberBuffer());
  Value* resolved = ResolveValue(&e4);
  ASSERT_NE(resolved, nullptr);
  EXPECT_TRUE(resolved->has(kResident));
  // The type is worked out from the characters, which here are capitals, and not taken from the
  // element reference.
  EXPECT_EQ(resolved->type(), kString);
  Value e0 = elementCell(0, 5);
  EXPECT_STREQ(ValueToText(&e0), "short");

  // A word reference (size 33 + n) resolves to the word's value.
  Value wordRef = r->cell;
  // A resident cell would be returned as it is, without its size being looked at, so the bit has
  // to go before the cell can act as a reference.
  wordRef.clear(kResident);
  wordRef.setSize(33 + 1);
  EXPECT_EQ(std::string(ValueToText(&wordRef)), mid);
  Value intWord = {};
  IntToValue(&intWord, 99);
  // The word is changed in memory and not written, so reading 99 below shows that the reference
  // uses the record in memory and not its stored form.
  CopyValue(&intWord, &r->words[0].value);
  wordRef.setSize(33);
  EXPECT_EQ(ValueToInt(&wordRef), 99);
  EXPECT_DOUBLE_EQ(ValueToFloat(&wordRef), 99.0);

  // After a flush the record is read back from the swap file.
  Value cell = r->cell;
  cell.clear(kResident);
  Flush('r');
  EXPECT_EQ(std::string(ValueToText(&e2)), mid);
  Value* back = ResolveValue(&cell);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->type(), kStructure);
  EXPECT_TRUE(IsCompound(&cell));
}

}  // namespace

// A memory reference whose record has since left memory: the handle forwards
// to the stored record, which is read again (record cache, then the file).
TEST_F(ValueStoreTest, MemoryReferenceToARecordThatLeftMemory) {
  std::string line(60, 'x');
  Record* text = NewRecord(0, kText, "test", line.c_str(), nullptr);
  ASSERT_NE(text, nullptr);
  Record* structure = NewRecord(1, kStructure, "test", "7", nullptr);
  ASSERT_NE(structure, nullptr);
  // Copied before the records are written, while their cells still hold handles. Writing changes
  // the records' own cells but not these copies, which is how an older reference to a record
  // looks.
  Value textRef = text->cell, structureRef = structure->cell;
  textRef.clear(kResident);
  structureRef.clear(kResident);
  ASSERT_TRUE(textRef.has(kMemRef));
  ASSERT_TRUE(WriteCompound(text));
  ASSERT_TRUE(WriteCompound(structure));
  Handle textHandle = textRef.u32();
  Flush('r');
  Value* forward = static_cast<Value*>(HandleGet(textHandle));
  ASSERT_NE(forward, nullptr) << "the handle forwards to the stored record";
  // A resident cell would be the end of the path. This one names the stored place, so resolving
  // has to go on and read the record.
  ASSERT_FALSE(forward->has(kResident));

  Value* resolved = ResolveValue(&textRef);
  ASSERT_NE(resolved, nullptr);
  EXPECT_TRUE(resolved->has(kResident)) << "read back into memory, not the forward itself";
  EXPECT_EQ(resolved->type(), kText);
  const char* t = ValueToText(&textRef);
  ASSERT_NE(t, nullptr) << "the text reads through the forward";
  EXPECT_EQ(std::string(t), line);

  Value* s = ResolveValue(&structureRef);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->has(kResident));
  EXPECT_EQ(s->type(), kStructure);
  Record* r = RecordOf(&structureRef);
  ASSERT_NE(r, nullptr);
  // Both ways of asking must arrive at one record in memory. With two copies, a change made to one
  // would not be seen through the other.
  EXPECT_EQ(&r->cell, s) << "the same record as the record cache holds";

  // A stored record that was deleted: the forward is dropped, nothing is read.
  DeleteCompound(&structureRef);
  EXPECT_EQ(ResolveValue(&structureRef), nullptr);
}
