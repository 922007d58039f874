// Structure element access: "->" with creation and membership checks, the
// named-element operations of system code, new structures, Quen:Move.
#include "runtime/errornumbers.h"
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

using ElementsTest = ProgramTest;

TEST_F(ElementsTest, MembershipFollowsDeclarationsAndParents) {
  // Contact reaches Name, Addr and Town through its parent Person, while Age stands behind the "|"
  // and so declares nothing. Loose has no class and accepts an element of whatever name.
  std::string src =
      "Class:Person Name Home:Addr | Age is not declared\n"
      "  Town\n"
      "Class:Contact Phone Parent:Person\n"
      "El1:Start\n"
      "  New (Contact:Who, Loose)\n"
      "  Who->Name = \"Ann\"\n"
      "  Who->Phone = 5\n"
      "  Who->Town = \"T\"\n"
      "  Quen:Say(Who->Name + Who->Phone + Who->Town)\n"
      "  Loose->Whatever = 1\n"
      "  Loose->Whatever = Loose->Whatever + 1\n"
      "  Quen:Say(Loose->Whatever)\n"
      "  Who->Age = 3\n";
  std::string out = RunNamed(src, "el1");
  // "Ann", 5 and "T" join to "Ann5T", and Loose->Whatever goes from 1 to 2 before the store to Age
  // fails. Only the start of the output is compared, because the report goes on after the class
  // name.
  EXPECT_EQ(out.find("Ann5T\n2\n[QUEN Error 712: Element age is not a member of Class contact"), 0u) << out;
  EXPECT_TRUE(IsClassMember("contact", "NAME"));
  EXPECT_TRUE(IsClassMember("contact", "addr"));
  EXPECT_FALSE(IsClassMember("contact", "age"));
  // Inheritance runs one way: the child sees the elements of its parent, but the parent does not
  // see Phone.
  EXPECT_FALSE(IsClassMember("person", "phone"));
  EXPECT_FALSE(IsClassMember("person", "home")) << "Home:Addr declares addr of class home";
  // Receives the class declared for the element, here "home" from Home:Addr. The size goes along
  // as the limit of the buffer.
  char mc[32];
  EXPECT_TRUE(IsClassMember("contact", "addr", mc, sizeof mc));
  EXPECT_STREQ(mc, "home");
  // For a class without declaration there is nothing to check against, so the answer is yes; the
  // system class is just as open.
  EXPECT_TRUE(IsClassMember("undeclared", "anything"));
  EXPECT_TRUE(IsClassMember("quen", "anything"));
}

TEST_F(ElementsTest, NewStructureTakesTheEmptySecondElementFirst) {
  Value s{};
  Record* r = NewStructure("nosuchclass", &s);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(StructureClass(&s), "quen") << "a class without declaration gives the system class";
  // A new structure starts with two words, the second still empty. The first named element fills
  // that one, so the count stays 2; the second name has to grow the record to 3.
  EXPECT_EQ(r->wordCount, 2);
  Value ref{};
  ASSERT_TRUE(ElementReference(&s, "first", &ref));
  EXPECT_EQ(r->wordCount, 2) << "the empty element 2 is taken";
  ASSERT_TRUE(ElementReference(&s, "second", &ref));
  EXPECT_EQ(r->wordCount, 3);
  ASSERT_TRUE(ElementReference(&s, "FIRST", &ref)) << "names compare without case";
  // Finding an existing name must not add an element, so the count stays at 3 although the name is
  // written in capitals.
  EXPECT_EQ(r->wordCount, 3);
  EXPECT_EQ(ref.size(), 33 + 1);
}

TEST_F(ElementsTest, NullAndEmptyNames) {
  // Two cases that look alike are told apart here: a null structure quietly yields null, while an
  // empty name on a real structure is an error, with one number for reading and another for
  // setting.
  Value null{}, ref{};
  EXPECT_FALSE(ElementReference(&null, "x", &ref));
  EXPECT_TRUE(ref.isNull());
  EXPECT_EQ(LastErrorReport().count, 0) << "null->name yields null and reports nothing";
  Value s{};
  NewStructure("quen", &s);
  EXPECT_FALSE(ElementReference(&s, "", &ref));
  EXPECT_EQ(LastErrorReport().number, kErrSeekNullElement);
  // The error of the read is cleared before the set is tried, so that the second check starts with
  // nothing pending.
  ClearPendingError();
  EXPECT_FALSE(SetNamedInt(&s, "", 1));
  EXPECT_EQ(LastErrorReport().number, kErrSeekNullElementToSet);
  ClearPendingError();
}

TEST_F(ElementsTest, NamedGetAndSet) {
  Value s{};
  NewStructure("quen", &s);
  Value out{};
  GetNamedElement(&s, "missing", &out);
  EXPECT_TRUE(out.isNull());
  // The receiving value is optional: with nullptr the record is still made and returned.
  EXPECT_EQ(NewStructure("quen", nullptr) != nullptr, true);
  ASSERT_TRUE(SetNamedInt(&s, "errnum", kErrCannotFindMethod));
  ASSERT_TRUE(SetNamedText(&s, "errmsg", "Cannot find method a:b, a long text"));
  // The name was stored in small letters and is read in capitals; both lead to the same element.
  EXPECT_EQ(GetNamedInt(&s, "ERRNUM"), kErrCannotFindMethod);
  EXPECT_STREQ(GetNamedText(&s, "errmsg"), "Cannot find method a:b, a long text");
  // A null text empties the element, and reading it back gives an empty string, not a null
  // pointer.
  ASSERT_TRUE(SetNamedText(&s, "errmsg", nullptr));
  EXPECT_STREQ(GetNamedText(&s, "errmsg"), "");
  // A stack frame is never a target of a system store.
  Value frame{};
  // The copied cell refers to the frame of the running method, which makes an otherwise ordinary
  // looking target that the store has to refuse.
  CopyValue(&g_interp->frame->rec.cell, &frame);
  EXPECT_FALSE(SetNamedInt(&frame, "x", 1));
  EXPECT_EQ(LastErrorReport().number, kErrAssignmentOfStack);
  ClearPendingError();
}

TEST_F(ElementsTest, MemberCheckingOfSystemStores) {
  std::string src = "Class:Pt X Y\nEl2:Start\n  New (Pt:P)\n  P->X = 1\n  Return (P)\n";
  // The run is needed for its side effect: it declares class Pt, and the declaration outlives the
  // run, so the structure made below is checked against X and Y.
  RunNamed(src, "el2");
  Value p{};
  ASSERT_TRUE(TextToValue(&p, "x") != nullptr);
  Value s{};
  NewStructure("pt", &s);
  // Checking is a switch shared by the system stores. While it is on, y is accepted and z is
  // refused as undeclared; once it is off again, the same store to z succeeds.
  SetMemberChecking(true);
  EXPECT_TRUE(SetNamedInt(&s, "y", 2));
  EXPECT_FALSE(SetNamedInt(&s, "z", 3));
  EXPECT_EQ(LastErrorReport().number, kErrNotAMemberToSet);
  ClearPendingError();
  SetMemberChecking(false);
  EXPECT_TRUE(SetNamedInt(&s, "z", 3));
}

TEST_F(ElementsTest, QuenMove) {
  // With a class as third argument, Move goes by the elements of that class, so Name alone is
  // enough to fill a Person. Without it, both Name and Phone arrive in D.
  std::string src =
      "Class:Person Name\n"
      "Class:Contact Name Phone\n"
      "El3:Start\n"
      "  New (Contact:C, Person:P, Contact:D, T)\n"
      "  C->Name = \"Ann\"\n"
      "  C->Phone = 5\n"
      "  Quen:Move(C, P, \"person\")\n"
      "  Quen:Say(P->Name)\n"
      "  Quen:Move(C, D)\n"
      "  Quen:Say(D->Name + D->Phone)\n"
      "  Quen:Say(Quen:Move(C, 5))\n";
  std::string out = RunNamed(src, "el3");
  // The failed Move yields null, so its Say still writes an empty line; the report of error 702
  // follows when that line has finished.
  EXPECT_EQ(out.find("Ann\nAnn5\n\n[QUEN Error 702: Unable to move"), 0u) << out;
}

TEST_F(ElementsTest, ChainsAndStructuresInElements) {
  // Storing B in an element keeps a reference, not a copy: the 7 written through A->Inner is read
  // back through B. The last line follows the chain for reading as well and gives 7 * 2 = 14.
  std::string src =
      "El4:Start\n"
      "  New (A, B)\n"
      "  A->Inner = B\n"
      "  A->Inner->Leaf = 7\n"
      "  Quen:Say(B->Leaf)\n"
      "  Quen:Say(A->Inner->Leaf * 2)\n";
  EXPECT_EQ(RunNamed(src, "el4"), "7\n14\n");
}

}  // namespace
