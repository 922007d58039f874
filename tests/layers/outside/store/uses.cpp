// A module of the folder includes its private header.
#include "store/store_internal.h"

namespace quen::store {
int Uses() { return 1; }
}  // namespace quen::store
