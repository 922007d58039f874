// Numbers and conversions: picture formatting, the width step, reading numbers
// in any base, and the rows of the Num and To families.
#include "lib/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/families.h"
#include "lang/builtins.h"

using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lib;
using namespace quen::lang;
using namespace quen::store;

namespace {

struct PictureCase {
  const char* value;
  const char* format;
  int base;
  const char* want;
};

TEST(NumbersTest, PictureFormatting) {
  const PictureCase cases[] = {
      {"1234.5", "###,###.##", 10, "1,234.50"},  // groups, fraction padded with zeros
      {"5", "000", 10, "005"},                   // a 0 position always prints
      {"1234", "##", 10, "*4"},                  // the number does not fit
      {"150", "##", 10, "*0"},                   // a digit at the base is a star, not a letter
      {"255", "##", 16, "ff"},
      {"255", "0000", 2, "*111"},
      {"35", "#", 36, "z"},
      {"0", "###", 10, "0"},                     // the last integer position prints its 0
      {"0", "###.##", 10, "0.00"},
      {"12", "#,###,###", 10, "12"},             // separators between blank positions vanish
      {"1234567", "#,###,###", 10, "1,234,567"},
      {"-5", "-###", 10, "-5"},
      {"5", "-###", 10, " 5"},
      {"-5", "(###)", 10, "(5)"},
      {"5", "(###)", 10, " 5 "},
      {"-12.5", "###.##+", 10, "12.50-"},
      {"12.5", "###.##+", 10, "12.50+"},
      {"1234", "$###,###", 10, "$1,234"},
      {"2.999", "#.#", 10, "2.9"},               // fraction digits are copied, not rounded
      {"3.14159", "##.###", 10, "3.141"},
      {"0.05", ".##", 10, ".05"},                // no integer positions: every fraction digit prints
      {"2.5", "##.##", 16, "2.00"},              // other bases have no fraction digits
      {"1.5e+3", "####.#", 10, "1500.0"},        // an exponent: fraction digits of the number itself
      {"abc", "###", 10, "0"},
      {"0x1A", "###", 10, "0"},                  // no hexadecimal, "inf" or "nan" forms
      {"inf", "##", 10, "0"},
      {"nan", "##", 10, "0"},
      {"  7", "##", 10, "7"},
      {"1e5", "######", 10, "100000"},
      {"1234567890123456", "################", 10, "1234567890123456"},  // beyond 15 digits
      {"12345678901234567", "#################", 10, "12345678901234568"},  // the nearest double
      {"1e", "##", 10, "1"},                     // an exponent without digits is no exponent
      {"1e+", "##", 10, "1"},
      {" -12.5", "###.#-", 10, "12.5-"},
      {"-.5", "#.#-", 10, "0.5-"},
      {".", "##", 10, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatPicture(c.value, c.format, c.base), c.want)
        << c.value << " with " << c.format << " base " << c.base;
  // A value text longer than any buffer kept on the stack.
  EXPECT_EQ(FormatPicture("7." + std::string(600, '0') + "9", "#.##", 10), "7.00");
  EXPECT_EQ(FormatPicture(std::string(600, ' ') + "42", "###", 10), "42");
}

TEST(NumbersTest, WidthStep) {
  EXPECT_EQ(FitWidth("42", 6), "    42");
  EXPECT_EQ(FitWidth("12345", 2), "45") << "a longer text keeps its last characters";
  EXPECT_EQ(FitWidth("42", 0), "42");
  EXPECT_EQ(FitWidth("42", -3), "42");
  EXPECT_EQ(FitWidth("", 3), "   ");
}

struct ParseCase {
  const char* text;
  int base;
  char dec, thou;
  bool ok;
  double want;
};

TEST(NumbersTest, ReadingNumbers) {
  const ParseCase cases[] = {
      {"abc12,345.6x", 10, '.', ',', true, 12345.6},
      {"12.345,6", 10, ',', '.', true, 12345.6},  // the separators of the call
      {"ff", 16, '.', ',', true, 255},
      {"FF", 16, '.', ',', true, 255},
      {"-ff", 16, '.', ',', true, -255},
      {"101", 2, '.', ',', true, 5},
      {"z", 36, '.', ',', true, 35},
      {"g", 16, '.', ',', false, 0},               // not a digit of the base: nothing kept
      {"555-1234", 10, '.', ',', true, 555},       // the number at the start
      {"1.2.3", 10, '.', ',', true, 1.2},
      {"+7", 10, '.', ',', true, 7},
      {"abc", 10, '.', ',', false, 0},
      {"", 10, '.', ',', false, 0},
      {"100000000", 16, '.', ',', true, 4294967296.0},
      {"12", 1, '.', ',', true, 12},               // a base outside 2..36 is 10
      {"12", 99, '.', ',', true, 12},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    const double got = ParseNumberText(c.text, c.base, c.dec, c.thou, &ok);
    EXPECT_EQ(ok, c.ok) << c.text << " base " << c.base;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(got, c.want) << c.text << " base " << c.base;
    }
  }
}

// Num:Int and To:Int, Num:Str and To:Str are one handler each, and every row
// of the two families is built (none is left to the placeholder).
TEST(NumbersTest, RowsAreBuiltAndShared) {
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  const char* names[][2] = {
      {"num", "abs"}, {"num", "btw"}, {"num", "exp"},  {"num", "int"},  {"num", "log"},  {"num", "max"},
      {"num", "min"}, {"num", "pow"}, {"num", "rand"}, {"num", "sqrt"}, {"num", "str"},  {"to", "ascii"},
      {"to", "char"}, {"to", "int"},  {"to", "num"},   {"to", "str"},   {"to", "caps"},  {"to", "lcs"},
      {"to", "ucs"},  {"str", "aft"}, {"str", "at"},   {"str", "atchar"}, {"str", "atcut"}, {"str", "atdel"},
      {"str", "atput"}, {"str", "atset"}, {"str", "in"}, {"str", "ind"}, {"str", "len"}, {"str", "npad"},
      {"str", "pad"}, {"str", "rpad"},
  };
  for (auto& n : names) {
    const BuiltinRow* row = LookupBuiltin(n[0], n[1]);
    ASSERT_NE(row, nullptr) << n[0] << ":" << n[1];
    EXPECT_NE(row->handler, &NotBuiltHandler) << n[0] << ":" << n[1];
  }
  EXPECT_EQ(LookupBuiltin("num", "int")->handler, LookupBuiltin("to", "int")->handler);
  EXPECT_EQ(LookupBuiltin("num", "str")->handler, LookupBuiltin("to", "str")->handler);
  EXPECT_NE(LookupBuiltin("num", "int")->handler, LookupBuiltin("num", "str")->handler);
}

// The parameter counts of the rows are the system's table.
TEST(NumbersTest, ParameterCountsMatchTheMainTable) {
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  for (const BuiltinRow* r = MainBuiltinTable(); r->method; ++r) {
    const std::string k = r->klass;
    if (k != "num" && k != "to" && k != "str") continue;
    const BuiltinRow* now = LookupBuiltin(r->klass, r->method);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->params, r->params) << k << ":" << r->method;
  }
}

}  // namespace
