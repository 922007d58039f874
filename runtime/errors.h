// Error reporting: every failure is reported by number and a few words.
//   1..9999       ordinary: recorded, delivered at the end of the line
//   10001..19999  fatal: shown, then shutdown and exit
//   20001..       internal: ignored once the system is up
#pragma once

#include <cstdint>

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

// For tests: the last report made (whether dropped, recorded or fatal), and a
// hook that replaces the process exit of a fatal error (a test can throw).
struct LastReport {
  int number = 0;
  char message[96] = {};
  int count = 0;
};
const LastReport& LastErrorReport();
void ResetErrorReports();
