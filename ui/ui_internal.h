// What the files of ui/ share among themselves and nothing outside them
// includes: the layers below, named without their namespace in the code of
// the text-mode user interface.
#pragma once

namespace quen::platform {}
namespace quen::runtime {}
namespace quen::store {}
namespace quen::lang {}
namespace quen::lib {}

namespace quen::ui {

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;
using namespace quen::lang;
using namespace quen::lib;

}  // namespace quen::ui
