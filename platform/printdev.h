// Print devices: where the printer ports (LPT1-9, PRN), the serial ports
// (COM1-9, AUX) and plain files that programs print to really go.
//
// Each port has a target, chosen by the environment (never by program text):
//   QUEN_LPTn / QUEN_COMn   "spool" (default), "lp:QUEUE" (LPT only; the lp
//                           command, run without a shell, queue names of
//                           [A-Za-z0-9_.-] only) or "dev:/path" (a device file;
//                           for COM a serial line set to raw mode)
//   QUEN_PRINT_WAIT         milliseconds a device may take to accept bytes
//                           before the write counts as timed out (5000)
//   QUEN_SPOOL              the spool directory (default $HOME/.quen/spool,
//                           created 0700); spool files are "LPT1.prn",
//                           "COM1.prn" and so on, created 0600, appended to.
// PRN is LPT1's target and AUX is COM1's.
#pragma once

#include <string>

namespace quen::platform {

enum class PrintPortKind { kLpt, kCom };

enum class PrintStatus {
  kOk,
  kNoTarget,  // the target cannot be opened or is not what it must be
  kTimeout,   // the device did not take the bytes within the bounded wait
  kPaperOut,  // the device reported it is out of paper (the bytes went on)
  kShort,     // fewer bytes were taken than given, for another reason
};

// How long a device may keep us waiting for one write, in milliseconds:
// QUEN_PRINT_WAIT (1 to 600000) when set to a number, else 5000.
constexpr int kPrintWaitMs = 5000;
constexpr int kPrintWaitMaxMs = 600000;
int PrintWaitMs();

// An open connection to a port's target, for one print job.
struct PrintPort {
  PrintPortKind kind = PrintPortKind::kLpt;
  int port = 0;    // 0-based
  int fd = -1;     // the file, device or the lp command's pipe
  int child = 0;   // the lp command's process id, 0 without one
};

// Opens the target of a port (0..8). kOk when it is open.
PrintStatus PrintPortOpen(PrintPortKind kind, int port, PrintPort* out);
// Writes bytes; written tells how many went (may be null).
PrintStatus PrintPortWrite(PrintPort* p, const char* data, int length, int* written = nullptr);
// Closes; waits for the lp command. kNoTarget when lp failed.
PrintStatus PrintPortClose(PrintPort* p);

// The spool directory as configured (created when missing); "" when it cannot
// be made or is not a directory of the user's own.
std::string PrintSpoolDirectory();

// True for the names a printer queue may have.
bool ValidQueueName(const std::string& name);

// Opens a regular file for writing, truncated: a final symbolic link is not
// followed and devices, fifos and directories are refused. -1 when refused.
int OpenRegularForWrite(const char* path);

}  // namespace quen::platform
