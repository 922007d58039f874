// The process-wide flag word lives with the platform layer, below every
// other layer that reads it.
#pragma once

#include "platform/sysflags.h"
