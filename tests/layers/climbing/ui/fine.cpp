// A window module that includes downward only.
#include "lang/own.h"
#include <vector>

namespace quen::ui {}  // namespace quen::ui
