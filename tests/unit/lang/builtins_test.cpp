// The built-in method table: its rows, the shared handlers, the lookup.
#include "lang/builtins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lang/control.h"
#include "lang/events.h"
#include "lang/interp.h"

namespace {

TEST(BuiltinsTest, MainTableHasEveryRowOnce) {
  ASSERT_EQ(MainBuiltinCount(), 227);
  const BuiltinRow* rows = MainBuiltinTable();
  EXPECT_EQ(rows[227].method, nullptr) << "the table ends with a row without a method";
  std::set<std::string> keys;
  for (int i = 0; i < 227; ++i) {
    ASSERT_NE(rows[i].method, nullptr) << i;
    ASSERT_NE(rows[i].handler, nullptr) << rows[i].method;
    EXPECT_GE(rows[i].params, 0);
    EXPECT_LE(rows[i].params, 10);
    std::string key = std::string(rows[i].klass) + ":" + rows[i].method;
    for (char c : key) EXPECT_FALSE(c >= 'A' && c <= 'Z') << key << " is stored in lower case";
    EXPECT_TRUE(keys.insert(key).second) << key << " twice";
  }
}

TEST(BuiltinsTest, ParameterCountsOfSampleRows) {
  InstallMainBuiltinTable();
  struct Case {
    const char* klass;
    const char* method;
    int params;
  } cases[] = {
      {"", "for", 3},      {"", "if", 0},         {"", "new", 0},        {"arr", "pick", 7},
      {"db", "map", 4},    {"file", "map", 5},    {"file", "write", 4},  {"quen", "exit", 3},
      {"quen", "do", 2},   {"num", "max", 2},     {"rep", "add", 7},     {"win", "chg", 6},
      {"win", "add", 0},   {"msg", "add", 0},     {"to", "str", 4},      {"str", "atset", 4},
      {"event", "add", 3}, {"time", "ticks", 0},  {"word", "atins", 3},  {"quen", "statusclear", 0},
  };
  for (const Case& c : cases) {
    const BuiltinRow* r = LookupBuiltin(c.klass, c.method);
    ASSERT_NE(r, nullptr) << c.klass << ":" << c.method;
    EXPECT_EQ(r->params, c.params) << c.klass << ":" << c.method;
  }
}

TEST(BuiltinsTest, LookupIgnoresCase) {
  InstallMainBuiltinTable();
  const BuiltinRow* a = LookupBuiltin("str", "len");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LookupBuiltin("STR", "LEN"), a);
  EXPECT_EQ(LookupBuiltin("Str", "Len"), a);
  EXPECT_EQ(LookupBuiltin(nullptr, "IF"), LookupBuiltin("", "if"));
  EXPECT_EQ(LookupBuiltin("str", "nosuch"), nullptr);
  EXPECT_EQ(LookupBuiltin("", "len"), nullptr) << "a method of a class is not a keyword";
  EXPECT_EQ(LookupBuiltin("str", ""), nullptr);
}

TEST(BuiltinsTest, SharedHandlers) {
  InstallMainBuiltinTable();
  const char* groups[][3] = {
      {"bold:print", "bold:say", "win:attr"}, {"flrco:print", "flrco:say", "win:flrco"},
      {"magic:print", "magic:say", "win:magic"}, {"quen:global", "mem:ptr", nullptr},
      {"num:int", "to:int", nullptr},          {"num:str", "to:str", nullptr},
      {"file:close", "db:close", nullptr},     {":true", ":ok", nullptr},
      {":false", ":null", nullptr},
  };
  auto row = [](const char* key) {
    std::string k = key;
    size_t colon = k.find(':');
    return LookupBuiltin(k.substr(0, colon).c_str(), k.substr(colon + 1).c_str());
  };
  for (auto& g : groups) {
    const BuiltinRow* first = row(g[0]);
    ASSERT_NE(first, nullptr) << g[0];
    for (int i = 1; i < 3 && g[i]; ++i) {
      ASSERT_NE(row(g[i]), nullptr) << g[i];
      EXPECT_EQ(row(g[i])->handler, first->handler) << g[0] << " and " << g[i];
    }
  }
  EXPECT_NE(row(":true")->handler, row(":false")->handler);
  EXPECT_EQ(row(":true")->handler, &CtlTrue);
  EXPECT_EQ(row("event:do")->handler, &EventDoHandler);
}

TEST(BuiltinsTest, EnteringATableKeepsTheFirstRowOfAKey) {
  InstallMainBuiltinTable();
  static const BuiltinRow extra[] = {
      {"tool", "run", &CtlTrue, 1},
      {"", "if", &CtlFalse, 5},  // already present with a real handler: the main row stays
      {nullptr, nullptr, nullptr, 0},
  };
  EnterBuiltinTable(extra);
  ASSERT_NE(LookupBuiltin("TOOL", "Run"), nullptr);
  EXPECT_EQ(LookupBuiltin("tool", "run")->params, 1);
  EXPECT_EQ(LookupBuiltin("", "if")->handler, &CtlIf);
  EXPECT_EQ(LookupBuiltin("", "if")->params, 0);
}

TEST(BuiltinsTest, AFamilyRowReplacesAPlaceholderWhicheverComesFirst) {
  static const BuiltinRow family[] = {
      {"rep", "add", &CtlTrue, 7},
      {"rep", "nosuch", &NotBuiltHandler, 1},
      {nullptr, nullptr, nullptr, 0},
  };
  static const BuiltinRow later[] = {
      {"rep", "add", &NotBuiltHandler, 7},  // a placeholder never replaces a real row
      {nullptr, nullptr, nullptr, 0},
  };
  ResetBuiltinLookup();
  EnterBuiltinTable(family);
  InstallMainBuiltinTable();
  EnterBuiltinTable(later);
  EXPECT_EQ(LookupBuiltin("rep", "add")->handler, &CtlTrue);
  ResetBuiltinLookup();
  InstallMainBuiltinTable();
  EXPECT_EQ(LookupBuiltin("rep", "add")->handler, &NotBuiltHandler);
  EnterBuiltinTable(family);
  EXPECT_EQ(LookupBuiltin("rep", "add")->handler, &CtlTrue);
  ResetBuiltinLookup();
  InstallMainBuiltinTable();
}

}  // namespace
