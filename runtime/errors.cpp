// Error reporting and the recorded error. The delivery path (global fields,
// the "error" event, the message box) goes through g_hooks so that this file
// does not depend on the interpreter or the screen.
#include "runtime/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/hooks.h"
#include "runtime/sysflags.h"

namespace {
RecordedError g_pending;
LastReport g_last;
bool g_reporting = false;

void BuildMessage(char* out, int size, const char* message, const char* const* texts) {
  std::snprintf(out, static_cast<size_t>(size), "%.80s", message ? message : "");
  for (int i = 0; i < 5 && texts[i]; ++i) {
    size_t len = std::strlen(out);
    if (len + 1 + std::strlen(texts[i]) >= 80) continue;  // a text that would not fit is left out
    out[len] = ' ';
    std::strcpy(out + len + 1, texts[i]);
  }
}
}  // namespace

void ReportError(int number, const char* message, const char* t1, const char* t2, const char* t3,
                 const char* t4, const char* t5) {
  const char* texts[6] = {t1, t2, t3, t4, t5, nullptr};
  // Only the texts up to the first null count.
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

  bool up = FlagOn(sysflag::kSystemUp);
  bool fatalRange = number > 10000 && number < 20000;
  if (up && FlagOn(sysflag::kErrorPending) && !fatalRange) return;
  if (up && number > 20000) return;
  if (g_reporting) return;
  g_reporting = true;

  if (!up || fatalRange) {
    char fatal[256];
    const char* line = g_hooks.currentLineText ? g_hooks.currentLineText() : nullptr;
    if (line && *line)
      std::snprintf(fatal, sizeof fatal, "%s\nExecuting %s", built, line);
    else
      std::snprintf(fatal, sizeof fatal, "%s", built);
    if (up && g_hooks.showErrorBox) {
      FlagClear(sysflag::kSystemUp);
      g_hooks.showErrorBox("Error", fatal);
    } else {
      std::fprintf(stdout, "\n%s\n", fatal);
      std::fflush(stdout);
    }
    g_reporting = false;
    if (g_hooks.fatalExit) g_hooks.fatalExit(1);
    else std::exit(1);
    return;
  }

  FlagSet(sysflag::kErrorPending);
  ClearPendingError();
  FlagSet(sysflag::kErrorPending);
  g_pending.number = number;
  std::snprintf(g_pending.message, sizeof g_pending.message, "%.79s", built);
  const char* line = g_hooks.currentLineText ? g_hooks.currentLineText() : nullptr;
  if (line) g_pending.lineText = strdup(line);
  if (g_hooks.currentPosition) {
    char pos[128] = {};
    g_hooks.currentPosition(pos, sizeof pos);
    if (*pos) g_pending.positionText = strdup(pos);
  }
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
  if (!ErrorPending()) return;
  // The full delivery (global fields, "error" event, box) is installed by the
  // interpreter; without it the error goes to the console.
  if (g_hooks.showErrorBox) {
    char title[32];
    std::snprintf(title, sizeof title, "QUEN Error %d", g_pending.number);
    g_hooks.showErrorBox(title, g_pending.message);
  } else {
    std::fprintf(stdout, "QUEN Error %d\n%s\n", g_pending.number, g_pending.message);
  }
  if (g_pending.number < 20000) FlagSet(sysflag::kUnwinding);
  ClearPendingError();
}

const LastReport& LastErrorReport() { return g_last; }
void ResetErrorReports() { g_last = LastReport{}; }
