// Device errors of file calls (see fileerror.h for the errno table).
#include "platform/fileerror.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/errorbox.h"
#include "platform/sysflags.h"

namespace quen::platform {

namespace {
// Sorts the errno of a failed file call into device errors, which wait in one process-wide slot,
// and ordinary failures, which only get a number. NoteFileError fills the slot and sets
// kCriticalError; ReportDeviceError shows the message, and ClearDeviceError empties slot and flag
// together. Installing and restoring the handler also switches how the process treats SIGPIPE.
DeviceErrorSlot g_slot;
// Written only by NoteFileError, so a later successful call does not reset it.
int g_lastDosError = 0;
// True only while g_oldPipe holds the action to put back.
bool g_pipeSaved = false;
struct sigaction g_oldPipe;

const char* const kNames[16] = {
    "Write protect", "Unknown unit",       "Drive not ready", "Unknown command",
    "Data error",    "Bad request",        "Seek error",      "Unknown media type",
    "Sector not found", "Printer out of paper", "Write fault", "Read fault",
    "General failure", "Reserved",         "Reserved",        "Invalid disk change",
};
}  // namespace

const DeviceErrorSlot& PendingDeviceError() { return g_slot; }

int DeviceErrorNumber(int err, FileOp op) {
  switch (err) {
    case EROFS: return 0;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return 2;
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE: return 7;
#endif
    case EIO: return op == FileOp::kRead ? 11 : op == FileOp::kWrite ? 10 : 12;
    case EPIPE: return 10;
    case ESTALE: return 15;
    default: return -1;
  }
}

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    case EBUSY: return 32;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since a duplicate case label is an error.
    case EWOULDBLOCK:
#endif
    case EDEADLK: return 33;
    case ENOSPC:
    case EDQUOT: return 39;
    case EEXIST: return 80;
    case EINVAL: return 87;
    default: return 31;
  }
}

int NoteFileError(int err, FileOp op, char driveLetter, bool characterDevice) {
  int number = DeviceErrorNumber(err, op);
  int dos;
  // Zero is a real device error (EROFS), so only a negative number means an ordinary failure.
  if (number < 0) {
    dos = DosErrorFromErrno(err);
  } else if (g_slot.pending || FlagOn(sysflag::kCriticalError)) {
    dos = 5;  // a second device error before the first is reported fails at once
  } else {
    uint16_t drive = 2;  // C
    if (driveLetter >= 'A' && driveLetter <= 'Z') drive = static_cast<uint16_t>(driveLetter - 'A');
    else if (driveLetter >= 'a' && driveLetter <= 'z') drive = static_cast<uint16_t>(driveLetter - 'a');
    g_slot.pending = true;
    // Drive 'D' is stored as 3, or as 0x8003 with characterDevice.
    g_slot.device = static_cast<uint16_t>((characterDevice ? kCharacterDevice : 0) | drive);
    g_slot.error = static_cast<uint16_t>(number);
    FlagSet(sysflag::kCriticalError);
    dos = 3;
  }
  g_lastDosError = dos;
  return dos;
}

int LastDosError() { return g_lastDosError; }

const char* DeviceErrorName(int number) {
  if (number < 0 || number > 15) return "Reserved";
  return kNames[number];
}

void DeviceErrorText(uint16_t device, uint16_t error, char* out, size_t size) {
  if (!size) return;
  if (device & kCharacterDevice)
    std::snprintf(out, size, "Device Error");
  else
    std::snprintf(out, size, "%s on drive %c", DeviceErrorName(error & 0xff), 'A' + (device & 0xff) % 26);
}

void ReportDeviceError() {
  // The flag can be set while the slot is empty; clearing it lets NoteFileError record device
  // errors again.
  if (!g_slot.pending) {
    FlagClear(sysflag::kCriticalError);
    return;
  }
  char text[64];
  DeviceErrorText(g_slot.device, g_slot.error, text, sizeof text);
  // The text is already copied, so the slot is freed before the box opens and a device error
  // raised meanwhile can be recorded.
  ClearDeviceError();
  if (!ShowErrorBox("Error", text)) {
    // On the console: standard error, where the program's own output is not.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  }
}

void ClearDeviceError() {
  g_slot = DeviceErrorSlot{};
  FlagClear(sysflag::kCriticalError);
}

void InstallCriticalErrorHandler() {
  ClearDeviceError();
  // A second installation must not save SIG_IGN over the action that was in place before the
  // first.
  if (!g_pipeSaved) {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    if (sigaction(SIGPIPE, &ign, &g_oldPipe) == 0) g_pipeSaved = true;
  }
}

void RestoreCriticalErrorHandler() {
  if (g_pipeSaved) {
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
    g_pipeSaved = false;
  }
}

}  // namespace quen::platform
