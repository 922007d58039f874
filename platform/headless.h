// Headless mode: the screen is only the cell buffer, the keys come from a key
// script, the clock is virtual, and screen dumps go to a file.
//
//   QUEN_KEYS=FILE        run with no terminal; the keys come from FILE
//   QUEN_SCREEN=headless  run with no terminal and no keys
//   QUEN_DUMP=FILE        screen dumps are written to FILE
//
// Key script: tokens separated by blanks; "#" starts a comment to the end of
// the line. A token is a key name ("enter_key", "alt_x_key", "f1_key", "a_key",
// "left_mouse_button", ...), or
//   type "TEXT"     one key per character (\" and \\ inside the quotes)
//   code N          a raw uint16_t
//   wait N          N hundredths of idle time before the next key
//   click ROW COL   a left click (row and column from 1)
//   dclick ROW COL  a left double click
//   press ROW COL   the left button goes down there and stays down
//   release         the button comes up
//   dump LABEL      a screen dump when the program next waits for a key (or
//                   sooner, where HeadlessDumpsDue is called)
//
// A key is delivered only when the program waits for a key (the key wait,
// Delay(0), a Delay that a key may end), never by the timing of the run; the
// clock advances while the program waits or delays. When the script is used
// up and the program waits for a key, the screen is dumped ("eof") and the run
// ends with exit status 124 (through g_noMoreKeys, so that the shutdown runs).
// HeadlessDumpAtExit dumps the screen at the end of the program ("exit").
//
// A dump: "=== dump LABEL", the rows as text (UTF-8, exactly the screen width
// each), "--- attr", the rows as two hex digits per cell (the attribute), and
// "=== end".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quen::platform {

struct ScriptToken {
  enum Kind : uint8_t { kKey, kWait, kClick, kDoubleClick, kDump, kPress, kRelease };
  Kind kind = kKey;
  uint16_t code = 0;    // kKey
  int n = 0;           // kWait: hundredths
  int row = 0, col = 0;  // kClick, kDoubleClick, kPress: 0-based
  std::string label;   // kDump
};

// The dump text of a screen (rows x cols cells).
std::string FormatScreenDump(const char* label, const ConsoleCell* cells, int rows, int cols);

// The headless device of the console (platform/console.h).
const ConsoleBackend& HeadlessBackend();

// Start-up: reads the environment. True when the run is headless. A script
// (read by parse, whose key names are the keyboard layer's) that cannot be
// read or parsed ends the run with a message (exit status 2).
bool HeadlessStart(KeyScriptParser parse);
bool HeadlessActive();
// The run is headless because standard input or output is not a terminal
// (and no headless variable asked for it): said when the run ends waiting.
void HeadlessWithoutTerminal();
bool HeadlessHasScript();  // the keys come from a key script (QUEN_KEYS)
// Replaces the script (tests) and resets the virtual clock and the inputs.
void HeadlessSetScript(const std::vector<ScriptToken>& tokens, bool active);
bool HeadlessScriptDone();  // every token has been taken

uint32_t HeadlessClock();
// The program waits up to `hundredths`. With keyWanted the script may deliver
// its next key (after the idle time its "wait" asks for); with keyNeeded (the
// program cannot go on without a key) a used-up script ends the run.
void HeadlessWait(int hundredths, bool keyWanted, bool keyNeeded);
// Polls (not a wait): no key is delivered, except that a program polling
// without ever waiting (many thousands of polls in a row) is taken as waiting,
// so that a poll loop cannot hang a headless run.
void HeadlessPoll();

// A point where a busy program lets the script go on without waiting for a
// key (File:Print between the lines it sends to a printer, Rep:Add between
// passes): a running "wait" passes one hundredth; when the next token is a
// "wait" or a "dump", or a wait has just run out here, the script goes on
// (taking its dump points and delivering the key after them). A key at the
// head of the script is otherwise left for the next key wait. The polls of a
// program that passes these points are not taken as waiting for a key.
void HeadlessPassPoint();

// Writes a dump of the visible page to QUEN_DUMP (nothing without it).
void HeadlessDump(const char* label);
// The "exit" dump at the end of the program (not after the "eof" end).
void HeadlessDumpAtExit();
// A point where the screen shows a state worth seeing while the program waits
// for no key (the end of each pass of a pack or rebuild): when the next token
// of the key script is a dump, it is taken now (one at each such point); keys
// stay for the next key wait.
void HeadlessDumpsDue();

// How the run ends when no key can ever come (the key script is used up: 124;
// the terminal went away: 129). The default ends the process with that
// status; the executable puts its orderly shutdown in its place, a test its
// own.
extern void (*g_noMoreKeys)(int status);

}  // namespace quen::platform
