// The named places of process-wide state shared by every layer.
#include "runtime/hooks.h"
#include "runtime/sysflags.h"

uint32_t g_systemFlags = 0;
Hooks g_hooks;
