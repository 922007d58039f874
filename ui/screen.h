// Screen primitives: the text screen as a buffer of character cells (a byte of
// code page 437 and an attribute byte, like text video memory), the cursor,
// style colours, the mouse state, the keyboard and the clock. Rendering to a
// terminal (or to nothing, headless) is platform/terminal's.
// Coordinates are screen coordinates: row 0 top, column 0 left.
#pragma once

#include <cstdint>

using KeyCode = uint16_t;

struct WindowStyle {
  char kind;            // 'm' monochrome, 'c' colour
  char name[20];
  char lineStyle[9];    // first letter: d double, t thick, b blank, else single
  uint8_t attr[25];     // attribute per index (0 normal .. 24 shadow)
};
static_assert(sizeof(WindowStyle) == 55, "a window style is 55 bytes");

namespace attrindex {
constexpr int kNormal = 0, kLow = 1, kMedium = 2, kHigh = 3, kBold = 4, kMessage = 5;
constexpr int kCustom = 21, kBorder = 22, kTitle = 23, kShadow = 24;
}  // namespace attrindex

struct ScreenCell {
  uint8_t ch;
  uint8_t attr;
};

struct ScreenState {
  char displayKind = 't';       // 't' text, 'g' graphics
  int videoMode = 3;            // 3 colour text, 7 monochrome text
  int rows = 25, cols = 80;
  int cursorRow = 0, cursorCol = 0;
  char cursorShape = 'o';       // 'b' block, 'l' line, 'o' hidden
  bool brightBackgrounds = true;
  ScreenCell* cells = nullptr;  // rows x cols, the current job page
  WindowStyle* styles = nullptr;
  int styleCount = 0;
  bool mouseEnabled = false;
  int mouseHideCount = 0;
  int mouseRow = 0, mouseCol = 0, mouseButtons = 0;
  bool active = false;          // started (a terminal or headless)
};
extern ScreenState g_screen;

void ScreenStart();
void ScreenRestore();
void SwitchVideoMode(int mode);
void PutCells(int row, int col, uint8_t ch, int count, uint8_t attr);  // ch 0: attributes only
void PutCellRun(int row, int col, int count, const uint8_t* chars, const uint8_t* attrs);
bool SetCursor(int row, int col);
uint8_t StyleColour(int style, int index);
void ShowCursor(char shape);
void ScreenFlush();  // send the changed cells to the terminal

// Keyboard and clock.
KeyCode ReadKey();   // waits
bool PeekKey();
uint32_t ClockHundredths();
bool Delay(int hundredths);
