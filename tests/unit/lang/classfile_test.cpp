// Class files and source loading: entry names, comment and continuation lines,
// pieces, replacing, implicit classes, rebuild-when-newer, Method:* and
// Class:Write.
#include "lang/classfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lang/classindex.h"
#include "lang/tokenizer.h"
#include "lib/text.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "tests/unit/support/store_env.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lib;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Runs program sources through the loader and looks at the class file entries that come out. A
// test writes source text to its own directory, then either opens a class file and calls
// ReadSourceFile itself, or calls OpenProgram, which compares file times and reads the source only
// when needed. Entry and Keys turn the stored result into plain strings for comparison. The hooks
// record what they see in the two globals here, since lambdas without captures can reach those; an
// empty g_progress after a load means that no source was read.
std::vector<std::string> g_progress;
// Filled by the array hook that the Method:Arr test installs. The items are copied into strings,
// so they can be checked after the call has ended.
std::vector<std::string> g_arrayItems;

class ClassFileTest : public storetest::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    // The start of a load gets the prefix "begin:", which sets it apart from the items reported
    // after it.
    g_loadProgress.begin = [](const char* t) { g_progress.push_back(std::string("begin:") + t); };
    g_loadProgress.item = [](const char* t) { g_progress.push_back(t); };
    // The list is global and would otherwise still hold the lines of the previous test.
    g_progress.clear();
    MakeBuiltinWords();
    DeclareBuiltinClasses();
  }
  void TearDown() override {
    ForgetSourceFiles();
    ForgetBuiltinClasses();
    // Loading a program registers its own method recognition, and one test replaces the array
    // maker. Both are global and go back to their defaults here, before the store is taken down.
    g_isQuenMethod = NoQuenMethod;
    g_newArrayOf = SmallArrayOf;
    StoreEnv::TearDown();
  }
  std::string Path(const char* name) { return dir + "/" + name; }
  // Binary mode keeps the \r\n and \n endings exactly as the test gives them. The stream closes on
  // return, so the text is in the file before a load begins.
  void Write(const char* name, const std::string& text) {
    std::ofstream f(Path(name), std::ios::binary);
    f << text;
  }
  std::string Read(const char* name) {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Takes the full name of the class file. No source is named here, so tests that use this call
  // ReadSourceFile themselves.
  void OpenClassFile(const char* name) { UseRecordFile(1, false, Path(name).c_str()); }
  // The stored lines under a key of the current class file ("" lines joined by |).
  std::string Entry(const char* klass, const char* method) {
    Value v{};
    if (!LookupEntry(klass, method, &v)) return "<none>";
    Record* r = TextRecordOf(&v);
    if (!r) return "<word>";
    std::string out;
    Record* line = TextTop(r);
    // The limit ends the loop even if the lines were linked in a circle.
    for (int i = 0; line && i < 100000; i++, line = TextNext(line)) {
      // The bar goes before each line but the first, so an empty line in the middle shows as "||".
      if (i) out += "|";
      out += LineChars(line);
    }
    return out;
  }
  // Lists the keys in the order of the walk, for one class or, with null, for all of them.
  // Returning true from the callback keeps the walk going.
  std::vector<std::string> Keys(const char* klass = nullptr) {
    std::vector<std::string> keys;
    ClassKeyWalk(klass, [&](const char* k, const char* m, const Value*) {
      keys.push_back(std::string(k) + ":" + m);
      return true;
    });
    return keys;
  }
  Value Str(const std::string& s) {
    Value v{};
    Value* p = TextToStringValue(&v, s.c_str());
    // The conversion may hand back a value other than the one passed in, and the result is then
    // copied over. The string lives in the store, so such a value has to be made again after the
    // store is restarted.
    if (p != &v) CopyValue(p, &v);
    return v;
  }
};

TEST_F(ClassFileTest, EntryNames) {
  struct Case {
    // A header without a class belongs to quen. Names are folded to lower case and end at a blank,
    // a parenthesis or the line end; quotes allow blanks inside a name. Only the first colon
    // divides, so "a:b:c" is method "b:c" of class "a".
    const char* header;
    const char* klass;
    const char* method;
  } cases[] = {
      {"Show(X)", "quen", "show"},
      {"Contact:Show(Who, *Count)", "contact", "show"},
      {"  Start", "quen", "start"},
      {"Class:Contact Name Address Parent:Person", "class", "contact"},
      {"\"My Class\":\"Do It\"(x)", "my class", "do it"},
      {"a:b:c rest", "a", "b:c"},
      {"Name\r\n", "quen", "name"},
  };
  for (auto& c : cases) {
    char k[80], m[80];
    ASSERT_TRUE(EntryName(c.header, k, m)) << c.header;
    EXPECT_STREQ(k, c.klass) << c.header;
    EXPECT_STREQ(m, c.method) << c.header;
  }
  char k[80], m[80];
  EXPECT_FALSE(EntryName("", k, m));
  // A parameter list with no name in front of it is refused, just like an empty header.
  EXPECT_FALSE(EntryName("   (x)", k, m));
  std::string longName(100, 'x');
  ASSERT_TRUE(EntryName(longName.c_str(), k, m));
  // The name is cut to 79 characters, which with the closing zero just fills the 80-byte buffer.
  EXPECT_EQ(std::string(m).size(), 79u);
}

TEST_F(ClassFileTest, CommentsContinuationsAndEmptyLines) {
  Write("prog.qsf",
        "\r\n\r\n"
        "  stray = 1\r\n"
        "| a comment line\r\n"
        "Prog:Start\r\n"
        "  Say(\"a | b\")   | not a loader comment\r\n"
        "| dropped from the middle\r\n"
        "\r\n"
        "  Return 1\r\n"
        "\r\n"
        "\r\n"
        "Show(X)\n"
        "  Quen:Say(X)\n"
        "Class:Contact Name Phone Parent:Person\n");
  OpenClassFile("prog.qns");
  ASSERT_TRUE(ReadSourceFile(Path("prog.qsf").c_str()));
  // A bar in the first column drops the line, while bars further in stay. The empty line inside
  // the method is kept, and those after its last line are gone.
  EXPECT_EQ(Entry("prog", "start"), "Prog:Start|  Say(\"a | b\")   | not a loader comment||  Return 1");
  // These lines end in \n alone and give the same kind of entry as those ending in \r\n.
  EXPECT_EQ(Entry("quen", "show"), "Show(X)|  Quen:Say(X)");
  EXPECT_EQ(Entry("class", "contact"), "Class:Contact Name Phone Parent:Person");
  // Implicit class entries for the classes that have methods.
  EXPECT_EQ(Entry("class", "prog"), "<word>");
  EXPECT_EQ(Entry("class", "quen"), "<word>");
  // prog:start, quen:show and class:contact are counted; the two implicit class entries are not.
  EXPECT_EQ(LastLoadStats().entries, 3);
  // An indented line before the first header belongs to no entry and is skipped.
  EXPECT_EQ(Entry("quen", "stray"), "<none>");
  std::string lower = Path("prog.qsf");  // the name is folded to lower case
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(g_progress.front(), "begin:Reading \"" + lower + "\"");
}

TEST_F(ClassFileTest, LongEntryIsStoredInPiecesAndReadsBackWhole) {
  std::string src = "Big:Start\r\n";
  std::vector<std::string> body;
  // The first ten lines take 52 bytes each and later ones 53, so the loop stops after 95 lines at
  // 5036 bytes.
  for (int i = 0; src.size() < 5000; i++) {
    std::string line = "  Line" + std::to_string(i) + " = " + std::string(40, 'a' + i % 26);
    body.push_back(line);
    src += line + "\r\n";
  }
  src += "  \r\n\r\n";  // trailing empty lines of the entry go
  Write("big.qsf", src);
  OpenClassFile("big.qns");
  ASSERT_TRUE(ReadSourceFile(Path("big.qsf").c_str()));
  EXPECT_EQ(LastLoadStats().entries, 1);
  // The text is one entry however many pieces it takes; Entry below has to join them without a
  // visible seam.
  EXPECT_EQ(LastLoadStats().pieces, 3);
  std::string expected = "Big:Start";
  for (auto& l : body) expected += "|" + l;
  // A line of two blanks is normalised to one blank and is not empty.
  expected += "| ";
  EXPECT_EQ(Entry("big", "start"), expected);
}

TEST_F(ClassFileTest, ReadingTwiceReplacesEntries) {
  Write("two.qsf", "Two:Start\r\n  A = 1\r\nTwo:Other\r\n  B\r\n");
  OpenClassFile("two.qns");
  ASSERT_TRUE(ReadSourceFile(Path("two.qsf").c_str()));
  Write("two.qsf", "Two:Start\r\n  A = 2\r\nTwo:Other\r\n  B\r\n");
  ASSERT_TRUE(ReadSourceFile(Path("two.qsf").c_str()));
  // Each key appears once after two loads, with the implicit class entry among them.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"class:two", "two:other", "two:start"}));
  EXPECT_EQ(Entry("two", "start"), "Two:Start|  A = 2");
}

TEST_F(ClassFileTest, MissingSourceIs103) {
  OpenClassFile("none.qns");
  EXPECT_FALSE(ReadSourceFile(Path("absent").c_str()));
  EXPECT_EQ(LastErrorReport().number, kErrCannotReadSource);
}

TEST_F(ClassFileTest, RebuildWhenNewer) {
  Write("prog.qsf", "Prog:Start\r\n  Return 1\r\n");
  const std::string name = Path("prog");
  // The name has no extension: the source prog.qsf and the class file prog.qns are both found from
  // it.
  Value v = Str(name);
  // First open: the class file is created and the source read.
  OpenProgram(&v, 1);
  EXPECT_EQ(Entry("prog", "start"), "Prog:Start|  Return 1");
  EXPECT_TRUE(std::filesystem::exists(Path("prog.qns")));
  // The class file is up to date: the changed source is not read unless newer.
  Write("prog.qsf", "Prog:Start\r\n  Return 2\r\n");
  // Sets the source's time to 1,000,000 seconds after the start of 1970, so it is clearly older
  // than the class file. Two writes made right after each other could carry times too close to
  // compare.
  struct timeval old[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimes(Path("prog.qsf").c_str(), old), 0);
  g_progress.clear();
  OpenProgram(&v, 1);
  EXPECT_TRUE(g_progress.empty());
  EXPECT_EQ(Entry("prog", "start"), "Prog:Start|  Return 1");
  // A newer source is read.
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  // 2,000,000,000 seconds is in the year 2033, well after the class file was written.
  ASSERT_EQ(utimes(Path("prog.qsf").c_str(), later), 0);
  OpenProgram(&v, 1);
  EXPECT_EQ(Entry("prog", "start"), "Prog:Start|  Return 2");
}

TEST_F(ClassFileTest, EntriesSurviveClosingTheClassFile) {
  Write("keep.qsf", "Keep:Start\r\n  Return 1\r\nKeep:LongerMethodName(A)\r\n  A\r\n");
  Value v = Str(Path("keep"));
  OpenProgram(&v, 1);
  // As a new run would: the store is shut down and started again.
  Flush('n');
  // Files are closed, the source list is dropped and a new cache is made, in that order, so the
  // entries checked below have to come from the disk.
  CloseAllRecordFiles(false);
  ForgetSourceFiles();
  ASSERT_TRUE(CacheCreate(4096));
  OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
  SetCurrentFileNumber(1);
  MakeBuiltinWords();
  g_progress.clear();
  v = Str(Path("keep"));  // the old string went with the caches
  OpenProgram(&v, 1);
  EXPECT_TRUE(g_progress.empty());  // up to date: nothing read
  EXPECT_EQ(Entry("keep", "start"), "Keep:Start|  Return 1");
  EXPECT_EQ(Entry("keep", "longermethodname"), "Keep:LongerMethodName(A)|  A");
  EXPECT_EQ(Entry("keep", "longer"), "<none>");  // no prefix match
}

TEST_F(ClassFileTest, ClassFileWithoutSourceOpensWithoutReading) {
  Value none = Str(Path("ghost"));
  const std::string before = OpenProgram(&none, 1);
  // With neither ghost.qsf nor ghost.qns present, opening must not leave an empty class file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(Path("ghost.qns")));  // nothing opened or created
  (void)before;
  // A class file whose source is gone.
  Write("lone.qsf", "Lone:Start\r\n  X\r\n");
  Value lone = Str(Path("lone"));
  OpenProgram(&lone, 1);
  Flush('r');
  // The time comparison now has no source to look at, so the class file must be used as it stands.
  std::filesystem::remove(Path("lone.qsf"));
  g_progress.clear();
  OpenProgram(&lone, 1);
  EXPECT_TRUE(g_progress.empty());
  EXPECT_EQ(Entry("lone", "start"), "Lone:Start|  X");
}

TEST_F(ClassFileTest, EmptyHeaderClassFileIsRebuilt) {
  Write("small.qsf", "Small:Start\r\n  Y\r\n");
  // 64 zero bytes are too little for a class file. By date alone it would count as current, so the
  // size has to decide.
  Write("small.qns", std::string(64, '\0'));
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(utimes(Path("small.qns").c_str(), later), 0);  // newer than the source, yet too small
  // Here the name carries the source extension, which OpenProgram accepts as well as a bare name.
  Value v = Str(Path("small.qsf"));
  OpenProgram(&v, 1);
  EXPECT_EQ(Entry("small", "start"), "Small:Start|  Y");
}

TEST_F(ClassFileTest, MethodArrListsClassesAndMethodsInOrder) {
  g_newArrayOf = [](const char* const* items, int count, Value* out) {
    g_arrayItems.assign(items, items + count);
    return out;
  };
  Write("x.qsf",
        "X:B\r\n  1\r\nX:Start\r\n  2\r\nX:A\r\n  3\r\nY:Q\r\n  4\r\nClass:Z Field\r\n"
        "LongClassName:LongMethodName\r\n  5\r\n");
  Value v = Str(Path("x"));
  OpenProgram(&v, 1);
  Value klass = Str("X");
  Value* args[1] = {&klass};
  MethodArrFn(args);
  // The first item repeats the class as the caller spelled it, "X", while the methods follow in
  // stored lower case and sorted.
  EXPECT_EQ(g_arrayItems, (std::vector<std::string>{"Class X", "a", "b", "start"}));
  Value* none[1] = {nullptr};
  MethodArrFn(none);
  // Without a class the classes themselves are listed. z is among them although it has only a
  // declaration and no methods.
  EXPECT_EQ(g_arrayItems, (std::vector<std::string>{"longclassname", "x", "y", "z"}));
  Value lc = Str("longclassname");
  Value* largs[1] = {&lc};
  MethodArrFn(largs);
  EXPECT_EQ(g_arrayItems, (std::vector<std::string>{"Class longclassname", "longmethodname"}));
}

TEST_F(ClassFileTest, MethodAddDelFindAndParents) {
  Write("app.qsf",
        "Class:Person Name\r\nClass:Contact Phone Parent:Person\r\nPerson:Show(P)\r\n  Say(P)\r\nApp:Start\r\n  1\r\n");
  Value v = Str(Path("app"));
  OpenProgram(&v, 1);
  // Found through the parent.
  Value c = Str("contact"), m = Str("show");
  Value* args[2] = {&c, &m};
  Value* found = MethodFindFn(args);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->type(), kText);
  Value cm = Str("contact:show");
  // A null second argument means that the first one holds class and method together.
  Value* one[2] = {&cm, nullptr};
  EXPECT_NE(MethodFindFn(one), nullptr);
  ASSERT_NE(g_isQuenMethod, NoQuenMethod) << "loading registers the method recognition";
  // Contact has no Show of its own yet, so this shows that the recognition follows parents too.
  EXPECT_TRUE(g_isQuenMethod("contact", "show"));
  EXPECT_FALSE(g_isQuenMethod("contact", "hide"));

  // Method:Add of a new text: stored, implicit class added, source marked modified.
  Record* t = TextFromString("Contact:Show(P)\r\n  Say(\"contact\")");
  ASSERT_NE(t, nullptr);
  Value text{};
  CopyValue(&t->cell, &text);
  Value* add[1] = {&text};
  EXPECT_NE(MethodAddFn(add), nullptr);
  EXPECT_EQ(Entry("contact", "show"), "Contact:Show(P)|  Say(\"contact\")");
  EXPECT_EQ(SourceFiles()->modified, 1);
  // Adding again from a stored text overwrites the old one in place.
  Value oldCell{};
  // Keeps the stored value from before the second add. The same number afterwards means that the
  // same text record is still in use, although the new text has one line more.
  LookupEntry("contact", "show", &oldCell);
  Record* t2 = TextFromString("Contact:Show(P)\r\n  Say(1)\r\n  Say(2)");
  Value text2{};
  CopyValue(&t2->cell, &text2);
  Value* add2[1] = {&text2};
  MethodAddFn(add2);
  Value newCell{};
  LookupEntry("contact", "show", &newCell);
  EXPECT_EQ(newCell.u32(), oldCell.u32());
  EXPECT_EQ(Entry("contact", "show"), "Contact:Show(P)|  Say(1)|  Say(2)");

  // Method:Del removes it; a second delete is error 101.
  Value* del[1] = {&text2};
  MethodDelFn(del);
  EXPECT_EQ(Entry("contact", "show"), "<none>");
  // Reports are cleared so that the number checked next can only come from the second delete.
  ResetErrorReports();
  MethodDelFn(del);
  EXPECT_EQ(LastErrorReport().number, kErrCannotDeleteMethod);
  // Deleted from the class: the parent's method is found again.
  EXPECT_NE(MethodFindFn(args), nullptr);
}

TEST_F(ClassFileTest, ClassWriteWritesModifiedSourcesWithBackup) {
  Value* none[1] = {nullptr};
  Write("w.qsf", "W:Other\r\n  B\r\nW:Start\r\n  A\r\nClass:W Field\r\n");
  Value v = Str(Path("w"));
  OpenProgram(&v, 1);
  // Null is returned as long as no source is marked as modified; MethodAddFn below sets that mark.
  EXPECT_EQ(ClassWriteFn(none), nullptr);  // nothing modified
  Record* t = TextFromString("W:Extra\r\n  C");
  Value text{};
  CopyValue(&t->cell, &text);
  Value* add[1] = {&text};
  MethodAddFn(add);
  EXPECT_NE(ClassWriteFn(none), nullptr);
  EXPECT_EQ(SourceFiles()->modified, 0);
  EXPECT_TRUE(std::filesystem::exists(Path("w.bak")));
  const std::string out = Read("w.qsf");
  // The declaration first, then Start, then the rest in index order.
  EXPECT_EQ(out.find("Class:W Field\r\n\r\n"), 0u) << out;
  // In index order "other" would come before "start", so Start has been moved ahead on purpose.
  EXPECT_LT(out.find("W:Start"), out.find("W:Other"));
  EXPECT_NE(out.find("W:Extra\r\n  C\r\n\r\n"), std::string::npos);
  // Read back, the written source gives the same entries.
  ForgetSourceFiles();
  // A different class file is used, so the entries found here can come only from the source just
  // written and not from the earlier load.
  OpenClassFile("w2.qns");
  ASSERT_TRUE(ReadSourceFile(Path("w.qsf").c_str()));
  EXPECT_EQ(Entry("w", "extra"), "W:Extra|  C");
  EXPECT_EQ(Entry("w", "start"), "W:Start|  A");
}

TEST_F(ClassFileTest, ClassWriteToAnUnwritableSourceIs121) {
  OpenClassFile("gone.qns");
  // The directory doesn't exist, so the write is bound to fail. The file is only recorded as a
  // source, without being read.
  RecordSourceFile((dir + "/no/such/dir/gone.qsf").c_str());
  Record* t = TextFromString("Gone:Start\r\n  1");
  Value text{};
  CopyValue(&t->cell, &text);
  Value* add[1] = {&text};
  MethodAddFn(add);
  Value* none[1] = {nullptr};
  ClassWriteFn(none);
  EXPECT_EQ(LastErrorReport().number, kErrCannotWriteSource);
  // Keeping the mark means that a later write still knows about the change.
  EXPECT_EQ(SourceFiles()->modified, 1);  // not written: still modified
}

TEST_F(ClassFileTest, BuiltinDeclarations) {
  ASSERT_NE(BuiltinClassDeclaration("win"), nullptr);
  char parents[4][kMaxNameLength + 1];
  // The last argument is the number of rows in parents; the return value is how many were filled,
  // in the order of the declaration.
  ASSERT_EQ(ClassParents("win", parents, 4), 2);
  EXPECT_STREQ(parents[0], "winpos");
  EXPECT_STREQ(parents[1], "wininp");
  EXPECT_EQ(ClassParents("winpos", parents, 4), 0);
  EXPECT_TRUE(ClassDeclared("rule"));
  // This header names a method of quen and not a class, so it is refused as a declaration.
  EXPECT_FALSE(DeclareClass("Show(X)"));
}

}  // namespace
