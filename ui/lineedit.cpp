// Line and text editing, search, replace and blocks (see lineedit.h).
#include "ui/lineedit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "lang/builtins.h"
#include "lang/interp.h"
#include "lang/texts.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "platform/sysflags.h"
#include "store/compound.h"
#include "ui/keys.h"
#include "ui/menus.h"
#include "ui/window.h"
#include "ui/winout.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

// Char:Get returns a pointer to this value, so the next call overwrites what the last one
// returned.
Value g_result;

// A position in the edited lines, both parts counted from 0. Line -1 means the mark is not set.
struct Mark {
  int line = -1, col = 0;
  bool Set() const { return line >= 0; }
};

// The window's block record ("Window Block"): begin, end and ten marks.
struct Block {
  Mark begin, end, marks[10];
  bool hidden = false;
};

// The input state ("Window Input Structure") of a window that edits a value.
struct Input {
  int r0 = 0, c0 = 0, rows = 1, wid = 1;  // the area, 0-based in the client area
  int rowOff = 0, colOff = 0;             // the area's view into the value
  Value target{};                         // the reference (or the value) edited
  bool isText = false;
  std::vector<std::string> lines;
  std::string flags;
  // 'n' and 'd' restrict the characters Type accepts, and 'n' also makes StoreBack convert the
  // text with TextToValue. Other values restrict nothing.
  char type = 0;
  uint32_t serial = 0;
};

// Keyed by the window's serial and kept apart from Input, so marks outlive an Input that Setup
// replaces. ForgetEditing erases the entry.
std::map<uint32_t, Block> g_blocks;

Input* InputOf(Window* w) { return w && w->input ? static_cast<Input*>(w->input) : nullptr; }
// After Line:Rel the Input still exists but is flagged as released. The Char and Move functions
// test this and then work on the window itself, while searches, blocks and Line:Ins test InputOf
// and still reach the lines.
bool Editing(Window* w) {
  Input* in = InputOf(w);
  return in && !(w->flags & winflag::kInputReleased);
}

void FreeInput(Window* w) {
  Input* in = InputOf(w);
  if (!in) return;
  // Setup builds the Input with placement new in FarAlloc memory, so the destructor has to run by
  // hand to free the strings and lines before the memory goes back.
  in->~Input();
  FarFree(in, "Window Input Structure");
  w->input = nullptr;
}

Value* True() { return g_words.one; }

// ---- the value edited ----

std::vector<std::string> LinesOf(const Value* v, bool* isText) {
  std::vector<std::string> lines;
  *isText = false;
  const Value* d = Deref(v);
  if (d->type() == kText) {
    *isText = true;
    Record* r = TextRecordOf(d);
    for (Record* line = TextTop(r); line && lines.size() < 100000; line = TextNext(line)) lines.emplace_back(LineChars(line));
    // There is at least one line in the result, even for an empty text. StoreBack relies on it
    // when it reads lines[0].
    if (lines.empty()) lines.emplace_back();
    return lines;
  }
  // A compound value that is not a text is edited as one empty line, and so is a value for which
  // ValueToText gives null.
  const char* t = d->isCompoundType() ? "" : ValueToText(d);
  lines.emplace_back(t ? t : "");
  return lines;
}

// Stores the lines back into the variable or element edited.
void StoreBack(Input* in) {
  Value* target = &in->target;
  if (DerefsToItself(target)) return;  // not a reference: nothing to store into
  Value v{};
  if (in->isText) {
    Record* top = nullptr;
    Record* last = nullptr;
    // AppendLine takes the previous line and returns the new one, so last chains the lines
    // together while top keeps the first.
    for (const std::string& l : in->lines) {
      last = AppendLine(l.c_str(), last);
      if (!top) top = last;
    }
    if (!top) top = AppendLine("", nullptr);
    if (top) CopyValue(&TextTop(top)->cell, &v);
  } else {
    // The conversion may return a pointer to a value other than v, so the result is copied just
    // when it lies elsewhere.
    Value* p = in->type == 'n' ? TextToValue(&v, in->lines[0].c_str()) : TextToStringValue(&v, in->lines[0].c_str());
    if (p != &v) CopyValue(p, &v);
  }
  AssignElement(target, &v);
}

// ---- display ----

void CellAt(Window* w, int r, int c, uint8_t ch) {
  // Cells outside the client area are dropped, so callers may pass positions that the window does
  // not have.
  if (!w->chars || r < 0 || r >= w->len || c < 0 || c >= w->wid) return;
  w->chars[r * w->wid + c] = ch;
  w->attrs[r * w->wid + c] = WindowColour(w, w->attr);
  w->flags |= winflag::kLineChanged;
  // A negative dirtyFirst means that no row is waiting to be drawn. Otherwise the range grows to
  // take in row r.
  if (w->dirtyFirst < 0 || r < w->dirtyFirst) w->dirtyFirst = static_cast<int16_t>(r);
  if (r > w->dirtyLast) w->dirtyLast = static_cast<int16_t>(r);
}

void ShowRow(Window* w, Input* in, int r) {
  int L = in->rowOff + r;
  const std::string empty;
  // Rows past the last line are drawn as blanks, which also clears what stood there before lines
  // were deleted or scrolled away.
  const std::string& line = L < static_cast<int>(in->lines.size()) ? in->lines[static_cast<size_t>(L)] : empty;
  // In program text mode on a colour display each character takes the colour
  // of its token.
  std::vector<uint8_t> colours;
  if ((w->flags & winflag::kProgramText) && g_screen.videoMode != 7)
    colours = ProgramTextColours(w, line.c_str(), static_cast<int>(line.size()));
  // CellAt takes its colour from w->attr, so the token colour is put there for each character and
  // the window's own value has to be restored afterwards.
  uint8_t saved = w->attr;
  for (int c = 0; c < in->wid; ++c) {
    size_t k = static_cast<size_t>(in->colOff + c);
    w->attr = k < colours.size() ? colours[k] : saved;
    CellAt(w, in->r0 + r, in->c0 + c, k < line.size() ? static_cast<uint8_t>(line[k]) : ' ');
  }
  w->attr = saved;
}

// The window is swapped in before its cells are written, and the flush comes once, after the last
// row.
void Show(Window* w, Input* in) {
  SwapInWindow(w);
  for (int r = 0; r < in->rows; ++r) ShowRow(w, in, r);
  WindowFlushOutput(w);
}

// The position in the text is not stored but worked out from the cursor and the view. With rowOff
// 10, r0 2 and curRow 5 the line is 10 + (5 - 2) = 13. Changing an offset without moving the
// cursor therefore changes the current line.
int CurLine(Window* w, Input* in) { return in->rowOff + (w->curRow - in->r0); }
int CurCol(Window* w, Input* in) { return in->colOff + (w->curCol - in->c0); }

// Makes index L valid by adding empty lines. This can move the vector's storage, so a reference to
// a line has to be taken after the call.
void EnsureLine(Input* in, int L) {
  while (static_cast<int>(in->lines.size()) <= L) in->lines.emplace_back();
}

// Places the cursor on text line L, column col, scrolling the area so that it
// shows them.
void GoTo(Window* w, Input* in, int L, int col) {
  // With 5 rows, rowOff 0 and L 7, rowOff becomes 7 - 5 + 1 = 3 and the cursor lands on the area's
  // last row. The area scrolls no further than it must to show the position.
  L = std::max(L, 0);
  col = std::max(col, 0);
  bool scrolled = false;
  if (L < in->rowOff) {
    in->rowOff = L;
    scrolled = true;
  } else if (L >= in->rowOff + in->rows) {
    in->rowOff = L - in->rows + 1;
    scrolled = true;
  }
  if (col < in->colOff) {
    in->colOff = col;
    scrolled = true;
  } else if (col >= in->colOff + in->wid) {
    in->colOff = col - in->wid + 1;
    scrolled = true;
  }
  w->curRow = static_cast<int16_t>(in->r0 + L - in->rowOff);
  w->curCol = static_cast<int16_t>(in->c0 + col - in->colOff);
  // Nothing is redrawn unless the view moved, so a caller that changed a line has to show it
  // itself.
  if (scrolled) Show(w, in);
}

// Marks on lines from `from` on move by delta lines (lines inserted or deleted).
void ShiftMarks(Window* w, int from, int delta) {
  auto it = g_blocks.find(w->serial);
  if (it == g_blocks.end()) return;
  auto shift = [&](Mark& m) {
    if (!m.Set() || m.line < from) return;
    m.line += delta;
    if (m.line < from && delta < 0) m.line = from;  // a deleted line's mark stays where the lines went
  };
  Block& b = it->second;
  shift(b.begin);
  shift(b.end);
  for (Mark& m : b.marks) shift(m);
}

// Every mark of the window's block record, for adjusting.
template <typename F>
void ForEachMark(Window* w, F f) {
  // Looked up with find rather than [], which would create an empty record for a window that has
  // no marks.
  auto it = g_blocks.find(w->serial);
  if (it == g_blocks.end()) return;
  Block& b = it->second;
  f(b.begin);
  f(b.end);
  for (Mark& m : b.marks) f(m);
}

// A mark after text was inserted at (L, col): `added` new lines, the last
// piece `lastLen` long (the whole text `length` long when no line was added).
void AfterInsert(Mark& m, int L, int col, int added, int lastLen, int length) {
  if (!m.Set()) return;
  if (m.line > L) m.line += added;
  else if (m.line == L && m.col >= col) {
    if (added) {
      m.line += added;
      m.col = m.col - col + lastLen;
    } else {
      m.col += length;
    }
  }
}

// A mark after the characters from b up to e were deleted.
void AfterDelete(Mark& m, Mark b, Mark e) {
  if (!m.Set()) return;
  int removed = e.line - b.line;
  if (m.line > e.line) m.line -= removed;
  else if (m.line == e.line && m.col >= e.col) {
    m.line = b.line;
    m.col = b.col + (m.col - e.col);
  } else if (m.line > b.line || (m.line == b.line && m.col > b.col)) {
    m = b;  // inside the deleted part
  }
}

// The window's insmode: "Insert" (also when unset), "OverStrike", or "View"
// (read-only: typing changes nothing). By its first letter.
char EditMode(Window* w) {
  // The mode is read from the window's structure for each typed character, so a program that
  // changes insmode during editing sees it take effect at the next key. A missing member or an
  // unknown word means insert.
  const Value* s = WindowStructure(w);
  if (!s || s->type() != kStructure) return 'i';
  Value v{};
  if (!g_windowLinks.getMember(s, "insmode", &v) || v.isNull()) return 'i';
  const char* t = ValueToText(&v);
  char c = t && *t ? static_cast<char>(std::tolower(static_cast<unsigned char>(*t))) : 'i';
  return c == 'o' || c == 'v' ? c : 'i';
}

// Types a character at the cursor; false when it was refused.
bool Type(Window* w, Input* in, char ch) {
  const char mode = EditMode(w);
  if (mode == 'v') return false;
  if (in->type == 'd' && !std::strchr("0123456789-/.", ch)) return false;
  if (in->type == 'n' && !std::strchr("0123456789.,", ch)) return false;
  int L = CurLine(w, in), col = CurCol(w, in);
  EnsureLine(in, L);
  std::string& line = in->lines[static_cast<size_t>(L)];
  const bool atEdge = w->curCol - in->c0 >= in->wid - 1;
  // With the flag 'w' a character typed in the area's last column is refused, so typing neither
  // scrolls the area sideways nor wraps.
  if (atEdge && in->flags.find('w') != std::string::npos) return false;
  // The cursor may stand beyond the end of the line. Blanks fill the gap so that the character
  // lands in its column.
  if (static_cast<int>(line.size()) < col) line.append(static_cast<size_t>(col) - line.size(), ' ');
  // Overstriking at the end of the line has no character to replace, so it inserts as well.
  if (mode == 'i' || col >= static_cast<int>(line.size())) line.insert(static_cast<size_t>(col), 1, ch);
  else line[static_cast<size_t>(col)] = ch;
  ++col;
  if (atEdge && in->isText && w->justification != 'o') {
    // The current word goes to the next line; a word as wide as the area is
    // broken where it stands.
    int start = col;
    while (start > 0 && line[static_cast<size_t>(start - 1)] != ' ') --start;
    // In an area 10 wide, typing l after "hello wor" gives col 10 and start 6. "hello" stays,
    // "worl" goes to a new line, and the cursor follows to column 10 - 6 = 4.
    if (start == 0 || col - start >= in->wid) start = col;
    std::string tail = line.substr(static_cast<size_t>(start));
    line.erase(static_cast<size_t>(start));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    in->lines.insert(in->lines.begin() + L + 1, tail);
    ShiftMarks(w, L + 1, 1);
    // The view goes back to the left edge. GoTo cannot notice this change, which is why Show is
    // called after it in any case.
    in->colOff = 0;
    GoTo(w, in, L + 1, col - start);
    Show(w, in);
    return true;
  }
  GoTo(w, in, L, col);
  // This comes after GoTo, which may have changed rowOff, so that L - rowOff is a row of the area.
  ShowRow(w, in, L - in->rowOff);
  WindowFlushOutput(w);
  return true;
}

// ---- arguments ----

void ReferenceArg(Value* const* args, int i, Value* out) {
  // The argument is copied as it came and not resolved, so that a reference stays a reference and
  // StoreBack can assign through it.
  ClearValue(out);
  if (args && args[i]) CopyValue(args[i], out);
}

// Sets up (or takes up again) the input state for Line:Inp and Line:Out.
Input* Setup(Window* w, Value* const* args, bool keep) {
  Value target{};
  ReferenceArg(args, 0, &target);
  bool isText = false;
  std::vector<std::string> lines = LinesOf(&target, &isText);
  int row = ValueToInt(ResolvedArg(args, 1)), col = ValueToInt(ResolvedArg(args, 2));
  int len = ValueToInt(ResolvedArg(args, 3)), wid = ValueToInt(ResolvedArg(args, 4));
  if (row < 1) row = 1;
  if (col < 1) col = 1;
  // Without a length, a text takes the rows from row down to the window's bottom and other values
  // take one row.
  if (len < 1) len = isText ? w->len - row + 1 : 1;
  if (wid < 1) wid = w->wid - col + 1;
  // In a window of 25 rows, row 20 with length 10 is cut to 25 - 20 + 1 = 6. The inner max keeps
  // the upper bound at 1 or more when row lies below the window, as clamp needs bounds in order.
  len = std::clamp(len, 1, std::max(w->len - row + 1, 1));
  wid = std::clamp(wid, 1, std::max(w->wid - col + 1, 1));
  Input* in = InputOf(w);
  // The same value in the same area keeps its Input, and with it the scroll offsets, flags and
  // type. When the target's bytes or one of the four area numbers differ, a new Input starts from
  // the defaults.
  bool same = in && std::memcmp(in->target.b, target.b, sizeof target.b) == 0 && in->r0 == row - 1 &&
              in->c0 == col - 1 && in->rows == len && in->wid == wid;
  if (!same) {
    FreeInput(w);
    void* mem = FarAlloc(sizeof(Input), "Window Input Structure");
    if (!mem) return nullptr;
    in = new (mem) Input{};
    in->r0 = row - 1;
    in->c0 = col - 1;
    in->rows = len;
    in->wid = wid;
    in->serial = w->serial;
    CopyValue(&target, &in->target);
    w->input = in;
  }
  in->isText = isText;
  // The lines are read again even when the Input is kept, so a value the program changed between
  // two calls is shown as it now is.
  in->lines = lines;
  (void)keep;
  w->flags &= static_cast<uint16_t>(~winflag::kInputReleased);
  // The cursor into the area.
  if (w->curRow < in->r0 || w->curRow >= in->r0 + in->rows || w->curCol < in->c0 || w->curCol >= in->c0 + in->wid) {
    // A cursor already inside the area stays where it is, so taking up the editing again goes on
    // at the same place.
    w->curRow = static_cast<int16_t>(in->r0);
    w->curCol = static_cast<int16_t>(in->c0);
  }
  return in;
}

// ---- Line ----

// The key loop of the line editor; the name of the key that ended it.
std::string EditLoop(Window* w, Input* in) {
  // ReadKeyValue can run the idle action, which may close the window or give it another Input. The
  // serial and the Input pointer are kept so that both can be checked after the wait.
  uint32_t serial = w->serial;
  Show(w, in);
  std::string result;
  for (int guard = 0; guard < 1000000; ++guard) {
    // The client area starts below the window's menu rows, so these are added to get the row on
    // the screen.
    SetCursor(w->row + w->menuRows + w->curRow, w->col + w->curCol);
    ShowCursor('l');
    Value v{};
    Value* k = ReadKeyValue(true, &v);
    ShowCursor('o');
    // This test has to come before in is used again, since the Input may have been freed during
    // the wait. Nothing is stored back in that case.
    if (!WindowAlive(w, serial) || InputOf(w) != in) return "";
    // Without a key the loop ends if the program is being abandoned or the interpreter has
    // stopped, and otherwise waits again.
    if (!k) {
      if (FlagOn(sysflag::kAbandon) || (g_keyServices.interpreterStopped())) break;
      continue;
    }
    if (k == g_words.one) continue;
    if (EscapeState() || (w->flags & winflag::kDspRequest)) break;
    const char* t = ValueToText(k);
    std::string name = t ? t : "";
    char typed = 0;
    // A name of one character followed by _key, such as a_key, types that character. Other names,
    // except space_bar, end the loop and become its result.
    if (name.size() == 5 && name.compare(1, 4, "_key") == 0) typed = name[0];
    else if (name == "space_bar") typed = ' ';
    if (!typed) {
      result = name;
      break;
    }
    // A refused character is dropped and the loop simply waits for the next key.
    Type(w, in, typed);
  }
  // The variable gets the edited text here, and before that just when the idle action runs. The
  // early returns above leave it as it was.
  if (WindowAlive(w, serial) && InputOf(w) == in) StoreBack(in);
  return result;
}

Value* LineInp(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return nullptr;
  WindowFlushOutput(w);
  Input* in = Setup(w, args, true);
  if (!in) return nullptr;
  EditLoop(w, in);
  return True();
}

Value* LineOut(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return nullptr;
  WindowFlushOutput(w);
  // Setup and Show may move the cursor into the area, and Line:Out has to leave it where it was.
  // Setup also clears the released flag, so a later Char:Put or Move:To works on this value.
  int16_t row = w->curRow, col = w->curCol;
  Input* in = Setup(w, args, false);
  if (!in) return nullptr;
  Show(w, in);
  w->curRow = row;
  w->curCol = col;
  return True();
}

Value* LineRel(Value* const*) {
  Window* w = CurrentWindow();
  Input* in = InputOf(w);
  if (!in) return nullptr;
  StoreBack(in);
  // The Input is flagged and not freed, so Line:Ins, searches and blocks can still use its lines,
  // and Setup can take it up again with its scroll position.
  w->flags |= winflag::kInputReleased;
  return nullptr;
}

void InsertOrDeleteLines(int count, bool insert) {
  Window* w = CurrentWindow();
  if (!w || count < 1) return;
  Input* in = InputOf(w);
  if (in) {
    int L = CurLine(w, in);
    EnsureLine(in, L);
    count = std::min(count, 10000);
    if (insert) {
      in->lines.insert(in->lines.begin() + L, static_cast<size_t>(count), std::string());
      // Marks on the cursor's line move down with it, since the new lines go in above.
      ShiftMarks(w, L, count);
    } else {
      int n = std::min<int>(count, static_cast<int>(in->lines.size()) - L);
      in->lines.erase(in->lines.begin() + L, in->lines.begin() + L + n);
      if (in->lines.empty()) in->lines.emplace_back();
      // Whole lines are a range from the start of line L to the start of line L + n, so marks on
      // the deleted lines end at column 0 of line L.
      ForEachMark(w, [&](Mark& m) { AfterDelete(m, Mark{L, 0}, Mark{L + n, 0}); });
    }
    StoreBack(in);
    Show(w, in);
    return;
  }
  // A window without an edited value: its content rows move.
  if (!w->chars) return;
  int r = w->curRow;
  // No more rows can move than stand between the cursor and the bottom. With the cursor below the
  // window the count turns negative and the loop does not run.
  count = std::min(count, w->len - r);
  for (int k = 0; k < count; ++k) {
    if (insert) {
      // The rows overlap, so memmove is needed. With 25 rows and the cursor on row 3, 21 rows move
      // down and the last one falls off. Characters and colours are separate arrays and have to
      // move alike.
      std::memmove(w->chars + (r + 1) * w->wid, w->chars + r * w->wid, static_cast<size_t>((w->len - r - 1) * w->wid));
      std::memmove(w->attrs + (r + 1) * w->wid, w->attrs + r * w->wid, static_cast<size_t>((w->len - r - 1) * w->wid));
      std::memset(w->chars + r * w->wid, ' ', static_cast<size_t>(w->wid));
      std::memset(w->attrs + r * w->wid, WindowColour(w, attrindex::kNormal), static_cast<size_t>(w->wid));
    } else {
      // The rows below the cursor move up over its row, and the last row, now there twice, is
      // blanked.
      std::memmove(w->chars + r * w->wid, w->chars + (r + 1) * w->wid, static_cast<size_t>((w->len - r - 1) * w->wid));
      std::memmove(w->attrs + r * w->wid, w->attrs + (r + 1) * w->wid, static_cast<size_t>((w->len - r - 1) * w->wid));
      std::memset(w->chars + (w->len - 1) * w->wid, ' ', static_cast<size_t>(w->wid));
      std::memset(w->attrs + (w->len - 1) * w->wid, WindowColour(w, attrindex::kNormal), static_cast<size_t>(w->wid));
    }
  }
  w->flags |= winflag::kLineChanged;
  w->dirtyFirst = 0;
  w->dirtyLast = static_cast<int16_t>(w->len - 1);
  WindowFlushOutput(w);
}

Value* LineIns(Value* const* args) {
  // A missing count means one line, and the call below turns zero or a negative count into one as
  // well.
  int n = args && args[0] ? ValueToInt(ResolvedArg(args, 0)) : 1;
  InsertOrDeleteLines(n < 1 ? 1 : n, true);
  return True();
}

Value* LineDel(Value* const* args) {
  int n = args && args[0] ? ValueToInt(ResolvedArg(args, 0)) : 1;
  InsertOrDeleteLines(n < 1 ? 1 : n, false);
  return True();
}

// ---- Char ----

Value* CharPut(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return True();
  int code = ValueToInt(ResolvedArg(args, 0)) & 0xFF;
  // The code is cut to one byte, and 0 is written as a blank. In an edited value a zero byte would
  // end the text early when it is stored as a C string.
  char ch = static_cast<char>(code ? code : ' ');
  if (Editing(w)) {
    Input* in = InputOf(w);
    int L = CurLine(w, in), col = CurCol(w, in);
    EnsureLine(in, L);
    std::string& line = in->lines[static_cast<size_t>(L)];
    // The line is padded up to and including the cursor's column, so there is a character to
    // overwrite. Char:Put replaces it whatever insmode says.
    if (static_cast<int>(line.size()) <= col) line.append(static_cast<size_t>(col + 1) - line.size(), ' ');
    line[static_cast<size_t>(col)] = ch;
    StoreBack(in);
    // The cursor moves on before the row is drawn, because the move may scroll the area and change
    // which row shows line L.
    GoTo(w, in, L, col + 1);
    ShowRow(w, in, L - in->rowOff);
    WindowFlushOutput(w);
    return True();
  }
  WindowWrite(w, &ch, 1);
  WindowFlushOutput(w);
  return True();
}

void CharInsDel(Value* const* args, bool insert) {
  Window* w = CurrentWindow();
  if (!w) return;
  int n = args && args[0] ? ValueToInt(ResolvedArg(args, 0)) : 1;
  if (n < 1) n = 1;
  if (Editing(w)) {
    Input* in = InputOf(w);
    int L = CurLine(w, in), col = CurCol(w, in);
    EnsureLine(in, L);
    std::string& line = in->lines[static_cast<size_t>(L)];
    if (insert) {
      if (static_cast<int>(line.size()) < col) line.append(static_cast<size_t>(col) - line.size(), ' ');
      // The cap bounds how much one call can add to a line. The deletion below needs none, as
      // erase stops at the end of the string.
      line.insert(static_cast<size_t>(col), static_cast<size_t>(std::min(n, 32767)), ' ');
    } else if (col < static_cast<int>(line.size())) {
      line.erase(static_cast<size_t>(col), static_cast<size_t>(n));
    }
    StoreBack(in);
    ShowRow(w, in, L - in->rowOff);
    WindowFlushOutput(w);
    return;
  }
  if (!w->chars) return;
  uint8_t* ch = w->chars + w->curRow * w->wid;
  uint8_t* at = w->attrs + w->curRow * w->wid;
  int c = w->curCol, rest = w->wid - c;
  // In a row 80 wide with the cursor at column 70, rest is 10. A count of 3 moves 7 cells and
  // blanks 3, while a larger count is cut to 10 and blanks the rest of the row.
  n = std::min(n, rest);
  uint8_t blank = WindowColour(w, attrindex::kNormal);
  if (insert) {
    std::memmove(ch + c + n, ch + c, static_cast<size_t>(rest - n));
    std::memmove(at + c + n, at + c, static_cast<size_t>(rest - n));
    std::memset(ch + c, ' ', static_cast<size_t>(n));
    std::memset(at + c, blank, static_cast<size_t>(n));
  } else {
    std::memmove(ch + c, ch + c + n, static_cast<size_t>(rest - n));
    std::memmove(at + c, at + c + n, static_cast<size_t>(rest - n));
    // A deletion pulls the row to the left, so the blanks come in at the right edge and not at the
    // cursor.
    std::memset(ch + w->wid - n, ' ', static_cast<size_t>(n));
    std::memset(at + w->wid - n, blank, static_cast<size_t>(n));
  }
  w->flags |= winflag::kLineChanged;
  if (w->dirtyFirst < 0 || w->curRow < w->dirtyFirst) w->dirtyFirst = w->curRow;
  if (w->curRow > w->dirtyLast) w->dirtyLast = w->curRow;
  WindowFlushOutput(w);
}

Value* CharIns(Value* const* args) {
  CharInsDel(args, true);
  return True();
}
Value* CharDel(Value* const* args) {
  CharInsDel(args, false);
  return True();
}

Value* CharGet(Value* const*) {
  Window* w = CurrentWindow();
  if (!w || !w->chars) return nullptr;
  // Pending output is written first so that the cells are current. The character comes from the
  // window's cells, so in an edited area it is the one displayed, also where a line is shorter
  // than the cursor's column.
  WindowFlushOutput(w);
  int r = std::clamp<int>(w->curRow, 0, w->len - 1), c = std::clamp<int>(w->curCol, 0, w->wid - 1);
  return IntToValue(&g_result, w->chars[r * w->wid + c]);
}

// ---- Move ----

void MoveCursor(Window* w, int row, int col) {  // 0-based client coordinates, any value
  Input* in = Editing(w) ? InputOf(w) : nullptr;
  if (!in) {
    WindowMoveCursor(w, row, col);
    return;
  }
  int L = in->rowOff + (row - in->r0), c = in->colOff + (col - in->c0);
  GoTo(w, in, std::max(L, 0), std::max(c, 0));
}

Value* MoveTo(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return nullptr;
  int row = ValueToInt(ResolvedArg(args, 0)), col = ValueToInt(ResolvedArg(args, 1));
  // Zero keeps the current row, a positive number counts from 1 at the top, and a negative one
  // counts from the bottom: in 25 rows, -1 gives 24, the last row. Columns work the same way.
  int r = row == 0 ? w->curRow : row < 0 ? w->len + row : row - 1;
  int c = col == 0 ? w->curCol : col < 0 ? w->wid + col : col - 1;
  MoveCursor(w, r, c);
  return True();
}

Value* MoveBy(Value* const* args) {
  Window* w = CurrentWindow();
  if (!w) return nullptr;
  int rows = ValueToInt(ResolvedArg(args, 0)), cols = ValueToInt(ResolvedArg(args, 1));
  // The clamp keeps the sum from overflowing an int. Positions outside the window are passed on
  // for MoveCursor to deal with.
  MoveCursor(w, w->curRow + std::clamp(rows, -32767, 32767), w->curCol + std::clamp(cols, -32767, 32767));
  return True();
}

// ---- search and replace ----

struct SearchFlags {
  bool ignoreCase = false, backwards = false, words = false, global = false, noAsk = false;
  // The number of the match to act on, counted from the cursor. Search ignores it when global is
  // set.
  int count = 1;
};

SearchFlags ReadFlags(const std::string& f) {
  SearchFlags s;
  int n = 0;
  bool digits = false;
  for (char c : f) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == 'u') s.ignoreCase = true;
    else if (l == 'b') s.backwards = true;
    else if (l == 'w') s.words = true;
    else if (l == 'g') s.global = true;
    else if (l == 'n') s.noAsk = true;
    else if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
      // Digits are collected wherever they stand, so "2g3" gives 23. The cap keeps a long run of
      // digits from overflowing.
      n = std::min(n * 10 + (c - '0'), 100000);
    }
  }
  // A count of 0 is taken as 1.
  if (digits) s.count = std::max(n, 1);
  return s;
}

// Letters and digits make up words. An underscore does not, so with the flag w "cat" is found in
// "cat_food" but not in "cats".
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool MatchAt(const std::string& line, size_t at, const std::string& s, const SearchFlags& f) {
  // A match lies within one line, so a search text longer than what is left of the line cannot
  // match.
  if (at + s.size() > line.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char a = line[at + i], b = s[i];
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
    if (!f.ignoreCase && a != b) return false;
  }
  if (f.words) {
    if (at > 0 && IsWordChar(line[at - 1])) return false;
    if (at + s.size() < line.size() && IsWordChar(line[at + s.size()])) return false;
  }
  return true;
}

void Message(Window* w, const std::string& text) {
  // The window owns its message, so the old one is freed before the new copy takes its place. An
  // empty text leaves the window without a message.
  if (w->message) FarFree(w->message, "MSG");
  w->message = text.empty() ? nullptr : FarStrDup("MSG", text.c_str());
  DrawMessageLine(w);
}

// Finds the next match from (L, col) in the direction of the flags; true with
// (L, col) at it.
bool FindNext(Window* w, Input* in, const std::string& s, const SearchFlags& f, int* L, int* col) {
  int n = static_cast<int>(in->lines.size());
  int line = *L, c = *col;
  int lastShown = -1;
  while (line >= 0 && line < n) {
    if (line != lastShown) {
      char m[40];
      std::snprintf(m, sizeof m, "Searching Line %d", line + 1);
      Message(w, m);
      lastShown = line;
      // A stopped search returns false just like one without a match, and leaves L and col
      // unchanged.
      if (PollKey()) return false;  // a key stops the search
    }
    const std::string& text = in->lines[static_cast<size_t>(line)];
    if (!f.backwards) {
      // The sizes are compared as ints. In unsigned arithmetic a search text longer than the line
      // could not give the small negative difference that the backward loop below counts on.
      for (int k = std::max(c, 0); k + static_cast<int>(s.size()) <= static_cast<int>(text.size()); ++k)
        if (MatchAt(text, static_cast<size_t>(k), s, f)) {
          *L = line;
          *col = k;
          return true;
        }
      ++line;
      c = 0;
    } else {
      // The start is brought back to the last column where the text still fits: in a line of 10
      // characters a text of 3 starts at 7 or before. If the line is too short the start is
      // negative and the loop is skipped.
      for (int k = std::min(c, static_cast<int>(text.size()) - static_cast<int>(s.size())); k >= 0; --k)
        if (MatchAt(text, static_cast<size_t>(k), s, f)) {
          *L = line;
          *col = k;
          return true;
        }
      --line;
      // The line above is searched from its end. Its full length is good enough here, since the
      // loop cuts it to a fitting column.
      c = line >= 0 ? static_cast<int>(in->lines[static_cast<size_t>(line)].size()) : 0;
    }
  }
  return false;
}

Value* Search(Value* const* args, bool replace) {
  Window* w = CurrentWindow();
  Input* in = InputOf(w);
  if (!w || !in) return nullptr;
  std::string s = TextOrEmpty(ResolvedArg(args, 0));
  std::string with = replace ? TextOrEmpty(ResolvedArg(args, 1)) : "";
  SearchFlags f = ReadFlags(TextOrEmpty(ResolvedArg(args, replace ? 2 : 1)));
  if (s.empty()) return nullptr;  // an empty string would never end with "g"
  // Kept as a copy, because the progress messages free the window's own one. It is put back at the
  // end.
  std::string saved = w->message ? w->message : "";
  uint32_t serial = w->serial;
  int L = CurLine(w, in), col = CurCol(w, in);
  // From the cursor: forwards past a match standing at it, backwards before it.
  if (!f.backwards && L < static_cast<int>(in->lines.size()) &&
      MatchAt(in->lines[static_cast<size_t>(L)], static_cast<size_t>(std::max(col, 0)), s, f))
    ++col;
  else if (f.backwards)
    --col;
  int found = 0, seen = 0;
  bool any = false;
  for (int guard = 0; guard < 1000000; ++guard) {
    if (!FindNext(w, in, s, f, &L, &col)) break;
    ++seen;
    // Without g, a count of 3 passes over two matches and acts on the third. One column further is
    // enough to go on, so overlapping matches count: "aa" is found twice in "aaa".
    if (seen < f.count && !f.global) {
      col += f.backwards ? -1 : 1;
      continue;
    }
    any = true;
    ++found;
    GoTo(w, in, L, col);
    Show(w, in);
    if (!replace) {
      // With g and no replacement the loop runs through the matches to the end and leaves the
      // cursor on the last one.
      if (!f.global) break;
      col += f.backwards ? -1 : 1;
      continue;
    }
    bool doIt = f.noAsk;
    if (!f.noAsk) {
      Message(w, "Replace?");
      WindowFlushOutput(w);
      SetCursor(w->row + w->menuRows + w->curRow, w->col + w->curCol);
      Value v{};
      Value* k = ReadKeyValue(true, &v);
      // While waiting for the answer the window may have been closed or its Input replaced, and
      // then in must not be used any more.
      if (!WindowAlive(w, serial) || InputOf(w) != in) return nullptr;
      const char* t = k && k != g_words.one ? ValueToText(k) : "";
      std::string key = t ? t : "";
      if (key == "y_key" || key == "Y_key") doIt = true;
      else if (key == "n_key" || key == "N_key") doIt = false;
      else break;
    }
    std::string& line = in->lines[static_cast<size_t>(L)];
    if (doIt) {
      line.replace(static_cast<size_t>(col), s.size(), with);
      // The value is stored after each replacement, so stopping halfway keeps what was done so
      // far.
      StoreBack(in);
      ShowRow(w, in, L - in->rowOff);
      WindowFlushOutput(w);
    }
    if (!f.global) break;
    if (f.backwards) col -= 1;
    else col += doIt ? static_cast<int>(with.size()) : 1;
  }
  if (!WindowAlive(w, serial)) return nullptr;
  if (!any) {
    char m[128];
    std::snprintf(m, sizeof m, "Cannot find \"%.100s\"", s.c_str());
    Message(w, m);
    WindowFlushOutput(w);
    // The pause ends on a key, which stays for the program to read.
    Delay(0);
    if (!WindowAlive(w, serial)) return nullptr;
  }
  Message(w, saved);
  return any ? True() : nullptr;
}

Value* WinSrch(Value* const* args) { return Search(args, false); }
Value* WinRepl(Value* const* args) { return Search(args, true); }

// ---- blocks ----

bool Before(const Mark& a, const Mark& b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// The end position is not included. For the lines "abc" and "def", the block from (0, 1) to (1, 2)
// is "bc\nde". Columns past the end of a line are cut to its length.
std::string BlockText(Input* in, Mark b, Mark e) {
  std::string out;
  for (int L = b.line; L <= e.line && L < static_cast<int>(in->lines.size()); ++L) {
    const std::string& line = in->lines[static_cast<size_t>(L)];
    size_t from = L == b.line ? std::min<size_t>(static_cast<size_t>(b.col), line.size()) : 0;
    size_t to = L == e.line ? std::min<size_t>(static_cast<size_t>(e.col), line.size()) : line.size();
    if (to > from) out += line.substr(from, to - from);
    if (L < e.line) out += '\n';
  }
  return out;
}

// Inserts text (lines separated by '\n') at (L, col); returns the lines added.
int InsertText(Window* w, Input* in, int L, int col, const std::string& text) {
  EnsureLine(in, L);
  std::string& line = in->lines[static_cast<size_t>(L)];
  if (static_cast<int>(line.size()) < col) line.append(static_cast<size_t>(col) - line.size(), ' ');
  // What stands right of the insertion point is set aside and goes behind the last piece. Putting
  // "x\ny" at column 2 of "abcd" gives "abx" and "ycd".
  std::string tail = line.substr(static_cast<size_t>(col));
  line.erase(static_cast<size_t>(col));
  std::vector<std::string> pieces;
  size_t at = 0;
  for (;;) {
    size_t e = text.find('\n', at);
    // There is one piece more than there are newlines, so an empty text gives one empty piece, and
    // a text ending in a newline gives an empty last piece that then starts the tail's line.
    pieces.push_back(text.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  in->lines[static_cast<size_t>(L)] += pieces[0];
  int added = static_cast<int>(pieces.size()) - 1;
  // Inserting can move the strings, so the reference line is not used from here on and the lines
  // are reached by index.
  for (int i = 1; i <= added; ++i) in->lines.insert(in->lines.begin() + L + i, pieces[static_cast<size_t>(i)]);
  in->lines[static_cast<size_t>(L + added)] += tail;
  int lastLen = static_cast<int>(pieces.back().size()), length = static_cast<int>(text.size());
  ForEachMark(w, [&](Mark& m) { AfterInsert(m, L, col, added, lastLen, length); });
  return added;
}

void DeleteRange(Window* w, Input* in, Mark b, Mark e) {
  if (b.line >= static_cast<int>(in->lines.size())) return;
  // An end past the last line is drawn back to that line, which keeps the erase below within the
  // vector. The column stays as it is.
  e.line = std::min<int>(e.line, static_cast<int>(in->lines.size()) - 1);
  std::string& first = in->lines[static_cast<size_t>(b.line)];
  const std::string& last = in->lines[static_cast<size_t>(e.line)];
  // Both parts are copied before the first line is overwritten, since begin and end may lie in the
  // same string. Deleting (0, 1) to (1, 2) from "abc" and "def" joins "a" and "f" into "af".
  std::string keep = first.substr(0, std::min<size_t>(static_cast<size_t>(b.col), first.size()));
  std::string rest = static_cast<size_t>(e.col) < last.size() ? last.substr(static_cast<size_t>(e.col)) : "";
  int removed = e.line - b.line;
  in->lines[static_cast<size_t>(b.line)] = keep + rest;
  if (removed > 0) in->lines.erase(in->lines.begin() + b.line + 1, in->lines.begin() + e.line + 1);
  ForEachMark(w, [&](Mark& m) { AfterDelete(m, b, e); });
}

bool WriteFile(const std::string& name, const std::string& text, bool* opened) {
  std::string path = name;
  // Binary mode writes the newlines as they are. The file is created or emptied at this point,
  // before it is known whether the writing will succeed.
  FILE* f = std::fopen(path.c_str(), "wb");
  *opened = f != nullptr;
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (!text.empty() && text.back() != '\n') ok = ok && std::fputc('\n', f) != EOF;
  // fclose stands first so that the file is closed even after a failed write. Buffered data may be
  // written just then, so its result counts as well.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

Value* WinBlock(Value* const* args) {
  std::string command = TextOrEmpty(ResolvedArg(args, 0));
  std::string argument = TextOrEmpty(ResolvedArg(args, 1));
  std::string c = command;
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  char first = c.empty() ? 0 : c[0];
  // The first letter decides, whatever its case. Just m needs a second one, to tell mark ("ma")
  // from move ("mo").
  bool known = first == 'c' || first == 'd' || first == 'g' || first == 'h' || first == 'r' || first == 'w' ||
               (first == 'm' && c.size() >= 2 && (c[1] == 'a' || c[1] == 'o'));
  if (!known) {
    ReportError(kErrUnknownBlock, "Unknown Win:Block command", command.c_str());
    return nullptr;
  }
  Window* w = CurrentWindow();
  Input* in = InputOf(w);
  // Blocks work on texts of two lines or more, and other values give no result and no error
  // message. An Input that Line:Rel has released is accepted.
  if (!w || !in || !in->isText || in->lines.size() < 2) return nullptr;
  // The record is created on first use. References into a std::map stay valid when other windows
  // add records, so b can be used throughout.
  Block& b = g_blocks[w->serial];
  int L = CurLine(w, in), col = CurCol(w, in);
  Mark here{L, col};
  auto markOf = [&](const std::string& a) -> Mark* {
    char x = a.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(a[0])));
    if (x >= '0' && x <= '9') return &b.marks[x - '0'];
    if (x == 'b') return &b.begin;
    if (x == 'e') return &b.end;
    return nullptr;
  };
  // A block with begin and end at the same place is allowed and empty. One whose end lies before
  // its begin is treated as no block.
  bool both = b.begin.Set() && b.end.Set() && !Before(b.end, b.begin);
  switch (first) {
    case 'm':
      if (c[1] == 'a') {
        if (Mark* m = markOf(argument)) *m = here;
        return True();
      }
      [[fallthrough]];
    case 'c': {
      if (!both) return nullptr;
      Mark bb = b.begin, be = b.end;
      // The text is copied out first, because the insertion may shift or split the lines it comes
      // from.
      std::string text = BlockText(in, bb, be);
      bool inside = Before(bb, here) && Before(here, be);
      if (first == 'm' && inside) return nullptr;  // a block is not moved into itself
      int added = InsertText(w, in, L, col, text);
      if (first == 'm') {
        // The copy stands from the cursor to the end of what was inserted;
        // the original (its marks moved with the insertion) goes.
        size_t nl = text.rfind('\n');
        Mark from = here;
        Mark to = added ? Mark{L + added, static_cast<int>(text.size() - nl - 1)}
                        : Mark{L, col + static_cast<int>(text.size())};
        // InsertText has already moved the record's marks, so they are read again here. The
        // positions in bb and be may no longer fit the text.
        Mark ob = b.begin, oe = b.end;
        DeleteRange(w, in, ob, oe);
        // These two marks are not in the record, so DeleteRange did not adjust them. Moving "ab"
        // in "abcdef" to column 4 gives "abcdabef" with the copy at 4 to 6. After the deletion the
        // line is "cdabef" and the copy stands at 2 to 4.
        AfterDelete(from, ob, oe);
        AfterDelete(to, ob, oe);
        b.begin = from;
        b.end = to;
      }
      break;
    }
    case 'd':
      if (!both) return nullptr;
      DeleteRange(w, in, b.begin, b.end);
      // The deletion has drawn both marks together at one place, so they are unset rather than
      // left as an empty block.
      b.begin = b.end = Mark{};
      break;
    case 'g':
      if (Mark* m = markOf(argument)) {
        // An unset mark has line -1, which GoTo would take for the first line.
        if (!m->Set()) return nullptr;
        GoTo(w, in, m->line, m->col);
        Show(w, in);
        return True();
      }
      return nullptr;
    case 'h':
      b.hidden = true;
      return True();
    case 'r': {
      FILE* f = std::fopen(argument.c_str(), "rb");
      if (!f) {
        ReportError(kErrCantRead, "Can't read", argument.c_str());
        return nullptr;
      }
      std::string text;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 24)) text.append(buf, n);
      std::fclose(f);
      // Carriage returns are dropped, so files with either kind of line end give the same lines.
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      // One final newline ends the last line and does not start another: "a\nb\n" goes in as "a"
      // and "b" without an empty line after them.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      InsertText(w, in, L, col, text);
      break;
    }
    case 'w': {
      if (!both) return nullptr;
      bool opened = false;
      if (!WriteFile(argument, BlockText(in, b.begin, b.end), &opened)) {
        // The flag tells a file that could not be opened from one that opened but could not be
        // written in full.
        if (!opened) ReportError(kErrCantOpenBlock, "Can't open", argument.c_str(), "for block write");
        else ReportError(kErrCantWriteBlock, "Can't write block to", argument.c_str());
        return nullptr;
      }
      return True();
    }
    default: break;
  }
  // Copy, move, delete and read arrive here because they changed the lines. The other commands
  // have returned before this.
  StoreBack(in);
  Show(w, in);
  return True();
}

bool InputMember(Window* w, const char* name, Value* out) {
  Input* in = InputOf(w);
  if (!in) return false;
  std::string n = name;
  if (n == "rowoff") IntToValue(out, in->rowOff);
  else if (n == "coloff") IntToValue(out, in->colOff);
  else if (n == "curline") {
    int L = CurLine(w, in);
    // A cursor below the last line reads as an empty text, and no line is added for it, unlike
    // with Char:Put.
    const std::string line = L >= 0 && L < static_cast<int>(in->lines.size()) ? in->lines[static_cast<size_t>(L)] : "";
    Value* p = TextToStringValue(out, line.c_str());
    if (p != out) CopyValue(p, out);
  } else if (n == "inprow") IntToValue(out, in->r0 + 1);
  else if (n == "inpcol") IntToValue(out, in->c0 + 1);
  else if (n == "inplen") IntToValue(out, in->rows);
  else if (n == "inpwid") IntToValue(out, in->wid);
  else if (n == "inpflags") {
    Value* p = TextToStringValue(out, in->flags.c_str());
    if (p != out) CopyValue(p, out);
  } else if (n == "inpfield") return false;
  else return false;
  return true;
}

// clang-format off
const BuiltinRow kRows[] = {
    {"line", "inp", LineInp, 5}, {"line", "out", LineOut, 5}, {"line", "ins", LineIns, 1},
    {"line", "del", LineDel, 1}, {"line", "rel", LineRel, 0},
    {"char", "put", CharPut, 1}, {"char", "ins", CharIns, 1}, {"char", "del", CharDel, 1},
    {"char", "get", CharGet, 0},
    {"move", "to", MoveTo, 2},   {"move", "by", MoveBy, 2},
    {"win", "srch", WinSrch, 2}, {"win", "repl", WinRepl, 3}, {"win", "block", WinBlock, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

// The idle action runs with the edited line stored back (as Line:Rel does),
// and editing goes on afterwards from the value as the action left it.
void IdleWithEditing(void (*idleAction)()) {
  Window* w = CurrentWindow();
  Input* in = Editing(w) ? InputOf(w) : nullptr;
  uint32_t serial = w ? w->serial : 0;
  // The action may read the variable being edited, so it has to hold what has been typed so far.
  if (in) StoreBack(in);
  idleAction();
  // The action may have closed the window or ended the editing, so in is used again just when it
  // is still that window's Input.
  if (in && WindowAlive(w, serial) && InputOf(w) == in) {
    bool isText = false;
    // Lines are read again from the target, so a value the action assigned replaces what was typed
    // and a later StoreBack does not undo it.
    in->lines = LinesOf(&in->target, &isText);
    Show(w, in);
  }
}

}  // namespace

std::string EditArea(Window* w, const Value* reference, int row, int col, int rows, int wid, const char* flags,
                     char type) {
  if (!w) return "";
  Value target{};
  if (reference) CopyValue(reference, &target);
  Value r{}, c{}, l{}, d{};
  IntToValue(&r, row);
  IntToValue(&c, col);
  IntToValue(&l, rows);
  IntToValue(&d, wid);
  // The arguments are laid out as for Line:Inp, so both ways into the editor share Setup with its
  // limits and its reuse of an Input. Row and column therefore count from 1.
  Value* args[5] = {&target, &r, &c, &l, &d};
  WindowFlushOutput(w);
  Input* in = Setup(w, args, true);
  if (!in) return "";
  // Set after Setup, which starts a new Input without flags or type, while a reused one still has
  // those of the last call.
  in->flags = flags ? flags : "";
  in->type = type;
  std::string key = EditLoop(w, in);
  return key;
}

// The block marks stay, so they are there again if the window edits once more.
void EndEditing(Window* w) { FreeInput(w); }

// Drops the marks along with the Input, for a window whose serial will not be looked up again. The
// window has to be non-null here.
void ForgetEditing(Window* w) {
  FreeInput(w);
  g_blocks.erase(w->serial);
}

bool EditedWindowMember(Window* w, const char* name, Value* out) { return InputMember(w, name, out); }

void InstallEditBuiltins() {
  EnterBuiltinTable(kRows);
  // From here on the idle action is run through this hook, which stores and reloads the value
  // being edited around it.
  g_keyHooks.runIdle = IdleWithEditing;
}

}  // namespace quen::ui
