// The built-in method table: its rows, the shared handlers, the lookup.
#include "lang/builtins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "app/families.h"
#include "lang/control.h"
#include "lang/events.h"
#include "lang/interp.h"

using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;
using namespace quen::platform;

namespace {

// Checks the table that maps a class and a method name to a handler and a parameter count. Rows
// come from the main table and from families, and are entered into one lookup shared by the whole
// program, so what one test enters can still be there in the next. A row whose handler is
// NotBuiltHandler is a placeholder that gives way to a real row of the same name. Rows are named
// here as "class:method"; a keyword has an empty class, as in ":if".
std::string KeyOf(const BuiltinRow& r) { return std::string(r.klass) + ":" + r.method; }

// The table the executable has: the main table and every family.
void InstallWholeTable() {
  // The reset comes first because rows left by an earlier test would otherwise win: a real row
  // already entered for a key is kept.
  ResetBuiltinLookup();
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
}

TEST(BuiltinsTest, MainTableHasEveryRowOnce) {
  const BuiltinRow* rows = MainBuiltinTable();
  std::set<std::string> keys;
  int i = 0;
  // The row without a method ends the table. Its class is null too in the tables below, so the
  // loop has to stop before KeyOf makes a string of it. The limit of 4096 turns an endless table
  // into a failed check.
  for (; i < 4096 && rows[i].method; ++i) {
    ASSERT_NE(rows[i].handler, nullptr) << rows[i].method;
    // insert reports false in second when the key is already in the set, which is how a duplicate
    // is noticed.
    EXPECT_TRUE(keys.insert(KeyOf(rows[i])).second) << KeyOf(rows[i]) << " twice";
  }
  EXPECT_LT(i, 4096) << "the table ends with a row without a method";
  EXPECT_TRUE(keys.count(":if") && keys.count("quen:file")) << "the control words and Quen are the main table's";
}

// Every name has one row in the installed table: a family's row and the main
// table's placeholder for it may both exist (the family's is used), two real
// rows of one name may not; a family keeps the placeholder's parameter count.
TEST(BuiltinsTest, InstalledTableHasOneRowPerName) {
  InstallWholeTable();
  // Both pointers start as null, so a second row of the same kind shows up as a pointer that is
  // already set.
  struct Seen {
    const BuiltinRow* real = nullptr;
    const BuiltinRow* placeholder = nullptr;
  };
  std::map<std::string, Seen> names;
  // This list has the replaced placeholders in it as well as the rows in use, so both kinds can be
  // compared for one name.
  for (const BuiltinRow* r : EnteredBuiltinRows()) {
    const std::string key = KeyOf(*r);
    for (char c : key) EXPECT_FALSE(c >= 'A' && c <= 'Z') << key << " is stored in lower case";
    EXPECT_GE(r->params, 0) << key;
    EXPECT_LE(r->params, kMaxBuiltinParams) << key;
    ASSERT_NE(r->handler, nullptr) << key;
    Seen& s = names[key];
    // The handler's address alone tells a placeholder from a real row.
    if (r->handler == NotBuiltHandler) {
      EXPECT_EQ(s.placeholder, nullptr) << key << " has two placeholders";
      s.placeholder = r;
    } else {
      EXPECT_EQ(s.real, nullptr) << key << " is written twice";
      s.real = r;
    }
  }
  for (const auto& [key, s] : names) {
    // The real row wins if there is one. The lookup must return this very row, not merely one with
    // the same contents.
    const BuiltinRow* used = s.real ? s.real : s.placeholder;
    // The first colon divides the name. For ":if" it is at 0, which leaves an empty class.
    const size_t colon = key.find(':');
    EXPECT_EQ(LookupBuiltin(key.substr(0, colon).c_str(), key.substr(colon + 1).c_str()), used) << key;
    if (s.real && s.placeholder) {
      EXPECT_EQ(s.real->params, s.placeholder->params) << key;
    }
  }
  // Rows that families enter, not the main table.
  for (const char* key : {"text:top", "win:add", "kbd:get", "bold:say", "str:put", "quen:ini",
                          "quen:cls", "quen:say", "method:find", "class:read"}) {
    ASSERT_TRUE(names.count(key)) << key;
    EXPECT_NE(names[key].real, nullptr) << key << " is built";
    EXPECT_EQ(names[key].placeholder, nullptr) << key << " keeps no placeholder";
  }
  // Leaves just the main table entered, without the families, for the tests that follow.
  ResetBuiltinLookup();
  InstallMainBuiltinTable();
}

TEST(BuiltinsTest, ParameterCountsOfSampleRows) {
  InstallWholeTable();
  struct Case {
    const char* klass;
    // Counts belong to class and method together: "map" takes 4 parameters for db but 5 for file.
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
  const BuiltinRow* a = LookupBuiltin("event", "add");
  ASSERT_NE(a, nullptr);
  // Pointers are compared, so each spelling has to reach the same row.
  EXPECT_EQ(LookupBuiltin("EVENT", "ADD"), a);
  EXPECT_EQ(LookupBuiltin("Event", "Add"), a);
  // A null class means the same as an empty one, namely a keyword.
  EXPECT_EQ(LookupBuiltin(nullptr, "IF"), LookupBuiltin("", "if"));
  EXPECT_EQ(LookupBuiltin("event", "nosuch"), nullptr);
  EXPECT_EQ(LookupBuiltin("", "add"), nullptr) << "a method of a class is not a keyword";
  EXPECT_EQ(LookupBuiltin("event", ""), nullptr);
}

TEST(BuiltinsTest, SharedHandlers) {
  InstallWholeTable();
  // Names in one group must lead to the same handler; a null ends a group of two early.
  const char* groups[][3] = {
      {"bold:print", "bold:say", "win:attr"}, {"flrco:print", "flrco:say", "win:flrco"},
      {"magic:print", "magic:say", "win:magic"}, {"quen:global", "mem:ptr", nullptr},
      {"num:int", "to:int", nullptr},          {"num:str", "to:str", nullptr},
      {"file:close", "db:close", nullptr},     {":true", ":ok", nullptr},
      {":false", ":null", nullptr},
  };
  // Splits a "class:method" name for the lookup. The temporary strings last until the call has
  // returned, which is long enough.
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
  // Guards against a table in which everything has the same handler, which the group checks above
  // would accept.
  EXPECT_NE(row(":true")->handler, row(":false")->handler);
  EXPECT_EQ(row(":true")->handler, &CtlTrue);
  EXPECT_EQ(row("event:do")->handler, &EventDoHandler);
}

TEST(BuiltinsTest, EnteringATableKeepsTheFirstRowOfAKey) {
  InstallMainBuiltinTable();
  // Static, because the test ends with these rows still entered and they must outlive its body.
  static const BuiltinRow extra[] = {
      {"tool", "run", &CtlTrue, 1},
      {"", "if", &CtlFalse, 5},  // already present with a real handler: the main row stays
      {nullptr, nullptr, nullptr, 0},
  };
  EnterBuiltinTable(extra);
  ASSERT_NE(LookupBuiltin("TOOL", "Run"), nullptr);
  EXPECT_EQ(LookupBuiltin("tool", "run")->params, 1);
  EXPECT_EQ(LookupBuiltin("", "if")->handler, &CtlIf);
  // The rejected row asked for 5 parameters, so 0 shows that neither its handler nor its count was
  // taken over.
  EXPECT_EQ(LookupBuiltin("", "if")->params, 0);
}

TEST(BuiltinsTest, AFamilyRowReplacesAPlaceholderWhicheverComesFirst) {
  static const BuiltinRow family[] = {
      {"trace", "add", &CtlTrue, 1},
      {"trace", "nosuch", &NotBuiltHandler, 1},
      {nullptr, nullptr, nullptr, 0},
  };
  static const BuiltinRow later[] = {
      {"trace", "add", &NotBuiltHandler, 1},  // a placeholder never replaces a real row
      {nullptr, nullptr, nullptr, 0},
  };
  // First order: the family comes before the main table, whose placeholder must not displace it,
  // and a further placeholder is entered last.
  ResetBuiltinLookup();
  EnterBuiltinTable(family);
  InstallMainBuiltinTable();
  EnterBuiltinTable(later);
  EXPECT_EQ(LookupBuiltin("trace", "add")->handler, &CtlTrue);
  // Second order: the main table first. Its row is checked to be a placeholder before the family
  // is entered, so the change of handler is really seen to happen.
  ResetBuiltinLookup();
  InstallMainBuiltinTable();
  EXPECT_EQ(LookupBuiltin("trace", "add")->handler, &NotBuiltHandler);
  EnterBuiltinTable(family);
  EXPECT_EQ(LookupBuiltin("trace", "add")->handler, &CtlTrue);
  ResetBuiltinLookup();
  InstallMainBuiltinTable();
}

}  // namespace
