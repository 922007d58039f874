// Error reporting: every failure is reported by number (named in
// runtime/errornumbers.h) and a few words.
//   1..9999       ordinary: recorded, delivered at the end of the line
//   10001..19999  fatal: shown, then shutdown and exit
//   20001..       internal: ignored once the system is up
#pragma once

#include <cstdint>

namespace quen::runtime {

// Where an error is delivered: the interpreter registers the line being
// executed and its position (recorded with the error), the global fields of
// the error and the "error" event. Until it does (a test of the lower layers)
// an error has no line and no position, sets no field and no handler answers.
struct ErrorDelivery {
  const char* (*lineText)() = []() -> const char* { return nullptr; };  // the line being executed, or null
  void (*position)(char* out, int size) = [](char* out, int size) {      // "Line %d of %Fs", or ""
    if (size > 0) out[0] = '\0';
  };
  // The fields of the global structure by text and integer (a null text clears the field).
  void (*setGlobalText)(const char* name, const char* text) = [](const char*, const char*) {};
  void (*setGlobalInt)(const char* name, int32_t n) = [](const char*, int32_t) {};
  bool (*raiseEvent)(int number) = [](int) { return false; };  // true when a handler answered non-null
  // "prog.qsf:12": where the line being executed stands in its source, or "".
  void (*sourceLocation)(char* out, int size) = [](char* out, int size) {
    if (size > 0) out[0] = '\0';
  };
};
extern ErrorDelivery g_errorDelivery;

// Report error (number, message, up to five further texts; a null text ends the list).
void ReportError(int number, const char* message, const char* t1 = nullptr, const char* t2 = nullptr,
                 const char* t3 = nullptr, const char* t4 = nullptr, const char* t5 = nullptr);

// The recorded (pending) error.
struct RecordedError {
  int number = 0;
  int dosError = 0;
  char message[80] = {};
  char* lineText = nullptr;      // owned, "Err Line"
  char* positionText = nullptr;  // owned, "Line %d of %Fs"
};
const RecordedError& PendingError();
bool ErrorPending();
void DeliverPendingError();     // end of every line, and at shutdown
void ClearPendingError();

// Every report, its message built, goes to the error listener. The one in
// place is HandleErrorReport, the usual handling (dropped, recorded for
// delivery at the end of the line, or fatal); a listener set in its place
// takes every report instead (the program check collects the errors of
// preparation this way) until ResetErrorListener puts the usual one back.
using ErrorListener = void (*)(int number, const char* message);
void HandleErrorReport(int number, const char* message);
void SetErrorListener(ErrorListener listener);
void ResetErrorListener();

// Writes a report on standard error: "prog.qsf:12: " (where the line being
// executed stands in its source), the title and the first paragraph of the
// text, then each further paragraph on a line of its own, indented.
void ReportOnConsole(const char* title, const char* text);

// For tests: the last report made (whether dropped, recorded or fatal), and a
// hook that replaces the process exit of a fatal error (a test can throw).
struct LastReport {
  int number = 0;
  char message[96] = {};
  int count = 0;
};
const LastReport& LastErrorReport();
void ResetErrorReports();

}  // namespace quen::runtime
