// The configuration file: defaults, reading, writing, colours and errors.
#include "runtime/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/sysflags.h"

using namespace quen::platform;
using namespace quen::runtime;

namespace {

// Gives every test its own temporary directory, points QUEN_INI into it and resets the
// process-wide settings and error list, so no test sees what another one left behind.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quen-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ini_ = dir_ + "/quen.ini";
    setenv("QUEN_INI", ini_.c_str(), 1);
    MutableConfig() = Settings{};
    ClearConfigErrors();
    FlagClear(sysflag::kSystemUp);
  }
  void TearDown() override {
    // rmdir removes only empty directories, so the file has to go first.
    std::remove(ini_.c_str());
    rmdir(dir_.c_str());
    unsetenv("QUEN_INI");
  }
  void Write(const std::string& text) {
    // Binary mode keeps \r\n and the Ctrl-Z byte exactly as given. The stream closes at the end of
    // the function, so a following ReadIni sees the whole text.
    std::ofstream f(ini_, std::ios::binary);
    f << text;
  }
  std::string Read() {
    std::ifstream f(ini_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_, ini_;
};

// The written file has this block twice, once below Window=start and once below Window=default.
const char* const kDefaultStyleLines =
    "+Mono/Color=Mono\r\n"
    "+Line Style=single\r\n"
    "+Border=Bright White/White\r\n"
    "+Title=Light Blue/White\r\n"
    "+Shadow=Light Magenta/Blue\r\n"
    "+Normal=Bright White/White\r\n"
    "+Low=Yellow/White\r\n"
    "+Medium=Light Blue/White\r\n"
    "+High=Yellow/Blue\r\n"
    "+Bold=Bright White/Blue\r\n"
    "+Message=Yellow/White\r\n";

TEST_F(ConfigTest, MissingFileIsWrittenWithTheDefaultLines) {
  ReadIni();
  std::string expected =
      "BIOS=No\r\nExplode=1\r\nMonochrome=No\r\nGraphics=No\r\nIsXt=Yes\r\nArrow=No\r\nMultiuser=No\r\n"
      "Mem Status=No\r\nRam Disk=\r\n \r\n \r\nWindow=start\r\n";
  expected += kDefaultStyleLines;
  expected += "Window=default\r\n";
  expected += kDefaultStyleLines;
  EXPECT_EQ(Read(), expected);
  EXPECT_TRUE(ConfigErrors().empty());
  // The settings stay at their defaults: mouse, scroll and XT bits, explode 1.
  EXPECT_EQ(Config().word, cfgbit::kMouse | cfgbit::kScroll | cfgbit::kIsXt);
  EXPECT_EQ(Config().explode, 1);
  // Both default styles exist in memory after the file was written. Reading that file back gives a
  // different count, as the next test shows.
  ASSERT_EQ(Config().styles.size(), 2u);
  EXPECT_STREQ(Config().styles[0].name, "start");
  EXPECT_STREQ(Config().styles[1].name, "default");
}

TEST_F(ConfigTest, TheWrittenFileReadsBackAsOneStyleNamedDefault) {
  ReadIni();
  std::string first = Read();
  // Back to the defaults before the second read, so that the values checked below come from the
  // file and not from the first call.
  MutableConfig() = Settings{};
  ReadIni();
  EXPECT_TRUE(ConfigErrors().empty());
  // The file has two Window lines, but the style named start gives way to the one after it. Two
  // other names stay side by side, as in the next test.
  ASSERT_EQ(Config().styles.size(), 1u);
  const WindowStyle& s = Config().styles[0];
  EXPECT_STREQ(s.name, "default");
  EXPECT_EQ(s.kind, 'm');
  EXPECT_STREQ(s.lineStyle, "single");
  // The background is the high half and the foreground the low half: Bright White is 15 and White
  // is 7, which makes 0x7F. Index 0 comes from the Normal line, 3 from High and 24 from Shadow.
  EXPECT_EQ(s.attr[0], 0x7F);
  EXPECT_EQ(s.attr[3], 0x1E);
  EXPECT_EQ(s.attr[24], 0x1D);
  EXPECT_EQ(Config().word, cfgbit::kMouse | cfgbit::kScroll | cfgbit::kIsXt);
  EXPECT_EQ(Read(), first);  // an existing file is not rewritten
}

TEST_F(ConfigTest, StylesAndTheirColours) {
  Write("Window=blue\n+Mono/Color=Color\n+Line Style=Double\n+Normal=Yellow/Blue\n+Title=14/1\n"
        "Window=second\n+Border=Light Cyan/Blue\n+Shadow=0\n");
  ReadIni();
  ASSERT_EQ(Config().styles.size(), 2u);
  const WindowStyle& a = Config().styles[0];
  EXPECT_STREQ(a.name, "blue");
  // The kind is 'c' only because of the Mono/Color line. The second style has no such line and
  // keeps 'm'.
  EXPECT_EQ(a.kind, 'c');
  EXPECT_STREQ(a.lineStyle, "double");
  EXPECT_EQ(a.attr[0], 0x1E);
  // Colours may be given as numbers: 14/1 is 1 * 16 + 14 = 30, or 0x1E, the same byte as
  // Yellow/Blue.
  EXPECT_EQ(a.attr[23], 0x1E);
  const WindowStyle& b = Config().styles[1];
  EXPECT_STREQ(b.name, "second");
  EXPECT_EQ(b.kind, 'm');
  EXPECT_EQ(b.attr[22], 0x1B);
  // Without a slash the single value is the foreground and the background is 0.
  EXPECT_EQ(b.attr[24], 0x00);
  EXPECT_EQ(b.attr[1], 0x7E);  // the rest keep the new style's defaults
}

// Short and long spellings reach the same bit, as do keys in any case and with blanks around the
// equal sign. A value left empty, as in "Mouse=", counts as no.
TEST_F(ConfigTest, FourLetterKeysAndYesNoValues) {
  struct Case {
    const char* line;
    uint16_t bit;
    bool on;
  } cases[] = {
      {"mono=on", cfgbit::kMono, true},           {"MONOCHROME=True", cfgbit::kMono, true},
      {"Mono = yes", cfgbit::kMono, true},        {"Monochrome=No", cfgbit::kMono, false},
      {"Multiuser=off", cfgbit::kMultiUser, false}, {"Mouse=FALSE", cfgbit::kMouse, false},
      {"Mouse=", cfgbit::kMouse, false},          {"Mem Status=Yes", cfgbit::kMemStatus, true},
      {"Memory=Yes", cfgbit::kMemStatus, true},   {"Scroll=no", cfgbit::kScroll, false},
      {"IsXt=no", cfgbit::kIsXt, false},          {"Arrow=yes", cfgbit::kArrow, true},
      {"Graphics=yes", cfgbit::kGraphics, true},  {"BIOS=yes", cfgbit::kBios, true},
      {"Debug=yes", cfgbit::kDebug, true},
  };
  for (const Case& c : cases) {
    // The word starts with the opposite of the expected bit, so a line that was ignored would make
    // the check fail.
    MutableConfig().word = c.on ? 0 : 0xFFFF;
    ParseLine(c.line);
    EXPECT_EQ((Config().word & c.bit) != 0, c.on) << c.line;
    EXPECT_TRUE(ConfigErrors().empty()) << c.line;
  }
}

TEST_F(ConfigTest, ValueSettings) {
  ParseLine("Explode=12");
  // Only the first character of the value counts, so 12 gives 1.
  EXPECT_EQ(Config().explode, 1);
  ParseLine("Explode=x");
  EXPECT_EQ(Config().explode, 0);
  // Sets a value other than 0 again, so that the 0 expected after "!" must come from that line.
  ParseLine("Explode=9");
  EXPECT_EQ(Config().explode, 9);
  ParseLine("Explode=!");
  EXPECT_EQ(Config().explode, 0);
  ParseLine("Decimal=,");
  EXPECT_EQ(Config().decimalSeparator, ',');
  // One setting drives both separators: choosing a comma for decimals makes the point the
  // thousands separator, and the other way round.
  EXPECT_EQ(Config().thousandsSeparator, '.');
  ParseLine("Decimal=.");
  EXPECT_EQ(Config().decimalSeparator, '.');
  EXPECT_EQ(Config().thousandsSeparator, ',');
  ParseLine("Ram Disk=D:");
  // A missing final backslash is added, while the path below that already has one is not given a
  // second.
  EXPECT_EQ(Config().swapDir, "D:\\");
  ParseLine("Ram Disk=");
  EXPECT_EQ(Config().swapDir, "D:\\");  // an empty value changes nothing
  ParseLine("Ram Disk=E:\\tmp\\");
  EXPECT_EQ(Config().swapDir, "E:\\tmp\\");
  ParseLine("Flush=1234567890123");
  EXPECT_TRUE(Config().reserveSet);
  // The value is cut to nine digits, 123456789, and then to its low 16 bits, which leaves 52501.
  EXPECT_EQ(Config().reserveKB, static_cast<uint16_t>(123456789u));
  ParseLine("Printer=LPT1");
  ParseLine("Printer=COM1:9600");
  // Repeated Printer lines add up, with a newline after each entry, where other settings are
  // replaced.
  EXPECT_EQ(Config().printers, "LPT1\nCOM1:9600\n");
  EXPECT_TRUE(ConfigErrors().empty());
}

TEST_F(ConfigTest, ErrorsAreReportedAndReadingGoesOn) {
  // The literal is split after \x1a because the E of Explode is a hex digit and would otherwise
  // become part of the escape.
  Write("Mono=maybe\nMon=yes\nno equal sign here\nGarbage=1\n\x1a" "Explode=3\n");
  ReadIni();
  ASSERT_EQ(ConfigErrors().size(), 4u);
  EXPECT_EQ(ConfigErrors()[0].number, kErrIniYesNo);
  // The text quotes the value that was not understood, not the key before it.
  EXPECT_EQ(ConfigErrors()[0].text, "INI: Unknown command maybe");
  EXPECT_EQ(ConfigErrors()[1].number, kErrIniKey);  // "mon=" matches nothing
  EXPECT_EQ(ConfigErrors()[2].number, kErrIniEqual);
  EXPECT_EQ(ConfigErrors()[3].number, kErrIniKey);
  EXPECT_EQ(Config().explode, 1);  // Ctrl-Z ends the file
  // The lines after an error were still read and the run goes on.
  Write("Explode=5\nbad line\nExplode=7\nMonochrome=yes\n");
  // Empties the list so that the count below covers the second file alone.
  ClearConfigErrors();
  ReadIni();
  EXPECT_EQ(ConfigErrors().size(), 1u);
  // 7 comes from the line after the bad one. A reader that stopped at the error would leave 5.
  EXPECT_EQ(Config().explode, 7);
  EXPECT_TRUE(ConfigBit(cfgbit::kMono));
}

TEST_F(ConfigTest, RereadKeepsBitsTheFileDoesNotName) {
  Write("Arrow=yes\n");
  ReadIni();
  EXPECT_TRUE(ConfigBit(cfgbit::kArrow));
  Write("Mouse=no\nScroll=no\n");
  // The settings are deliberately not reset between the two reads, since the test is about what
  // the second read leaves alone.
  ReadIni();
  EXPECT_TRUE(ConfigBit(cfgbit::kArrow));   // not in the file: unchanged
  EXPECT_FALSE(ConfigBit(cfgbit::kMouse));  // the default bits are set again, then the file clears them
  EXPECT_FALSE(ConfigBit(cfgbit::kScroll));
  EXPECT_EQ(Config().styles.size(), 1u);    // "start" only (no Window line): nothing else added
}

TEST_F(ConfigTest, LinesAreNormalised) {
  Write("   Explode=4   \r\n\tWindow=tabbed\r\n\r\n");
  ReadIni();
  // The empty last line raises no error, unlike a line that has text but no equal sign.
  EXPECT_TRUE(ConfigErrors().empty());
  EXPECT_EQ(Config().explode, 4);
  ASSERT_EQ(Config().styles.size(), 1u);
  EXPECT_STREQ(Config().styles[0].name, "tabbed");
}

TEST_F(ConfigTest, LongValuesAreCut) {
  ParseLine("Window=a-very-long-style-name-beyond-twenty");
  ParseLine("+Line Style=DoubleDoubleDouble");
  const WindowStyle& s = Config().styles.back();
  // 19 characters of the name are kept, and 8 of the line style below, which is also turned into
  // lower case.
  EXPECT_EQ(std::string(s.name), "a-very-long-style-n");
  EXPECT_EQ(std::string(s.lineStyle), "doubledo");
}

struct ColourCase {
  const char* text;
  uint8_t attr;
};

TEST(ConfigColour, ParseColourTable) {
  ClearConfigErrors();
  const ColourCase cases[] = {
      {"Light Cyan/Blue", 0x1B},   {"Bright White/White", 0x7F}, {"Yellow/Blue", 0x1E}, {"14/1", 0x1E},
      {"Light Magenta/Blue", 0x1D}, {"Light Grey/Blue", 0x18},    {"Black/Black", 0x00}, {"0/7", 0x70},
      {"White", 0x07},             {"", 0x00},                   {"Red/Bright Green", 0xA4},
      {"Blink Red/Gray", 0x8C},    {"gray/blink blue", 0x98},    {"Brown/Cyan", 0x36},
  };
  // Light, Bright and Blink each add 8 to a base colour: Blink Red is 4 + 8 = 12 and Gray is 8, so
  // Blink Red/Gray is 0x8C. Light Grey is also 8, while White is 7.
  for (const ColourCase& c : cases) EXPECT_EQ(ParseColour(c.text), c.attr) << c.text;
  EXPECT_TRUE(ConfigErrors().empty());
  // The unknown foreground counts as 0 and the background is still used, so the result is 0x10
  // along with one error.
  EXPECT_EQ(ParseColour("Purple/Blue"), 0x10);
  ASSERT_EQ(ConfigErrors().size(), 1u);
  EXPECT_EQ(ConfigErrors()[0].number, kErrIniColour);
}

TEST(ConfigColour, ColourTextReadsBackAsTheSameByte) {
  EXPECT_EQ(ColourText(0x1E), "Yellow/Blue");
  EXPECT_EQ(ColourText(0x79), "Light Blue/White");
  EXPECT_EQ(ColourText(0x7F), "Bright White/White");
  EXPECT_EQ(ColourText(0x08), "Gray/Black");
  // The same added 8 is written Light in the foreground and Bright in the background, and
  // ParseColour has to accept both words.
  EXPECT_EQ(ColourText(0x9C), "Light Red/Bright Blue");
  ClearConfigErrors();
  // Covers all 256 attribute bytes, so a colour name changed in only one of the two functions
  // shows up here.
  for (int a = 0; a < 256; ++a)
    EXPECT_EQ(ParseColour(ColourText(static_cast<uint8_t>(a)).c_str()), a) << ColourText(static_cast<uint8_t>(a));
  EXPECT_TRUE(ConfigErrors().empty());
}

TEST_F(ConfigTest, UnwritableDirectoryIsReported) {
  std::string bad = dir_ + "/no/such/dir/quen.ini";
  setenv("QUEN_INI", bad.c_str(), 1);
  ReadIni();  // must not end the process
  ASSERT_GE(ConfigErrors().size(), 1u);
  // The write error is looked for at the end of the list because other errors may come before it.
  EXPECT_EQ(ConfigErrors().back().number, kErrIniWrite);
  ASSERT_EQ(Config().styles.size(), 2u);  // the defaults stand
  setenv("QUEN_INI", ini_.c_str(), 1);
}

}  // namespace

namespace {
// This is a plain TEST without the fixture, so it sets and clears QUEN_INI itself.
TEST(ConfigFileName, BesideTheExecutableWithItsNameUnlessQuenIniIsSet) {
  unsetenv("QUEN_INI");
  std::string first = IniPrimaryName();
  // The name is that of the test executable, so renaming that program means changing it here and
  // below.
  const std::string tail = "/unit_runtime.ini";
  // Stops the test before the subtraction below, which would wrap around for a shorter name and
  // make substr throw.
  ASSERT_GE(first.size(), tail.size());
  EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
  EXPECT_EQ(first[0], '/');  // the executable's own directory, absolute
  EXPECT_EQ(IniSecondaryName(), "unit_runtime.ini");  // the same name in the current directory
  setenv("QUEN_INI", "/tmp/elsewhere/my.ini", 1);
  EXPECT_EQ(IniPrimaryName(), "/tmp/elsewhere/my.ini");
  unsetenv("QUEN_INI");
}
}  // namespace
