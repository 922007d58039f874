// The configuration file (see config.h for where it lives).
#include "runtime/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errorbox.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"

using namespace quen::platform;

namespace quen::runtime {

char g_decimalSeparator = '.';
char g_thousandsSeparator = ',';

namespace {
Settings g_settings;
std::vector<ConfigErrorRecord> g_errors;

void Lower(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void CopyField(char* dst, const std::string& src, size_t size) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, 0, size - n);
}

// A configuration error. Reading always goes on. Before the system is up the
// message goes to the console (the interpreter still starts: a mistake in the
// file must not make the interpreter unusable); once it is up, the colour error
// is an ordinary error and the others are shown in a box, without ending the run.
void ConfigError(int number, const char* message, const std::string& text) {
  std::string full = message;
  if (!text.empty()) full += " " + text;
  if (full.size() > 79) full.resize(79);
  g_errors.push_back(ConfigErrorRecord{number, full});
  if (g_errors.size() > 200) g_errors.erase(g_errors.begin());  // a file of garbage keeps the list small
  if (FlagOn(sysflag::kSystemUp)) {
    if (number < 10000) {
      ReportError(number, message, text.c_str());
      return;
    }
    char title[32];
    std::snprintf(title, sizeof title, "QUEN Error %d", number);
    if (ShowErrorBox(title, full.c_str())) return;
  }
  char title[32];
  std::snprintf(title, sizeof title, "QUEN Error %d", number);
  ReportOnConsole(title, full.c_str());  // standard error, not the program's output
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "quen";
  buf[n] = 0;
  return buf;
}

// NAME.ini for the executable path: the extension is replaced by ".ini".
std::string IniNameFor(const std::string& exe) {
  size_t slash = exe.rfind('/');
  size_t dot = exe.rfind('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? exe.substr(0, dot) : exe;
  return base + ".ini";
}

// The lines of a file as ReadLine gives them: the line ends at CR, LF or
// Ctrl-Z (which ends the file), tabs become spaces to the next multiple of 8,
// trailing spaces go (a line of spaces keeps one).
std::vector<std::string> SplitLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t i = 0, n = data.size();
  size_t end = data.find('\x1a');
  if (end != std::string::npos) n = end;
  while (i < n) {
    size_t j = i;
    while (j < n && data[j] != '\r' && data[j] != '\n') ++j;
    std::string line;
    for (size_t k = i; k < j && line.size() < 32767; ++k) {
      if (data[k] == '\t') {
        do line += ' ';
        while (line.size() % 8 != 0);
      } else {
        line += data[k];
      }
    }
    size_t t = line.size();
    while (t > 1 && line[t - 1] == ' ') --t;
    line.resize(t);
    lines.push_back(line);
    // Skip CR and zero bytes up to and including one LF.
    while (j < n && (data[j] == '\r' || data[j] == '\0')) ++j;
    if (j < n && data[j] == '\n') ++j;
    i = j;
  }
  return lines;
}

bool ReadWholeFile(const std::string& name, std::string* out, int* fd) {
  int f = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > (16u << 20)) break;  // not a configuration file any more
  }
  *fd = f;
  return true;
}

// The lock test after reading (multi-user mode only, as the file layer's
// LockFile does nothing in single-user mode).
bool LockTest(int fd) {
  if (!(g_settings.word & cfgbit::kMultiUser)) return true;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_SETLK, &fl) != 0) return false;
  fl.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &fl);
  return true;
}

void SetBit(uint16_t bit, const char* value) {
  std::string v(value, std::strlen(value) < 2 ? std::strlen(value) : 2);
  Lower(v);
  if (v.empty() || v == "fa" || v == "no" || v == "of") g_settings.word &= static_cast<uint16_t>(~bit);
  else if (v == "tr" || v == "ye" || v == "on") g_settings.word |= bit;
  else ConfigError(kErrIniYesNo, "INI: Unknown command", value);
}

WindowStyle* LastStyle() {
  if (g_settings.styles.empty()) NewStyle("default");  // "+" keys before any style: a style to hold them
  return &g_settings.styles.back();
}

void SetStyleColour(int index, const char* value) { LastStyle()->attr[index] = ParseColour(value); }

// Bring the settings to the layers that keep their own copy.
void ApplySettings() {
  g_decimalSeparator = g_settings.decimalSeparator;
  g_thousandsSeparator = g_settings.thousandsSeparator;
  SetMemoryDebug((g_settings.word & cfgbit::kMemStatus) != 0);
  if (g_settings.reserveSet) SetMemoryReserveKB(g_settings.reserveKB);
  g_console.settingsRead();
}

bool WriteIniTo(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  auto line = [f](const std::string& text) {
    std::fputs(text.c_str(), f);
    std::fputs("\r\n", f);
  };
  auto yesNo = [](uint16_t bit) { return (g_settings.word & bit) ? std::string("Yes") : std::string("No"); };
  line("BIOS=" + yesNo(cfgbit::kBios));
  line("Explode=" + std::to_string(g_settings.explode));
  line("Monochrome=" + yesNo(cfgbit::kMono));
  line("Graphics=" + yesNo(cfgbit::kGraphics));
  line("IsXt=" + yesNo(cfgbit::kIsXt));
  line("Arrow=" + yesNo(cfgbit::kArrow));
  line("Multiuser=" + yesNo(cfgbit::kMultiUser));
  line("Mem Status=" + yesNo(cfgbit::kMemStatus));
  line("Ram Disk=" + (g_settings.haveSwapDir ? g_settings.swapDir : std::string()));
  line(" ");
  size_t at = 0;
  while (at < g_settings.printers.size()) {
    size_t nl = g_settings.printers.find('\n', at);
    if (nl == std::string::npos) nl = g_settings.printers.size();
    line("Printer=" + g_settings.printers.substr(at, nl - at));
    at = nl + 1;
  }
  line(" ");
  for (const WindowStyle& s : g_settings.styles) {
    line(std::string("Window=") + std::string(s.name, strnlen(s.name, sizeof s.name)));
    line(std::string("+Mono/Color=") + (s.kind == 'm' ? "Mono" : "Color"));
    line(std::string("+Line Style=") + std::string(s.lineStyle, strnlen(s.lineStyle, sizeof s.lineStyle)));
    line("+Border=" + ColourText(s.attr[22]));
    line("+Title=" + ColourText(s.attr[23]));
    line("+Shadow=" + ColourText(s.attr[24]));
    line("+Normal=" + ColourText(s.attr[0]));
    line("+Low=" + ColourText(s.attr[1]));
    line("+Medium=" + ColourText(s.attr[2]));
    line("+High=" + ColourText(s.attr[3]));
    line("+Bold=" + ColourText(s.attr[4]));
    line("+Message=" + ColourText(s.attr[5]));
  }
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (ok) g_settings.fileName = name;
  return ok;
}
}  // namespace

const Settings& Config() { return g_settings; }
Settings& MutableConfig() { return g_settings; }
const std::vector<ConfigErrorRecord>& ConfigErrors() { return g_errors; }
void ClearConfigErrors() { g_errors.clear(); }

std::string IniPrimaryName() {
  const char* env = std::getenv("QUEN_INI");
  if (env && *env) return env;
  return IniNameFor(ExecutablePath());
}

std::string IniSecondaryName() {
  std::string first = IniPrimaryName();
  size_t slash = first.rfind('/');
  return slash == std::string::npos ? first : first.substr(slash + 1);
}

void NewStyle(const char* name) {
  WindowStyle s;
  std::memset(&s, 0, sizeof s);
  s.kind = 'm';
  CopyField(s.name, name ? name : "", sizeof s.name);
  CopyField(s.lineStyle, "single", sizeof s.lineStyle);
  s.attr[0] = ParseColour("Bright White/White");
  s.attr[1] = ParseColour("Yellow/White");
  s.attr[2] = ParseColour("Light Blue/White");
  s.attr[3] = ParseColour("Yellow/Blue");
  s.attr[4] = ParseColour("Bright White/Blue");
  s.attr[5] = ParseColour("Yellow/White");
  s.attr[22] = ParseColour("Bright White/White");
  s.attr[23] = ParseColour("Light Blue/White");
  s.attr[24] = ParseColour("Light Magenta/Blue");
  g_settings.styles.push_back(s);
}

namespace {
// One part of a colour text as a colour number; -1 when it names none.
int ColourNumber(const std::string& part) {
  if (part.empty() || part[0] == '0') return 0;
  long n = std::strtol(part.c_str(), nullptr, 10);
  if (n >= 1) return static_cast<int>(n & 0xff);
  static const struct {
    const char* name;
    int number;
  } kNames[] = {{"black", 0}, {"blue", 1},    {"green", 2}, {"cyan", 3}, {"red", 4},     {"magenta", 5},
                {"brown", 6}, {"white", 7},   {"grey", 8},  {"gray", 8}, {"yellow", 14}};
  for (const auto& e : kNames)
    if (part.find(e.name) != std::string::npos) return e.number;
  return -1;
}

bool Brightens(const std::string& part) {
  return part.find("light") != std::string::npos || part.find("bright") != std::string::npos ||
         part.find("blink") != std::string::npos;
}
}  // namespace

uint8_t ParseColour(const char* text) {
  std::string t(text ? text : "");
  if (t.size() > 39) t.resize(39);
  Lower(t);
  size_t slash = t.find('/');
  std::string fg = slash == std::string::npos ? t : t.substr(0, slash);
  std::string bg = slash == std::string::npos ? std::string() : t.substr(slash + 1);
  int f = ColourNumber(fg), b = ColourNumber(bg);
  if (f < 0 || b < 0) ConfigError(kErrIniColour, "INI: Unknown color", text ? text : "");
  if (f < 0) f = 0;
  if (b < 0) b = 0;
  if (Brightens(fg)) f |= 8;
  int result = (f | (b << 4)) & 0xff;
  if (Brightens(bg)) result |= 0x80;
  return static_cast<uint8_t>(result);
}

std::string ColourText(uint8_t a) {
  static const char* const kNames[8] = {"Black", "Blue", "Green", "Cyan", "Red", "Magenta", "Brown", "White"};
  std::string fg = kNames[a & 7];
  if (a & 8) {
    if (fg == "Black") fg = "Gray";
    else if (fg == "White") fg = "Bright White";
    else if (fg == "Brown") fg = "Yellow";
    else fg = "Light " + fg;
  }
  std::string s = fg + "/";
  if (a & 0x80) s += "Bright ";
  s += kNames[(a >> 4) & 7];
  return s;
}

void ParseLine(const char* line) {
  if (!line || !*line || *line == 0x1a) return;
  const char* eq = std::strchr(line, '=');
  if (!eq) {
    ConfigError(kErrIniEqual, "INI: Equal sign required", line);
    return;
  }
  const char* value = eq + 1;
  while (*value == ' ' || *value == '\t') ++value;
  std::string key(line, strnlen(line, 4));
  Lower(key);
  static const char* const kKeys[] = {"bios", "scro", "expl", "flus", "mult", "isxt", "mem ", "memo", "mono", "grap",
                                      "mous", "arro", "prin", "deci", "ram ", "debu", "wind", "+mon", "+lin", "+bor",
                                      "+tit", "+mes", "+sha", "+nor", "+low", "+med", "+hig", "+bol"};
  int which = -1;
  for (int i = 0; i < static_cast<int>(sizeof kKeys / sizeof kKeys[0]); ++i)
    if (key == kKeys[i]) {
      which = i;
      break;
    }
  switch (which) {
    case 0: SetBit(cfgbit::kBios, value); break;
    case 1: SetBit(cfgbit::kScroll, value); break;
    case 2: {
      // The first character as a digit; anything that is not a digit gives 0.
      int e = *value - '0';
      g_settings.explode = (e < 0 || e > 9) ? 0 : e;
      break;
    }
    case 3: {
      char digits[10];
      std::snprintf(digits, sizeof digits, "%.9s", value);
      g_settings.reserveKB = static_cast<uint16_t>(std::strtoul(digits, nullptr, 10));
      g_settings.reserveSet = true;
      break;
    }
    case 4: SetBit(cfgbit::kMultiUser, value); break;
    case 5: SetBit(cfgbit::kIsXt, value); break;
    case 6: case 7: SetBit(cfgbit::kMemStatus, value); break;
    case 8: SetBit(cfgbit::kMono, value); break;
    case 9: SetBit(cfgbit::kGraphics, value); break;
    case 10: SetBit(cfgbit::kMouse, value); break;
    case 11: SetBit(cfgbit::kArrow, value); break;
    case 12:
      g_settings.printers += value;
      g_settings.printers += '\n';
      break;
    case 13:
      if (*value == ',') {
        g_settings.decimalSeparator = ',';
        g_settings.thousandsSeparator = '.';
      } else {
        g_settings.decimalSeparator = '.';
        g_settings.thousandsSeparator = ',';
      }
      break;
    case 14:
      if (*value) {
        g_settings.swapDir = value;
        if (g_settings.swapDir.back() != '\\') g_settings.swapDir += '\\';
        g_settings.haveSwapDir = true;
      }
      break;
    case 15: SetBit(cfgbit::kDebug, value); break;
    case 16:
      if (!g_settings.styles.empty() && strncasecmp(g_settings.styles.back().name, "start", 20) == 0)
        CopyField(g_settings.styles.back().name, value, sizeof g_settings.styles.back().name);
      else
        NewStyle(value);
      break;
    case 17: {
      char c = *value;
      LastStyle()->kind = (c == 'm' || c == 'M') ? 'm' : 'c';
      break;
    }
    case 18: {
      std::string ls = value;
      Lower(ls);
      CopyField(LastStyle()->lineStyle, ls, sizeof LastStyle()->lineStyle);
      break;
    }
    case 19: SetStyleColour(22, value); break;
    case 20: SetStyleColour(23, value); break;
    case 21: SetStyleColour(5, value); break;
    case 22: SetStyleColour(24, value); break;
    case 23: SetStyleColour(0, value); break;
    case 24: SetStyleColour(1, value); break;
    case 25: SetStyleColour(2, value); break;
    case 26: SetStyleColour(3, value); break;
    case 27: SetStyleColour(4, value); break;
    default: ConfigError(kErrIniKey, "INI: unknown command:", line); break;
  }
}

bool WriteIni() {
  std::string first = IniPrimaryName();
  if (WriteIniTo(first)) return true;
  // The executable's directory may not be writable (an installed program):
  // the file goes to the current directory instead.
  if (!std::getenv("QUEN_INI") || !*std::getenv("QUEN_INI")) {
    std::string second = IniSecondaryName();
    if (second != first && WriteIniTo(second)) return true;
  }
  ConfigError(kErrIniWrite, "INI: Cannot write file", first);
  return false;
}

void ReadIni() {
  g_settings.word |= cfgbit::kMouse | cfgbit::kScroll | cfgbit::kIsXt;
  g_settings.styles.clear();
  g_settings.haveSwapDir = false;
  g_settings.swapDir.clear();
  g_settings.printers.clear();
  NewStyle("start");
  ++g_settings.reads;

  std::string first = IniPrimaryName(), name = first, data;
  int fd = -1;
  bool opened = ReadWholeFile(name, &data, &fd);
  if (!opened && !(std::getenv("QUEN_INI") && *std::getenv("QUEN_INI"))) {
    name = IniSecondaryName();
    opened = ReadWholeFile(name, &data, &fd);
  }
  if (opened) {
    g_settings.fileName = name;
    for (const std::string& line : SplitLines(data)) {
      const char* p = line.c_str();
      while (*p == ' ') ++p;
      ParseLine(p);
    }
    g_settings.lockOk = LockTest(fd);
    ::close(fd);
  } else {
    NewStyle("default");
    if (WriteIni()) {
      // The written file is not parsed; the settings stay as they are. It only
      // has to be readable.
      int check = ::open(g_settings.fileName.c_str(), O_RDONLY | O_CLOEXEC);
      if (check < 0) ConfigError(kErrIniRead, "INI: Cannot read file", g_settings.fileName);
      else ::close(check);
    }
    g_settings.lockOk = true;
  }
  if (g_settings.styles.empty()) NewStyle("default");
  // The BIOS output option has no effect here: the terminal is the only output path.
  // SHARE is always present on Linux (record locks are part of the system), so
  // multi-user mode fails only when the lock test failed.
  if ((g_settings.word & cfgbit::kMultiUser) && !g_settings.lockOk)
    ConfigError(kErrIniMultiUser, "INI: Cannot use multiuser mode without SHARE.EXE loaded", "");
  ApplySettings();
}

}  // namespace quen::runtime
