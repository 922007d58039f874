// Another folder must not include it.
#include "store/store_internal.h"

namespace quen::lang {
int Borrows() { return 2; }
}  // namespace quen::lang
