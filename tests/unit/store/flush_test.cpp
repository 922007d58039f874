// The staged flush: stage order, the protected set, reload after a flush under
// a small heap budget, errors.
#include "runtime/errornumbers.h"
#include "store/flush.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/recordfile.h"
#include "tests/unit/support/layer_links.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace {

// Runs the staged flush against a temporary swap file and checks what survives it: record
// addresses, handles, stored contents and the order of the stage hooks. The fixture starts from
// reset links, a new cache and swap file number 1, then installs the flush. Tests make records and
// strings, copy the cells or handles they need, call Flush with a mode letter and look the records
// up again. The copies matter because a flush may release the memory that a Record pointer names.
// After Flush('n') the caches are gone, so CacheCreate must come before the next lookup.
std::vector<std::string>* g_stages = nullptr;
// The stage hooks are lambdas without captures, so they reach the running test's vectors through
// this pointer and g_stages. SetUp points both at fixture members and TearDown clears them after
// its last flush.
std::vector<Value>* g_frames = nullptr;  // stands in for the interpreter's frames

// A null result from ValueToText becomes an empty string, since building a std::string from a null
// pointer is undefined.
std::string TextOf(const Value& v) {
  const char* t = ValueToText(&v);
  return t ? t : "";
}

// Holds the hook targets as members, so that each test gets empty vectors while the store's own
// state is reset by hand in SetUp and TearDown.
class FlushTest : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<std::string> stages;
  std::vector<Value> frames;
  void SetUp() override {
    // Every test starts with the system up and nothing else: a fatal report
    // of an earlier test ran the shutdown (its flag makes the final flush
    // leave the swap file's records unwritten) and marked it done.
    g_systemFlags = sysflag::kSystemUp;
    ResetExitSettings();
    ResetLayerLinks();
    LeaveFlush();
    SetProcessExit([](int) {});  // a fatal report returns to the caller in tests
    ResetErrorReports();
    ClearPendingError();
    char tmpl[] = "/tmp/quen_flush_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_TRUE(CacheCreate(4096));
    OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
    SetCurrentFileNumber(1);
    g_stages = &stages;
    g_frames = &frames;
    InstallFlush();
  }
  // The budget is lifted and the links are reset before the last flush, and that flush runs while
  // the swap file is still open, since it writes changed records. The directory is removed only
  // after the files are closed.
  void TearDown() override {
    SetMemoryBudgetKB(0);
    MeasureMemory();
    FlagClear(sysflag::kSourceMode);
    ResetLayerLinks();
    LeaveFlush();
    Flush('n');
    CloseAllRecordFiles(false);
    ClearPendingError();
    std::filesystem::remove_all(dir);
    g_stages = nullptr;
    g_frames = nullptr;
    g_systemFlags = 0;
    ResetExitSettings();
  }
};

// Joins one logging hook to the flush at several stages. The two kGlobal hooks show that hooks of
// one stage run in the order they joined. Pass false to leave out the window hook when a test has
// no use for its log.
void InstallStageHooks(bool windows = true) {
  JoinFlush(FlushStage::kGlobal, [] { g_stages->push_back("prepare"); });
  JoinFlush(FlushStage::kGlobal, [] { g_stages->push_back("global"); });
  JoinFlush(FlushStage::kStack, [] {
    g_stages->push_back(CurrentFileNumber() == 1 && FlagOn(sysflag::kWritingSwap) ? "frames in swap" : "frames");
    // Writing the frames' cells here stores the records they refer to before the purge, as an
    // interpreter's frames would need.
    for (Value& v : *g_frames) WriteCompoundValue(&v);
  });
  // Returning true asks to be called again. The counter goes from 3 to 2, 1 and 0, so the hook
  // logs three times and returns true, true, false; at 0 the next flush starts again from 3.
  if (windows) JoinFlushWrites([] {
    static int left = 0;
    if (left == 0) left = 3;
    g_stages->push_back("window");
    return --left > 0;
  });
  JoinFlush(FlushStage::kReload, [] { g_stages->push_back("frame"); });
  JoinFlush(FlushStage::kPurged, [] { g_stages->push_back("arrays"); });
  JoinFlush(FlushStage::kRedraw, [] { g_stages->push_back("redraw"); });
}

TEST_F(FlushTest, StagesRunInOrderAndLogTheirLines) {
  InstallStageHooks();
  FILE* log = std::tmpfile();
  SetIoLog(log);
  // The counter runs on from test to test, so only its difference is meaningful.
  int before = FlushStats().flushes;
  Flush('r');
  SetIoLog(nullptr);
  std::vector<std::string> expect = {"prepare", "global", "frames in swap", "window", "window", "window",
                                     "frame",   "arrays", "redraw"};
  EXPECT_EQ(stages, expect);
  EXPECT_EQ(FlushStats().flushes, before + 1);
  EXPECT_FALSE(FlagOn(sysflag::kStartup));
  std::rewind(log);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, log)) {
    std::string line = buf;
    if (line.rfind("File ", 0) != 0) text += line;  // record I/O lines in between
  }
  std::fclose(log);
  EXPECT_EQ(text, "Flush Global\nFlush Stack\nFlush Windows\nFlush RCACHE\nDone Flush RCACHE\nDone Flush\n");

  // The final flush neither re-establishes the frame nor redraws.
  stages.clear();
  Flush('n');
  EXPECT_EQ(stages.back(), "arrays");
  // The final flush released the caches; TearDown flushes once more and needs them back.
  ASSERT_TRUE(CacheCreate(4096));
}

TEST_F(FlushTest, FlushWhileFlushingIsRefused) {
  // The inner call comes while the outer flush is at its first stage. It ends in a fatal report,
  // which returns here only because SetUp replaced the process exit.
  JoinFlush(FlushStage::kGlobal, [] { Flush('r'); });
  Flush('r');
  EXPECT_EQ(LastErrorReport().number, kErrCannotReloadMemory);
  EXPECT_STREQ(LastErrorReport().message, "Cannot reload memory");
  EXPECT_FALSE(FlagOn(sysflag::kStartup));
}

TEST_F(FlushTest, InterruptedFlushKeepsTheCaches) {
  JoinFlushStop([] { return true; });
  Record* r = NewRecord(1, kStructure, "test", "1", nullptr);
  r->flags |= recflag::kChanged;
  ASSERT_TRUE(WriteCompound(r));
  // The lookup key is a copy without the resident bit, taken now because the 'r' flush below
  // releases r and its cell with it.
  Value cell = r->cell;
  cell.clear(kResident);
  Flush('i');
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &cell), &r->cell) << "stopped before the purge";
  Flush('r');  // 'r' does not stop for keys
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &cell), nullptr);
}

TEST_F(FlushTest, ProtectedRecordsAndStringsKeepTheirAddresses) {
  Record* locked = NewRecord(1, kStructure, "locked", "1", nullptr);
  // LockCompound and the later lookups get the cell without its resident bit, so they must find
  // the record through the store's tables and not by a direct address.
  Value lockedCell = locked->cell;
  lockedCell.clear(kResident);
  ASSERT_TRUE(LockCompound(&lockedCell));
  Record* system = NewRecord(1, kStructure, "system", "2", nullptr);
  system->flags |= recflag::kSystem;
  ASSERT_TRUE(WriteCompound(system));
  Record* fresh = NewRecord(1, kStructure, "new", nullptr, nullptr);  // new, of no file
  Record* plain = NewRecord(1, kStructure, "plain", "3", nullptr);
  ASSERT_TRUE(WriteCompound(plain));
  // Handle and cell are copied before the flush; plain itself must not be read afterwards.
  Handle plainHandle = plain->handle;
  Value plainCell = plain->cell;
  plainCell.clear(kResident);

  Value* lockedString = TextToStringValue(nullptr, "a locked string of some length");
  lockedString->set(kLocked);
  Value* freeString = TextToStringValue(nullptr, "a string nobody locked");
  Handle freeHandle = freeString->u32();

  Flush('r');
  EXPECT_EQ(RecordOf(&lockedCell), locked);
  Value systemCell = system->cell;
  systemCell.clear(kResident);
  EXPECT_EQ(CacheLookup(kRecordCacheKind, &systemCell), &system->cell);
  EXPECT_EQ(HandleGet(fresh->handle), fresh);
  Value* forward = static_cast<Value*>(HandleGet(plainHandle));
  ASSERT_NE(forward, nullptr) << "the handle of a stored record forwards to the store";
  EXPECT_FALSE(forward->has(kResident)) << "released";
  EXPECT_EQ(HandleGet(freeHandle), nullptr);
  // Making the same text again gives back the existing string, so an equal address proves that the
  // locked one neither moved nor was replaced.
  EXPECT_EQ(TextToStringValue(nullptr, "a locked string of some length"), lockedString);
  // The three are the locked, the system and the new record.
  EXPECT_GE(FlushStats().notDeleted, 3);
  // Read again from the store.
  Record* again = RecordOf(&plainCell);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->text, "3");
}

// New records that were never written have no stored copy to read back, so the flush must keep
// every one, and at its old address. The exact count of 1500 also shows that notDeleted counts one
// flush and does not add up over several.
TEST_F(FlushTest, MoreThan1024KeptRecordsAreFine) {
  std::vector<Record*> kept;
  for (int i = 0; i < 1500; ++i) kept.push_back(NewRecord(1, kArray, "kept", nullptr, nullptr));
  Flush('r');
  EXPECT_EQ(FlushStats().notDeleted, 1500);
  for (Record* r : kept) ASSERT_EQ(HandleGet(r->handle), r);
}

// The record table grows with the stored records read into memory; the flush
// that empties it shrinks it when it holds far fewer entries than it has room
// for (a later walk costs what is in it, not what once was), and keeps the
// size its entries fill. Records read afterwards are found again.
TEST_F(FlushTest, TheEmptiedRecordTableShrinksToWhatItHolds) {
  // The size the table has after CacheCreate is the floor it should return to; the test scales its
  // record count from it, so it does not depend on the number of slots.
  const int first = CacheOf(kRecordCacheKind)->slots;
  auto store = [](int count, std::vector<Value>& cells) {
    for (int i = 0; i < count; ++i) {
      Record* r = NewRecord(1, kStructure, "stored", nullptr, nullptr);
      r->flags |= recflag::kChanged;
      ASSERT_TRUE(WriteCompound(r));
      Value c = r->cell;
      c.clear(kResident);
      cells.push_back(c);
    }
  };
  std::vector<Value> cells;
  store(3 * first, cells);
  const int grown = CacheOf(kRecordCacheKind)->slots;
  ASSERT_GT(grown, 2 * first) << "the stored records grew the table";
  Flush('r');
  // The flush judges by what the table held when it began, which was three times its first size,
  // so the room is kept.
  EXPECT_EQ(CacheOf(kRecordCacheKind)->slots, grown) << "it was full: it keeps its size";
  // Read a few back: the grown table holds only them at the next flush.
  for (size_t i = 0; i < cells.size(); i += 97) ASSERT_NE(RecordOf(&cells[i]), nullptr) << i;
  // Reading one cell in 97 brought back about 3 * first / 97 records, roughly a thirtieth of the
  // first size, so this time the table shrinks.
  Flush('r');
  EXPECT_EQ(CacheOf(kRecordCacheKind)->slots, first);
  // A step of 89 meets mostly records that the step of 97 did not read: after index 0 the two
  // first share index 8633. Lookups are thus tested for records new to the shrunken table.
  for (size_t i = 0; i < cells.size(); i += 89) {
    Record* back = RecordOf(&cells[i]);
    ASSERT_NE(back, nullptr) << i;
    EXPECT_EQ(CacheLookup(kRecordCacheKind, &cells[i]), &back->cell) << i;
  }
}

TEST_F(FlushTest, StringsMadeDuringAFlushAreNotLockedAfterIt) {
  // Static, because a hook without captures can reach it only that way.
  static Value* made = nullptr;
  JoinFlush(FlushStage::kGlobal, [] { made = TextToStringValue(nullptr, "made while flushing"); });
  Flush('r');
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->has(kLocked));
  // Taken before the second flush, which releases the string that made points to.
  Handle h = made->u32();
  LeaveFlush();
  Flush('r');
  EXPECT_EQ(HandleGet(h), nullptr) << "released by the next flush";
}

// Makes 3000 records under a budget that holds only a part of them, so flushes must push earlier
// ones out to the swap file, then reads them back and compares values and names.
TEST_F(FlushTest, NothingIsLostUnderASmallHeapBudget) {
  InstallStageHooks(false);
  constexpr int kCount = 3000;
  // Sized before the first flush, because the stack hook walks the whole vector; entries not yet
  // filled are zero cells.
  frames.resize(kCount);
  int flushesBefore = FlushStats().flushes;
  int32_t base = Memory().farBytes / 1024;
  SetMemoryBudgetKB(base + 600);  // room for a few hundred records only
  MeasureMemory();
  FlagClear(sysflag::kSourceMode);
  char text[64];
  for (int i = 0; i < kCount; ++i) {
    // A flush for lack of memory can happen here, before the record exists, so r is not held
    // across it and the earlier records are already listed in frames.
    CheckMemory(4);
    Record* r = NewRecord(5, kStructure, "bench", nullptr, nullptr);
    r->flags |= recflag::kWordsBuilt | recflag::kChanged;
    for (int w = 0; w < 5; ++w) {
      // Since w stays below 10, no two elements share a number: record 7, word 3 holds 73. A
      // mixed-up record or word therefore shows up in the comparison.
      IntToValue(&r->words[w].value, i * 10 + w);
      std::snprintf(text, sizeof text, "element name number %d", w);
      Value* name = TextToStringValue(nullptr, text);
      CopyValue(name, &r->words[w].name);
    }
    frames[static_cast<size_t>(i)] = r->cell;
    frames[static_cast<size_t>(i)].clear(kResident);
  }
  SetMemoryBudgetKB(0);
  MeasureMemory();
  FlagClear(sysflag::kSourceMode);
  int flushes = FlushStats().flushes - flushesBefore;
  // Fewer than 300 flushes for 3000 records means that a flush frees room for more than ten on
  // average, instead of running for nearly each new record.
  EXPECT_LT(flushes, kCount / 10) << "a flush makes room for many records";
  EXPECT_GT(FlushStats().flushes, flushesBefore) << "the budget forced flushes";
  Flush('r');
  for (int i = 0; i < kCount; ++i) {
    Record* r = RecordOf(&frames[static_cast<size_t>(i)]);
    ASSERT_NE(r, nullptr) << i;
    BuildWords(r);
    ASSERT_EQ(r->wordCount, 5);
    for (int w = 0; w < 5; ++w) {
      ASSERT_EQ(ValueToInt(&r->words[w].value), i * 10 + w);
      std::snprintf(text, sizeof text, "element name number %d", w);
      Value full{};
      // Index 2 * w + 1 picks the name of pair w, so the five names are at 1, 3, 5, 7 and 9.
      GetElement(r, 2 * w + 1, &full, nullptr, 0, true);
      ASSERT_EQ(TextOf(full), text);
    }
  }
}

}  // namespace

namespace {

// Unlike 'r', the mode 'n' spares nothing: the locked record and the locked string go too, but
// changes are written first.
TEST_F(FlushTest, TheFinalFlushWritesAndReleasesEverything) {
  Record* locked = NewRecord(1, kStructure, "locked", "keep me", nullptr);
  Value lockedCell = locked->cell;
  lockedCell.clear(kResident);
  ASSERT_TRUE(LockCompound(&lockedCell));
  Record* changed = NewRecord(1, kStructure, "changed", "before", nullptr);
  ASSERT_TRUE(WriteCompound(changed));
  Value changedCell = changed->cell;
  changedCell.clear(kResident);
  // The new text is one character shorter than the old, so it fits in place. MarkChanged must
  // follow, because the record was already stored and a direct edit of its text leaves no sign for
  // the flush.
  std::strcpy(changed->text, "after");
  MarkChanged(changed);
  Value* locked8 = TextToStringValue(nullptr, "a locked string of the final flush");
  locked8->set(kLocked);
  Handle stringHandle = locked8->u32();
  Handle recordHandle = locked->handle;
  Flush('n');
  EXPECT_EQ(HandleGet(recordHandle), nullptr);
  EXPECT_EQ(HandleGet(stringHandle), nullptr);
  EXPECT_EQ(CacheOf(kRecordCacheKind)->table, nullptr) << "the caches are released";
  ASSERT_TRUE(CacheCreate(4096));
  Record* back = RecordOf(&changedCell);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->text, "after") << "written before the release";
}

}  // namespace

namespace {

// The parent is kept by its system flag and holds a cell that names the child by handle. When the
// child is released, both ways to it must still work: its handle forwards to the store, and the
// parent's cell is turned into a store reference.
TEST_F(FlushTest, AKeptRecordReachesAReleasedOneThroughTheStore) {
  Record* parent = NewRecord(1, kStructure, "parent", nullptr, nullptr);
  parent->flags |= recflag::kWordsBuilt | recflag::kSystem;  // kept, never rewritten here
  Record* child = NewRecord(1, kStructure, "child", "child data", nullptr);
  Value byHandle = child->cell;
  byHandle.clear(kResident);
  CopyValue(&byHandle, &parent->words[0].value);  // refers to the child while it is new
  ASSERT_TRUE(WriteCompound(child));              // stored on its own
  Handle childHandle = child->handle;
  Flush('r');
  Value* forward = static_cast<Value*>(HandleGet(childHandle));
  ASSERT_NE(forward, nullptr);
  EXPECT_FALSE(forward->has(kResident)) << "the child was released";
  EXPECT_FALSE(parent->words[0].value.has(kMemRef));
  Record* back = RecordOf(&parent->words[0].value);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->text, "child data");
}

}  // namespace

namespace {

TEST_F(FlushTest, AReferenceHeldOutsideTheStoreFollowsTheRecordThroughAFlush) {
  // No frame hook: the references below are never updated by anyone.
  constexpr int kCount = 200;
  std::vector<Value> held(kCount);
  for (int i = 0; i < kCount; ++i) {
    Record* r = NewRecord(1, kArray, "held", nullptr, nullptr);
    r->flags |= recflag::kWordsBuilt | recflag::kChanged;
    // Counting from 1 keeps an empty or lost value, which would read as 0, from passing for record
    // 0.
    IntToValue(&r->words[0].value, i + 1);
    held[static_cast<size_t>(i)] = r->cell;
    held[static_cast<size_t>(i)].clear(kResident);
  }
  Flush('r');  // writes them (they are changed) and releases them
  // Nothing is resident by now, so this checks that the forwarding left by the first flush
  // outlives a second one.
  Flush('r');
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(held[static_cast<size_t>(i)].has(kMemRef));
    Record* r = RecordOf(&held[static_cast<size_t>(i)]);
    ASSERT_NE(r, nullptr) << i;
    BuildWords(r);
    ASSERT_EQ(ValueToInt(&r->words[0].value), i + 1);
  }
  // Deleting the stored record ends the reference.
  Value first = held[0];
  // The copy in first is asked afterwards, so the null result comes from the deleted record and
  // not from a change that DeleteCompound makes to its argument.
  DeleteCompound(&held[0]);
  EXPECT_EQ(RecordOf(&first), nullptr);
}

}  // namespace
