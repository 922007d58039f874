// The items of a window (menus, fields and their dialog, the value being
// edited) joined, in this one place, to the window manager (WindowItems,
// ui/window.h) and to the keyboard (the menu entries of KeyHooks, ui/keys.h).
#pragma once

namespace quen::ui {

// Registers the item layer's functions with both (the menu family's
// installer calls it).
void InstallWindowItems();

}  // namespace quen::ui
