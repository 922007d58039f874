// The console: the screen, the keyboard, the mouse and the clock behind one
// interface. It holds what every device shares:
//   - two pages of cells (a code page 437 byte and a PC attribute byte each,
//     the layout of text video memory), one per job, with the page the
//     program writes and the page the device shows, and change tracking (a
//     page written since it was last drawn is drawn at the next flush);
//   - one input queue of keys and mouse changes, which the device fills;
//   - the moment the device is taken: not at start-up, but at the first draw
//     of a written page or the first wait for a key, so that what a program
//     without windows prints goes to standard output as it writes it.
// A backend is the device itself: the terminal (platform/terminal) or
// headless (platform/headless: a key script, a virtual clock, screen dumps).
// Another device (a graphics window) plugs in as one more backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quen::platform {

struct ConsoleCell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const ConsoleCell&) const = default;
};
static_assert(sizeof(ConsoleCell) == 2, "a cell is a character and an attribute byte");

// How the visible page is shown besides its cells.
struct ConsoleView {
  bool mono = false;              // the monochrome adapter's rendering
  bool brightBackgrounds = true;  // attribute bit 7: bright background (else blink)
  int cursorRow = 0, cursorCol = 0;
  char cursorShape = 'o';         // 'b' block, 'l' line, other: hidden
};

// Why the console reads input.
enum class ConsoleWait : uint8_t {
  kArrived,    // only what the device has received (no poll of the program counted)
  kPoll,       // the program polls for a key; no time passes
  kDelay,      // time passes; no key is wanted
  kKeyMayEnd,  // time passes unless a key comes (a delay a key may end)
  kKeyNeeded,  // the program cannot go on without a key
};

// A device. Every entry is filled; the console calls them only while the
// backend is the current one.
struct ConsoleBackend {
  const char* name;
  bool (*take)(bool mouse);  // the device for the full screen; false when it cannot be had
  void (*giveBack)();        // for good (the end of the run)
  void (*handBack)();        // for a while (console output, a command); the next draw takes it again
  bool (*handedBack)();
  // The device must be drawn again even if no cell changed (it was resized,
  // continued after a stop, handed back).
  bool (*stale)();
  void (*size)(int* rows, int* cols);  // the device's size in cells
  void (*draw)(const ConsoleCell* cells, int rows, int cols, const ConsoleView& view);
  void (*invalidate)();                // the next draw repaints every cell
  // Reads what has arrived into the input queue, waiting as `why` says for
  // at most `hundredths`.
  void (*input)(int hundredths, ConsoleWait why);
  bool (*inputEnded)();       // no key can ever come (a terminal that hung up)
  uint32_t (*clock)();        // hundredths of a second since midnight
  bool (*answerable)();       // someone can answer a message box
  // While handed back: one key (false when none can come), the screen cleared.
  bool (*waitKeyHandedBack)();
  void (*clearHandedBack)();
};

// A key script's text as tokens (the key names are the keyboard layer's):
// false with a message on the first error.
struct ScriptToken;
using KeyScriptParser = bool (*)(const std::string& text, std::vector<ScriptToken>* out, std::string* error);

// Start-up: headless when the environment asks for it (platform/headless) or
// when standard input or output is not a terminal; the terminal otherwise.
// The pages get the device's size, at least 25 x 80 and at most 200 x 400.
// Starting again (tests) starts afresh.
void ConsoleStart(bool mouse, KeyScriptParser parseScript);
// The end of the run: the device is given back.
void ConsoleGiveBack();
bool ConsoleActive();
bool ConsoleHeadless();
// Headless because there is no terminal (not because the environment asked).
bool ConsoleWithoutTerminal();
const ConsoleBackend& CurrentConsoleBackend();
// A device of one's own in place of the one chosen at the start (tests; a
// later device), taken like the terminal at the first draw or key wait.
void UseConsoleBackend(const ConsoleBackend& backend);

// Pages.
int ConsoleRows();
int ConsoleCols();
ConsoleCell* ConsolePage(int page);  // 0 or 1; null before the start
void ConsoleSelectPage(int page);    // the page the program writes
int ConsoleCurrentPage();
void ConsoleShowPage(int page);      // the page the device shows
int ConsoleVisiblePage();
// A cell of the current page was written (the first write takes the device
// at the next flush).
void ConsoleNoteWrite();
// Draws the visible page when it changed (or the view did, or the device
// must repaint); takes a pending device first when a page was written.
void ConsoleFlush(const ConsoleView& view);
void ConsoleInvalidate();

// The device for a while and back (console output, a command): HandBack
// gives it back when it was taken; the next flush takes it again and
// repaints every cell. WaitKeyHandedBack waits for one key meanwhile (a
// headless run: the key script's next key).
void ConsoleHandBack();
bool ConsoleHandedBack();
void ConsoleClearHandedBack();
bool ConsoleWaitKeyHandedBack();

// Input: the device's news into the queue (taking a pending device first).
void ConsoleInput(int hundredths, ConsoleWait why);
bool ConsoleInputEnded();
bool ConsoleAnswerable();
uint32_t ConsoleClock();

// The queue, filled by the backends.
void ConsolePushKey(uint16_t code);  // a full queue (1024 keys) drops keys, as the BIOS did
bool ConsoleKeyWaiting();
uint16_t ConsolePeekKey();  // 0 when none
uint16_t ConsoleTakeKey();  // 0 when none
void ConsoleDiscardKeys();
// A mouse report: the buttons down after it (bit 0 left, 1 right, 2 centre)
// at a cell; motion when the buttons did not change. Every press and release
// is kept (up to 64 waiting); successive moves keep only the latest.
void ConsolePushMouse(int row, int col, int buttons, bool motion);
// The mouse driver's state: each call takes the next change that arrived, so
// a click between two calls is never lost.
void ConsoleMouseState(int* row, int* col, int* buttons);
bool ConsoleMouseChangesWaiting();
// Where the pointer is after the changes waiting (the last one queued).
void ConsoleMouseLatest(int* row, int* col, int* buttons);
void ConsoleClearInput();  // keys and mouse changes (a new start)

}  // namespace quen::platform
