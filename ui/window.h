// The window manager: the window records and the window list of each job,
// creation with its geometry, frames, titles, shadows, saved backgrounds, the
// message line and busy indicator, deletion (explicit and by call level),
// swapping to the swap file, the job screen pages, and the built-in methods
// Win:Add, Win:Del, Win:Ptr, Win:Dsp, Win:Msg, Win:Attr, Win:FLRCO, Win:Magic,
// Win:Pause, Win:Chg and Quen:Cls with the shared Bold, Flrco and Magic handlers.
//
// Writing into a window is ui/winout.h.
#pragma once

#include <cstdint>
#include <string>

#include "lang/builtins.h"
#include "lang/interp.h"
#include "runtime/errornumbers.h"
#include "store/value.h"
#include "ui/frames.h"
#include "ui/screen.h"

namespace quen::ui {

using store::StoreRef;
using store::Value;

using lang::CallDepth;

namespace winflag {
constexpr uint16_t kLineChanged = 0x0002;   // content changed, must reach the screen
constexpr uint16_t kOwnsText = 0x0004;      // the text value is released with the window
constexpr uint16_t kFramed = 0x0008;        // the frame is on the screen
constexpr uint16_t kInputReleased = 0x0010; // output goes to the window, not the edited value
constexpr uint16_t kIdleRedisplay = 0x0020; // fields redisplayed when the keyboard is idle
constexpr uint16_t kInputLoop = 0x0080;     // an input loop runs in the window
constexpr uint16_t kDspRequest = 0x0200;    // with 0x20: redisplay requested by Win:Dsp
constexpr uint16_t kCursorShown = 0x0400;
constexpr uint16_t kItemsPacked = 0x0800;
constexpr uint16_t kProgramText = 0x1000;   // justification letter p
constexpr uint16_t kBuilding = 0x2000;      // built or redisplayed: keyboard polling suspended
constexpr uint16_t kMenusDrawn = 0x4000;
}  // namespace winflag

constexpr int kMaxWindows = 512;
constexpr int kMaxBackgroundBytes = 16382;

// One part of the saved screen under a window ("Background"). A part holds at
// most kMaxBackgroundBytes of cells (2 bytes each, character then attribute);
// a larger area is chained. While swapped out, buffer is null and swapRef names
// the record in the swap file.
struct WindowBackground {
  uint16_t bufferSize;       // bytes
  uint8_t* buffer;           // tag "Window Background"
  StoreRef swapRef;
  int16_t row, col, rows, cols;  // screen rectangle of this part (already clipped to the screen)
  WindowBackground* next;    // tag "Background"
};

struct Window {
  Window* next;              // the window below (older)
  StoreRef swappedNext;      // unused while window records stay resident (see SwapOutWindow)
  int16_t row, col;          // screen position of the client area's top-left cell (0-based)
  int16_t menuRows;          // rows of the menu bar above the client area
  int16_t wid, len;          // client area size
  int16_t textLines;         // lines of the window's text
  int16_t curRow, curCol;    // output position in the client area (0-based)
  int16_t rowOff, colOff;    // scroll offsets of the text shown
  int16_t level;             // deletion level
  int16_t slot;              // index of the window's cells in the job's window arrays
  char* title;               // tag "Wnd Title"
  char* message;             // tag "MSG"
  void* input;               // line input state (line editing); null when not edited
  uint8_t* chars;            // len x wid, tag "Wnd Char Buf"
  uint8_t* attrs;            // len x wid, tag "Wnd Att  Buf"
  uint8_t magic;             // 1: braces are expanded in output
  char justification;        // f l r c o
  uint16_t flags;            // winflag bits
  int16_t blockMarks[4];     // block marking (search and blocks)
  void* menus;               // menu list (menus)
  void* currentMenu;
  void* fields;              // field list (fields)
  char cursorShape[2];       // "b", "l" or "o"
  uint8_t style;             // index of the WindowStyle
  uint8_t attr;              // current attribute index for output
  WindowBackground background;
  char type[20];
  // Beyond the classic record: the text shown in the window, lines separated
  // by '\n' (tag "Wnd Text"), used to repaint when the offsets change; the
  // dirty row range of the content buffer; swap references of big buffers.
  char* shownText;
  int16_t dirtyFirst, dirtyLast;
  StoreRef charsRef, attrsRef;
  uint8_t job;               // the job slot whose list holds the window
  uint8_t deleting;          // its deletion has begun (an after action may call Win:Del)
  uint8_t ownsStructure;     // the structure was made for the window (not the program's)
  uint32_t serial;           // unique among the windows of a run (a freed record's address may come back)
};

// The window state of one job (bytes 0-65 of the Job belong to this layer; the
// state is kept here, per job slot).
struct WindowJob {
  Window* head;              // the current window
  int count;
  int capacity;              // cells of the two arrays
  Value* texts;              // "Win Texts": the text value of each slot
  Value* structs;            // "Win Arrs": the window structure of each slot
};

// The current job's window state; the current window is its head.
WindowJob& CurrentWindowJob();
WindowJob& WindowJobOf(int job);
inline Window* CurrentWindow() { return CurrentWindowJob().head; }
int WindowCount();

// The interpreter's services to the window manager, filled at start-up
// (InstallWindowHooks). The defaults are those of a window manager without an
// interpreter (its own tests): actions cannot run and cancel nothing, braces
// are shown as written, no window structure is made, there is no evaluation
// stack to take arguments from.
Value* ActionWithoutInterpreter(const Value* action);  // true: nothing cancelled
bool PrintWithoutInterpreter(const char* expr, bool say, char* out, int size);  // "{expr}"
bool NoArgumentToPop(Value* out);  // false: nothing popped
struct WindowLinks {
  // Interpreter.
  int (*callDepth)() = CallDepth;  // current depth of method calls
  // Run an action as an inline text; its result.
  Value* (*runAction)(const Value* action) = ActionWithoutInterpreter;
  // The indented block under the calling line as a text value (false: none).
  bool (*indentedBlock)(Value* out) = [](Value*) { return false; };
  // Win:Add and Msg:Add take their arguments from the evaluation stack, the
  // first on top: pops the next one (false when there is none left). When
  // nothing is popped they take the handler's own arguments (a caller
  // without an evaluation stack; an interpreter's call without arguments
  // gives them none).
  bool (*popArgument)(Value* out) = NoArgumentToPop;
  // Evaluates "poly:say(expr)" (say) or "poly:print(expr)" and writes the
  // printed text to out (at most size - 1 bytes, terminated); false when it
  // did not fit.
  bool (*printExpression)(const char* expr, bool say, char* out, int size) = PrintWithoutInterpreter;
  // Texts: the lines of a text value as one '\n'-separated string (FarAlloc;
  // null: none).
  char* (*textToString)(const Value* text) = [](const Value*) -> char* { return nullptr; };
  // Structures (named-element get and set). Without them the window has no
  // structure and keeps its settings in the window record only.
  Value* (*newStructure)(const char* klass, Value* target) = [](const char*, Value*) -> Value* { return nullptr; };
  bool (*getMember)(const Value* structure, const char* name, Value* out) = [](const Value*, const char*, Value*) {
    return false;
  };
  void (*setMember)(const Value* structure, const char* name, const Value* v) = [](const Value*, const char*,
                                                                                   const Value*) {};
  void (*releaseValue)(Value* v) = [](Value*) {};  // a temporary structure or owned text
  // Keys: a key code as the program's key value (without an interpreter, its
  // number).
  Value* (*keyValue)(KeyCode code, Value* target) = [](KeyCode code, Value* target) {
    return IntToValue(target, code);
  };
};
extern WindowLinks g_windowLinks;

// A value as the text a window or a box shows: a text's lines joined by
// '\n' (through textToString), any other value's text; "" for null.
std::string ValueAsText(const Value* v);

// Without the item layer a window reads only its own settings from a
// definition text (Title, Row, Col, Len, Wid, Type, Magic, Flrco); the rest
// is its text. The default of WindowItems::parseDefinitions.
const char* ReadOwnWindowSettings(Window* w, const char* text, bool plain);

// The items of a window (menus, fields, the value being edited), which this
// module does not own. The defaults are those of a window without items; the
// item layer registers the real ones once (ui/items.h, InstallWindowItems).
struct WindowItems {
  // The text after the definition block. plain: the text was passed as a
  // string (a first line that names no item is then the text, not an
  // unknown item).
  const char* (*parseDefinitions)(Window* w, const char* text, bool plain) = ReadOwnWindowSettings;
  // An inline item in braces: writes its replacement text; false when the
  // content is not an item (it is then shown as written). place: the text is
  // being written into the window at its cursor (the item is created there
  // unless the menus are drawn); otherwise only the replacement is wanted.
  bool (*inlineItem)(Window* w, const char* content, char* out, int size, bool place) =
      [](Window*, const char*, char*, int, bool) { return false; };
  // The menu bar's rows and the lowest row and rightmost column the items
  // need; lastRow and lastCol come in holding the size so far (0: none yet).
  void (*itemExtent)(Window* w, int* menuRows, int* lastRow, int* lastCol) = [](Window*, int*, int*, int*) {};
  void (*drawItems)(Window* w) = [](Window*) {};  // menus and fields
  void (*freeItems)(Window* w) = [](Window*) {};  // menus, fields, the editing state
  // The window's dialog or menu loop; its result.
  Value* (*inputLoop)(Window* w) = [](Window*) -> Value* { return nullptr; };
  bool (*hasFields)(const Window* w) = [](const Window* w) { return w->fields != nullptr; };
  // Members read from the input state of a window being edited (rowoff,
  // coloff, curline, inprow, inpcol, inplen, inpwid, inpflags): true when set.
  bool (*inputMember)(Window* w, const char* name, Value* out) = [](Window*, const char*, Value*) { return false; };
  // Win:Chg with arguments: rebuild the marked part named name.
  void (*changeMarker)(Window* w, Value* const* args) = [](Window*, Value* const*) {};
};
extern WindowItems g_windowItems;

// What the program gives Win:Add (after the arguments were sorted out).
struct WindowRequest {
  const char* title = nullptr;
  int row = 0, col = 0, len = 0, wid = 0;  // counted from 1; negative from the far edge
  int level = 0;                           // 0 current depth, -1 permanent
  const char* text = nullptr;              // '\n'-separated lines, or null
  const char* flrco = nullptr;
  int magic = 1;
  const char* type = nullptr;
  const Value* structure = nullptr;        // the window structure, when given
  const Value* textValue = nullptr;        // the text value, when given
  bool ownsText = false;
  bool plainText = false;                  // the text came as a string argument
  bool systemText = false;                 // built by the system: never parsed, braces shown as they are
};

// Creation and deletion. WindowCreate returns the new current window, or null
// when it was not created (limit, cancelled by its before or display action).
Window* WindowCreate(const WindowRequest& req);
void WindowDelete();                  // the current window; nothing without one
void DeleteWindowsToLevel(int depth); // every window at the head whose level >= depth
void DeleteAllWindows();              // the current job's

// Drawing.
void DrawFrame(Window* w);            // frame, close box, title, shadow
void DrawMessageLine(Window* w);
void PaintWindow(Window* w);          // the content buffer to the screen
void RedrawAllWindows();              // every window of the current job, oldest first
void SetBusyIndicator(bool busy);     // the close box: 254 waiting, 1 busy
uint8_t WindowColour(const Window* w, int index);  // the window's style (ui/frames.h)

// Settings applied by the methods (also used by the member assignments).
void SetWindowAttribute(Window* w, const char* code);
void SetWindowJustification(Window* w, const char* letter);
void SetWindowMagic(Window* w, bool on);
void SetWindowMessage(Window* w, const char* text);

// The window structure and text of a window.
Value* WindowStructure(const Window* w);
Value* WindowTextValue(const Window* w);

// Member reads and assignments of a window structure (the element access calls
// these through their element hook): true when the member is one of the live window's.
bool WindowMemberGet(const Value* structure, const char* name, Value* out);
bool WindowMemberSet(const Value* structure, const char* name, const Value* v);

// Swapping windows other than the current one to the swap file, oldest first.
bool SwapOutWindow(bool idle);        // false when nothing was left to swap
void SwapInWindow(Window* w);
// Job screen pages (the screen keeps one page per job): called when the
// current job changes.
void SwitchWindowJob(int fromJob, int toJob);
void ReleaseWindowJobs();

// Start-up: registers this layer with the interfaces of the layers below.
void InstallWindowHooks();

// Built-in methods (BuiltinFn).
// Win:Add(Title, Row, Col, Len, Wid, Level, Text) declares no parameters: it
// pops up to 7 arguments from the evaluation stack (g_windowLinks.popArgument).
Value* WinAdd(Value* const* args);
Value* WinAddWith(Value* const* args, int count);  // the same with the arguments given
Value* WinDel(Value* const* args);    // 0
Value* WinPtr(Value* const* args);    // 0
Value* WinDsp(Value* const* args);    // 0
Value* WinMsg(Value* const* args);    // 1
Value* WinAttr(Value* const* args);   // 1: also Bold:Say, Bold:Print
Value* WinFlrco(Value* const* args);  // 1: also Flrco:Say, Flrco:Print
Value* WinMagic(Value* const* args);  // 1: also Magic:Say, Magic:Print
Value* WinPause(Value* const* args);  // 1
Value* WinChg(Value* const* args);    // 6: Win:Chg(Name, Text, Row, Col, Len, Wid)
Value* QuenCls(Value* const* args);   // 0

// Enters the rows of this layer's built-in methods (Win, Bold, Flrco, Magic,
// Quen:Cls, Str:Put, Str:PutLine) into the built-in table.
void InstallWindowBuiltins();

}  // namespace quen::ui
