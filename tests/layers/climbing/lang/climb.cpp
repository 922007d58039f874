// A language module that reaches up into the window layer.
#include "lang/own.h"
#include "store/value.h"
#include "ui/window.h"

namespace quen::lang {}  // namespace quen::lang
