/*
 * Checks how errno values from file operations become DOS error numbers, and how some of them are
 * held as a device error to be shown later. NoteFileError records such an error and returns 3;
 * ReportDeviceError then shows its text once and clears it. The tests swap the error box for a
 * function that collects "title|text" strings, and the fixture clears the pending error before and
 * after each test because it outlives a single call.
 */
#include "platform/fileerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/errorbox.h"
#include "platform/sysflags.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {
std::vector<std::string> g_boxes;
// Answers at once in place of the real box, so a test can read what would have been shown.
BoxAnswer Box(const char* title, const char* text) {
  g_boxes.push_back(std::string(title) + "|" + text);
  return BoxAnswer::kClosed;
}

class DeviceErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    SetErrorBox(Box);
    g_boxes.clear();
    ClearDeviceError();
  }
  void TearDown() override {
    ClearDeviceError();
    ResetErrorBox();
    ResetLayerLinks();
  }
};
}  // namespace

TEST_F(DeviceErrors, ErrnoBecomesTheDeviceMessage) {
  struct Case {
    int err;
    FileOp op;
    char drive;
    bool device;
    const char* text;
  } cases[] = {
      {EROFS, FileOp::kWrite, 'C', false, "Write protect on drive C"},
      {ENXIO, FileOp::kOther, 'A', false, "Drive not ready on drive A"},
      {ENODEV, FileOp::kRead, 'b', false, "Drive not ready on drive B"},
      {EIO, FileOp::kRead, 'D', false, "Read fault on drive D"},
      {EIO, FileOp::kWrite, 'C', false, "Write fault on drive C"},
      {EIO, FileOp::kOther, 'C', false, "General failure on drive C"},
      {ESTALE, FileOp::kRead, 'C', false, "Invalid disk change on drive C"},
      {EPIPE, FileOp::kWrite, 0, true, "Device Error"},
      {EIO, FileOp::kWrite, 0, true, "Device Error"},
      {EROFS, FileOp::kWrite, '?', false, "Write protect on drive C"},  // no drive: the current one
  };
  // The device argument outranks errno: EIO on a write reads "Write fault on drive C" for a disk
  // but plain "Device Error" when it is set.
  for (const Case& c : cases) {
    g_boxes.clear();
    EXPECT_EQ(NoteFileError(c.err, c.op, c.drive, c.device), 3) << c.text;
    EXPECT_TRUE(FlagOn(sysflag::kCriticalError));
    EXPECT_TRUE(PendingDeviceError().pending);
    ReportDeviceError();
    ASSERT_EQ(g_boxes.size(), 1u) << c.text;
    EXPECT_EQ(g_boxes[0], std::string("Error|") + c.text);
    EXPECT_FALSE(FlagOn(sysflag::kCriticalError));
    EXPECT_FALSE(PendingDeviceError().pending);
  }
}

TEST_F(DeviceErrors, ASecondDeviceErrorFailsAtOnceAndOneBoxIsShown) {
  EXPECT_EQ(NoteFileError(EROFS, FileOp::kWrite, 'A'), 3);
  EXPECT_EQ(NoteFileError(EIO, FileOp::kRead, 'C'), 5);
  EXPECT_EQ(LastDosError(), 5);
  // Both zeros are real values: error 0 is the write-protect text and device 0 is drive A. Only
  // the pending field tells whether an error is recorded.
  EXPECT_EQ(PendingDeviceError().error, 0);  // the first one is kept
  EXPECT_EQ(PendingDeviceError().device, 0);
  ReportDeviceError();
  ReportDeviceError();  // nothing pending any more
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error|Write protect on drive A");
  EXPECT_EQ(NoteFileError(EIO, FileOp::kRead, 'C'), 3);  // after the report a new one is recorded
}

TEST_F(DeviceErrors, OrdinaryFailuresAreNoDeviceErrors) {
  struct Case {
    int err;
    int dos;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5}, {EISDIR, 5},
               {EBADF, 6},  {ENOSPC, 39}, {EAGAIN, 33}, {EEXIST, 80}, {ENOTSUP, 31}};
  for (const Case& c : cases) {
    // ENOTDIR gives 3 too, the same number a recorded device error returns, so a caller needs the
    // pending state or the flag to tell them apart.
    EXPECT_EQ(NoteFileError(c.err, FileOp::kWrite, 'C'), c.dos) << c.err;
    EXPECT_EQ(LastDosError(), c.dos);
    EXPECT_FALSE(PendingDeviceError().pending);
    EXPECT_FALSE(FlagOn(sysflag::kCriticalError));
  }
}

TEST_F(DeviceErrors, TableTexts) {
  char out[64];
  // The first argument is the device, counted from drive A as 0, and the second the error. 0x8003
  // below, with its top bit set, yields a text without a drive.
  DeviceErrorText(0x0000, 9, out, sizeof out);
  EXPECT_STREQ(out, "Printer out of paper on drive A");
  DeviceErrorText(0x0001, 0x0d0d, out, sizeof out);  // only the low byte counts
  EXPECT_STREQ(out, "Reserved on drive B");
  DeviceErrorText(0x8003, 2, out, sizeof out);
  EXPECT_STREQ(out, "Device Error");
  EXPECT_STREQ(DeviceErrorName(1), "Unknown unit");
  EXPECT_STREQ(DeviceErrorName(8), "Sector not found");
  EXPECT_STREQ(DeviceErrorName(40), "Reserved");
}

TEST_F(DeviceErrors, WithoutAScreenTheMessageGoesToStandardError) {
  ResetErrorBox();
  NoteFileError(EROFS, FileOp::kWrite, 'C');
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReportDeviceError();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Write protect on drive C\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the program's own output stays its own";
}
