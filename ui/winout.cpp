// Writing into windows (see winout.h).
#include "ui/winout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lang/builtins.h"
#include "lang/tokenizer.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

const char* TextOf(const Value* v) { return TextOrEmpty(v); }
const Value* Arg(Value* const* args, int i) { return ResolvedArg(args, i); }

// While the window's text is repainted: display rows still to skip (the row
// offset) and whether the client area is full (the rest is not shown).
struct Repaint {
  bool active = false;
  int skip = 0;
  bool full = false;
};
Repaint g_repaint;

Value g_result;

bool Editing(const Window* w) { return w->input && !(w->flags & winflag::kInputReleased); }

void MarkDirty(Window* w, int row) {
  if (row < 0 || row >= w->len) return;
  w->flags |= winflag::kLineChanged;
  if (w->dirtyFirst < 0 || row < w->dirtyFirst) w->dirtyFirst = static_cast<int16_t>(row);
  if (row > w->dirtyLast) w->dirtyLast = static_cast<int16_t>(row);
}

void MarkAllDirty(Window* w) {
  if (w->len <= 0) return;
  w->flags |= winflag::kLineChanged;
  w->dirtyFirst = 0;
  w->dirtyLast = static_cast<int16_t>(w->len - 1);
}

void ClearRow(Window* w, int row) {
  if (row < 0 || row >= w->len) return;
  std::memset(w->chars + row * w->wid, ' ', static_cast<size_t>(w->wid));
  std::memset(w->attrs + row * w->wid, WindowColour(w, attrindex::kNormal), static_cast<size_t>(w->wid));
  MarkDirty(w, row);
}

// Scrolls the content buffer up by n rows (blank rows come in at the bottom).
void ScrollUp(Window* w, int n) {
  if (n <= 0) return;
  n = std::min<int>(n, w->len);
  size_t keep = static_cast<size_t>(w->len - n) * static_cast<size_t>(w->wid);
  std::memmove(w->chars, w->chars + n * w->wid, keep);
  std::memmove(w->attrs, w->attrs + n * w->wid, keep);
  for (int r = w->len - n; r < w->len; ++r) ClearRow(w, r);
  MarkAllDirty(w);
}

void ScrollDown(Window* w, int n) {
  if (n <= 0) return;
  n = std::min<int>(n, w->len);
  size_t keep = static_cast<size_t>(w->len - n) * static_cast<size_t>(w->wid);
  std::memmove(w->chars + n * w->wid, w->chars, keep);
  std::memmove(w->attrs + n * w->wid, w->attrs, keep);
  for (int r = 0; r < n; ++r) ClearRow(w, r);
  MarkAllDirty(w);
}

// Justifies a finished row: r right, c centred, f blanks widened; l as written.
void JustifyRow(Window* w, int row, char how) {
  if (how != 'r' && how != 'c' && how != 'f') return;
  if (row < 0 || row >= w->len) return;
  uint8_t* ch = w->chars + row * w->wid;
  uint8_t* at = w->attrs + row * w->wid;
  int wid = w->wid;
  int s = 0, e = wid - 1;
  while (s < wid && ch[s] == ' ') ++s;
  while (e >= 0 && ch[e] == ' ') --e;
  if (s > e) return;
  int length = e - s + 1;
  uint8_t oc[1024], oa[1024];  // widths are below the screen width
  if (wid > 1024) return;
  std::memcpy(oc, ch + s, static_cast<size_t>(length));
  std::memcpy(oa, at + s, static_cast<size_t>(length));
  uint8_t blank = WindowColour(w, attrindex::kNormal);
  std::memset(ch, ' ', static_cast<size_t>(wid));
  std::memset(at, blank, static_cast<size_t>(wid));
  if (how == 'r' || how == 'c') {
    int start = how == 'r' ? wid - length : (wid - length) / 2;
    std::memcpy(ch + start, oc, static_cast<size_t>(length));
    std::memcpy(at + start, oa, static_cast<size_t>(length));
  } else {
    // Full: the extra blanks are shared among the gaps between words, the
    // leftmost gaps taking one more when they do not divide evenly.
    int gaps = 0;
    for (int i = 1; i < length; ++i)
      if (oc[i] == ' ' && oc[i - 1] != ' ') ++gaps;
    int extra = wid - length;
    int pos = 0, gap = 0;
    for (int i = 0; i < length && pos < wid; ++i) {
      ch[pos] = oc[i];
      at[pos] = oa[i];
      ++pos;
      if (gaps > 0 && oc[i] == ' ' && i > 0 && oc[i - 1] != ' ') {
        int add = extra / gaps + (gap < extra % gaps ? 1 : 0);
        for (int k = 0; k < add && pos < wid; ++k) {
          ch[pos] = ' ';
          at[pos] = oa[i];
          ++pos;
        }
        ++gap;
      }
    }
  }
  MarkDirty(w, row);
}

void AdvanceRow(Window* w) {
  w->curCol = 0;
  if (g_repaint.active) {
    if (g_repaint.skip > 0) {  // a row above the offset: not shown
      --g_repaint.skip;
      ClearRow(w, w->curRow);
      return;
    }
    if (w->curRow + 1 >= w->len) {
      g_repaint.full = true;
      return;
    }
    ++w->curRow;
    return;
  }
  if (w->curRow + 1 >= w->len) {
    ScrollUp(w, 1);
    ++w->rowOff;
    w->curRow = static_cast<int16_t>(w->len - 1);
  } else {
    ++w->curRow;
  }
}

void PutCharAtCursor(Window* w, uint8_t c) {
  int i = w->curRow * w->wid + w->curCol;
  w->chars[i] = c;
  w->attrs[i] = WindowColour(w, w->attr);
  MarkDirty(w, w->curRow);
  ++w->curCol;
}

// The cursor has reached the right edge and c is to be written: the word
// being written moves to the next line and the finished line is justified.
// A word as wide as the window is broken at the edge. Returns false when c
// is a blank that the wrap swallowed.
bool Wrap(Window* w, uint8_t c) {
  int row = w->curRow;
  uint8_t* ch = w->chars + row * w->wid;
  uint8_t* at = w->attrs + row * w->wid;
  uint8_t word[1024], wattr[1024];
  int wordLength = 0;
  if (c != ' ' && w->wid <= 1024) {
    int p = w->wid - 1;
    while (p >= 0 && ch[p] != ' ') --p;
    if (p >= 0) {  // the row has a blank: the characters after it move down
      wordLength = w->wid - 1 - p;
      std::memcpy(word, ch + p + 1, static_cast<size_t>(wordLength));
      std::memcpy(wattr, at + p + 1, static_cast<size_t>(wordLength));
      uint8_t blank = WindowColour(w, attrindex::kNormal);
      std::memset(ch + p + 1, ' ', static_cast<size_t>(wordLength));
      std::memset(at + p + 1, blank, static_cast<size_t>(wordLength));
    }
  }
  JustifyRow(w, row, w->justification);
  AdvanceRow(w);
  if (g_repaint.full) return false;
  if (wordLength > 0) {
    uint8_t* nc = w->chars + w->curRow * w->wid;
    uint8_t* na = w->attrs + w->curRow * w->wid;
    std::memcpy(nc, word, static_cast<size_t>(wordLength));
    std::memcpy(na, wattr, static_cast<size_t>(wordLength));
    w->curCol = static_cast<int16_t>(wordLength);
    MarkDirty(w, w->curRow);
  }
  return c != ' ';
}

bool IsItemKeyword(const char* content) {
  static const char* const kItems[] = {"chbox", "hline", "marker", "input", "radio", "group",
                                       "prompt", "button", "list", "array", "string"};
  while (*content == ' ') ++content;
  if (!*content || !std::strchr("chmirgpblas", std::tolower(static_cast<unsigned char>(*content)))) return false;
  const char* colon = std::strchr(content, ':');
  if (!colon) return false;
  std::string word(content, static_cast<size_t>(colon - content));
  while (!word.empty() && word.back() == ' ') word.pop_back();
  for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* k : kItems)
    if (word == k) return true;
  return false;
}

// The index of the "}" matching the "{" at open, or -1. Braces inside quoted
// parts do not count.
int MatchingBrace(const char* s, int open) {
  int depth = 0;
  char quote = 0;
  for (int i = open; s[i]; ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return i;
  }
  return -1;
}

// Brace expansion, into a string or straight into the window (so that an
// inline item knows the output position of its brace group).
void Expand(Window* w, const char* text, bool say, std::string* out, bool toWindow) {
  auto emit = [&](const char* p, int n) {
    if (n <= 0) return;
    if (toWindow) WindowWrite(w, p, n);
    else out->append(p, static_cast<size_t>(n));
  };
  int i = 0, start = 0;
  while (text[i]) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    int close = MatchingBrace(text, i);
    if (close < 0) {
      ReportError(kErrMismatchedBraces, "Mismatched brackets in", text + i);
      break;  // the rest is shown as it stands
    }
    emit(text + start, i - start);
    std::string content(text + i + 1, static_cast<size_t>(close - i - 1));
    char buffer[kBraceBufferSize];
    buffer[0] = 0;
    bool replaced = false;
    if (w && IsItemKeyword(content.c_str())) {
      replaced = g_windowItems.inlineItem(w, content.c_str(), buffer, sizeof buffer, toWindow);
    } else if (!IsItemKeyword(content.c_str())) {
      if (!g_windowLinks.printExpression(content.c_str(), say, buffer, sizeof buffer))
        ReportError(kErrBraceBuffer, "Exceeded buffer size (512 Bytes)");
      replaced = true;
    }
    if (replaced) emit(buffer, static_cast<int>(std::strlen(buffer)));
    else emit(text + i, close - i + 1);  // nothing can evaluate it: shown as written
    i = start = close + 1;
  }
  emit(text + start, static_cast<int>(std::strlen(text + start)));
}

Value* TrueResult() {
  if (g_words.one) return g_words.one;
  return IntToValue(&g_result, 1);
}

// Program text colouring: the attribute index of each character of a line by
// the token it belongs to (calls 0, separators and parentheses 1, quoted
// strings 2, operators 3, numbers 4, other words the current attribute).
std::vector<uint8_t> ProgramColours(const Window* w, const char* line, int length) {
  std::vector<uint8_t> index(static_cast<size_t>(length), w->attr);
  std::string text(line, static_cast<size_t>(length));
  static Word words[kMaxWords];
  int n = TokenizeText(text.c_str(), words, kMaxWords, true);  // numbers recognised
  int count = PrepareWords(words, n, false, nullptr, nullptr);
  (void)count;
  // Columns are those of the tokenized form; PrepareWords may merge two-
  // character operators, so the raw tokens give the extents.
  int start = 0;
  for (int t = 0; t < n; ++t) {
    int end = std::min<int>(words[t].column, length);
    uint8_t flags = words[t].flags;
    const Value& v = words[t].value;
    int colour = w->attr;
    if (flags & tokflag::kQuoted) colour = attrindex::kMedium;
    else if (flags & (tokflag::kBuiltin | tokflag::kMethod)) colour = attrindex::kNormal;
    else if (flags & tokflag::kSeparator) colour = attrindex::kLow;
    else if (flags & tokflag::kOperator) {
      const char* op = v.isString() ? v.chars() : "";
      colour = (op[0] == '(' || op[0] == ')') ? attrindex::kLow : attrindex::kHigh;
    } else if (v.type() == kInteger || v.type() == kFloat) colour = attrindex::kBold;
    else if (v.isString() && (v.chars()[0] == '(' || v.chars()[0] == ')')) colour = attrindex::kLow;
    for (int i = start; i < end; ++i)
      if (text[static_cast<size_t>(i)] != ' ') index[static_cast<size_t>(i)] = static_cast<uint8_t>(colour);
    start = std::max(start, end);
  }
  return index;
}

}  // namespace

// ---- output ----

std::vector<uint8_t> ProgramTextColours(const Window* w, const char* line, int length) {
  if (!w || !line || length <= 0) return {};
  return ProgramColours(w, line, length);
}

void WindowWrite(Window* w, const char* chars, int length) {
  if (!w || !chars) return;
  SwapInWindow(w);
  if (!w->chars || w->wid <= 0 || w->len <= 0) return;
  if (w->curRow < 0) w->curRow = 0;
  if (w->curRow >= w->len) w->curRow = static_cast<int16_t>(w->len - 1);
  if (w->curCol < 0) w->curCol = 0;
  bool cutting = false;  // past the right edge with o or while editing: skip to the line's end
  // In program text mode on a colour display every character takes the
  // colour of its token; the line is split at its breaks.
  bool program = (w->flags & winflag::kProgramText) && g_screen.videoMode != 7;
  std::vector<uint8_t> colours;
  int lineStart = -1;
  uint8_t savedAttr = w->attr;
  for (int i = 0; i < length; ++i) {
    if (program && lineStart < 0) {
      int e = i;
      while (e < length && chars[e] != '\n') ++e;
      colours = ProgramColours(w, chars + i, e - i);
      lineStart = i;
    }
    if (program && i - lineStart < static_cast<int>(colours.size()))
      w->attr = colours[static_cast<size_t>(i - lineStart)];
    if (g_repaint.full) break;
    uint8_t c = static_cast<uint8_t>(chars[i]);
    if (c == '\n') {
      w->attr = savedAttr;
      WindowNewLine(w);
      cutting = false;
      lineStart = -1;
      continue;
    }
    if (c == '\r' || cutting) continue;
    if (w->curCol >= w->wid) {
      if (w->justification == 'o' || Editing(w)) {
        cutting = true;
        continue;
      }
      if (!Wrap(w, c)) continue;
      if (w->curCol >= w->wid) AdvanceRow(w);  // (only a word of full width)
      if (g_repaint.full) break;
    }
    PutCharAtCursor(w, c);
  }
  w->attr = savedAttr;
}

void WindowNewLine(Window* w) {
  if (!w || !w->chars || w->len <= 0) return;
  // Right and centred lines are placed when they end; a full line is only
  // widened when it wraps (the last line of a paragraph stays as written).
  if (w->justification == 'r' || w->justification == 'c') JustifyRow(w, w->curRow, w->justification);
  AdvanceRow(w);
}

void WindowPutText(Window* w, const char* text) {
  if (!w || !text) return;
  if (w->magic) Expand(w, text, true, nullptr, true);
  else WindowWrite(w, text, static_cast<int>(std::strlen(text)));
  // Output reaches the screen at once (the flush before a key wait then has
  // nothing left to do).
  WindowFlushOutput(w);
}

bool WinPutText(const char* text) {
  Window* w = CurrentWindow();
  if (!w) return false;
  WindowPutText(w, text);
  return true;
}

bool WinNewLine() {
  Window* w = CurrentWindow();
  if (!w) return false;
  WindowNewLine(w);
  WindowFlushOutput(w);
  return true;
}

bool WinPutLine(const char* text) {
  Window* w = CurrentWindow();
  if (!w) return false;
  WindowPutText(w, text);
  WindowNewLine(w);
  WindowFlushOutput(w);
  return true;
}

void WindowFlushOutput(Window* w) {
  if (!w || !(w->flags & winflag::kLineChanged)) return;
  if (!(w->flags & winflag::kFramed) || !w->chars) return;
  int first = std::max<int>(w->dirtyFirst, 0), last = std::min<int>(w->dirtyLast, w->len - 1);
  for (int r = first; r <= last; ++r) {
    int row = w->row + w->menuRows + r;
    if (row < 0 || row >= g_screen.rows) continue;
    int n = std::min<int>(w->wid, g_screen.cols - w->col);
    if (n > 0 && w->col >= 0) PutCellRun(row, w->col, n, w->chars + r * w->wid, w->attrs + r * w->wid);
  }
  w->flags &= static_cast<uint16_t>(~winflag::kLineChanged);
  w->dirtyFirst = w->dirtyLast = -1;
}

void WindowClear(Window* w) {
  if (!w || !w->chars) return;
  for (int r = 0; r < w->len; ++r) ClearRow(w, r);
  w->curRow = w->curCol = 0;
}

void WindowShowText(Window* w) {
  if (!w) return;
  SwapInWindow(w);
  if (!w->chars) return;
  WindowClear(w);
  if (w->shownText) {
    g_repaint = Repaint{true, w->rowOff, false};
    std::string text;
    if (w->magic && !(w->flags & winflag::kMenusDrawn) && w->rowOff == 0 && w->colOff == 0) {
      // The first showing, before the menus are drawn: written straight into
      // the window, so that an inline item ("{Chbox:...}") is placed where its
      // brace group stands.
      char* copy = FarStrDup("Wnd Text", w->shownText);
      Expand(w, copy ? copy : "", true, nullptr, true);
      if (copy) FarFree(copy, "Wnd Text");
      if (w->justification == 'r' || w->justification == 'c') JustifyRow(w, w->curRow, w->justification);
      g_repaint = Repaint{};
      w->curRow = w->curCol = 0;
      MarkAllDirty(w);
      WindowFlushOutput(w);
      return;
    }
    if (w->magic) Expand(w, w->shownText, true, &text, false);
    else text = w->shownText;
    // With o the lines are cut at the edge and the column offset shifts them.
    int skipCols = w->justification == 'o' ? w->colOff : 0;
    size_t at = 0;
    while (at <= text.size() && !g_repaint.full) {
      size_t end = text.find('\n', at);
      bool last = end == std::string::npos;
      if (last) end = text.size();
      size_t from = std::min(end, at + static_cast<size_t>(skipCols));
      WindowWrite(w, text.data() + from, static_cast<int>(end - from));
      if (last) break;
      WindowNewLine(w);
      at = end + 1;
    }
    if (w->justification == 'r' || w->justification == 'c') JustifyRow(w, w->curRow, w->justification);
    g_repaint = Repaint{};
  }
  w->curRow = w->curCol = 0;
  MarkAllDirty(w);
  WindowFlushOutput(w);
}

void WindowMoveCursor(Window* w, int row, int col) {
  if (!w || w->len <= 0 || w->wid <= 0) return;
  row = std::clamp(row, -32767, 32767);  // any program value, without overflow below
  col = std::clamp(col, -32767, 32767);
  bool repaint = false;
  if (row < 0) {
    int by = std::min<int>(-row, w->rowOff);
    w->rowOff = static_cast<int16_t>(w->rowOff - by);
    if (w->shownText) repaint = by > 0;
    else ScrollDown(w, by);
    row = 0;
  } else if (row >= w->len) {
    int by = row - w->len + 1;
    w->rowOff = static_cast<int16_t>(std::min(w->rowOff + by, 32767));
    if (w->shownText) repaint = true;
    else ScrollUp(w, by);
    row = w->len - 1;
  }
  bool horizontal = w->justification == 'o' && w->shownText;
  if (col < 0) {
    if (horizontal && w->colOff > 0) {
      w->colOff = static_cast<int16_t>(std::max(0, w->colOff + col));
      repaint = true;
    }
    col = 0;
  } else if (col >= w->wid) {
    if (horizontal) {
      w->colOff = static_cast<int16_t>(std::min(w->colOff + col - w->wid + 1, 32767));
      repaint = true;
    }
    col = w->wid - 1;
  }
  if (repaint) WindowShowText(w);
  w->curRow = static_cast<int16_t>(row);
  w->curCol = static_cast<int16_t>(col);
}

// ---- braces ----

std::string ExpandBraces(Window* w, const char* text, bool say) {
  std::string out;
  if (text) Expand(w, text, say, &out, false);
  return out;
}

// ---- measuring ----

int WidestLine(const char* text, int maxLines) {
  if (!text) return 0;
  int widest = 0, lines = 0;
  const char* p = text;
  while (*p && lines < maxLines) {
    const char* e = std::strchr(p, '\n');
    int n = e ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
    if (n > 0 && p[n - 1] == '\r') --n;
    widest = std::max(widest, n);
    ++lines;
    if (!e) break;
    p = e + 1;
  }
  return widest;
}

int WrappedRowCount(const char* text, int wid, char justification) {
  if (!text || !*text) return 0;
  int rows = 0;
  const char* p = text;
  while (true) {
    const char* e = std::strchr(p, '\n');
    int n = e ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
    ++rows;
    if (justification != 'o' && wid > 0) {
      // The same rule as the writer: at the edge the word being written moves down.
      int col = 0, lastBlank = -1;
      for (int i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '\r') continue;
        if (col >= wid) {
          ++rows;
          if (c == ' ') {
            col = 0;
            lastBlank = -1;
            continue;
          }
          col = lastBlank >= 0 ? wid - 1 - lastBlank : 0;
          lastBlank = -1;
          if (col >= wid) col = 0;
        }
        if (c == ' ') lastBlank = col;
        ++col;
      }
    }
    if (!e || !e[1]) break;
    p = e + 1;
  }
  return rows;
}

// ---- built-in methods ----

namespace {
void PutOrPrint(Value* const* args, bool line) {
  const Value* v = args && args[0] ? Arg(args, 0) : nullptr;
  std::string text = v ? TextOf(v) : "";
  bool shown = line ? WinPutLine(text.c_str()) : WinPutText(text.c_str());
  if (!shown) {  // no window: standard output
    std::fputs(text.c_str(), stdout);
    if (line) std::fputc('\n', stdout);
  }
}
}  // namespace

Value* StrPut(Value* const* args) {
  PutOrPrint(args, false);
  return TrueResult();
}

Value* StrPutLine(Value* const* args) {
  PutOrPrint(args, true);
  return TrueResult();
}

}  // namespace quen::ui
