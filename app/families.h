// The built-in families of the executable, listed once in start-up order.
#pragma once

namespace quen::app {

// Enters every family's rows into the built-in table (the main table of the
// language layer holds the control words and the placeholders of families not
// built yet; a family's own row replaces its placeholder).
void InstallBuiltinFamilies();

}  // namespace quen::app
