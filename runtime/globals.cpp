// The named places of process-wide state shared by every layer.
#include "runtime/console.h"
#include "runtime/hooks.h"

Hooks g_hooks;
Console g_console;
