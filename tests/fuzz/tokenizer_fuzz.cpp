// Fuzz target: tokenize and prepare one program line, then reduce its tokens as
// an expression (the line's tokens pushed right to left, as the evaluator does).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/families.h"
#include "lang/builtins.h"
#include "lang/expr.h"
#include "lang/tokenizer.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/flush.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

bool Init() {
  FlagSet(sysflag::kSystemUp);
  CacheCreate(4096);
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Init();
  (void)ready;
  if (size > 4096) return 0;
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();  // a line ends at its first zero
  static Word words[kMaxWords];
  int n = TokenizeText(line.c_str(), words, kMaxWords, (size & 1) != 0);
  LineKind kind = LineKind::kPlain;
  n = PrepareWords(words, n, true, line.c_str(), &kind);
  // Only values and operators reach the reduction: calls and names are what the
  // evaluator replaces before it reduces.
  static Word stack[kMaxWords];
  int top = 0;
  for (int i = n - 1; i >= 0; i--) {
    if (words[i].flags & (tokflag::kBuiltin | tokflag::kMethod | tokflag::kSeparator)) continue;
    stack[top++] = words[i];
  }
  Reduce(stack, 0, top, (size & 2) != 0, kind == LineKind::kFor);
  // The same line through a line record.
  Record* r = NewRecord(0, kText, "fuzz line", line.c_str(), nullptr);
  if (r) {
    PrepareLine(r, true);
    FirstWordIs(r, "new");
    ReleaseValue(&r->cell);
  }
  // The cached strings of the tokens are let go now and then, as the memory
  // check would.
  static int runs = 0;
  if (++runs % 1000 == 0) Flush('r');
  ClearPendingError();
  ResetErrorReports();
  return 0;
}
