// Window frames and styles (see frames.h).
#include "ui/frames.h"

#include <cctype>
#include <cstring>

#include "store/value.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {

// ---- styles ----

WindowStyle MakeDefaultStyle() {
  // The colours of a style the configuration creates without settings.
  WindowStyle s{};
  s.kind = 'c';
  std::strcpy(s.name, "default");
  std::strcpy(s.lineStyle, "single");
  // The high hex digit is the background and the low one the foreground: 0x1E is yellow (E) on
  // blue (1). Entries not set here stay 0.
  s.attr[attrindex::kNormal] = 0x7F;  // Bright White/White
  s.attr[attrindex::kLow] = 0x7E;     // Yellow/White
  s.attr[attrindex::kMedium] = 0x79;  // Light Blue/White
  s.attr[attrindex::kHigh] = 0x1E;    // Yellow/Blue
  s.attr[attrindex::kBold] = 0x1F;    // Bright White/Blue
  s.attr[attrindex::kMessage] = 0x7E; // Yellow/White
  s.attr[attrindex::kBorder] = 0x7F;
  s.attr[attrindex::kTitle] = 0x79;
  s.attr[attrindex::kShadow] = 0x1D;  // Light Magenta/Blue
  return s;
}
WindowStyle g_defaultStyle = MakeDefaultStyle();

}  // namespace

bool StylesLoaded() { return g_screen.styles && g_screen.styleCount > 0; }

WindowStyle* StyleAt(int index) {
  // The pointer is to the shared built-in style, so a write through it changes that style for
  // every caller.
  if (!StylesLoaded()) return &g_defaultStyle;
  // Index 0 exists here, because StylesLoaded requires at least one style.
  if (index < 0 || index >= g_screen.styleCount) index = 0;
  return &g_screen.styles[index];
}

// ---- cells (clipped to the screen) ----

bool WinOnScreen(int r, int c) { return r >= 0 && r < g_screen.rows && c >= 0 && c < g_screen.cols; }

void WinCell(int r, int c, uint8_t ch, uint8_t a) {
  if (WinOnScreen(r, c)) PutCells(r, c, ch, 1, a);
}

void WinRun(int r, int c, uint8_t ch, int n, uint8_t a) {
  if (r < 0 || r >= g_screen.rows) return;
  if (c < 0) {
    // Cells left of the screen are cut from the count: c = -3 with n = 10 leaves 7 cells from
    // column 0.
    n += c;
    c = 0;
  }
  // A run starting beyond the right edge gets a negative count here, which the next test drops.
  if (c + n > g_screen.cols) n = g_screen.cols - c;
  if (n > 0) PutCells(r, c, ch, n, a);
}

void WinChars(int r, int c, const char* s, int n, uint8_t a) {
  // Clipping is done per cell, so text partly off the screen shows its visible part. A zero byte
  // does not stop the loop; s must hold n bytes.
  for (int i = 0; i < n; ++i) WinCell(r, c + i, static_cast<uint8_t>(s[i]), a);
}

const WindowStyle& DefaultWindowStyle() { return g_defaultStyle; }

uint8_t StyleAttribute(int style, int index) {
  if (index < 0 || index > 24) index = 0;
  if (StylesLoaded()) return StyleColour(style, index);
  // The built-in style, shown as the screen layer shows a loaded one.
  uint8_t a = g_defaultStyle.attr[index];
  // Monochrome mapping: dark backgrounds become black with normal, bright or underlined text, the
  // others become 0x70. So 0x1F turns into 0x0E and 0x7F into 0x70. The shadow entry keeps its
  // value.
  if (g_screen.videoMode == 7 && index != attrindex::kShadow) {
    uint8_t b = a & 0xF0;
    if (b < 0x70 || b == 0x80) {
      if ((a & 7) == 1) a = (a & 8) ? 0x09 : 0x01;
      else a = (a & 8) ? 0x0E : 0x07;
    } else {
      a = 0x70;
    }
  }
  // Without bright backgrounds the top bit would make text blink, so it is cleared.
  if (g_screen.displayKind == 't' && !g_screen.brightBackgrounds) a &= 0x7F;
  return a;
}

int ChooseStyle(const char* type) {
  if (!StylesLoaded()) return 0;
  char kind = g_screen.videoMode == 7 ? 'm' : 'c';
  // Any kind other than 'm' counts as colour.
  auto fits = [&](const WindowStyle& s) { return (s.kind == 'm') == (kind == 'm'); };
  for (int i = 0; i < g_screen.styleCount; ++i) {
    const WindowStyle& s = g_screen.styles[i];
    char name[21];
    // The copy adds a terminator, so a name filling all 20 bytes can still be compared.
    std::memcpy(name, s.name, 20);
    name[20] = 0;
    if (fits(s) && type && CompareNoCase(name, type) == 0) return i;
  }
  for (int i = 0; i < g_screen.styleCount; ++i)
    if (fits(g_screen.styles[i])) return i;
  return 0;
}

const uint8_t* FrameChars(const char* lineStyle) {
  static const uint8_t kDouble[11] = {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC, 0xC7, 0xC4, 0xB6};
  static const uint8_t kThick[11] = {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB, 0xC4, 0xDB};
  static const uint8_t kBlank[11] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0xC4, ' '};
  static const uint8_t kSingle[11] = {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9, 0xC3, 0xC4, 0xB4};
  // Only the first letter decides, in either case; null, empty or unknown names get the single
  // line.
  char c = lineStyle ? static_cast<char>(std::tolower(static_cast<unsigned char>(lineStyle[0]))) : 0;
  switch (c) {
    case 'd': return kDouble;
    case 't': return kThick;
    case 'b': return kBlank;
    default: return kSingle;
  }
}

int FitTitle(const char* title, int wid, char* out, int size) {
  out[0] = 0;
  if (!title || size < 1) return 0;
  int n = static_cast<int>(std::strlen(title));
  // A client width of 20 allows 16 characters; widths of 4 or less allow none.
  int limit = std::max(wid - 4, 0);
  limit = std::min(limit, size - 1);
  if (n > limit) {
    // Cut at the last space before the limit, unless the cut falls on a space;
    // a title without a space is cut hard.
    int cut = limit;
    // "Edit customer file" at width 16 has limit 12, which falls inside "customer", so it is cut
    // to "Edit". At width 17 the limit falls on the space and "Edit customer" stays whole.
    if (title[limit] != ' ') {
      int space = -1;
      // Stops before index 0, since a cut at a leading space would leave nothing.
      for (int i = limit - 1; i > 0; --i)
        if (title[i] == ' ') {
          space = i;
          break;
        }
      if (space > 0) cut = space;
    }
    n = cut;
  }
  while (n > 0 && title[n - 1] == ' ') --n;
  std::memcpy(out, title, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

}  // namespace quen::ui
