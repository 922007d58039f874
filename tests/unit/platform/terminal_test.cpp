// The terminal layer without a terminal: input decoding, glyphs, rendering.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/breaksignal.h"
#include "platform/cp437.h"

using namespace quen::platform;

namespace {

// The length comes from the std::string, so a zero byte inside the input reaches the decoder too.
// final=true says that no more bytes will follow, and buttons is the mouse button state before
// this input.
TermInput Decode(const std::string& bytes, bool final = true, size_t* used = nullptr, int buttons = 0) {
  TermInput in;
  size_t u = DecodeTermInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), final, buttons, &in);
  if (used) *used = u;
  return in;
}

// bytes is a C string and cannot hold a zero byte. what labels a failure and also picks out the
// one row whose input is built by hand.
struct KeyCase {
  const char* bytes;
  uint16_t code;
  const char* what;
};

TEST(TerminalDecode, EveryKeyFormGivesItsPcCode) {
  // Codes from 600 up are 600 plus the PC extended scan code: up is 72, so 672, and F1 is 59, so
  // 659. In the xterm forms the modifier parameter is 1 plus a bit mask of shift 1, alt 2 and ctrl
  // 4. So 2 is Shift, 3 Alt, 5 Ctrl and 7 Ctrl-Alt, for which the Ctrl code is expected. Shift-Up
  // has the plain code 672, but Shift-F1 has its own, 684.
  const KeyCase cases[] = {
      {"a", 'a', "letter"},
      {"Z", 'Z', "capital"},
      {"\r", 13, "Enter"},
      {"\n", 10, "Ctrl-Enter"},
      {"\t", 9, "Tab"},
      {"\x7f", 8, "Backspace (DEL)"},
      {"\x08", 8, "Ctrl-H"},
      {"\x01", 1, "Ctrl-A"},
      {"\x1a", 26, "Ctrl-Z"},
      {"", 603, "Ctrl-@"},  // the zero byte, made below
      {"\x1b", 27, "lone Esc"},
      {"\x1b[A", 672, "up"},
      {"\x1b[B", 680, "down"},
      {"\x1b[C", 677, "right"},
      {"\x1b[D", 675, "left"},
      {"\x1bOA", 672, "up (application mode)"},
      {"\x1b[H", 671, "Home"},
      {"\x1b[F", 679, "End"},
      {"\x1b[1~", 671, "Home (vt)"},
      {"\x1b[4~", 679, "End (vt)"},
      {"\x1b[7~", 671, "Home (rxvt)"},
      {"\x1b[8~", 679, "End (rxvt)"},
      {"\x1b[2~", 682, "Ins"},
      {"\x1b[3~", 683, "Del"},
      {"\x1b[5~", 673, "PgUp"},
      {"\x1b[6~", 681, "PgDn"},
      {"\x1bOP", 659, "F1"},
      {"\x1bOQ", 660, "F2"},
      {"\x1bOR", 661, "F3"},
      {"\x1bOS", 662, "F4"},
      {"\x1b[11~", 659, "F1 (vt)"},
      {"\x1b[15~", 663, "F5"},
      {"\x1b[17~", 664, "F6"},
      {"\x1b[21~", 668, "F10"},
      {"\x1b[23~", 733, "F11"},
      {"\x1b[24~", 734, "F12"},
      {"\x1b[[A", 659, "F1 (Linux console)"},
      {"\x1b[[E", 663, "F5 (Linux console)"},
      {"\x1b[1;2A", 672, "Shift-Up"},
      {"\x1b[1;5A", 741, "Ctrl-Up"},
      {"\x1b[1;3A", 752, "Alt-Up"},
      {"\x1b[1;5B", 745, "Ctrl-Down"},
      {"\x1b[1;5C", 716, "Ctrl-Right"},
      {"\x1b[1;5D", 715, "Ctrl-Left"},
      {"\x1b[1;3D", 755, "Alt-Left"},
      {"\x1b[1;5H", 719, "Ctrl-Home"},
      {"\x1b[1;5F", 717, "Ctrl-End"},
      {"\x1b[5;5~", 732, "Ctrl-PgUp"},
      {"\x1b[6;5~", 718, "Ctrl-PgDn"},
      {"\x1b[5;3~", 753, "Alt-PgUp"},
      {"\x1b[2;5~", 746, "Ctrl-Ins"},
      {"\x1b[3;5~", 747, "Ctrl-Del"},
      {"\x1b[3;3~", 763, "Alt-Del"},
      {"\x1b[1;2P", 684, "Shift-F1"},
      {"\x1b[1;5P", 694, "Ctrl-F1"},
      {"\x1b[1;3P", 704, "Alt-F1"},
      {"\x1b[15;2~", 688, "Shift-F5"},
      {"\x1b[21;5~", 703, "Ctrl-F10"},
      {"\x1b[21;3~", 713, "Alt-F10"},
      {"\x1b[23;2~", 735, "Shift-F11"},
      {"\x1b[24;5~", 738, "Ctrl-F12"},
      {"\x1b[24;3~", 740, "Alt-F12"},
      {"\x1b[1;7A", 741, "Ctrl-Alt-Up: ctrl wins"},
      {"\x1b[Z", 615, "back tab"},
      {"\x1b[5$", 673, "Shift-PgUp (rxvt)"},
      {"\x1b[5^", 732, "Ctrl-PgUp (rxvt)"},
      {"\x1b[E", 676, "keypad centre"},
      {"\x1bOM", 13, "keypad Enter"},
      {"\x1bx", 645, "Alt-x"},
      {"\x1bX", 645, "Alt-X"},
      {"\x1bq", 616, "Alt-q"},
      {"\x1bp", 625, "Alt-p"},
      {"\x1b" "a", 630, "Alt-a"},
      {"\x1bl", 638, "Alt-l"},
      {"\x1bz", 644, "Alt-z"},
      {"\x1bm", 650, "Alt-m"},
      {"\x1b" "1", 720, "Alt-1"},
      {"\x1b" "9", 728, "Alt-9"},
      {"\x1b" "0", 729, "Alt-0"},
      {"\x1b-", 730, "Alt-minus"},
      {"\x1b=", 731, "Alt-equals"},
      {"\x1b\r", 766, "Alt-Enter"},
      {"\x1b\t", 765, "Alt-Tab"},
      {"\x1b\x7f", 614, "Alt-Backspace"},
      {"\x1b\x1b", 601, "Alt-Esc"},
      {"\x1b\x1b[A", 752, "Alt-Up (ESC prefix)"},
      {"\x1b\x1b[21~", 713, "Alt-F10 (ESC prefix)"},
      {"\x1b[", 626, "ESC [ cut short: Alt-["},
      {"\xc3\xa9", 0x82, "e acute (UTF-8) in CP437"},
      {"\xc3\x87", 0x80, "C cedilla"},
      {"\xc2\xa3", 0x9c, "pound sign"},
  };
  for (const KeyCase& c : cases) {
    std::string bytes = c.bytes;
    // Converting the literal "" gives an empty string, so the single zero byte needs the
    // constructor that takes a length.
    if (std::string(c.what) == "Ctrl-@") bytes = std::string("\0", 1);
    size_t used = 0;
    // Decoding as final matters for the short rows: a lone Esc gives 27 and ESC [ gives 626 only
    // because nothing more can follow.
    TermInput in = Decode(bytes, true, &used);
    EXPECT_EQ(in.kind, TermInput::kKey) << c.what;
    EXPECT_EQ(in.key, c.code) << c.what;
    // The whole sequence has to be consumed, otherwise its tail would be decoded next as keys
    // nobody pressed.
    EXPECT_EQ(used, bytes.size()) << c.what;
  }
}

TEST(TerminalDecode, EscapeWaitsForTheRestOfASequence) {
  size_t used = 99;
  // The same byte gives key 27 in the table above, where the input is final. Here a count of 0
  // tells the caller to keep the byte and decode again once more input has arrived.
  Decode("\x1b", false, &used);
  EXPECT_EQ(used, 0u);  // may be the start of a sequence
  Decode("\x1b[1;5", false, &used);
  EXPECT_EQ(used, 0u);
  Decode("\xc3", false, &used);
  // 0xC3 opens a two-byte UTF-8 character, so it waits for its second byte just as an escape
  // sequence does.
  EXPECT_EQ(used, 0u);
  // Two keys in one read: each is decoded on its own.
  TermInput in = Decode("\x1b[Ax", false, &used);
  EXPECT_EQ(in.key, 672);
  // Three of the four bytes belong to the arrow key. The x stays for the next call and is not
  // taken for Alt-x, since the ESC is already spent.
  EXPECT_EQ(used, 3u);
}

// Input without a meaning still reports its full length, so the caller can drop it and go on with
// the next byte.
TEST(TerminalDecode, NothingUsableIsConsumedQuietly) {
  size_t used = 0;
  TermInput in = Decode("\x1b[?1;2c", true, &used);  // a device attribute report
  EXPECT_EQ(in.kind, TermInput::kNothing);
  EXPECT_EQ(used, 7u);
  in = Decode("\xe2\x82\xac", true, &used);  // the euro sign: not in code page 437
  EXPECT_EQ(in.kind, TermInput::kNothing);
  EXPECT_EQ(used, 3u);
  in = Decode("\x80", true, &used);  // a stray continuation byte
  EXPECT_EQ(in.kind, TermInput::kNothing);
  EXPECT_EQ(used, 1u);
  in = Decode("\x1b[99~", true, &used);
  EXPECT_EQ(in.kind, TermInput::kNothing);
  // The count includes the closing tilde: ESC, [, 9, 9 and ~ make 5. A smaller count would leave a
  // visible character behind as a typed key.
  EXPECT_EQ(used, 5u);
}

TEST(TerminalDecode, CtrlBackslashIsBreak) {
  // Other control bytes such as 0x01 and 0x1A come back as keys. 0x1C is the exception and has an
  // event kind of its own.
  TermInput in = Decode("\x1c");
  EXPECT_EQ(in.kind, TermInput::kBreak);
}

TEST(TerminalDecode, SgrMouseReports) {
  size_t used = 0;
  // An SGR report holds button, column and row, counted from 1, and ends in M for a press or m for
  // a release. The decoded position counts from 0, so column 10, row 5 becomes col 9, row 4.
  TermInput in = Decode("\x1b[<0;10;5M", true, &used);
  ASSERT_EQ(in.kind, TermInput::kMouse);
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(in.buttons, 1);
  EXPECT_EQ(in.row, 4);
  EXPECT_EQ(in.col, 9);
  in = Decode("\x1b[<0;10;5m", true, nullptr, 1);
  // The release is applied to the state passed in: button bit 1 was down, the report names the
  // left button, and 0 remains.
  EXPECT_EQ(in.buttons, 0);
  in = Decode("\x1b[<2;1;1M");
  // Button numbers in the report differ from the bits in the result: 0, 1 and 2 are left, middle
  // and right there, while the bits are 1 for left, 4 for middle and 2 for right.
  EXPECT_EQ(in.buttons, 2);  // right
  in = Decode("\x1b[<1;1;1M");
  EXPECT_EQ(in.buttons, 4);  // middle is the centre button
  in = Decode("\x1b[<32;20;7M", true, nullptr, 1);  // motion with the left button down
  // 32 is the motion flag added to the button number, so 32 means movement with button 0. The held
  // button must stay set during a drag.
  EXPECT_EQ(in.buttons, 1);
  EXPECT_EQ(in.col, 19);
  in = Decode("\x1b[<64;1;1M");  // the wheel scrolls like the arrows
  EXPECT_EQ(in.kind, TermInput::kKey);
  // Wheel reports 64 and 65 become the codes of the up and down arrows, 672 and 680, and arrive as
  // keys, not as mouse events.
  EXPECT_EQ(in.key, 672);
  in = Decode("\x1b[<65;1;1M");
  EXPECT_EQ(in.key, 680);
  in = Decode("\x1b[<0;0;0M");  // out of range coordinates are clamped, never negative
  // Subtracting 1 from a reported 0 would give -1, which is no valid row or column for a caller to
  // index with.
  EXPECT_EQ(in.row, 0);
  EXPECT_EQ(in.col, 0);
}

TEST(TerminalDecode, GarbageNeverOverrunsTheBuffer) {
  // Every prefix of every sequence, final or not, decodes inside its bounds.
  const std::string samples[] = {"\x1b[<0;10;5M", "\x1b[24;5~", "\x1b\x1b[A", "\xf0\x9f\x98\x80", "\x1b[M !!",
                                 "\x1bO5P", "\x1b[[B"};
  // n is the length handed over, so a sample of 10 bytes is decoded at 10 lengths, twice at each:
  // once with more input possible and once as final.
  for (const std::string& s : samples)
    for (size_t n = 1; n <= s.size(); ++n)
      for (bool final : {false, true}) {
        TermInput in;
        size_t used = DecodeTermInput(reinterpret_cast<const uint8_t*>(s.data()), n, final, 0, &in);
        // A caller that removes the used bytes from its buffer would run past the end if the count
        // were larger than n.
        EXPECT_LE(used, n);
        if (final) {
          // Zero is a valid answer only while more input may come. On final input it would leave a
          // loop that decodes until the buffer is empty running forever.
          EXPECT_GT(used, 0u) << "a final decode always makes progress";
        }
      }
}

TEST(Cp437, GlyphsSpotChecks) {
  EXPECT_STREQ(Cp437Utf8('A'), "A");
  // Code 0 is drawn as a space. An empty string here would print nothing and move the rest of the
  // row one column to the left.
  EXPECT_STREQ(Cp437Utf8(0), " ");
  EXPECT_STREQ(Cp437Utf8(1), "\u263A");   // smiley
  EXPECT_STREQ(Cp437Utf8(3), "\u2665");   // heart
  EXPECT_STREQ(Cp437Utf8(0x10), "\u25BA");
  EXPECT_STREQ(Cp437Utf8(0x1E), "\u25B2");
  EXPECT_STREQ(Cp437Utf8(0x7F), "\u2302");  // house
  EXPECT_STREQ(Cp437Utf8(0x82), "\u00E9");
  EXPECT_STREQ(Cp437Utf8(0xB3), "\u2502");
  EXPECT_STREQ(Cp437Utf8(0xC4), "\u2500");
  EXPECT_STREQ(Cp437Utf8(0xC9), "\u2554");
  EXPECT_STREQ(Cp437Utf8(0xCD), "\u2550");
  EXPECT_STREQ(Cp437Utf8(0xDA), "\u250C");
  EXPECT_STREQ(Cp437Utf8(0xDB), "\u2588");
  EXPECT_STREQ(Cp437Utf8(0xE1), "\u00DF");
  EXPECT_STREQ(Cp437Utf8(0xFE), "\u25A0");  // the close box
  EXPECT_STREQ(Cp437Utf8(0xFF), "\u00A0");
}

TEST(Cp437, EveryGlyphIsOneCharacterAndMapsBack) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int i = 0; i < 256; ++i) {
    const char* g = Cp437Utf8(static_cast<uint8_t>(i));
    ASSERT_NE(g[0], 0) << i;
    // The upper half must survive the trip to Unicode and back, which rules out two of these codes
    // sharing one Unicode value.
    if (i >= 128) {
      EXPECT_EQ(Cp437FromUnicode(Cp437Unicode(static_cast<uint8_t>(i))), i) << i;
    }
    // Printable ASCII maps to itself. 127 is left out because its glyph is the house, and the
    // codes below 32 because they are control characters when typed.
    if (i >= 32 && i < 127) {
      EXPECT_EQ(Cp437FromUnicode(static_cast<uint32_t>(i)), i);
    }
  }
  // -1 stands for a character the code page lacks. The decoder test above expects the same euro
  // sign to be consumed without a key.
  EXPECT_EQ(Cp437FromUnicode(0x20AC), -1);  // euro
  EXPECT_EQ(Cp437FromUnicode(0x263A), -1);  // the smiley is a control character when typed
  EXPECT_EQ(Cp437FromUnicode(10), -1);
}

// A cell is two bytes, character then attribute, stored row by row, so the cell at row r and
// column c starts at (r * cols + c) * 2.
std::vector<uint8_t> Blank(int rows, int cols, uint8_t attr = 0x07) {
  std::vector<uint8_t> v(static_cast<size_t>(rows) * cols * 2);
  for (size_t i = 0; i < v.size(); i += 2) {
    v[i] = ' ';
    v[i + 1] = attr;
  }
  return v;
}

TEST(TerminalRender, OnlyChangedCellsAreSent) {
  // The frame remembers what was drawn last, and RenderDiff compares against it. The calls below
  // therefore build on one another and must keep their order.
  TermFrame frame;
  TermDrawOptions opt;
  auto cells = Blank(25, 80);
  std::string out;
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  // A new frame knows nothing about the screen, so the first render starts by clearing it.
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  out.clear();
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  EXPECT_EQ(out, "");  // nothing changed, nothing sent
  cells[(3 * 80 + 10) * 2] = 0xC9;
  cells[(3 * 80 + 10) * 2 + 1] = 0x1E;  // yellow on blue
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  // Cell (3, 10) counts from 0 and the terminal from 1, hence 4;11. In 0x1E the low half E is
  // yellow, 93, and the high half 1 is blue, 44. The exact match also proves that no other cell
  // was sent.
  EXPECT_EQ(out, "\x1b[4;11H\x1b[0;93;44m\u2554");
}

TEST(TerminalRender, AttributesAsAnsiColours) {
  // The leading 0 resets the terminal first, so bold, blink or reverse from the cell before cannot
  // carry over.
  EXPECT_EQ(AttrSgr(0x07, false, true), "\x1b[0;37;40m");
  EXPECT_EQ(AttrSgr(0x1F, false, true), "\x1b[0;97;44m");
  // PC colours have blue as 1 and red as 4, ANSI has red as 1 and blue as 4, so the two must be
  // swapped: background 4 becomes 41. Foregrounds from 8 up use the 90s.
  EXPECT_EQ(AttrSgr(0x4E, false, true), "\x1b[0;93;41m");  // yellow on red
  EXPECT_EQ(AttrSgr(0x36, false, true), "\x1b[0;33;46m");  // brown on cyan
  EXPECT_EQ(AttrSgr(0x9F, false, true), "\x1b[0;97;104m"); // bright background
  // The third argument decides what the top attribute bit means. 0x9F gives the bright background
  // 104 when it is true, and blue 44 with blink 5 when it is false.
  EXPECT_EQ(AttrSgr(0x9F, false, false), "\x1b[0;97;44;5m");  // or blinking
  // Monochrome: normal, bright, underline, reverse.
  EXPECT_EQ(AttrSgr(0x07, true, true), "\x1b[0m");
  EXPECT_EQ(AttrSgr(0x0F, true, true), "\x1b[0;1m");
  EXPECT_EQ(AttrSgr(0x01, true, true), "\x1b[0;4m");
  EXPECT_EQ(AttrSgr(0x70, true, true), "\x1b[0;7m");
}

TEST(TerminalRender, AttributesAsTheVgaPaletteOnTrueColourTerminals) {
  // The 16 colours with the PC's own shades: brown is AA5500 (not the ANSI
  // yellow), bright white FFFFFF, light blue 5555FF.
  EXPECT_EQ(AttrSgr(0x07, false, true, true), "\x1b[0;38;2;170;170;170;48;2;0;0;0m");
  EXPECT_EQ(AttrSgr(0x1F, false, true, true), "\x1b[0;38;2;255;255;255;48;2;0;0;170m");
  EXPECT_EQ(AttrSgr(0x36, false, true, true), "\x1b[0;38;2;170;85;0;48;2;0;170;170m");
  EXPECT_EQ(AttrSgr(0x9E, false, true, true), "\x1b[0;38;2;255;255;85;48;2;85;85;255m");  // bright background
  // With the top bit read as blink, the background of 0x9E shrinks from 9, light blue, to 1, plain
  // blue, and the 5 is added.
  EXPECT_EQ(AttrSgr(0x9E, false, false, true), "\x1b[0;38;2;255;255;85;48;2;0;0;170;5m");  // or blinking
  // Monochrome is drawn as the monochrome adapter whatever the terminal.
  EXPECT_EQ(AttrSgr(0x70, true, true, true), "\x1b[0;7m");
  // The terminal's word decides.
  setenv("COLORTERM", "truecolor", 1);
  EXPECT_TRUE(TermTrueColourWanted());
  setenv("COLORTERM", "24bit", 1);
  EXPECT_TRUE(TermTrueColourWanted());
  setenv("COLORTERM", "yes", 1);
  // A value being present is not enough: "yes" does not name a colour depth, so true colour stays
  // off.
  EXPECT_FALSE(TermTrueColourWanted());
  unsetenv("COLORTERM");
  EXPECT_FALSE(TermTrueColourWanted());
}

TEST(TerminalRender, SmallTerminalDrawsTheBufferClipped) {
  TermFrame frame;
  TermDrawOptions opt;
  opt.termRows = 10;
  opt.termCols = 40;
  auto cells = Blank(25, 80);
  cells[(24 * 80 + 79) * 2] = 'X';  // outside the terminal
  // Row 9, column 39 counted from 0 is the last cell of a terminal of 10 by 40, so a clip that
  // stops one cell early would lose it.
  cells[(9 * 80 + 39) * 2] = 'Y';   // the last visible cell
  std::string out;
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  EXPECT_EQ(out.find('X'), std::string::npos);
  EXPECT_NE(out.find('Y'), std::string::npos);
  EXPECT_NE(out.find("\x1b[10;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);  // no row beyond the terminal
  EXPECT_EQ(out.find(";41H"), std::string::npos);      // no column beyond it
}

TEST(TerminalRender, CursorShapes) {
  TermFrame frame;
  TermDrawOptions opt;
  auto cells = Blank(25, 80);
  std::string out;
  opt.cursorShape = 'b';
  opt.cursorRow = 5;
  opt.cursorCol = 7;
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  // The order is position, shape, then show. Row 5, column 7 becomes 6;8, and "2 q" selects the
  // steady block.
  EXPECT_NE(out.find("\x1b[6;8H\x1b[2 q\x1b[?25h"), std::string::npos);
  out.clear();
  opt.cursorShape = 'l';
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  // Position and cells are unchanged, so only the new shape, 4 for a steady underline, is sent
  // along with the show sequence.
  EXPECT_EQ(out, "\x1b[4 q\x1b[?25h");
  out.clear();
  opt.cursorShape = 'o';
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  EXPECT_EQ(out, "\x1b[?25l");
  out.clear();
  opt.cursorShape = 'b';
  opt.cursorRow = 30;  // outside: hidden
  RenderDiff(frame, cells.data(), 25, 80, opt, out);
  // The cursor was already hidden by the step before, so hiding it again costs no output. This
  // result depends on the 'o' step running first.
  EXPECT_EQ(out, "");
}

TEST(TerminalBreak, FlagIsTestedAndCleared) {
  TakeBreak();
  TermSetBreak();
  EXPECT_TRUE(TermTakeBreak());
  // Reading the flag also clears it, so one break request is acted on once.
  EXPECT_FALSE(TermTakeBreak());
}

}  // namespace
