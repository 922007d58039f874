// Error reporting: the three classes, the recorded error, delivery (fields,
// the "error" event, the box), and Quen:Exit's settings.
#include "runtime/errornumbers.h"
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/errorbox.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Thrown in place of ending the process, so a test can catch it and look at the status. It also
// keeps the promise that the exit call does not return to the code that reported the error.
struct Exited : std::runtime_error {
  int status;
  explicit Exited(int s) : std::runtime_error("exit"), status(s) {}
};

// The hooks below are lambdas without captures, so what they record has to live at namespace
// scope. SetUp empties it again for the next test.
std::string g_box;
std::map<std::string, std::string> g_fields;
// What the simulated "error" event answers: true means that a handler dealt with the error.
bool g_answer = false;
int g_events = 0;

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_systemFlags = 0;
    // The tests run as if start-up were complete. This flag decides how an error class is treated,
    // and the test of the time before start-up clears it again.
    FlagSet(sysflag::kSystemUp);
    ResetLayerLinks();
    g_errorDelivery = ErrorDelivery{};
    SetProcessExit([](int s) { throw Exited(s); });
    // Title and text are appended, not replaced, so a box shown twice would be seen in the
    // comparison.
    SetErrorBox([](const char* title, const char* text) {
      g_box += std::string(title) + "|" + text + ";";
      return BoxAnswer::kClosed;
    });
    g_errorDelivery.lineText = [] { return "Foo(1)"; };
    g_errorDelivery.position = [](char* out, int size) { std::snprintf(out, static_cast<size_t>(size), "Line 3 of a:b"); };
    g_errorDelivery.setGlobalText = [](const char* n, const char* t) { g_fields[n] = t ? t : ""; };
    // Zero is recorded as empty text, so a cleared number field and a cleared text field look the
    // same to the checks.
    g_errorDelivery.setGlobalInt = [](const char* n, int32_t v) { g_fields[n] = v ? std::to_string(v) : ""; };
    // Runs in the middle of the delivery, which is the only time the fields can be checked: they
    // are empty again once DeliverPendingError returns.
    g_errorDelivery.raiseEvent = [](int) {
      ++g_events;
      // The fields hold the error while the handler runs.
      EXPECT_NE(g_fields["errnum"], "");
      EXPECT_EQ(g_fields["errline"], "Foo(1)");
      EXPECT_EQ(g_fields["errtop"], "Line 3 of a:b");
      return g_answer;
    };
    g_box.clear();
    g_fields.clear();
    g_answer = false;
    g_events = 0;
    // Reports, the pending error and the exit settings are global, so anything left by an earlier
    // test is dropped before the next one starts.
    ResetErrorReports();
    ClearPendingError();
    ResetExitSettings();
  }
  void TearDown() override {
    ClearPendingError();
    ResetErrorBox();
    ResetLayerLinks();
    g_errorDelivery = ErrorDelivery{};
    g_systemFlags = 0;
  }
};

TEST_F(ErrorsTest, OrdinaryErrorIsRecordedAndDeliveredOnce) {
  // A leftover errno would add a "DOS error" part to the box, and the box text is compared as a
  // whole below.
  errno = 0;
  ReportError(kErrCannotFindMethod, "Cannot find method", "a:c");
  ASSERT_TRUE(ErrorPending());
  EXPECT_EQ(PendingError().number, kErrCannotFindMethod);
  EXPECT_STREQ(PendingError().message, "Cannot find method a:c");
  EXPECT_STREQ(PendingError().positionText, "Line 3 of a:b");
  ReportError(kErrUnknownName, "Unknown variable or method ", "x", "?");  // second error of the line: dropped
  EXPECT_EQ(PendingError().number, kErrCannotFindMethod);
  // Reporting only records the error. The event, the box and the unwinding flag come from this
  // call, which also empties the pending error.
  DeliverPendingError();
  EXPECT_FALSE(ErrorPending());
  EXPECT_EQ(g_events, 1);
  EXPECT_EQ(g_box, "QUEN Error 745|Cannot find method a:c\n\nExecuting: Foo(1)\n\nMethod Line 3 of a:b;");
  EXPECT_TRUE(FlagOn(sysflag::kUnwinding));
  EXPECT_EQ(g_fields["errnum"], "");
  EXPECT_EQ(g_fields["errmsg"], "");
  DeliverPendingError();  // nothing pending: nothing shown
  EXPECT_EQ(g_events, 1);
}

TEST_F(ErrorsTest, AListenerTakesEveryReportUntilTheUsualHandlingIsPutBack) {
  // Static, because a lambda without captures can reach it only then; cleared on the next line
  // because it would keep its text if the test were repeated in one process.
  static std::string heard;
  heard.clear();
  SetErrorListener([](int number, const char* message) { heard += std::to_string(number) + " " + message + ";"; });
  ReportError(kErrCannotFindMethod, "Cannot find method", "a:c");
  ReportError(kErrIniRead, "INI: Cannot read file");  // a fatal one too: heard, the run goes on
  EXPECT_EQ(heard, "745 Cannot find method a:c;10154 INI: Cannot read file;");
  EXPECT_FALSE(ErrorPending());
  // From here on reports are recorded as pending again, and the listener must not hear the third
  // one.
  ResetErrorListener();
  ReportError(kErrCannotFindMethod, "Cannot find method", "b:c");
  ASSERT_TRUE(ErrorPending());
  EXPECT_STREQ(PendingError().message, "Cannot find method b:c");
  EXPECT_EQ(heard.find("b:c"), std::string::npos);
}

TEST_F(ErrorsTest, AHandlerAnsweringTrueSuppressesTheBox) {
  // With the event answered by true the box stays empty, but the unwinding flag is still set: the
  // handler decides about the display, not about whether the method goes on.
  g_answer = true;
  ReportError(kErrCannotFindMethod, "Cannot find method", "a:c");
  DeliverPendingError();
  EXPECT_EQ(g_box, "");
  EXPECT_TRUE(FlagOn(sysflag::kUnwinding)) << "the method still ends";
}

TEST_F(ErrorsTest, MessageTextsThatDoNotFitAreLeftOut) {
  // The long part is dropped whole and not cut, and the part after it is still added: "Can't read"
  // and "short" remain.
  std::string longText(75, 'x');
  ReportError(kErrCannotReadSource, "Can't read", longText.c_str(), "short");
  EXPECT_STREQ(PendingError().message, "Can't read short");
}

TEST_F(ErrorsTest, DosErrorLineWhenSet) {
  // A value other than 0 at the time of the report adds the system's error text to the box. Only
  // the heading is checked, since the text itself depends on the platform.
  errno = 2;
  ReportError(kErrCannotReadSource, "Can't read", "f.qsf");
  DeliverPendingError();
  EXPECT_NE(g_box.find("\n\nDOS error: "), std::string::npos) << g_box;
}

TEST_F(ErrorsTest, InternalErrorsAreIgnoredWhenUp) {
  // With the system up, an internal error leaves nothing pending, so no delivery would follow. It
  // can still be found in the last report.
  ReportError(kErrReadOfDeletedRecord, "Attempt to read deleted record in", "f");
  EXPECT_FALSE(ErrorPending());
  EXPECT_EQ(LastErrorReport().number, kErrReadOfDeletedRecord);
}

TEST_F(ErrorsTest, FatalErrorsEndTheRunWithAFailureStatus) {
  // The report itself ends the run here, without waiting for a delivery, so the check after the
  // call must not be reached.
  try {
    ReportError(kErrFarOutOfMemory, "Out of Memory");
    FAIL() << "a fatal error ends the process";
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, 1);
  }
  // The fatal box differs from the ordinary one: its title has no number, and the line being
  // executed follows after a single newline.
  EXPECT_EQ(g_box, "Error|Out of Memory\nExecuting Foo(1);");
  EXPECT_FALSE(FlagOn(sysflag::kSystemUp));
}

TEST_F(ErrorsTest, BeforeStartUpOrdinaryErrorsDoNotStopTheStart) {
  // Takes the fixture back to the time before start-up. There an ordinary error leaves nothing
  // pending, while an internal one, ignored later, ends the run.
  FlagClear(sysflag::kSystemUp);
  ReportError(kErrIniColour, "INI: Unknown color", "pink");  // printed, the start goes on
  EXPECT_FALSE(ErrorPending());
  EXPECT_THROW(ReportError(kErrFileZeroRecord, "File 0 error, record", "1"), Exited) << "internal errors are fatal then";
}

TEST_F(ErrorsTest, AltXInTheBoxExits) {
  // The answer of the box is more than a dismissal: Alt-X asks for the program to end, which sets
  // both the abandon and the exit flag.
  SetErrorBox([](const char*, const char*) { return BoxAnswer::kAltX; });
  ReportError(kErrCannotFindMethod, "Cannot find method", "a:c");
  DeliverPendingError();
  EXPECT_TRUE(FlagOn(sysflag::kAbandon));
  EXPECT_TRUE(FlagOn(sysflag::kExitRequested));
}

TEST_F(ErrorsTest, ExitSettingsAndStatus) {
  // An empty command counts as no command and reads back as a null pointer. The full status 0x1203
  // is kept until Shutdown, which returns only its low byte, 0x03.
  RequestExit(0x1203, "", "Bye");
  EXPECT_EQ(ExitStatus(), 0x1203);
  EXPECT_EQ(ExitCommand(), nullptr);
  EXPECT_STREQ(ExitMessage(), "Bye");
  EXPECT_TRUE(FlagOn(sysflag::kAbandon) && FlagOn(sysflag::kUnwinding));
  // The message is written during Shutdown and not by RequestExit, so the capture has to begin
  // before that call.
  testing::internal::CaptureStdout();
  int status = Shutdown();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0x03) << "the process status is the low 8 bits";
  EXPECT_EQ(printed, "Bye\n");
  EXPECT_FALSE(FlagOn(sysflag::kAbandon));
}

TEST_F(ErrorsTest, ExitCommandThatCannotRun) {
  // The command is tried only in Shutdown. When it cannot be started, the failure is told on
  // standard output together with the command.
  RequestExit(0, "/nonexistent/quen-no-such-command", nullptr);
  testing::internal::CaptureStdout();
  Shutdown();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Unable to execute \"/nonexistent/quen-no-such-command\""), std::string::npos) << printed;
}

}  // namespace
