// The configuration file: lines of key "=" value beside the executable (the
// executable's name with ".ini", so quen.ini), read at start-up and by
// Quen:Ini, written with the current settings when it does not exist.
//
// Where the file lives:
//   - the environment variable QUEN_INI=FILE names it (tests, several setups);
//   - otherwise the executable's directory, NAME.ini; when that file cannot be
//     read, NAME.ini in the current directory; a default file is written to the
//     executable's directory, or to the current directory when the executable's
//     directory cannot be written.
//
// Errors in the file are reported and reading goes on with the next line. At
// start-up (before the system is up) they are printed on the console and never
// stop the interpreter from starting; once the system is up they are shown in
// an error box (ShowErrorBox) and the run continues.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"

namespace quen::runtime {

// The 55-byte window style record (kind, name, line style, 25 attribute bytes).
struct WindowStyle {
  char kind;            // 'm' monochrome, 'c' colour
  char name[20];
  char lineStyle[9];    // first letter: d double, t thick, b blank, else single
  uint8_t attr[25];     // attribute per index (0 normal .. 24 shadow)
};
static_assert(sizeof(WindowStyle) == 55, "a window style is 55 bytes");

// The bits of the configuration word.
namespace cfgbit {
constexpr uint16_t kMultiUser = 1;    // "mult"
constexpr uint16_t kMouse = 2;        // "mous"
constexpr uint16_t kBios = 4;         // "bios" (stored; the terminal has no BIOS path)
constexpr uint16_t kMono = 8;         // "mono"
constexpr uint16_t kGraphics = 16;    // "grap"
constexpr uint16_t kMemStatus = 32;   // "mem " / "memo"
constexpr uint16_t kDebug = 64;       // "debu" (stored only)
constexpr uint16_t kScroll = 128;     // "scro"
constexpr uint16_t kIsXt = 256;       // "isxt"
constexpr uint16_t kArrow = 512;      // "arro"
}  // namespace cfgbit

struct Settings {
  uint16_t word = 0;                 // the configuration word (cfgbit)
  int explode = 1;                   // 0..9
  bool reserveSet = false;           // "flus" was given
  uint16_t reserveKB = 30;           // memory reserve (KB) when reserveSet
  char decimalSeparator = '.';
  char thousandsSeparator = ',';
  bool haveSwapDir = false;
  std::string swapDir;               // ends in a backslash when set
  std::string printers;              // one printer per line, each ending in '\n'
  std::vector<WindowStyle> styles;
  bool lockOk = true;                // the lock test after reading succeeded
  int reads = 0;                     // ReadIni calls so far
  std::string fileName;              // the file read (or written) last
};

// The settings (the last ReadIni's).
const Settings& Config();
Settings& MutableConfig();  // tests and start-up
inline bool ConfigBit(uint16_t bit) { return (Config().word & bit) != 0; }

// The file names: the first (beside the executable or QUEN_INI) and the second
// (the same name in the current directory).
std::string IniPrimaryName();
std::string IniSecondaryName();

// (Re)reads the file; writes a default file when there is none.
void ReadIni();

// The separators of numbers in texts (the configuration's, "." and "," by
// default), read by the cell conversions.
extern char g_decimalSeparator;
extern char g_thousandsSeparator;
// Writes the current settings as a new file. False when it could not be written.
bool WriteIni();
// One line, leading blanks already skipped.
void ParseLine(const char* line);
// Appends a style with the default colours.
void NewStyle(const char* name);
// "Foreground/Background" to an attribute byte (error 150 for an unknown name).
uint8_t ParseColour(const char* text);
// The colour text of an attribute byte ("Yellow/Blue"); reading it back with
// ParseColour gives the same byte.
std::string ColourText(uint8_t attr);

// Configuration errors reported so far (tests, the start-up summary).
struct ConfigErrorRecord {
  int number;
  std::string text;
};
const std::vector<ConfigErrorRecord>& ConfigErrors();
void ClearConfigErrors();

}  // namespace quen::runtime
