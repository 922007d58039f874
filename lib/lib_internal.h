// What the files of lib/ share among themselves and nothing outside them
// includes: the layers below, named without their namespace in the code of
// the built-in library.
#pragma once

namespace quen::platform {}
namespace quen::runtime {}
namespace quen::store {}
namespace quen::lang {}

namespace quen::lib {

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;
using namespace quen::lang;

}  // namespace quen::lib
