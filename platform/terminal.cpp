// The terminal stand-in for BIOS video, the BIOS keyboard and the mouse
// driver. Every byte sequence is written here; no terminal library is used
// (xterm's sequences are understood by every terminal emulator in use).
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/breaksignal.h"
#include "platform/console.h"
#include "platform/cp437.h"

namespace quen::platform {

namespace {

// ---- PC scan codes as KeyCodes (600 + scan code) ----
struct NavKey {
  uint16_t plain, shift, ctrl, alt;
};
// Arrows and the editing block.
constexpr NavKey kUp{672, 672, 741, 752}, kDown{680, 680, 745, 760}, kRight{677, 677, 716, 757},
    kLeft{675, 675, 715, 755}, kHome{671, 671, 719, 751}, kEnd{679, 679, 717, 759},
    kPgUp{673, 673, 732, 753}, kPgDn{681, 681, 718, 761}, kIns{682, 682, 746, 762},
    kDel{683, 683, 747, 763}, kCentre{676, 676, 743, 676};

NavKey FunctionKey(int n) {  // n 1..12
  if (n <= 10)
    return NavKey{static_cast<uint16_t>(658 + n), static_cast<uint16_t>(683 + n), static_cast<uint16_t>(693 + n),
                  static_cast<uint16_t>(703 + n)};
  if (n == 11) return NavKey{733, 735, 737, 739};
  return NavKey{734, 736, 738, 740};
}

// xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl). Ctrl wins over alt,
// alt over shift (the PC has one code per key and shift state).
uint16_t WithModifier(const NavKey& k, int mod) {
  int m = mod > 1 ? mod - 1 : 0;
  if (m & 4) return k.ctrl;
  if (m & 2) return k.alt;
  if (m & 1) return k.shift;
  return k.plain;
}

// Alt with a character: the PC code of that key with Alt (0 when none).
uint16_t AltCode(uint8_t c) {
  static const char* const kRows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const int kFirst[3] = {616, 630, 644};
  uint8_t lc = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
  for (int r = 0; r < 3; ++r) {
    const char* p = std::strchr(kRows[r], lc);
    if (p && lc) return static_cast<uint16_t>(kFirst[r] + (p - kRows[r]));
  }
  if (c >= '1' && c <= '9') return static_cast<uint16_t>(720 + (c - '1'));
  switch (c) {
    case '0': return 729;
    case '-': return 730;
    case '=': case '+': return 731;
    case ';': return 639;
    case '\'': return 640;
    case '`': return 641;
    case '\\': return 643;
    case ',': return 651;
    case '.': return 652;
    case '/': return 653;
    case '[': return 626;
    case ']': return 627;
    case '*': return 655;
    case 27: return 601;
    case 127: case 8: return 614;   // Alt-Backspace
    case 9: return 765;             // Alt-Tab
    case 13: return 766;            // Alt-Enter
    default: return 0;
  }
}

// A plain byte (not ESC) as a key.
TermInput ByteKey(uint8_t c) {
  TermInput in;
  in.kind = TermInput::kKey;
  if (c == 0x7f) in.key = 8;         // the Backspace key
  else if (c == 0) in.key = 603;     // Ctrl-@ / Ctrl-Space
  else if (c == 0x1c) {              // Ctrl-\ is the Ctrl-Break key
    in.kind = TermInput::kBreak;
  } else in.key = c;
  return in;
}

// Length of the UTF-8 sequence led by b, 0 when b cannot lead one.
int Utf8Length(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes a character at buf (first byte >= 0x80): kKey with its CP437 byte
// or kNothing; returns bytes used or 0 when incomplete.
size_t DecodeUtf8(const uint8_t* buf, size_t n, bool final, TermInput* out) {
  int len = Utf8Length(buf[0]);
  if (len == 0) {  // a stray continuation byte: not a character
    out->kind = TermInput::kNothing;
    return 1;
  }
  if (n < static_cast<size_t>(len)) {
    if (!final) return 0;
    out->kind = TermInput::kNothing;
    return n;
  }
  uint32_t cp = buf[0] & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    if ((buf[i] & 0xC0) != 0x80) {  // broken sequence: drop the lead byte only
      out->kind = TermInput::kNothing;
      return 1;
    }
    cp = (cp << 6) | (buf[i] & 0x3F);
  }
  int b = Cp437FromUnicode(cp);
  if (b < 0) {
    out->kind = TermInput::kNothing;
  } else {
    out->kind = TermInput::kKey;
    out->key = static_cast<uint16_t>(b);
  }
  return static_cast<size_t>(len);
}

TermInput Key(uint16_t code) {
  TermInput in;
  in.kind = TermInput::kKey;
  in.key = code;
  return in;
}

// A complete CSI sequence: parameters p (up to 4), private marker, final byte.
TermInput CsiKey(const int* p, int np, char marker, uint8_t fin, int mouseButtons) {
  int p0 = np > 0 ? p[0] : 0;
  int mod = np > 1 ? p[1] : 1;
  if (marker == '<' && (fin == 'M' || fin == 'm') && np >= 3) {
    int b = p[0];
    TermInput in;
    in.row = p[2] - 1;
    in.col = p[1] - 1;
    if (in.row < 0) in.row = 0;
    if (in.col < 0) in.col = 0;
    if (b & 64) {  // the wheel scrolls like the arrow keys
      if (fin == 'm') return TermInput{};
      return Key((b & 1) ? kDown.plain : kUp.plain);
    }
    static const int kBit[4] = {1, 4, 2, 0};  // SGR 0 left, 1 middle, 2 right
    int bit = kBit[b & 3];
    in.kind = TermInput::kMouse;
    in.buttons = mouseButtons;
    if (b & 32) {          // motion: the buttons stay as they are
    } else if (fin == 'M') {
      in.buttons |= bit;
    } else {
      in.buttons &= ~bit;
      if (bit == 0) in.buttons = 0;
    }
    return in;
  }
  if (marker) return TermInput{};
  switch (fin) {
    case 'A': return Key(WithModifier(kUp, mod));
    case 'B': return Key(WithModifier(kDown, mod));
    case 'C': return Key(WithModifier(kRight, mod));
    case 'D': return Key(WithModifier(kLeft, mod));
    case 'H': return Key(WithModifier(kHome, mod));
    case 'F': return Key(WithModifier(kEnd, mod));
    case 'E': return Key(WithModifier(kCentre, mod));
    case 'P': return Key(WithModifier(FunctionKey(1), mod));
    case 'Q': return Key(WithModifier(FunctionKey(2), mod));
    case 'R': return Key(WithModifier(FunctionKey(3), mod));
    case 'S': return Key(WithModifier(FunctionKey(4), mod));
    case 'Z': return Key(615);  // back tab
    case 'a': return Key(kUp.shift);
    case 'b': return Key(kDown.shift);
    case 'c': return Key(kRight.shift);
    case 'd': return Key(kLeft.shift);
    case '~': case '$': case '^': case '@': {
      if (fin == '$') mod = 2;
      else if (fin == '^') mod = 5;
      else if (fin == '@') mod = 6;
      switch (p0) {
        case 1: case 7: return Key(WithModifier(kHome, mod));
        case 2: return Key(WithModifier(kIns, mod));
        case 3: return Key(WithModifier(kDel, mod));
        case 4: case 8: return Key(WithModifier(kEnd, mod));
        case 5: return Key(WithModifier(kPgUp, mod));
        case 6: return Key(WithModifier(kPgDn, mod));
        case 11: case 12: case 13: case 14: case 15:
          return Key(WithModifier(FunctionKey(p0 - 10), mod));
        case 17: case 18: case 19: case 20: case 21:
          return Key(WithModifier(FunctionKey(p0 - 11), mod));
        case 23: case 24:
          return Key(WithModifier(FunctionKey(p0 - 12), mod));
        default: return TermInput{};
      }
    }
    default: return TermInput{};
  }
}

// ESC [ ... : returns bytes used (from the ESC) or 0 when incomplete.
size_t DecodeCsi(const uint8_t* buf, size_t n, bool final, int mouseButtons, TermInput* out) {
  size_t i = 2;
  // The Linux console's function keys: ESC [ [ A .. E.
  if (n > 2 && buf[2] == '[') {
    if (n < 4) {
      if (!final) return 0;
      *out = Key(626);
      return 2;
    }
    if (buf[3] >= 'A' && buf[3] <= 'E') *out = Key(FunctionKey(buf[3] - 'A' + 1).plain);
    else *out = TermInput{};
    return 4;
  }
  // Legacy X10 mouse report: ESC [ M b x y (only when SGR reports are not understood).
  if (n > 2 && buf[2] == 'M') {
    if (n < 6) {
      if (!final) return 0;
      *out = Key(AltCode('['));
      return 2;
    }
    int b = buf[3] - 32;
    TermInput in;
    in.kind = TermInput::kMouse;
    in.col = buf[4] - 33 < 0 ? 0 : buf[4] - 33;
    in.row = buf[5] - 33 < 0 ? 0 : buf[5] - 33;
    static const int kBit[4] = {1, 4, 2, 0};
    if (b & 64) in = TermInput{};
    else if ((b & 3) == 3) in.buttons = 0;
    else if (b & 32) in.buttons = mouseButtons;
    else in.buttons = mouseButtons | kBit[b & 3];
    *out = in;
    return 6;
  }
  char marker = 0;
  if (i < n && (buf[i] == '<' || buf[i] == '?' || buf[i] == '>' || buf[i] == '=')) marker = static_cast<char>(buf[i++]);
  int p[8] = {};
  int np = 0;
  bool digits = false;
  for (; i < n; ++i) {
    uint8_t c = buf[i];
    if (c >= '0' && c <= '9') {
      if (np == 0) np = 1;
      if (p[np - 1] < 100000) p[np - 1] = p[np - 1] * 10 + (c - '0');
      digits = true;
    } else if (c == ';' || c == ':') {
      if (np == 0) np = 1;
      if (np < 8) p[np++] = 0;
    } else if (c >= 0x20 && c <= 0x2F) {
      // intermediate bytes: not used by any key we know
    } else if (c >= 0x40 && c <= 0x7E) {
      // '$', '^' and '@' end rxvt's modified keys ('$' is an intermediate byte
      // in ECMA-48 but ends "ESC [ 2 $" here).
      (void)digits;
      *out = CsiKey(p, np, marker, c, mouseButtons);
      return i + 1;
    } else {
      // A byte that cannot be part of a sequence: drop what we have.
      *out = TermInput{};
      return i;
    }
    if (c == '$' && !marker && np >= 1) {
      *out = CsiKey(p, np, marker, c, mouseButtons);
      return i + 1;
    }
    if (i > 64) {  // far too long: not a key
      *out = TermInput{};
      return i + 1;
    }
  }
  if (!final) return 0;
  // Cut short: ESC [ alone is Alt-[; a longer piece is dropped.
  if (n == 2) {
    *out = Key(AltCode('['));
    return 2;
  }
  *out = TermInput{};
  return n;
}

}  // namespace

size_t DecodeTermInput(const uint8_t* buf, size_t n, bool final, int mouseButtons, TermInput* out) {
  *out = TermInput{};
  if (n == 0) return 0;
  uint8_t c = buf[0];
  if (c >= 0x80) return DecodeUtf8(buf, n, final, out);
  if (c != 27) {
    *out = ByteKey(c);
    return 1;
  }
  if (n == 1) {
    if (!final) return 0;
    *out = Key(27);
    return 1;
  }
  uint8_t d = buf[1];
  if (d == '[') return DecodeCsi(buf, n, final, mouseButtons, out);
  if (d == 'O') {  // SS3: F1-F4, keypad and application-mode arrows
    if (n < 3) {
      if (!final) return 0;
      *out = Key(AltCode('o'));
      return 2;
    }
    size_t i = 2;
    int mod = 0;  // "ESC O 2 P": an old form of shift-F1
    while (i < n && buf[i] >= '0' && buf[i] <= '9' && mod < 100) mod = mod * 10 + (buf[i++] - '0');
    if (mod == 0) mod = 1;
    if (i >= n) {
      if (!final) return 0;
      *out = TermInput{};
      return n;
    }
    int p[2] = {1, mod};
    switch (buf[i]) {
      case 'M': *out = Key(13); break;  // keypad Enter
      case 'a': *out = Key(kUp.ctrl); break;
      case 'b': *out = Key(kDown.ctrl); break;
      case 'c': *out = Key(kRight.ctrl); break;
      case 'd': *out = Key(kLeft.ctrl); break;
      default: *out = CsiKey(p, 2, 0, buf[i], mouseButtons); break;
    }
    return i + 1;
  }
  if (d == 27) {
    // ESC ESC [ A ... : some terminals send Alt with a sequence this way.
    if (n >= 3 && (buf[2] == '[' || buf[2] == 'O')) {
      size_t used = DecodeTermInput(buf + 1, n - 1, final, mouseButtons, out);
      if (used == 0) return 0;
      if (out->kind == TermInput::kKey) {
        // Alt with a navigation key: the alt column of its row.
        static const NavKey* const kAll[] = {&kUp, &kDown, &kRight, &kLeft, &kHome, &kEnd, &kPgUp, &kPgDn, &kIns, &kDel};
        for (const NavKey* k : kAll)
          if (out->key == k->plain) out->key = k->alt;
        for (int f = 1; f <= 12; ++f)
          if (out->key == FunctionKey(f).plain) out->key = FunctionKey(f).alt;
      }
      return used + 1;
    }
    if (n == 2 && !final) return 0;
    *out = Key(601);  // Alt-Esc
    return 2;
  }
  if (d >= 0x80) {  // ESC and a UTF-8 character: the character (Alt has no code for it)
    size_t used = DecodeUtf8(buf + 1, n - 1, final, out);
    return used ? used + 1 : 0;
  }
  uint16_t alt = AltCode(d);
  if (alt) *out = Key(alt);
  else if (d == ' ') *out = Key(32);
  else *out = ByteKey(d);  // Alt with a control character or other symbol: the character
  return 2;
}

// ---- Output ----

namespace {
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendInt(std::string& out, int v) {
  char b[12];
  int n = 0;
  if (v == 0) b[n++] = '0';
  while (v > 0) {
    b[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  while (n) out += b[--n];
}

void MoveTo(std::string& out, int row, int col) {
  out += "\x1b[";
  AppendInt(out, row + 1);
  out += ';';
  AppendInt(out, col + 1);
  out += 'H';
}

// Monochrome: a blank cell (foreground and background both black).
bool MonoBlank(uint8_t attr) { return (attr & 0x07) == 0 && (attr & 0x70) == 0; }
}  // namespace

namespace {
// The VGA text palette: the colours 0-15 as the PC showed them.
constexpr uint32_t kVgaPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

void AppendRgb(std::string& s, int base, int colour) {
  const uint32_t rgb = kVgaPalette[colour & 15];
  s += ';';
  AppendInt(s, base);
  s += ";2;";
  AppendInt(s, static_cast<int>((rgb >> 16) & 0xff));
  s += ';';
  AppendInt(s, static_cast<int>((rgb >> 8) & 0xff));
  s += ';';
  AppendInt(s, static_cast<int>(rgb & 0xff));
}
}  // namespace

bool TermTrueColourWanted() {
  const char* c = std::getenv("COLORTERM");
  return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

std::string AttrSgr(uint8_t attr, bool mono, bool brightBackgrounds, bool trueColour) {
  std::string s = "\x1b[0";
  int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
  bool hi = attr & 0x08, b7 = attr & 0x80;
  if (mono) {
    // The monochrome adapter: 70h-type bytes are reverse video, foreground 1
    // underlines, bit 3 is bright; foreground and background 0 is blank.
    if (bg == 7 && fg == 0) s += ";7";
    else if (fg == 1 && bg == 0) s += ";4";
    if (hi) s += ";1";
    if (b7 && !brightBackgrounds) s += ";5";
    s += 'm';
    return s;
  }
  if (trueColour) {
    AppendRgb(s, 38, fg | (hi ? 8 : 0));
    AppendRgb(s, 48, bg | (b7 && brightBackgrounds ? 8 : 0));
    if (b7 && !brightBackgrounds) s += ";5";
    s += 'm';
    return s;
  }
  s += ';';
  AppendInt(s, (hi ? 90 : 30) + kPcToAnsi[fg]);
  s += ';';
  AppendInt(s, (b7 && brightBackgrounds ? 100 : 40) + kPcToAnsi[bg]);
  if (b7 && !brightBackgrounds) s += ";5";
  s += 'm';
  return s;
}

void RenderDiff(TermFrame& frame, const uint8_t* cells, int rows, int cols, const TermDrawOptions& opt,
                std::string& out) {
  int drawRows = rows < opt.termRows ? rows : opt.termRows;
  int drawCols = cols < opt.termCols ? cols : opt.termCols;
  if (drawRows < 0) drawRows = 0;
  if (drawCols < 0) drawCols = 0;
  if (!frame.valid || frame.rows != drawRows || frame.cols != drawCols || frame.sgrMono != opt.mono) {
    frame.rows = drawRows;
    frame.cols = drawCols;
    frame.shown.assign(static_cast<size_t>(drawRows) * drawCols * 2, 0);
    frame.valid = false;
    frame.sgrAttr = -1;
    frame.curRow = frame.curCol = -1;
    frame.sgrMono = opt.mono;
    out += "\x1b[0m\x1b[2J";
  }
  for (int r = 0; r < drawRows; ++r) {
    const uint8_t* src = cells + static_cast<size_t>(r) * cols * 2;
    uint8_t* dst = frame.shown.data() + static_cast<size_t>(r) * drawCols * 2;
    for (int c = 0; c < drawCols; ++c) {
      uint8_t ch = src[2 * c], at = src[2 * c + 1];
      if (frame.valid && dst[2 * c] == ch && dst[2 * c + 1] == at) continue;
      if (frame.curRow != r || frame.curCol != c) MoveTo(out, r, c);
      if (frame.sgrAttr != at) {
        out += AttrSgr(at, opt.mono, opt.brightBackgrounds, opt.trueColour);
        frame.sgrAttr = at;
      }
      if (opt.mono && MonoBlank(at)) out += ' ';
      else out += Cp437Utf8(ch);
      dst[2 * c] = ch;
      dst[2 * c + 1] = at;
      frame.curRow = r;
      frame.curCol = c + 1;
    }
  }
  frame.valid = true;
  char shape = (opt.cursorShape == 'b' || opt.cursorShape == 'l') ? opt.cursorShape : 'o';
  bool inside = opt.cursorRow >= 0 && opt.cursorRow < drawRows && opt.cursorCol >= 0 && opt.cursorCol < drawCols;
  if (!inside) shape = 'o';
  if (shape != 'o') {
    if (frame.curRow != opt.cursorRow || frame.curCol != opt.cursorCol) {
      MoveTo(out, opt.cursorRow, opt.cursorCol);
      frame.curRow = opt.cursorRow;
      frame.curCol = opt.cursorCol;
    }
  }
  if (shape != frame.shownShape) {
    if (shape == 'o') out += "\x1b[?25l";
    else out += shape == 'b' ? "\x1b[2 q\x1b[?25h" : "\x1b[4 q\x1b[?25h";
    frame.shownShape = shape;
  }
}

// ---- The live terminal ----

namespace {
struct Terminal {
  bool open = false;
  bool suspended = false;
  bool mouse = false;
  bool haveSaved = false;
  termios saved{};
  TermFrame frame;
  int reportedButtons = 0;   // state after the last report decoded
  std::vector<uint8_t> in;   // bytes read and not yet decoded
  bool trueColour = false;   // COLORTERM says 24-bit colour
};
Terminal g_term;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;  // continued after a stop: take the terminal again
// While the screen is up, the terminal is written through g_ttyFd and standard
// output goes to a hidden temporary file; when the terminal is given back the
// file's content is copied to the terminal. So whatever the process prints
// while the screen is up appears on the normal screen afterwards, in order,
// instead of being drawn into (and lost with) the alternate screen.
volatile sig_atomic_t g_ttyFd = STDOUT_FILENO;
volatile sig_atomic_t g_heldFd = -1;
volatile sig_atomic_t g_restoreNeeded = 0;
bool g_handlersInstalled = false;

const char kRestore[] = "\x1b[0m\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";

void WriteAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(g_ttyFd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pf{g_ttyFd, POLLOUT, 0};
        ::poll(&pf, 1, 100);
        continue;
      }
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Standard output back to the terminal, with what was held meanwhile.
// Async-signal-safe (dup2, lseek, read, write, close).
void ReleaseHeldOutput() {
  int held = g_heldFd;
  if (held < 0) return;
  g_heldFd = -1;
  int tty = g_ttyFd;
  ::dup2(tty, STDOUT_FILENO);
  if (tty != STDOUT_FILENO) ::close(tty);
  g_ttyFd = STDOUT_FILENO;
  if (::lseek(held, 0, SEEK_SET) == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(held, buf, sizeof buf)) > 0) {
      ssize_t ignored = ::write(STDOUT_FILENO, buf, static_cast<size_t>(n));
      (void)ignored;
    }
  }
  ::close(held);
}

// Standard output into a hidden temporary file while the screen is up.
void HoldOutput() {
  if (g_heldFd >= 0) return;
  char name[] = "/tmp/quen-stdout-XXXXXX";
  int held = ::mkstemp(name);
  if (held < 0) return;  // without one, output goes to the terminal as it is
  ::unlink(name);
  int tty = ::dup(STDOUT_FILENO);
  if (tty < 0) {
    ::close(held);
    return;
  }
  std::fflush(stdout);
  ::dup2(held, STDOUT_FILENO);
  g_ttyFd = tty;
  g_heldFd = held;
}

// Async-signal-safe restore: only write(), tcsetattr() and the calls above.
void RestoreNow() {
  if (!g_restoreNeeded) return;
  g_restoreNeeded = 0;
  ssize_t ignored = ::write(g_ttyFd, kRestore, sizeof kRestore - 1);
  (void)ignored;
  if (g_term.haveSaved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_term.saved);
  ReleaseHeldOutput();
}

// The normal way back (not in a signal handler): stdio's buffer first.
void RestoreWithOutput() {
  std::fflush(stdout);
  RestoreNow();
}

void OnFatalSignal(int sig) {
  RestoreNow();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnResize(int) { g_resized = 1; }

void EnterScreen();

// Ctrl-Z (SIGTSTP, from a terminal in its normal mode or another process):
// the terminal is given back (normal screen, cooked mode, mouse reports off,
// cursor shown) before the process stops; when it continues, the next draw
// takes the terminal again and repaints the whole screen. Async-signal-safe.
void OnStop(int) {
  const int saved = errno;
  if (g_restoreNeeded) {
    ssize_t ignored = ::write(g_ttyFd, kRestore, sizeof kRestore - 1);
    (void)ignored;
    if (g_term.haveSaved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_term.saved);
  }
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine;
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  ::sigaction(SIGTSTP, &mine, nullptr);
  g_resumed = 1;
  errno = saved;
}

void OnContinue(int) { g_resumed = 1; }

// After a stop: raw mode, the alternate screen and the mouse again, and a
// full repaint at this draw.
void ResumeIfContinued() {
  if (!g_resumed) return;
  g_resumed = 0;
  if (!g_term.open || g_term.suspended) return;
  EnterScreen();
}

void AtExitRestore() { TermClose(); }

void InstallHandlers() {
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  std::atexit(AtExitRestore);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) {
    struct sigaction old;
    // Only signals that would end the process get the restoring handler: an
    // ignored signal stays ignored, and one with its own handler (the break
    // signals SIGINT and SIGQUIT once the break handlers are installed) keeps it.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction wa;
  std::memset(&wa, 0, sizeof wa);
  wa.sa_handler = OnResize;
  sigemptyset(&wa.sa_mask);
  wa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &wa, nullptr);
  struct sigaction st;
  std::memset(&st, 0, sizeof st);
  sigemptyset(&st.sa_mask);
  st.sa_flags = SA_RESTART;
  struct sigaction old;
  // A shell that started us with job control off has SIGTSTP ignored: it stays so.
  if (::sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    st.sa_handler = OnStop;
    ::sigaction(SIGTSTP, &st, nullptr);
  }
  st.sa_handler = OnContinue;
  ::sigaction(SIGCONT, &st, nullptr);
}

void EnterScreen() {
  termios raw = g_term.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON | INLCR | IGNCR);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  std::string s = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
  if (g_term.mouse) s += "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
  g_restoreNeeded = 1;
  HoldOutput();
  WriteAll(s.data(), s.size());
  g_term.frame = TermFrame{};
}

void DecodeBuffered(bool final) {
  size_t at = 0;
  std::vector<uint8_t>& b = g_term.in;
  while (at < b.size()) {
    TermInput ev;
    size_t used = DecodeTermInput(b.data() + at, b.size() - at, final, g_term.reportedButtons, &ev);
    if (used == 0) break;
    at += used;
    switch (ev.kind) {
      case TermInput::kKey: ConsolePushKey(ev.key); break;
      case TermInput::kBreak: RaiseBreak(); break;
      case TermInput::kMouse: {
        bool motion = ev.buttons == g_term.reportedButtons;
        g_term.reportedButtons = ev.buttons;
        ConsolePushMouse(ev.row, ev.col, ev.buttons, motion);
        break;
      }
      case TermInput::kNothing: break;
    }
  }
  b.erase(b.begin(), b.begin() + static_cast<long>(at));
}

bool g_inputClosed = false;

bool ReadAvailable(int timeoutMs) {
  if (g_inputClosed) {
    // The terminal is gone: nothing will come; do not spin.
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return false;
  }
  pollfd pf{STDIN_FILENO, POLLIN, 0};
  int r = ::poll(&pf, 1, timeoutMs);
  if (r <= 0) return false;
  uint8_t buf[512];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    g_inputClosed = true;  // end of file or a hang-up
    return false;
  }
  if (n < 0) return false;
  g_term.in.insert(g_term.in.end(), buf, buf + n);
  return true;
}
}  // namespace

bool TermOpen(bool mouse) {
  if (g_term.open) return true;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
  if (::tcgetattr(STDIN_FILENO, &g_term.saved) != 0) return false;
  g_term.haveSaved = true;
  g_term.mouse = mouse;
  g_term.trueColour = TermTrueColourWanted();
  InstallHandlers();
  EnterScreen();
  g_term.open = true;
  g_term.suspended = false;
  return true;
}

void TermClose() {
  if (!g_term.open) return;
  RestoreWithOutput();
  g_term.open = false;
  g_term.suspended = false;
}

bool TermIsOpen() { return g_term.open; }

void TermSuspend() {
  if (!g_term.open || g_term.suspended) return;
  RestoreWithOutput();
  g_term.suspended = true;
}

bool TermSuspended() { return g_term.suspended; }

bool TermWaitKeyHandedBack() {
  if (!::isatty(STDIN_FILENO) || (g_term.open && !g_term.suspended)) return false;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  uint8_t b[64];
  ssize_t n;
  do n = ::read(STDIN_FILENO, b, sizeof b);
  while (n < 0 && errno == EINTR);
  // The rest of an escape sequence follows at once.
  pollfd pf{STDIN_FILENO, POLLIN, 0};
  while (n > 0 && ::poll(&pf, 1, 50) > 0 && ::read(STDIN_FILENO, b, sizeof b) > 0) {
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return n > 0;
}

void TermClearHandedBack() {
  if (g_term.open && !g_term.suspended) return;
  if (!::isatty(STDOUT_FILENO)) return;
  std::fflush(stdout);
  static const char kClear[] = "\x1b[0m\x1b[H\x1b[2J";
  ssize_t ignored = ::write(STDOUT_FILENO, kClear, sizeof kClear - 1);
  (void)ignored;
}

void TermSize(int* rows, int* cols) {
  winsize ws{};
  if (::ioctl(g_ttyFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    *rows = ws.ws_row;
    *cols = ws.ws_col;
  } else {
    *rows = 25;
    *cols = 80;
  }
}

void TermInvalidate() { g_term.frame.valid = false; }

void TermDraw(const uint8_t* cells, int rows, int cols, bool mono, bool brightBackgrounds, int cursorRow,
              int cursorCol, char cursorShape) {
  if (!g_term.open) return;
  if (g_term.suspended) {
    g_term.suspended = false;
    EnterScreen();
  }
  ResumeIfContinued();
  if (g_resized) {
    g_resized = 0;
    g_term.frame.valid = false;
  }
  TermDrawOptions opt;
  opt.mono = mono;
  opt.brightBackgrounds = brightBackgrounds;
  TermSize(&opt.termRows, &opt.termCols);
  opt.cursorRow = cursorRow;
  opt.cursorCol = cursorCol;
  opt.cursorShape = cursorShape;
  opt.trueColour = g_term.trueColour;
  std::string out;
  RenderDiff(g_term.frame, cells, rows, cols, opt, out);
  if (!out.empty()) WriteAll(out.data(), out.size());
}

bool TermPoll(int timeoutMs) {
  if (!g_term.open || g_term.suspended) return false;
  bool arrived = ReadAvailable(timeoutMs);
  if (arrived) {
    while (ReadAvailable(0)) {
    }
  }
  DecodeBuffered(false);
  // An escape sequence cut short: wait a little for the rest, then take the
  // bytes as they stand (a lone ESC is the Esc key).
  if (!g_term.in.empty()) {
    if (ReadAvailable(50)) {
      while (ReadAvailable(0)) {
      }
      DecodeBuffered(false);
    }
    if (!g_term.in.empty()) DecodeBuffered(true);
  }
  return arrived;
}

bool TermInputClosed() { return g_inputClosed; }

bool TermTakeBreak() { return TakeBreak(); }
void TermSetBreak() { RaiseBreak(); }

// ---- The terminal as a device of the console ----

namespace {
bool Stale() { return g_term.open && (g_term.suspended || g_resized || g_resumed || !g_term.frame.valid); }

void TerminalInput(int hundredths, ConsoleWait why) {
  if (!g_term.open || g_term.suspended) {
    // Nothing to read from: a wait still takes its time.
    if (why != ConsoleWait::kArrived && why != ConsoleWait::kPoll && hundredths > 0) ::poll(nullptr, 0, hundredths * 10);
    return;
  }
  const bool waits = why != ConsoleWait::kArrived && why != ConsoleWait::kPoll;
  TermPoll(waits ? hundredths * 10 : 0);
}

void TerminalDraw(const ConsoleCell* cells, int rows, int cols, const ConsoleView& v) {
  TermDraw(reinterpret_cast<const uint8_t*>(cells), rows, cols, v.mono, v.brightBackgrounds, v.cursorRow,
           v.cursorCol, v.cursorShape);
}

const ConsoleBackend kTerminal{
    "terminal",
    TermOpen,
    TermClose,
    TermSuspend,
    TermSuspended,
    Stale,
    TermSize,
    TerminalDraw,
    TermInvalidate,
    TerminalInput,
    TermInputClosed,
    ConsoleRealClock,
    [] { return true; },
    TermWaitKeyHandedBack,
    TermClearHandedBack,
};
}  // namespace

const ConsoleBackend& TerminalBackend() { return kTerminal; }

}  // namespace quen::platform
