// The built-in family of Str:Print, Char:Print, File:Print, Arr:Printers and Quen:Printer.
//
// A destination is a text whose last blank-separated word names the device.
// The words are exactly "screen", "prn", "aux", "lpt1".."lpt9", "com1".."com9"
// and, for File:Print, "file"; a word that only begins like one (a printer
// called "laser", "co", "lpt") is no port. Where the ports really print is
// chosen by the environment (platform/printdev.h), never by program text.
#include "output/print.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "data/files.h"
#include "lang/builtins.h"
#include "lang/interp.h"
#include "lib/args.h"
#include "lib/arrays.h"
#include "output/printstatus.h"
#include "platform/breaksignal.h"
#include "platform/printdev.h"
#include "runtime/config.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "platform/headless.h"
#include "store/bufferedfile.h"
#include "ui/keys.h"
#include "ui/window.h"
#include "ui/winout.h"

#include "output/output_internal.h"

namespace quen::output {

namespace {

constexpr int kLinesPerPage = 66;
constexpr int kScreenPageLines = 20;

enum class Dev { kNone, kScreen, kPrn, kAux, kLpt, kCom, kFile, kOther };

struct Destination {
  Dev dev = Dev::kPrn;
  int port = 0;      // 0-based for lpt and com
  std::string word;  // the device word as written
};

std::string LastWord(const char* text) {
  std::string s = text ? text : "";
  size_t end = s.find_last_not_of(' ');
  if (end == std::string::npos) return "";
  s.resize(end + 1);
  size_t start = s.find_last_of(' ');
  return start == std::string::npos ? s : s.substr(start + 1);
}

Destination ParseDestination(const char* text, bool fileWord) {
  Destination d;
  d.word = LastWord(text);
  std::string w = d.word;
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (w.empty() || w == "prn") d.dev = Dev::kPrn;
  else if (w == "aux") d.dev = Dev::kAux;
  else if (w == "screen") d.dev = Dev::kScreen;
  else if (fileWord && w == "file") d.dev = Dev::kFile;
  else if (w.size() == 4 && (w.compare(0, 3, "lpt") == 0 || w.compare(0, 3, "com") == 0) && w[3] >= '1' &&
           w[3] <= '9') {
    d.dev = w[0] == 'l' ? Dev::kLpt : Dev::kCom;
    d.port = w[3] - '1';
  } else {
    d.dev = Dev::kOther;
  }
  return d;
}

// A file name the copy may write: a plain name in the current directory.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name[0] == '-') return false;
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// One print job on a device: the port is opened on first use and closed at the end.
struct Job {
  Destination dest;
  PrintPort port{};
  bool open = false;
  bool failed = false;  // the target could not be opened: reported once
  bool counting = false;
  int page = 0, line = 0;
  Window* status = nullptr;
};

void ScreenWrite(const char* s, int n) {
  if (Window* w = CurrentWindow()) {
    WindowWrite(w, s, n);
    WindowFlushOutput(w);
  } else {
    std::fwrite(s, 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
  }
}

bool EnsureOpen(Job* j) {
  if (j->open) return true;
  if (j->failed) return false;
  PrintPortKind kind = (j->dest.dev == Dev::kCom || j->dest.dev == Dev::kAux) ? PrintPortKind::kCom
                                                                              : PrintPortKind::kLpt;
  int port = (j->dest.dev == Dev::kLpt || j->dest.dev == Dev::kCom) ? j->dest.port : 0;
  if (PrintPortOpen(kind, port, &j->port) != PrintStatus::kOk) {
    j->failed = true;
    switch (j->dest.dev) {
      case Dev::kLpt: ReportError(kErrInvalidLpt, "Invalid LPT Printer"); break;
      case Dev::kCom: ReportError(kErrInvalidCom, "Invalid COM Printer"); break;
      default: ReportError(kErrCannotAccessPrn, "Couldn't access PRN"); break;
    }
    return false;
  }
  j->open = true;
  return true;
}

void EndJob(Job* j) {
  if (j->open) PrintPortClose(&j->port);
  j->open = false;
}

// Prints a string of n bytes on the job's device.
void PrintBytes(Job* j, const char* s, int n) {
  if (!s) return;
  if (j->counting) {
    if (std::memchr(s, '\f', static_cast<size_t>(n)) || j->line >= kLinesPerPage) {
      j->page++;
      j->line = 0;
      if (j->dest.dev != Dev::kScreen && j->status) ShowPrintStatus(j->status, j->page, j->line);
    }
  }
  switch (j->dest.dev) {
    case Dev::kScreen: ScreenWrite(s, n); return;
    case Dev::kLpt:
    case Dev::kCom: {
      if (!EnsureOpen(j)) return;
      // As a port takes the characters: a time-out drops the rest of the
      // string; a printer out of paper loses the character it refused, is
      // reported (once for the string) and printing goes on. A serial line has
      // no paper: a line that cannot take a character is a failed send.
      const bool lpt = j->dest.dev == Dev::kLpt;
      bool paperReported = false;
      int at = 0;
      while (at < n) {
        int written = 0;
        PrintStatus st = PrintPortWrite(&j->port, s + at, n - at, &written);
        at += written;
        if (st == PrintStatus::kOk) break;
        if (st == PrintStatus::kPaperOut && lpt) {
          if (!paperReported) ReportError(kErrPrinterOutOfPaper, "Printer out of paper");
          paperReported = true;
          ++at;
          continue;
        }
        if (lpt) ReportError(kErrPrinterTimedOut, "Printer timed out");
        else ReportError(kErrCannotPrintToCom, "Can't Print to COM");
        return;
      }
      return;
    }
    case Dev::kPrn:
    case Dev::kAux: {
      if (!EnsureOpen(j)) return;
      // The character device stops at 0x1A: a blank goes in its place.
      std::string copy(s, static_cast<size_t>(n));
      for (char& c : copy)
        if (c == 0x1A) c = ' ';
      int written = 0;
      PrintStatus st = PrintPortWrite(&j->port, copy.data(), n, &written);
      if (st != PrintStatus::kOk && written == 0 && n > 0) ReportError(kErrCannotAccessPrn, "Couldn't access PRN");
      else if (st != PrintStatus::kOk) ReportError(kErrIncompletePrn, "Printed incomplete string to PRN");
      return;
    }
    default: ReportError(kErrCannotPrintTo, "Can't print to", j->dest.word.c_str()); return;
  }
}

void PrintText(Job* j, const std::string& s) { PrintBytes(j, s.data(), static_cast<int>(s.size())); }

Value g_result;

Value* StrPrint(Value* const* args) {
  const Value* s = LibArg(args, 0);
  Job j;
  j.dest = ParseDestination(TextOrEmpty(LibArg(args, 1)), false);
  if (!s->isNull()) {
    const char* text = ValueToText(s);
    if (text) PrintBytes(&j, text, StrLen(text));
  }
  EndJob(&j);
  return g_words.one;
}

Value* CharPrint(Value* const* args) {
  const Value* code = LibArg(args, 0);
  Job j;
  j.dest = ParseDestination(TextOrEmpty(LibArg(args, 1)), false);
  char c = static_cast<char>(ValueToInt(code) & 0xFF);
  PrintBytes(&j, &c, 1);
  EndJob(&j);
  return g_words.one;
}

bool EscapeSet() { return EscapeState() != 0; }

bool RegularFile(const std::string& name) {
  std::string path = FileOpenPath(name.c_str());
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

// Copies a file to a plain file in the current directory (the regular-file rule).
Value* CopyToFile(const char* source, const std::string& target) {
  if (!PlainFileName(target)) {
    ReportError(kErrCannotPrintTo, "Can't print to", target.c_str());
    return nullptr;
  }
  CloseEntriesNamed(source);
  std::string from = FileOpenPath(source);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    ReportError(kErrCannotPrintFile, "Cannot print file", source);
    return nullptr;
  }
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
  int out = OpenRegularForWrite(target.c_str());
  if (out < 0) {
    close(in);
    ReportError(kErrCannotPrintTo, "Can't print to", target.c_str());
    return nullptr;
  }
  char buf[8192];
  bool ok = true;
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  if (n < 0) ok = false;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    ReportError(kErrCannotPrintTo, "Can't print to", target.c_str());
    return nullptr;
  }
  return g_words.one;
}

Value* FilePrint(Value* const* args) {
  std::string name = TextOrEmpty(LibArg(args, 0));
  Destination dest = ParseDestination(TextOrEmpty(LibArg(args, 1)), true);
  bool noFormFeed = !LibArg(args, 2)->isNull();
  if (dest.dev == Dev::kFile) {
    // The file name is asked for only where someone can answer.
    std::string answer;
    if (!AskPrintFileName(&answer)) return nullptr;
    return CopyToFile(name.c_str(), answer);
  }
  if (dest.dev == Dev::kOther) return CopyToFile(name.c_str(), dest.word);

  CloseEntriesNamed(name.c_str());
  // Only a regular file is printed (a fifo or a device would never end, or
  // block the opening); its lines are read by the file layer's line reader.
  BufferedFile* f = RegularFile(name) ? OpenFile("r", name.c_str()) : nullptr;
  if (!f) {
    ReportError(kErrCannotPrintFile, "Cannot print file", name.c_str());
    return nullptr;
  }

  Job j;
  j.dest = dest;
  j.counting = true;
  bool screen = dest.dev == Dev::kScreen;
  Window* w = nullptr;
  if (screen) {
    WindowRequest req;
    req.type = "print";
    req.row = -1;
    req.col = -1;
    req.len = 20;
    req.wid = 80;
    req.magic = 0;
    req.systemText = true;
    w = WindowCreate(req);
  } else {
    w = OpenPrintStatus("Printing to ", dest.word.c_str());
    j.status = w;
  }

  bool escaped = false;
  int shown = 0, printed = 0;
  std::string line;
  while (!EscapeSet()) {
    const char* got = ReadLine(f);
    if (!got) break;
    line = got;
    PrintText(&j, line);
    j.line++;
    shown++;
    if (screen) {
      ScreenWrite("\n", 1);
      if (line.find('\f') != std::string::npos || shown >= kScreenPageLines) {
        shown = 0;
        if (WaitForKey() == 27) {
          escaped = true;
          break;
        }
      }
    } else {
      if (line.empty() || line.back() != '\f') PrintText(&j, "\r\n");
      printed++;
      if (w) ShowPrintLineCount(w, printed);
    }
    // Between lines a waiting key is read (and so taken): Escape or a
    // double click ends the printing, any other key is dropped. In a headless
    // run the key script may go on here while a file prints to a device: a
    // script "wait N dump LABEL esc_key" dumps the status window after line
    // N + 1 and stops the printing there.
    if (!screen) HeadlessPassPoint();
    KeyCode k = PollKey() ? WaitForKey() : 0;
    if (k == kKeyBreak) {
      // Ctrl-Break is the interpreter's: the printing stops here and the
      // run stops at the end of the program's line.
      RaiseBreak();
      break;
    }
    if (k == 27 && screen) {
      escaped = true;
      break;
    }
    if (k == 27 || k == kKeyLeftDouble) break;
  }
  CloseFile(f);
  if (!escaped) {
    if (screen) WaitForKey();
    else if (!noFormFeed) PrintText(&j, "\f");
  }
  EndJob(&j);
  if (w && CurrentWindow() == w) WindowDelete();
  return g_words.one;
}

std::vector<std::string> PrinterLines() {
  std::vector<std::string> lines;
  const std::string& all = Config().printers;
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    std::string l = all.substr(at, nl - at);
    size_t a = l.find_first_not_of(" \t");
    size_t b = l.find_last_not_of(" \t\r");
    if (a != std::string::npos) lines.push_back(l.substr(a, b - a + 1));
    at = nl + 1;
  }
  if (lines.empty()) lines = {"Screen    SCREEN", "File        FILE", "Printer     LPT1"};
  return lines;
}

Value* ArrPrinters(Value* const*) {
  std::vector<std::string> lines = PrinterLines();
  std::vector<const char*> ptrs;
  for (const std::string& l : lines) ptrs.push_back(l.c_str());
  return NewArrayOfTexts(ptrs.data(), static_cast<int>(ptrs.size()), &g_result);
}

// The "Select Printer" window: a group around the printer list and two
// buttons. Its fields name the variables of the frame Quen:Printer runs it in.
constexpr const char* kSelectPrinter =
    "Group:\"&Printers\", Row:1 Col:1 Len:6 Wid:22\n"
    "Array:\"\" Field:\"PrintList\" Choice:\"PrintChoice\"\n"
    "\n"
    "Button:\"  &Go  \" Row:1 Col:32\n"
    "  Action:\"Dest=PrintList[PrintChoice]\"\n"
    "Button:\" &Cancel \" Row:4 Col:32 Action:\"Return ('Esc_Key')\"\n";

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Lets the user pick a line of the printer list: the line, or null when the
// window was cancelled (or nothing was chosen).
Value* QuenPrinter(Value* const*) {
  if (EscapeSet()) return nullptr;
  // A frame of its own holds the window's variables (and owns the window: it
  // goes when the frame is popped).
  if (!PushFrame(nullptr, false)) return nullptr;
  Value list{};
  ArrPrinters(nullptr);
  CopyValue(&g_result, &list);
  Value none{};
  AddVariable("printlist", &list);
  AddVariable("printchoice", &none);
  AddVariable("dest", &none);
  Value title{}, text{};
  Value* t = TextToStringValue(&title, "Select Printer");
  if (t != &title) CopyValue(t, &title);
  t = TextToStringValue(&text, kSelectPrinter);
  if (t != &text) CopyValue(t, &text);
  Value zero{};
  Value* args[7] = {&title, &zero, &zero, &zero, &zero, &zero, &text};
  Value* key = WinAddWith(args, 7);
  std::string answer = key && !key->isNull() && ValueToText(key) ? ValueToText(key) : "";
  Value dest{};
  Value ref{};
  if (FindVariable("dest", &ref, false)) CopyValue(Deref(&ref), &dest);
  PopFrame();
  if (SameNoCase(answer.c_str(), "esc_key") || dest.isNull()) return nullptr;
  CopyValue(&dest, &g_result);
  return &g_result;
}

// clang-format off
const BuiltinRow kRows[] = {
    {"str", "print", StrPrint, 2},
    {"char", "print", CharPrint, 2},
    {"file", "print", FilePrint, 3},
    {"arr", "printers", ArrPrinters, 0},
    {"quen", "printer", QuenPrinter, 0},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallPrintBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::output
