// The built-in family of the system services of the class Quen: Status,
// StatusClear, System, Info, Sound, Pack, Rebuild, and the store operations
// Write and Del.
#pragma once

#include <cstdint>

namespace quen::lib {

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
  // Quen:System. Before the command: the program's files are written back and
  // closed (they open again, at their positions, when next used), and the
  // screen hands the terminal back (with clearScreen, the normal screen is
  // cleared). After it: the terminal is taken again and the screen drawn as
  // it was. pauseForKey waits for one key while the terminal is handed back.
  void (*closeFiles)();
  void (*handBack)(bool clearScreen);
  void (*takeBack)();
  void (*pauseForKey)();
};
extern SystemLinks g_systemLinks;

// Runs a command line through /bin/sh -c with the standard descriptors of
// this process (every other descriptor closed in the command), waiting for
// it with the break keys ignored (they reach the command). The result: the
// command's exit status, 128 + the signal number when a signal ended it, -1
// when the shell could not be started.
int RunShellCommand(const char* command);

// A disk size for Quen:Info ("diskfree", "diskcap"): blocks of blockSize
// bytes in KB, at most the largest 32-bit integer.
int32_t DiskKB(uint64_t blocks, uint64_t blockSize);

// The end of a run with the memory-status setting: the statistics lines of
// the status window printed to standard output, one a line, then "Press Enter
// to continue . . ." (waited for only when the input is a terminal).
void StatusAtExit();

// Enters the family's rows into the built-in table.
void InstallSystemBuiltins();

}  // namespace quen::lib
