// The console as the layers below the screen see it.
#include "runtime/console.h"

namespace quen::runtime {

Console g_console;

}  // namespace quen::runtime
