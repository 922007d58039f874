// A fixture that runs Quen programs in process: a fresh store in a temporary
// directory, the interpreter installed, Quen:Say/Quen:Show and the error box
// captured into one output text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/errorbox.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/interp.h"
#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/startup.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "tests/unit/support/program_env.h"

using quen::platform::BoxAnswer;
using quen::platform::SetErrorBox;
using quen::lang::OpenProgram;
using quen::lang::StartProgram;
using quen::lang::g_sayHook;
using quen::store::CopyValue;
using quen::store::TextToStringValue;
using quen::store::Value;
using quen::store::ValueToText;

// Gives a test its own Quen environment and collects what its programs print. SetUp starts the
// environment on a new temporary directory, makes a process exit throw FatalExit, and sends said
// text and error boxes to CapturedOutput; RunNamed then loads and runs one program, and TearDown
// stops the environment before deleting its directory.
struct FatalExit : std::runtime_error {
  int status;
  explicit FatalExit(int s) : std::runtime_error("exit"), status(s) {}
};

// A static string, because the hooks set in SetUp are lambdas without captures and cannot reach
// the fixture object.
inline std::string& CapturedOutput() {
  static std::string out;
  return out;
}

class ProgramTest : public ::testing::Test {
 public:
  std::string dir;
  // Googletest builds a new fixture object for a test, so numbering restarts at zero there.
  int counter = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/quen_interp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_TRUE(progtest::StartProgramEnv(dir, [](int s) { throw FatalExit(s); }));
    CapturedOutput().clear();
    g_sayHook = [](const char* t, bool endLine) {
      CapturedOutput() += t;
      if (endLine) CapturedOutput() += "\n";
    };
    SetErrorBox([](const char* title, const char* text) {
      CapturedOutput() += "[" + std::string(title) + ": " + text + "]\n";
      return BoxAnswer::kClosed;
    });
  }

  void TearDown() override {
    progtest::StopProgramEnv();
    std::filesystem::remove_all(dir);
  }

  // Writes the program as NAME.qsf, opens it and runs Start of class NAME.
  std::string RunNamed(const std::string& source, const std::string& base) {
    std::string path = dir + "/" + base + ".qsf";
    FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    std::fputs(source.c_str(), f);
    std::fclose(f);
    Value v{};
    Value* p = TextToStringValue(&v, path.c_str());
    // The conversion may hand back a value other than v, which must then be copied, since
    // OpenProgram reads v.
    if (p != &v) CopyValue(p, &v);
    OpenProgram(&v, 1);
    // Cleared after loading, so the returned text starts with the run itself.
    CapturedOutput().clear();
    Value result{};
    StartProgram(base.c_str(), &result);
    const char* t = ValueToText(&result);
    // A std::string must not be built from a null pointer.
    lastResult = t ? t : "";
    return CapturedOutput();
  }
  // The result of Start as text; a run that throws leaves the previous one.
  std::string lastResult;
};
