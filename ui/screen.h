// Screen primitives: the text screen as a buffer of character cells (a byte of
// code page 437 and an attribute byte, like text video memory), the cursor,
// style colours, the mouse state, the keyboard and the clock. The pages, the
// input queue and the device (a terminal, or headless) are the console's
// (platform/console); this layer uses nothing else of the machine.
// Coordinates are screen coordinates: row 0 top, column 0 left.
//
// Two pages of cells exist, one per job (0 the program, 1 the debugger);
// g_screen.cells is the current job's page. The visible page is drawn on the
// terminal when the program waits (ReadKey, Delay, the key wait) or calls
// ScreenFlush.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "runtime/config.h"  // WindowStyle

namespace quen::ui {

using runtime::WindowStyle;

namespace attrindex {
constexpr int kNormal = 0, kLow = 1, kMedium = 2, kHigh = 3, kBold = 4, kMessage = 5;
constexpr int kCustom = 21, kBorder = 22, kTitle = 23, kShadow = 24;
}  // namespace attrindex

using KeyCode = uint16_t;
using ScreenCell = quen::platform::ConsoleCell;

struct ScreenState {
  char displayKind = 't';       // 't' text, 'g' graphics
  int videoMode = 3;            // 3 colour text, 7 monochrome text
  int rows = 25, cols = 80;
  int cursorRow = 0, cursorCol = 0;
  char cursorShape = 'o';       // 'b' block, 'l' line, 'o' hidden
  bool brightBackgrounds = true;
  ScreenCell* cells = nullptr;  // rows x cols, the current job page
  WindowStyle* styles = nullptr;  // the configuration's styles (kept in step by the screen)
  int styleCount = 0;
  bool mouseEnabled = false;
  int mouseHideCount = 0;
  int mouseRow = 0, mouseCol = 0, mouseButtons = 0;
  bool active = false;          // started (a terminal or headless)
  bool headless = false;        // the console's device is headless: the buffer is the screen
  int startupMode = 3;          // restored at exit
};
extern ScreenState g_screen;

// Start-up: the terminal (or headless mode: QUEN_KEYS=FILE or
// QUEN_SCREEN=headless, or no terminal on standard input/output), the buffer
// of at least 25 x 80 cells, the mouse, then the configuration's monochrome
// option. Restore gives the terminal back (also at exit and on signals).
void ScreenStart();
void ScreenRestore();
void SwitchVideoMode(int mode);

// Cells. Both are clipped on all four sides: cells outside the screen are
// never written, whatever the row, column or count.
void PutCells(int row, int col, uint8_t ch, int count, uint8_t attr);  // ch 0: attributes only
void PutCellRun(int row, int col, int count, const uint8_t* chars, const uint8_t* attrs);
ScreenCell GetCell(int row, int col);  // {0, 0} outside the screen
void ClearScreen(uint8_t attr);        // spaces in attr

// The cursor: negative coordinates count from the far edge; false (nothing
// done) outside the screen.
bool SetCursor(int row, int col);
// The attribute of a style's index, with the monochrome mapping (mode 7, all
// but the shadow) and bit 7 cleared without bright backgrounds.
uint8_t StyleColour(int style, int index);
void ShowCursor(char shape);  // 'b' block, 'l' line, anything else hidden
void ScreenFlush();           // send the changed cells to the terminal

// Job pages.
void SelectScreenPage(int job);  // g_screen.cells becomes that job's page (0 or 1)
int CurrentScreenPage();
void ShowScreenPage(int job);    // the page the terminal shows
int VisibleScreenPage();

// Console messages while the screen is up: gives the terminal back so that
// the text lands on the normal screen; the next flush takes it again.
void ScreenBeforeConsole();

// Running a command: the terminal is handed back (cooked mode, the normal
// screen, the cursor shown; with clear, the normal screen cleared), then taken
// again with the screen repainted as it was. PauseForKey waits for one key
// meanwhile (headless: the key script's next key).
void ScreenHandBack(bool clear);
void ScreenTakeBack();
void ScreenPauseForKey();
// Someone can answer a message box: a terminal, or a key script.
bool ScreenAnswerable();

// The mouse driver: hide when about to write near the pointer, show again
// (counted); the position and buttons (function 3: each call takes the next
// button change that arrived, so no click is lost between two calls).
bool MouseHide(int row, int col, int rows, int cols);
void MouseShow();
void MousePosition(int* row, int* col, int* buttons);

// Keyboard and clock.
KeyCode ReadKey();   // waits
bool PeekKey();
KeyCode PeekKeyCode();        // the waiting keystroke, 0 when none
void DiscardKeystrokes();     // every waiting keystroke (Kbd:Bye, Ctrl-Break)
bool TakeBreakFlag();         // the Ctrl-Break flag, tested and cleared
// Waits up to `hundredths` for input (a key, a mouse change) while a key is
// wanted; draws the screen first. Headless: the virtual clock advances and the
// key script delivers its next key.
void WaitForInput(int hundredths);
uint32_t ClockHundredths();
bool Delay(int hundredths);

}  // namespace quen::ui
