// Code page 437: the 256 glyphs of the PC text screen as UTF-8, and the way
// back from a Unicode character typed on the keyboard to a CP437 byte.
#pragma once

#include <cstdint>

namespace quen::platform {

// The UTF-8 text of the glyph of byte ch. Byte 0 shows as a space; bytes 1-31
// and 127 show their PC symbols (smileys, card suits, arrows, the house).
const char* Cp437Utf8(uint8_t ch);

// The unicode scalar value of the glyph of byte ch.
uint32_t Cp437Unicode(uint8_t ch);

// The CP437 byte that shows the Unicode character cp, or -1 when code page 437
// has no such glyph. ASCII maps to itself; control characters (below 32 and
// 127) are not glyphs here and give -1.
int Cp437FromUnicode(uint32_t cp);

}  // namespace quen::platform
