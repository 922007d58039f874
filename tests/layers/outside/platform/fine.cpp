// A module that keeps its code in its layer's namespace.
#include "platform/fine.h"

#include <cstdio>  /* a comment after an include */

/* A block comment
   over two lines. */
#define TWICE(x) \
  ((x) * 2)

using namespace quen::platform;

namespace quen::platform {

namespace {
int Helper() { return TWICE(1); }
}  // namespace

int Fine() { return Helper(); }

}  // namespace quen::platform
