// The built-in family of the system services of the class Quen: Status,
// StatusClear, System, Info, Sound, Pack, Rebuild, and the store operations
// Write and Del.
#pragma once

// What the services ask of the layers above (registered by the executable's
// wiring). The defaults: a real wait, the terminal bell on standard output
// when it is a terminal, and the status lines printed to standard output.
struct SystemLinks {
  void (*wait)(int milliseconds);  // Quen:Sound's duration (headless: the virtual clock)
  void (*bell)();
  // The status window: opened (title, rows, columns), one line written at
  // (row, column), then a key waited for and the window closed.
  void (*statusOpen)(const char* title, int rows, int cols);
  void (*statusLine)(int row, int col, const char* text);
  void (*statusClose)();
};
extern SystemLinks g_systemLinks;

// Enters the family's rows into the built-in table.
void InstallSystemBuiltins();
