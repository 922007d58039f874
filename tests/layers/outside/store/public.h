// A header of the folder must not pass the private header on.
#pragma once

#include "store/store_internal.h"

namespace quen::store {
int Public();
}  // namespace quen::store
