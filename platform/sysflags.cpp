// The process-wide flag word.
#include "platform/sysflags.h"

uint32_t g_systemFlags = 0;
