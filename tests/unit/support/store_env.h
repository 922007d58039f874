// Shared set-up of tests that need the object store: the system marked up (so
// errors are recorded rather than fatal, and a fatal error throws), the caches,
// and a swap file in a fresh temporary directory; plus small value helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "tests/unit/support/layer_links.h"

using quen::platform::FlagClear;
using quen::platform::FlagSet;
namespace sysflag = quen::platform::sysflag;
using quen::runtime::ClearPendingError;
using quen::runtime::ResetErrorReports;
using quen::runtime::SetProcessExit;
using quen::store::CacheCreate;
using quen::store::CloseAllRecordFiles;
using quen::store::Flush;
using quen::store::OpenSwapFile;
using quen::store::SetCurrentFileNumber;
using quen::store::Value;
using quen::store::ValueToText;

namespace storetest {

// A string value of its own (a long string is the cache entry's reference).
inline Value Str(const char* s) {
  Value v{};
  Value* r = TextToStringValue(&v, s);
  if (r != &v) CopyValue(r, &v);
  return v;
}

inline Value Int(int n) {
  Value v{};
  IntToValue(&v, n);
  return v;
}

inline std::string TextOf(const Value& v) {
  const char* t = ValueToText(&v);
  return t ? t : "";
}

// The fixture: a store with a swap file in `dir` (removed afterwards).
class StoreEnv : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    FlagSet(sysflag::kSystemUp);
    FlagClear(sysflag::kSourceMode);
    SetProcessExit([](int) { throw std::runtime_error("fatal"); });
    ResetErrorReports();
    ClearPendingError();
    char tmpl[] = "/tmp/quen_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_TRUE(CacheCreate(4096));
    OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
    SetCurrentFileNumber(1);
  }

  void TearDown() override {
    Flush('n');
    CloseAllRecordFiles(false);
    ClearPendingError();
    ResetLayerLinks();
    std::filesystem::remove_all(dir);
  }
};

}  // namespace storetest
