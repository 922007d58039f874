// Error reporting, the recorded error and its delivery. The delivery path (the
// global fields, the "error" event, the message box) goes through the
// interfaces the interpreter and the screen register, so that this file
// depends on neither.
#include "runtime/errors.h"

#include "platform/errorbox.h"
#include "platform/fileerror.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/console.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"

using namespace quen::platform;

namespace quen::runtime {

ErrorDelivery g_errorDelivery;

namespace {
RecordedError g_pending;
LastReport g_last;
bool g_reporting = false;
bool g_delivering = false;
bool g_fatalBoxShown = false;

// The message: the message text (at most 80 characters), then each further
// text after one space while the whole stays below 80 characters; a text that
// would not fit is left out.
void BuildMessage(char* out, int size, const char* message, const char* const* texts) {
  std::snprintf(out, static_cast<size_t>(size), "%.80s", message ? message : "");
  for (int i = 0; i < 5 && texts[i]; ++i) {
    size_t len = std::strlen(out);
    if (len + 1 + std::strlen(texts[i]) >= 80) continue;
    out[len] = ' ';
    std::strcpy(out + len + 1, texts[i]);
  }
}

char* Dup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// The standard message of an operating-system error number.
const char* DosErrorText(int n) { return std::strerror(n); }

ErrorListener g_listener = HandleErrorReport;
}  // namespace

void SetErrorListener(ErrorListener listener) { g_listener = listener; }
void ResetErrorListener() { g_listener = HandleErrorReport; }

void ReportOnConsole(const char* title, const char* text) {
  g_console.beforeOutput();
  std::fflush(stdout);
  char where[160] = {};
  g_errorDelivery.sourceLocation(where, sizeof where);
  std::string out;
  if (*where) {
    out += where;
    out += ": ";
  }
  // The first paragraph (the message) follows the title on its line; the
  // others (the line, the method, the DOS error) each on a line of their own.
  const char* t = text ? text : "";
  const char* end = std::strstr(t, "\n\n");
  std::string first = end ? std::string(t, static_cast<size_t>(end - t)) : std::string(t);
  out += title ? title : "";
  if (!first.empty()) {
    if (title && *title) out += ": ";
    for (char c : first) out += c == '\n' ? ' ' : c;
  }
  out += '\n';
  while (end) {
    const char* p = end + 2;
    end = std::strstr(p, "\n\n");
    std::string para = end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
    if (para.empty()) continue;
    out += "  ";
    for (char c : para) out += c == '\n' ? ' ' : c;
    out += '\n';
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void ReportError(int number, const char* message, const char* t1, const char* t2, const char* t3,
                 const char* t4, const char* t5) {
  const char* texts[6] = {t1, t2, t3, t4, t5, nullptr};
  for (int i = 0; i < 5; ++i)
    if (!texts[i]) {
      for (int j = i; j < 5; ++j) texts[j] = nullptr;
      break;
    }
  char built[96];
  BuildMessage(built, sizeof built, message, texts);
  g_last.number = number;
  std::snprintf(g_last.message, sizeof g_last.message, "%s", built);
  ++g_last.count;
  g_listener(number, built);
}

void HandleErrorReport(int number, const char* built) {
  bool up = FlagOn(sysflag::kSystemUp);
  bool fatalRange = number > 10000 && number < 20000;
  if (up && FlagOn(sysflag::kErrorPending) && !fatalRange) return;
  if (up && number > 20000) return;
  if (g_reporting) return;
  int dosError = errno;
  g_reporting = true;

  // An ordinary error before the system is up (reading the configuration, for
  // example) is shown on the console and the start continues: it must not make
  // the interpreter unable to start.
  if (!up && number < 10000 && !FlagOn(sysflag::kShuttingDown)) {
    char title[32];
    std::snprintf(title, sizeof title, "QUEN Error %d", number);
    ReportOnConsole(title, built);
    g_reporting = false;
    return;
  }

  if (!up || fatalRange) {
    char fatal[384];
    const char* line = g_errorDelivery.lineText();
    if (line && *line)
      std::snprintf(fatal, sizeof fatal, "%s\nExecuting %s", built, line);
    else
      std::snprintf(fatal, sizeof fatal, "%s", built);
    bool shown = false;
    if (up && !g_fatalBoxShown) {
      FlagClear(sysflag::kSystemUp);
      shown = g_fatalBoxShown = ShowErrorBox("Error", fatal);
    }
    if (!shown) {
      // On the console: standard error, where a program's own output is not.
      std::string console = built;
      if (line && *line) console += std::string("\n\nExecuting ") + line;
      ReportOnConsole("Error", console.c_str());
    }
    FlagClear(sysflag::kSystemUp);
    ClearPendingError();
    g_reporting = false;
    // A fatal error is a failure: when the program set no exit status of its
    // own, the process ends with status 1.
    int status = Shutdown();
    EndProcess(status == 0 ? 1 : status);
    return;
  }

  ClearPendingError();
  FlagSet(sysflag::kErrorPending);
  g_pending.number = number;
  g_pending.dosError = dosError;
  std::snprintf(g_pending.message, sizeof g_pending.message, "%.79s", built);
  const char* line = g_errorDelivery.lineText();
  if (line) g_pending.lineText = Dup(line);
  char pos[128] = {};
  g_errorDelivery.position(pos, sizeof pos);
  if (*pos) g_pending.positionText = Dup(pos);
  g_reporting = false;
}

const RecordedError& PendingError() { return g_pending; }
bool ErrorPending() { return FlagOn(sysflag::kErrorPending); }

void ClearPendingError() {
  std::free(g_pending.lineText);
  std::free(g_pending.positionText);
  g_pending = RecordedError{};
  FlagClear(sysflag::kErrorPending);
}

void DeliverPendingError() {
  if (!ErrorPending() || g_delivering) return;
  if (FlagOn(sysflag::kAbandon)) {
    ClearPendingError();
    return;
  }
  if (FlagOn(sysflag::kCriticalError)) {
    ReportDeviceError();
    ClearPendingError();
    return;
  }
  g_delivering = true;
  const int number = g_pending.number;
  g_errorDelivery.setGlobalInt("errnum", number);
  g_errorDelivery.setGlobalInt("errdos", g_pending.dosError);
  g_errorDelivery.setGlobalText("errline", g_pending.lineText);
  g_errorDelivery.setGlobalText("errtop", g_pending.positionText);
  g_errorDelivery.setGlobalText("errmsg", g_pending.message);
  bool handled = g_errorDelivery.raiseEvent(number);
  bool altX = false;
  if (!handled) {
    char title[32];
    std::snprintf(title, sizeof title, "QUEN Error %d", number);
    char text[768];
    int n = std::snprintf(text, sizeof text, "%s", g_pending.message);
    auto add = [&](const char* fmt, const char* s) {
      if (n < 0 || n >= static_cast<int>(sizeof text)) return;
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n\n");
      if (n < static_cast<int>(sizeof text)) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), fmt, s);
    };
    if (g_pending.lineText && *g_pending.lineText) add("Executing: %s", g_pending.lineText);
    if (g_pending.positionText && *g_pending.positionText) add("Method %s", g_pending.positionText);
    if (g_pending.dosError != 0) add("DOS error: %s", DosErrorText(g_pending.dosError));
    // While the box is shown the unwinding and exit requests wait.
    uint32_t saved = g_systemFlags & (sysflag::kUnwinding | sysflag::kExitRequested);
    FlagClear(sysflag::kUnwinding | sysflag::kExitRequested);
    // Without a box, or with nobody to answer it (no terminal and no key
    // script), the report goes to standard error and the run goes on as if
    // the box had been closed with Enter.
    if (!ShowErrorBox(title, text, &altX)) ReportOnConsole(title, text);
    g_systemFlags |= saved;
  }
  if (altX) RequestExit(0, nullptr, nullptr);
  if (number < 20000) FlagSet(sysflag::kUnwinding);
  g_errorDelivery.setGlobalInt("errnum", 0);
  g_errorDelivery.setGlobalText("errline", nullptr);
  g_errorDelivery.setGlobalText("errtop", nullptr);
  g_errorDelivery.setGlobalText("errmsg", nullptr);
  ClearPendingError();
  g_delivering = false;
}

const LastReport& LastErrorReport() { return g_last; }
void ResetErrorReports() {
  g_last = LastReport{};
  g_fatalBoxShown = false;
}

}  // namespace quen::runtime
