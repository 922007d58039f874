// Events: the handler list (newest first, removal at the adding depth), the
// handler method named like the value or "else", and "error".
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

using EventsTest = ProgramTest;

TEST_F(EventsTest, AddAndDeleteFollowTheCallDepth) {
  // The list is global, so the test starts from an empty one and can then check its exact
  // contents.
  ClearEvents();
  AddEventHandler("MyKeys", "", 0);  // type defaults to "key", level to the depth
  ASSERT_NE(EventHandlers(), nullptr);
  EXPECT_STREQ(EventHandlers()->type, "key");
  EXPECT_STREQ(EventHandlers()->klass, "mykeys");
  EXPECT_EQ(EventHandlers()->level, g_interp->depth);
  // The list now reads Third, Other, MyKeys from the head. "KEY" is written in capitals here and
  // is still found by the deletion of "key" below.
  AddEventHandler("Other", "KEY", 5);
  AddEventHandler("Third", "trace", 5);
  DeleteEventHandlers("key", 5);  // only the newest "key" entry at depth 5 or deeper
  ASSERT_NE(EventHandlers(), nullptr);
  EXPECT_STREQ(EventHandlers()->klass, "third");
  EXPECT_STREQ(EventHandlers()->next->klass, "mykeys");
  // Third was added for level 5 and goes. MyKeys stays, because it belongs to the shallower depth
  // of the fixture.
  ReleaseEventsFrom(5);  // a call at depth 5 returns
  EXPECT_STREQ(EventHandlers()->klass, "mykeys");
  EXPECT_EQ(EventHandlers()->next, nullptr);
  ClearEvents();
  EXPECT_EQ(EventHandlers(), nullptr);
}

TEST_F(EventsTest, HandlersRunNewestFirstWithElse) {
  // F2_Key is found in Newer at once. Newer has neither Other nor Else, so the walk goes on to
  // Older, where "other" finds its method and "nobody" falls to Else with the value as argument.
  // "PING" reaches the "ping" handlers too, and "pong", which has none, gives null.
  std::string src =
      "Ev1:Start\n"
      "  Event:Add(\"Older\", \"ping\")\n"
      "  Event:Add(\"Newer\", \"ping\")\n"
      "  Quen:Say(Event:Do(\"F2_Key\", \"ping\"))\n"
      "  Quen:Say(Event:Do(\"other\", \"ping\"))\n"
      "  Quen:Say(Event:Do(\"nobody\", \"PING\"))\n"
      "  If (Event:Do(\"x\", \"pong\") = Null)\n"
      "    Quen:Say(\"no handler\")\n"
      "Newer:F2_Key\n"
      "  Return (\"newer f2\")\n"
      "Older:Other\n"
      "  Return (\"older other\")\n"
      "Older:Else(V)\n"
      "  Return (\"older else \" + V)\n";
  EXPECT_EQ(RunNamed(src, "ev1"), "newer f2\nolder other\nolder else nobody\nno handler\n");
}

TEST_F(EventsTest, AHandlerAddedInAMethodEndsWithIt) {
  // The event is raised twice: inside Adds, where the handler answers, and after Adds has
  // returned, when the entry has been released with that call and the result is null.
  std::string src =
      "Ev2:Start\n"
      "  Adds()\n"
      "  If (Event:Do(\"a\", \"mine\") = Null)\n"
      "    Quen:Say(\"gone\")\n"
      "Adds\n"
      "  Event:Add(\"H\", \"mine\")\n"
      "  Quen:Say(Event:Do(\"a\", \"mine\"))\n"
      "H:A\n"
      "  Return (\"here\")\n";
  EXPECT_EQ(RunNamed(src, "ev2"), "here\ngone\n");
}

TEST_F(EventsTest, AnEntryWithoutClassStopsTheWalk) {
  // The entry without class is the newer one and is met first. It ends the search, so H:A is not
  // reached although it would match; a method can hide outer handlers in this way.
  std::string src =
      "Ev3:Start\n"
      "  Event:Add(\"H\", \"t\")\n"
      "  Event:Add(\"\", \"t\")\n"
      "  If (Event:Do(\"a\", \"t\") = Null)\n"
      "    Quen:Say(\"stopped\")\n"
      "H:A\n"
      "  Return (\"reached\")\n";
  EXPECT_EQ(RunNamed(src, "ev3"), "stopped\n");
}

TEST_F(EventsTest, HandlerSeesTheInterruptedMethodsVariables) {
  // Peek:V declares no Local of its own and so works on that of Start. The store stays in force
  // after the handler returns, which is why 42 is said twice.
  std::string src =
      "Ev4:Start\n"
      "  New (Local)\n"
      "  Local = 41\n"
      "  Event:Add(\"Peek\", \"look\")\n"
      "  Quen:Say(Event:Do(\"v\", \"look\"))\n"
      "  Quen:Say(Local)\n"
      "Peek:V\n"
      "  Local = Local + 1\n"
      "  Return (Local)\n";
  EXPECT_EQ(RunNamed(src, "ev4"), "42\n42\n");
}

TEST_F(EventsTest, ErrorHandlerSuppressesTheBoxAndSeesTheFields) {
  std::string src =
      "Ev5:Start\n"
      "  Event:Add(\"Catch\", \"error\")\n"
      "  Failing()\n"
      "  Quen:Say(\"after \" + Mem:Ptr->ErrNum + Mem:Ptr->ErrLine)\n"
      "Failing\n"
      "  Zz:Top()\n"
      "  Quen:Say(\"not reached\")\n"
      "Catch:Else(N)\n"
      "  Quen:Say(N + \"|\" + Mem:Ptr->ErrNum + \"|\" + Mem:Ptr->ErrLine + \"|\" + Mem:Ptr->ErrTop)\n"
      "  Return (True)\n";
  EXPECT_EQ(RunNamed(src, "ev5"), "745|745|Zz:Top()|Line 2 of failing\nafter \n");
}

TEST_F(EventsTest, AnErrorHandlerThatAnswersNullLeavesTheBox) {
  // Quiet has no Return, so it answers null. The event comes before the box, hence "asked 745"
  // stands ahead of the report in the output.
  std::string src =
      "Ev6:Start\n"
      "  Event:Add(\"Quiet\", \"error\")\n"
      "  Zz:Top()\n"
      "Quiet:Else(N)\n"
      "  Quen:Say(\"asked \" + N)\n";
  std::string out = RunNamed(src, "ev6");
  EXPECT_EQ(out.find("asked 745\n[QUEN Error 745:"), 0u) << out;
}

}  // namespace
