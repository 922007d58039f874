// Keys and mouse clicks as the program sees them: the type-ahead queue, the
// wait for a key with its idle actions, double clicks, Ctrl-Break, naming a
// KeyCode ("enter_key", "alt_x_key", "left_mouse_button") and parsing a name
// back, the "key" event, and the built-in class Kbd.
#pragma once

#include <cstdint>

#include "lang/builtins.h"
#include "ui/screen.h"

namespace quen::ui {

using store::Value;

// Special codes.
constexpr KeyCode kKeyLeftButton = 800, kKeyRightButton = 801, kKeyCentreButton = 802;
constexpr KeyCode kKeyLeftDouble = 803, kKeyRightDouble = 804, kKeyCentreDouble = 805;
constexpr KeyCode kKeyBreak = 813, kKeyWindowsCommand = 814;
// Flags a caller may add to a code for naming.
constexpr KeyCode kKeyShiftFlag = 0x2000, kKeyAltFlag = 0x4000, kKeyCtrlFlag = 0x8000;

constexpr int kKeyNameSize = 25;  // 24 characters and the zero

// What the keyboard layer needs from the windows and their menus. Every
// entry has a default for "no window" (the fallback noted); the window
// manager (ui/window.cpp) registers the window entries and the window items
// (ui/items.cpp) the menu entries, once, at start-up.
struct KeyHooks {
  // The current window's flags (winflag bits); -1 when no window is open.
  int (*windowFlags)() = [] { return -1; };
  // The idle action of the current window (its `idle` member run as an
  // action; the fields redisplayed when flag 20h asks; the output flushed).
  void (*idleAction)() = [] {};
  // Runs the idle action given: the line editor (ui/lineedit.cpp) stores the
  // line being edited back before it and resumes editing after it. Without
  // a line editor it only runs the action.
  void (*runIdle)(void (*idleAction)()) = [](void (*idleAction)()) { idleAction(); };
  // Swap one window out to the swap file in idle mode; false when none is left.
  bool (*swapOutOneWindow)() = [] { return false; };
  // The busy indicator: true busy (character 1 in the close box), false waiting (254).
  void (*busyIndicator)(bool busy) = [](bool) {};
  // A mouse name is being returned for a click at screen (row, col): set the
  // window structure's mouserow and mousecol; *closeBox is set when the click
  // was on the top frame line in the corner or on the close box (relative row
  // 0, columns 0 to 3). False when no window is open.
  bool (*mouseToWindow)(int row, int col, bool* closeBox) = [](int, int, bool*) { return false; };
  // Flush the current window's pending output to the screen.
  void (*flushWindow)() = [] {};
  // The screen cell of the current window's cursor; false when no window.
  bool (*windowCursorCell)(int* row, int* col) = [](int*, int*) { return false; };
  // Kbd:Get: when the window has fields and no input loop runs in it, runs
  // the input loop and returns true; otherwise false.
  bool (*runInputLoop)() = [] { return false; };
  // The window is being edited (it has an input structure).
  bool (*windowEditing)() = [] { return false; };
  // A key name offered to the menus of the current window (mouse clicks on
  // menus, hot letters, the keys of bars and lists): the name may be rewritten
  // in place (size bytes); true when consumed.
  bool (*offerToMenus)(char* name, int size) = [](char*, int) { return false; };
  // The name offered to the item hot keys of the current window's menus after
  // the key event: true when an item ran (the key is consumed).
  bool (*offerHotKeys)(const char* name) = [](const char*) { return false; };
};
extern KeyHooks g_keyHooks;

// What the key wait uses of the interpreter and the store. The defaults are
// the real services; a test may put its own in their place.
struct KeyServices {
  // The "key" event: offered a key name; the handlers' answer (null: none).
  Value* (*raiseKeyEvent)(const char* name);
  // The "trace" event ("do": Ctrl-Break asks for the debugger). There is no
  // debugger in this build: by default Ctrl-Break only gives a null key.
  void (*raiseTraceEvent)(const char* value);
  bool (*interpreterStopped)();  // the interpreter's stop flag (a key wait ends at once)
  int (*jobNumber)();            // 0 the program, 1 the debugger
  bool (*escapeSet)();           // the job's escape state is set
  // The full flush after a long idle time: windows swapped out, the caches
  // flushed (stopping between stages at a key), the block cache written back.
  void (*idleFlush)();
  void (*writeBackOneBuffer)();  // the record file write-back during a Delay
};
extern KeyServices g_keyServices;

// The queue.
void EnqueueKey(KeyCode code);
void PushBackKey(KeyCode code);
KeyCode DequeueKey();        // 0 when empty or busy
void ClearKeys();            // frees the queue; drops the pending key and the button state
int QueuedKeyCount();

// Poll without waiting: the next key (not removed), or 0.
KeyCode PollKey();
// Waits for a key (idle action after 16 hundredths, swap-out and flush after
// 850 hundredths of idleness) and returns it.
KeyCode WaitForKey();
// The time of the last key delivered (hundredths; 0 none).
uint32_t LastKeyTime();

// The key as the program's value: a string (the name, or with names false the
// raw character), the true value for a consumed key, null for none.
Value* ReadKeyValue(bool names, Value* target);
// A given code as the program's value (the naming part of ReadKeyValue: menus,
// the key event, hot keys). Null for 0.
Value* KeyCodeValue(KeyCode code, bool names, Value* target);
// Raw mode: keys are not named (set by the interpreter).
void SetRawKeyMode(bool on);
bool RawKeyMode();

// Naming: code to name (at most 24 characters), copied to the last key name.
const char* NameKeyCode(KeyCode code, char out[kKeyNameSize]);
KeyCode ParseKeyName(const char* name);
const char* LastKeyName();
void SetLastKeyName(const char* name);

// Built-in methods.
Value* KbdGet(Value* const* args);  // 1: Cursor
Value* KbdPut(Value* const* args);  // 1: Keys
Value* KbdHit(Value* const* args);  // 0
Value* KbdGot(Value* const* args);  // 0
Value* KbdBye(Value* const* args);  // 0
Value* QuenIni(Value* const* args);  // 0: rereads the configuration
// Enters the Kbd rows and Quen:Ini into the built-in table.
void InstallKeyBuiltins();

}  // namespace quen::ui
