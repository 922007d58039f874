// The terminal as the PC's text screen, keyboard and mouse driver.
//
// Output: a cell buffer (one CP437 byte and one attribute byte per cell, the
// layout of text video memory) is drawn on the terminal's alternate screen;
// only cells that differ from what the terminal already shows are sent. The 16
// PC colours become the 16 ANSI colours; attribute bit 7 is a bright
// background or blinking. In monochrome mode attributes are drawn as the
// monochrome adapter shows them (normal, bright, underline, reverse, blank).
//
// Input: raw bytes become KeyCodes (1-255 characters, 600 + PC scan code for
// keys without a character), xterm's SGR mouse reports become the state the
// mouse driver reports, Ctrl-\ is the Ctrl-Break key.
//
// The terminal is put back (cooked mode, main screen, cursor, wrap, mouse off)
// on every way out of the process: normal exit, a fatal error, termination by
// SIGTERM, SIGHUP, SIGINT or SIGQUIT, and as far as possible on a crash.
//
// While the screen is up, standard output is held in a hidden temporary file
// and the terminal is written through a descriptor of its own; the held text
// is copied to the terminal when it is given back. Whatever is printed while
// the screen is up (an exit message, a console error report) therefore never
// lands on the screen, and appears, in order, on the normal screen afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quen::platform {

// ---- Input decoding (no terminal needed) ----

struct TermInput {
  enum Kind : uint8_t { kNothing, kKey, kMouse, kBreak };
  Kind kind = kNothing;
  uint16_t key = 0;       // kKey: the KeyCode
  int buttons = 0;        // kMouse: buttons down after this report (bit 0 left, 1 right, 2 centre)
  int row = 0, col = 0;   // kMouse: 0-based cell
};

// Decodes the first event of buf[0..n). Returns the number of bytes used, or 0
// when the bytes are the beginning of a longer sequence and more may follow.
// With final set (no more bytes came within the escape timeout) an incomplete
// sequence is taken as it stands: a lone ESC is the Esc key (27), ESC and a
// character is Alt with that key. Bytes that name nothing usable (unknown
// sequences, characters code page 437 cannot show) are consumed as kNothing.
// mouseButtons is the button state before this report (SGR reports name one
// button at a time).
size_t DecodeTermInput(const uint8_t* buf, size_t n, bool final, int mouseButtons, TermInput* out);

// ---- Output encoding (no terminal needed) ----

// What the terminal currently shows; RenderDiff keeps it up to date.
struct TermFrame {
  int rows = 0, cols = 0;          // size of `shown` (the drawn part of the buffer)
  std::vector<uint8_t> shown;      // ch, attr pairs; valid only when `valid`
  bool valid = false;
  int sgrAttr = -1;                // attribute of the last SGR sent, -1 unknown
  bool sgrMono = false;
  int curRow = -1, curCol = -1;    // terminal cursor position, -1 unknown
  int shownCursorRow = -2, shownCursorCol = -2;
  char shownShape = 0;
};

struct TermDrawOptions {
  bool mono = false;               // monochrome adapter rendering
  bool brightBackgrounds = true;   // attribute bit 7: bright background (else blink)
  int termRows = 25, termCols = 80;  // the terminal; the buffer is drawn clipped to it
  int cursorRow = 0, cursorCol = 0;
  char cursorShape = 'o';          // 'b' block, 'l' line, other: hidden
  bool trueColour = false;         // the 16 colours as the exact VGA palette (24-bit SGR)
};

// Appends to out the bytes that bring the terminal from `frame` to cells
// (rows x cols pairs), then the cursor position and shape.
void RenderDiff(TermFrame& frame, const uint8_t* cells, int rows, int cols, const TermDrawOptions& opt,
                std::string& out);

// The SGR sequence for one attribute. With trueColour the 16 PC colours are
// sent as the VGA palette's exact RGB values (38;2 / 48;2), otherwise as the
// 16 ANSI colours, whose shades the terminal chooses.
std::string AttrSgr(uint8_t attr, bool mono, bool brightBackgrounds, bool trueColour = false);
// Whether the terminal says it shows 24-bit colour (COLORTERM is "truecolor"
// or "24bit"); read when the terminal is taken.
bool TermTrueColourWanted();

// ---- The live terminal ----

// Takes the terminal: raw mode, alternate screen, wrap off, cursor hidden,
// mouse reports on (when mouse). False when standard input or output is not a
// terminal.
bool TermOpen(bool mouse);
// Gives the terminal back; harmless when not open. Also runs at exit.
void TermClose();
bool TermIsOpen();
// Hands the terminal back for a console message; the next TermDraw takes it
// again and repaints everything.
void TermSuspend();
bool TermSuspended();
// While the terminal is handed back (or before it is taken): waits for one
// key pressed on it, read without echo, and takes the rest of its sequence.
// False when standard input is not a terminal or its input ended.
bool TermWaitKeyHandedBack();
// Clears the normal screen (the terminal handed back), cursor at the top.
void TermClearHandedBack();

// The terminal size in cells (25 x 80 when it cannot be asked).
void TermSize(int* rows, int* cols);

// Draws the buffer (changed cells only; everything after a resize or resume).
void TermDraw(const uint8_t* cells, int rows, int cols, bool mono, bool brightBackgrounds, int cursorRow,
              int cursorCol, char cursorShape);
void TermInvalidate();

// Reads what has arrived into the console's input queue, waiting at most
// timeoutMs (0: do not wait) for the first byte. True when bytes arrived.
bool TermPoll(int timeoutMs);
bool TermInputClosed();   // the terminal's input ended (hang-up): no key will come
// The Ctrl-Break flag (tested and cleared).
bool TermTakeBreak();
void TermSetBreak();

// The terminal as a device of the console (platform/console.h).
const ConsoleBackend& TerminalBackend();
// The real clock: hundredths of a second since midnight, local time.
uint32_t ConsoleRealClock();

}  // namespace quen::platform
