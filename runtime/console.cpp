// The console as the layers below the screen see it.
#include "runtime/console.h"

Console g_console;
