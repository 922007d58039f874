// Fuzz target: load a source text into a class file in a temporary directory,
// then list, find and write back what was loaded.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/families.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/classindex.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

std::string g_dir;
int g_runs = 0;

bool Init() {
  FlagSet(sysflag::kSystemUp);
  char tmpl[] = "/tmp/quen_loader_fuzz_XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_dir = tmpl;
  CacheCreate(4096);
  OpenSwapFile((g_dir + "/swapfile.qns").c_str(), false);
  SetCurrentFileNumber(1);
  MakeBuiltinWords();
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  DeclareBuiltinClasses();
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Init();
  (void)ready;
  if (size > 65536) return 0;
  const std::string source = g_dir + "/prog.qsf";
  FILE* f = std::fopen(source.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A fresh class file now and then, so that the file does not grow without end.
  const std::string classFile = g_dir + "/prog" + std::to_string(g_runs++ / 64) + ".qns";
  UseRecordFile(1, false, classFile.c_str());
  ReadSourceFile(source.c_str());
  int keys = 0;
  ClassKeyWalk(nullptr, [&](const char* k, const char* m, const Value*) {
    Value v{};
    LookupEntry(k, m, &v);
    FindMethod(k, m, &v);
    return ++keys < 1000;
  });
  RestoreRecordFile(1);
  if (g_runs % 64 == 0) {
    Flush('r');
    CloseRecordFile(classFile.c_str(), true);
    ForgetSourceFiles();
    std::filesystem::remove(classFile);
  }
  ClearPendingError();
  ResetErrorReports();
  return 0;
}
