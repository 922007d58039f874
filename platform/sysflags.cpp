// The process-wide flag word.
#include "platform/sysflags.h"

namespace quen::platform {

uint32_t g_systemFlags = 0;

}  // namespace quen::platform
