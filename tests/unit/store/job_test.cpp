/*
 * Checks how two job slots share one set of interpreter state and how their saved arrays are freed
 * or moved to a swap file. SwitchJob parks the live stack level, escape state, frame and file
 * number in the outgoing job's record and brings back the incoming job's, returning the slot that
 * was current before. The frame and screen hooks are replaced by small functions working on
 * g_frame and g_calls, so a test can read what was restored and in which order. Far block counts
 * show whether memory was released.
 */
#include "store/job.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/handles.h"
#include "runtime/exit.h"
#include "runtime/memory.h"
#include "store/recordfile.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Stand-ins for the interpreter's frame and the window manager.
Value g_frame;  // the "current stack frame" header
// SaveFrame and EstablishFrame leave no entry here, so exact comparisons list only base, save and
// redraw.
std::vector<std::string> g_calls;
void SaveFrame(Value* out) { *out = g_frame; }
void EstablishFrame(const Value* v) { g_frame = *v; }
void PushBase() {
  g_calls.push_back("base");
  g_frame.setU32(0xbade);
}
void SaveScreen(Job*) { g_calls.push_back("save"); }
void Redraw(Job*) { g_calls.push_back("redraw"); }
// Throwing meets the noreturn promise while letting a fatal exit fail one test instead of ending
// the whole run.
[[noreturn]] void ThrowOnFatal(int) { throw std::runtime_error("fatal error"); }

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseJobs();
    g_jobFrames = JobFrames{SaveFrame, EstablishFrame, PushBase};
    g_jobScreens.save = SaveScreen;
    g_jobScreens.redraw = Redraw;
    SetProcessExit(ThrowOnFatal);
    std::memset(&g_frame, 0, sizeof g_frame);
    g_calls.clear();
    SetCurrentFileNumber(0);
    // Taken after ReleaseJobs, so blocks of an earlier test's jobs are not part of the baseline
    // that TearDown compares with.
    farBlocks_ = Memory().farBlocks;
  }
  void TearDown() override {
    ReleaseJobs();
    EXPECT_EQ(Memory().farBlocks, farBlocks_);
    g_jobFrames = JobFrames{};
    g_jobScreens = JobScreens{};
    ResetLayerLinks();
  }
  uint16_t farBlocks_ = 0;
};

}  // namespace

TEST_F(Jobs, SwitchingKeepsEachJobsLevelEscapeFrameAndFile) {
  EXPECT_EQ(CurrentJob(), nullptr);
  EXPECT_EQ(SwitchJob(0), 0);
  ASSERT_NE(JobInSlot(0), nullptr);
  EXPECT_FALSE(DebuggerJobExists());
  EXPECT_EQ(g_calls, std::vector<std::string>{"redraw"});  // slot 0 gets no base frame here

  SetStackLevel(3);
  SetEscapeState(2);
  g_frame.setU32(0x1234);
  SetCurrentFileNumber(2);
  // Drops the first switch's entry so the comparison below sees the second switch alone.
  g_calls.clear();
  EXPECT_EQ(SwitchJob(1), 0);
  EXPECT_TRUE(DebuggerJobExists());
  EXPECT_EQ(CurrentSlot(), 1);
  // The new debugger job: level 1 with a base frame, the remembered file.
  EXPECT_EQ(StackLevel(), 1);
  EXPECT_EQ(EscapeState(), 0);
  EXPECT_EQ(CurrentFileNumber(), 2);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"save", "base", "redraw"}));
  // The parked program job holds its state in the record.
  Job* program = JobInSlot(0);
  EXPECT_EQ(program->stackLevel(), 3);
  EXPECT_EQ(program->escape, 2);
  EXPECT_EQ(program->frame.u32(), 0x1234u);
  EXPECT_EQ(program->fileNumber(), 2);
  // Raw offsets pin the record layout: moving a field fails here even if its accessor still
  // agrees.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(program);
  EXPECT_EQ(raw[112], 3);
  EXPECT_EQ(raw[120], 2);
  EXPECT_EQ(raw[122], 2);

  SetStackLevel(5);
  SetCurrentFileNumber(3);
  EXPECT_EQ(SwitchJob(0), 1);
  EXPECT_EQ(StackLevel(), 3);
  EXPECT_EQ(EscapeState(), 2);
  EXPECT_EQ(g_frame.u32(), 0x1234u);
  EXPECT_EQ(CurrentFileNumber(), 2);
  EXPECT_EQ(SwitchJob(1), 0);
  EXPECT_EQ(StackLevel(), 5);
  EXPECT_EQ(CurrentFileNumber(), 3);
  // This is the value PushBase wrote when slot 1 was first entered; slot 0 had 0x1234 in between.
  EXPECT_EQ(g_frame.u32(), 0xbadeu);

  // A slot above 1 only returns the current one.
  EXPECT_EQ(SwitchJob(2), 1);
  EXPECT_EQ(CurrentSlot(), 1);
}

TEST_F(Jobs, ReleaseJobsFreesScreenBufferSavedArraysAndRecords) {
  SwitchJob(0);
  SwitchJob(1);
  for (int slot = 0; slot < 2; ++slot) {
    Job* j = JobInSlot(slot);
    j->setSavedCount(3);
    JobSetSavedArray(j, 0, static_cast<Value*>(FarAlloc(30, "Job Array")));
    JobSetSavedArray(j, 1, static_cast<Value*>(FarAlloc(30, "Job Array")));
    j->setScreenBuffer(HandleNew(FarAlloc(4000, "Screen Save")));
  }
  // Replacing an array releases the previous one.
  uint16_t before = Memory().farBlocks;
  // One block is allocated and the old one freed, so the count taken before the call must not
  // change.
  JobSetSavedArray(JobInSlot(0), 0, static_cast<Value*>(FarAlloc(30, "Job Array")));
  EXPECT_EQ(Memory().farBlocks, before);
  EXPECT_GT(Memory().farBlocks, farBlocks_);
  ReleaseJobs();
  EXPECT_EQ(Memory().farBlocks, farBlocks_);
  EXPECT_EQ(JobInSlot(0), nullptr);
  EXPECT_EQ(JobInSlot(1), nullptr);
  EXPECT_EQ(CurrentJob(), nullptr);
}

TEST_F(Jobs, PageOutAndInKeepTheSavedArrays) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/quen-job-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string swap = std::string(tmpl) + "/swapfile.qns";
  OpenSwapFile(swap.c_str(), false);
  SwitchJob(0);
  SwitchJob(1);
  // Program job: two arrays of 4 values; debugger job: one array of 60 values
  // (more than one block of the swap file).
  struct Plan {
    int slot;
    uint16_t count;
    bool second;
  } plans[] = {{0, 4, true}, {1, 60, false}};
  // Old addresses, kept only to ask IsLiveBlock about them; after the page-out they must not be
  // dereferenced.
  Value* arrays[2][2] = {};
  for (const Plan& p : plans) {
    Job* j = JobInSlot(p.slot);
    j->setSavedCount(p.count);
    for (int which = 0; which < (p.second ? 2 : 1); ++which) {
      auto* a = static_cast<Value*>(FarAlloc(p.count * 10u, "Job Array"));
      // A value takes 10 bytes, so the arrays are 40 and 600 bytes long. The pattern wraps at 256:
      // byte 37 of slot 0's first array is 259, stored as 3.
      for (int i = 0; i < p.count * 10; ++i)
        reinterpret_cast<uint8_t*>(a)[i] = static_cast<uint8_t>(i * 7 + which + p.slot);
      JobSetSavedArray(j, which, a);
      arrays[p.slot][which] = a;
    }
  }
  uint16_t live = Memory().farBlocks;
  PageOutJobs();
  ASSERT_TRUE(JobsPagedOut());
  EXPECT_EQ(Memory().farBlocks, live - 3);  // the three arrays went to the swap file
  for (const Plan& p : plans) {
    Job* j = JobInSlot(p.slot);
    EXPECT_EQ(JobSavedArray(j, 0), nullptr);
    EXPECT_NE(j->savedWord(0), 0u);  // a record position
    EXPECT_FALSE(IsLiveBlock(arrays[p.slot][0]));
  }
  // Measured while the arrays are in the file, as the mark the second page-out must not pass.
  uint32_t end = FileEnd(1);
  PageInJobs();
  EXPECT_FALSE(JobsPagedOut());
  EXPECT_EQ(Memory().farBlocks, live);
  for (const Plan& p : plans) {
    Job* j = JobInSlot(p.slot);
    for (int which = 0; which < (p.second ? 2 : 1); ++which) {
      // Fetched afresh, since the arrays may return at other addresses; size and bytes are what
      // must match.
      Value* back = JobSavedArray(j, which);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(BlockSize(back), p.count * 10);
      for (int i = 0; i < p.count * 10; ++i)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(back)[i], static_cast<uint8_t>(i * 7 + which + p.slot)) << i;
    }
    if (!p.second) {
      EXPECT_EQ(JobSavedArray(j, 1), nullptr);
    }
  }
  // The records were deleted: a second page-out reuses the freed blocks.
  PageOutJobs();
  EXPECT_TRUE(JobsPagedOut());
  EXPECT_EQ(FileEnd(1), end);
  // The arrays must be back in memory before the file holding them is closed and deleted.
  PageInJobs();
  CloseAllRecordFiles(false);
  std::string cmd = std::string("rm -rf '") + tmpl + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}
