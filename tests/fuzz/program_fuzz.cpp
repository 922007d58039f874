// Fuzz target: load a program source and run its Start method, with a budget
// of executed lines (a program that loops for ever is stopped, not a finding).
// Whatever the program, the interpreter must report errors, never crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

struct FatalEnd : std::runtime_error {
  FatalEnd() : std::runtime_error("fatal") {}
};

constexpr int kLineBudget = 20000;
int g_lines = 0;

void Start(const std::string& dir) {
  progtest::StartProgramEnv(dir, [](int) { throw FatalEnd(); });
  g_sayHook = [](const char*, bool) {};
  SetErrorBox([](const char*, const char*) { return BoxAnswer::kClosed; });
  g_lines = 0;
  g_lineHook = [](CodeLine*, Code*) {
    if (++g_lines > kLineBudget) FlagSet(sysflag::kAbandon | sysflag::kUnwinding);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static std::string dir = [] {
    char tmpl[] = "/tmp/quen_progfuzz_XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    // Programs name files relative to the current directory (File:Write,
    // File:Del ...): the runs work in their own directory, never in the tree
    // the fuzzer was started from.
    if (chdir(d.c_str()) != 0) std::abort();
    return d;
  }();
  std::string source(reinterpret_cast<const char*>(data), size);
  std::string path = dir + "/fz.qsf";
  std::remove((dir + "/fz.qns").c_str());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
  }
  Start(dir);
  try {
    Value v{};
    Value* p = TextToStringValue(&v, path.c_str());
    if (p != &v) CopyValue(p, &v);
    OpenProgram(&v, 1);
    Value result{};
    StartProgram("fz", &result);
  } catch (const FatalEnd&) {
    // A fatal error (say, calls nested too deep) ends a run: that is a report, not a crash.
  }
  progtest::StopProgramEnv();
  return 0;
}
