// Device errors of file calls: the stand-in for the DOS critical-error handler.
//
// DOS called a handler for hardware errors (a write-protected disk, a drive
// that is not ready, a printer out of paper); ours never asks the user and
// never stops the run. A failing POSIX file call hands its errno here:
//
//   - errno values that mean the device itself failed are device errors: the
//     first one is recorded in the pending slot (device word, error number),
//     bit kCriticalError of SystemFlags is set and the caller sees DOS error 3;
//     while one is pending, a further device error only gives DOS error 5.
//   - every other errno is an ordinary failure and gets its DOS error number.
//
// The file layers, seeing the pending bit, call ReportDeviceError, which shows
// "Device Error" (a device that is not a disk) or "<text> on drive <letter>" in
// a message box titled "Error" and clears the slot.
//
// errno -> device error number (the texts of DeviceErrorName):
//   EROFS                     0  "Write protect"
//   ENXIO, ENODEV, ENOMEDIUM  2  "Drive not ready"
//   EMEDIUMTYPE               7  "Unknown media type"
//   EIO                       11 "Read fault" on a read, 10 "Write fault" on a
//                             write, 12 "General failure" otherwise
//   EPIPE                     10 "Write fault" (the reader of a pipe or a
//                             printer device went away)
//   ESTALE                    15 "Invalid disk change" (the file system under
//                             an open file was replaced)
// A full disk (ENOSPC, EDQUOT) is not a device error, as under DOS: the write
// simply fails (DOS error 39).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quen::platform {

enum class FileOp { kRead, kWrite, kOther };

constexpr uint16_t kCharacterDevice = 0x8000;  // device word bit 15: not a disk

struct DeviceErrorSlot {
  bool pending = false;
  uint16_t device = 0;  // bit 15 for a character device; low byte the drive (0 = A)
  uint16_t error = 0;   // the device error number (low byte), 0..15
};
const DeviceErrorSlot& PendingDeviceError();

// The device error number for errno, or -1 when it is not a device error.
int DeviceErrorNumber(int err, FileOp op);
// The DOS error number of an ordinary failure for errno (2 file not found, 5 access denied, ...).
int DosErrorFromErrno(int err);

// Notes the errno of a failing file call on the given drive (a letter 'A'..'Z';
// see NameDrive in dosname.h) or, with characterDevice, on a device that is not
// a disk. Returns the DOS error number the caller sees; it is also kept as the
// last DOS error (LastDosError).
int NoteFileError(int err, FileOp op, char driveLetter, bool characterDevice = false);
int LastDosError();

// The text for a device error number (table of 16; "Reserved" outside it).
const char* DeviceErrorName(int number);
// The message for a device word and error number: "Device Error" or "%s on drive %c".
void DeviceErrorText(uint16_t device, uint16_t error, char* out, size_t size);
// Shows the pending device error (box titled "Error", or the console without a
// screen) and clears the slot and the pending bit. Nothing when none is pending.
void ReportDeviceError();
void ClearDeviceError();

// The handler's installation: clears the slot, and makes a write to a pipe or a
// device whose reader has gone fail with EPIPE instead of ending the process.
void InstallCriticalErrorHandler();
void RestoreCriticalErrorHandler();

}  // namespace quen::platform
