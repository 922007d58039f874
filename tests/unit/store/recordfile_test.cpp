// Record files: byte layouts, allocation, free lists, rewrite, locks, the
// file list and switch stack, the large-block cache, damage, two processes.
#include "runtime/errornumbers.h"
#include "store/recordfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/inspect.h"
#include "store/swappages.h"
#include "tests/unit/support/file_bytes.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace {

struct FatalError : std::runtime_error {
  FatalError() : std::runtime_error("fatal") {}
};

uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-rf-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FlagSet(sysflag::kSystemUp);
    ClearPendingError();
    ResetErrorReports();
    SetMultiUser(false);
    SetStoreDebug(true);
    SetProcessExit([](int) { throw FatalError(); });
    OpenSwapFile(Path("swapfile.qns").c_str(), false);
    UseRecordFile(1, false, Path("test.qns").c_str());
    ASSERT_EQ(CurrentFileNumber(), 2);
  }
  void TearDown() override {
    CloseAllRecordFiles(false);
    SetMultiUser(false);
    ResetProcessExit();
    ClearPendingError();
    FlagClear(sysflag::kSystemUp);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string Raw(const char* name = "test.qns") const {
    return filetest::ReadBytes(Path(name));
  }
  // Patches bytes of the file behind the record layer's back.
  void Patch(uint32_t offset, const void* bytes, size_t n, const char* name = "test.qns") const {
    int fd = open(Path(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, n, offset), static_cast<ssize_t>(n));
    close(fd);
  }
  // The inspector's options for files of raw records (no record kinds of the
  // store's own: any kind may stand).
  static InspectOptions RawRecords() {
    InspectOptions o;
    o.kinds = 0;
    return o;
  }
  static std::vector<uint8_t> Bytes(int n, int seed) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + seed) | 1);
    return v;
  }
  StoreRef Write(const std::vector<uint8_t>& data, int flags = 0) {
    StoreRef ref{0, 0, 2};
    EXPECT_TRUE(WriteRecord(static_cast<int>(data.size()), flags, data.data(), ref));
    return ref;
  }
  std::vector<uint8_t> Read(const StoreRef& ref, int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    int got = ReadRecord(n, v.data(), ref);
    v.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return v;
  }
  std::string dir_;
};

TEST_F(RecordFileTest, NewFileIsOneHeaderUnit) {
  EXPECT_EQ(FileEnd(2), 1u);
  std::string raw = Raw();
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_EQ(raw.substr(0, 5), std::string("Quen\x1a"));
  EXPECT_EQ(raw[5], 0);
  EXPECT_EQ(static_cast<uint8_t>(raw[6]), 21);
  EXPECT_EQ(raw[7], 0);
  EXPECT_EQ(Le32(raw, 8), 1u);
  for (size_t i = 12; i < 64; ++i) EXPECT_EQ(raw[i], 0) << i;
  EXPECT_EQ(FileVersion(2), 21);
}

TEST_F(RecordFileTest, BlockCountsBySize) {
  struct Case {
    int bytes;
    bool large;
    int blocks;
  } cases[] = {{1, false, 1}, {59, false, 1}, {60, false, 2}, {511, false, 9}, {512, true, 1}, {1019, true, 1}, {1020, true, 2}};
  int seed = 0;
  for (const Case& c : cases) {
    CloseAllRecordFiles(false);
    unlink(Path("test.qns").c_str());
    OpenSwapFile(Path("swapfile.qns").c_str(), false);
    UseRecordFile(1, false, Path("test.qns").c_str());
    std::vector<uint8_t> data = Bytes(c.bytes, ++seed);
    StoreRef ref = Write(data);
    EXPECT_EQ(Read(ref, c.bytes), data) << c.bytes;
    std::string raw = Raw();
    uint32_t end = Le32(raw, 8);
    if (c.large) {
      EXPECT_EQ(ref.position, 16u) << c.bytes;
      EXPECT_EQ(end, 16u + 16u * static_cast<uint32_t>(c.blocks)) << c.bytes;
      EXPECT_EQ(Le32(raw, 12), 15u);  // units 1..15 became small free blocks
      for (uint32_t u = 1; u <= 15; ++u) {
        EXPECT_EQ(raw[u * 64 + 4], 2);
        EXPECT_EQ(raw.substr(u * 64 + 5, 4), "####");
        EXPECT_EQ(Le32(raw, u * 64), u - 1);
      }
      EXPECT_EQ(raw[16 * 64 + 4], 3) << "large first block";
    } else {
      EXPECT_EQ(ref.position, 1u);
      EXPECT_EQ(end, 1u + static_cast<uint32_t>(c.blocks)) << c.bytes;
      EXPECT_EQ(raw[64 + 4], 2);
      if (c.blocks > 1) {
        EXPECT_EQ(Le32(raw, 64), 2u);
        EXPECT_EQ(raw[128 + 4], 0) << "continuation block";
      }
    }
    EXPECT_EQ(raw.size(), end * 64u) << c.bytes;
  }
}

TEST_F(RecordFileTest, FreedBlocksAreReusedLastFreedFirst) {
  StoreRef a = Write(Bytes(100, 1));  // units 1, 2
  StoreRef b = Write(Bytes(30, 2));   // unit 3
  ASSERT_EQ(a.position, 1u);
  ASSERT_EQ(b.position, 3u);
  ASSERT_TRUE(DeleteRecord(a));
  std::string raw = Raw();
  EXPECT_EQ(Le32(raw, 12), 1u);  // the first block is freed last: the head
  EXPECT_EQ(Le32(raw, 64), 2u);
  EXPECT_EQ(raw.substr(64 + 5, 4), "####");
  EXPECT_EQ(raw.substr(128 + 5, 4), "####");
  EXPECT_EQ(raw.substr(64 + 9, 55), std::string(55, '\0'));
  StoreRef c = Write(Bytes(20, 3));
  StoreRef d = Write(Bytes(20, 4));
  EXPECT_EQ(c.position, 1u);
  EXPECT_EQ(d.position, 2u);
  EXPECT_EQ(FileEnd(2), 4u);
  EXPECT_EQ(Read(b, 30), Bytes(30, 2));
}

TEST_F(RecordFileTest, RewriteShorterFreesLongerAppends) {
  StoreRef r = Write(Bytes(200, 5));  // 4 small blocks: 1..4
  ASSERT_EQ(FileEnd(2), 5u);
  std::vector<uint8_t> shorter = Bytes(60, 6);
  ASSERT_TRUE(WriteRecord(60, 0, shorter.data(), r));
  EXPECT_EQ(r.position, 1u);
  EXPECT_EQ(Read(r, 60), shorter);
  std::string raw = Raw();
  EXPECT_EQ(Le32(raw, 12), 4u);  // blocks 3 and 4 went to the free list
  EXPECT_EQ(Le32(raw, 4 * 64), 3u);
  EXPECT_EQ(Le32(raw, 2 * 64), 0u);  // the new last block
  std::vector<uint8_t> longer = Bytes(400, 7);  // 7 blocks: reuses 4, 3 then appends
  ASSERT_TRUE(WriteRecord(400, 0, longer.data(), r));
  EXPECT_EQ(Read(r, 400), longer);
  EXPECT_EQ(FileEnd(2), 8u);
  // A small record rewritten with 600 bytes keeps the small kind.
  std::vector<uint8_t> big = Bytes(600, 8);
  ASSERT_TRUE(WriteRecord(600, 0, big.data(), r));
  EXPECT_EQ(Read(r, 600), big);
  EXPECT_EQ(Raw()[64 + 4] & 1, 0);
}

TEST_F(RecordFileTest, RecordLocksAndRewriteKeepsTheLock) {
  StoreRef r = Write(Bytes(80, 9));
  EXPECT_FALSE(IsRecordLocked(r));
  EXPECT_FALSE(UnlockRecord(r));
  EXPECT_TRUE(LockRecord(r));
  EXPECT_FALSE(LockRecord(r));
  EXPECT_TRUE(IsRecordLocked(r));
  std::vector<uint8_t> again = Bytes(150, 10);
  ASSERT_TRUE(WriteRecord(150, 0, again.data(), r));
  EXPECT_TRUE(IsRecordLocked(r));
  EXPECT_EQ(Raw()[64 + 4], 2 | 4);
  EXPECT_EQ(Read(r, 150), again);
  EXPECT_TRUE(UnlockRecord(r));
  EXPECT_FALSE(UnlockRecord(r));
  EXPECT_EQ(Raw()[64 + 4], 2);
}

TEST_F(RecordFileTest, StaleReferenceIsRefused) {
  StoreRef r = Write(Bytes(40, 11));
  StoreRef keep = Write(Bytes(40, 12));
  ASSERT_TRUE(DeleteRecord(r));
  EXPECT_EQ(Read(r, 40).size(), 0u);
  EXPECT_EQ(LastErrorReport().number, kErrReadOfDeletedRecord);
  std::vector<uint8_t> data = Bytes(40, 13);
  StoreRef stale = r;
  EXPECT_FALSE(WriteRecord(40, 0, data.data(), stale));
  EXPECT_EQ(LastErrorReport().number, kErrReadOfDeletedRecord);
  std::string raw = Raw();
  EXPECT_EQ(raw.substr(64 + 5, 4), "####");  // the free block is untouched
  EXPECT_FALSE(DeleteRecord(r));             // deleting twice
  EXPECT_EQ(LastErrorReport().number, kErrOldDeleteRootNotDeleted);
  StoreRef fresh = Write(data);
  EXPECT_EQ(fresh.position, r.position);
  EXPECT_EQ(Read(keep, 40), Bytes(40, 12));
  // A reference into the middle of a chain is no record either.
  StoreRef chain = Write(Bytes(100, 14));
  StoreRef middle{chain.position + 1, 0, 2};
  EXPECT_FALSE(WriteRecord(10, 0, data.data(), middle));
  EXPECT_FALSE(DeleteRecord(middle));
  EXPECT_EQ(Read(chain, 100), Bytes(100, 14));
}

TEST_F(RecordFileTest, DamagedChainsAndFreeListsEnd) {
  StoreRef r = Write(Bytes(200, 15));  // 1 -> 2 -> 3 -> 4
  uint8_t loop[4] = {2, 0, 0, 0};
  Patch(3 * 64, loop, 4);  // 3 -> 2: a loop
  std::vector<uint8_t> got = Read(r, 400);
  EXPECT_LE(got.size(), 400u);
  std::vector<uint8_t> data = Bytes(300, 16);
  EXPECT_TRUE(WriteRecord(300, 0, data.data(), r));  // the loop is not followed twice
  EXPECT_EQ(Read(r, 300), data);
  EXPECT_TRUE(DeleteRecord(r));
  // A free list whose head is not a free block: reported, reset, the file grows.
  StoreRef s = Write(Bytes(10, 17));
  uint8_t junk[4] = {'x', 'x', 'x', 'x'};
  StoreRef t = Write(Bytes(10, 18));
  ASSERT_TRUE(DeleteRecord(t));
  Patch(t.position * 64 + 5, junk, 4);
  uint32_t end = FileEnd(2);
  ResetErrorReports();
  StoreRef u = Write(Bytes(10, 19));
  EXPECT_EQ(LastErrorReport().number, kErrBadDeleteRoot);
  EXPECT_EQ(u.position, end);
  EXPECT_EQ(Read(s, 10), Bytes(10, 17));
}

TEST_F(RecordFileTest, MisalignedLargeBlockIsFatal) {
  StoreRef r = Write(Bytes(10, 20));  // unit 1
  uint8_t flags = 3;
  Patch(r.position * 64 + 4, &flags, 1);
  std::vector<uint8_t> data = Bytes(10, 21);
  EXPECT_THROW(WriteRecord(10, 0, data.data(), r), FatalError);
  EXPECT_EQ(LastErrorReport().number, kErrIllegalRecordFlag);
  EXPECT_NE(std::strstr(LastErrorReport().message, "Illegal record flag at 40 in"), nullptr);
}

TEST_F(RecordFileTest, ForeignFileStaysUntouched) {
  std::string junk = "This is not a record file at all, just some text.\n";
  FILE* f = std::fopen(Path("foreign.qns").c_str(), "wb");
  std::fputs(junk.c_str(), f);
  std::fclose(f);
  UseRecordFile(2, false, Path("foreign.qns").c_str());
  StoreRef ref{0, 0, CurrentFileNumber()};
  std::vector<uint8_t> data = Bytes(20, 22);
  EXPECT_FALSE(WriteRecord(20, 0, data.data(), ref));
  EXPECT_EQ(LastErrorReport().number, kErrCannotOpenFile);
  EXPECT_EQ(Raw("foreign.qns"), junk);
  // A name that exists but cannot be opened as a file is never created over.
  ASSERT_EQ(mkdir(Path("dir.qns").c_str(), 0755), 0);
  UseRecordFile(3, false, Path("dir.qns").c_str());
  StoreRef d{0, 0, CurrentFileNumber()};
  ResetErrorReports();
  EXPECT_FALSE(WriteRecord(20, 0, data.data(), d));
  EXPECT_EQ(LastErrorReport().number, kErrCannotOpenFile);
  struct stat st;
  ASSERT_EQ(stat(Path("dir.qns").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // An existing file that cannot be opened for writing is not re-created.
  chmod(Path("foreign.qns").c_str(), 0444);
  if (geteuid() != 0) {
    ReopenRecordFile(Path("foreign.qns").c_str());
    EXPECT_EQ(LastErrorReport().number, kErrCannotOpenFile);
    EXPECT_EQ(Raw("foreign.qns"), junk);
  }
}

TEST_F(RecordFileTest, HeaderReachesTheFileAfterEachChange) {
  Write(Bytes(700, 23));
  std::string raw = Raw();
  EXPECT_EQ(Le32(raw, 8), 32u);
  EXPECT_EQ(Le32(raw, 12), 15u);
  SetFileRoot(2, 16);
  EXPECT_EQ(Le32(Raw(), 20), 16u);
  EXPECT_EQ(FileRoot(2), 16u);
}

// A record's blocks that follow one another go to the file in one write, the
// changed header in a second; reading them back is one read.
TEST_F(RecordFileTest, ContiguousBlocksAreOneTransfer) {
  struct Case {
    int bytes;
    uint32_t blocks;
  } cases[] = {{160, 3}, {500, 9}, {1019, 1}, {2000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> data = Bytes(c.bytes, c.bytes);
    uint32_t endBefore = FileEnd(2);
    ResetFileCounters();
    StoreRef ref = Write(data);
    EXPECT_EQ(FileWrites(), 2) << "one run of blocks, then the header";
    std::string raw = Raw();
    EXPECT_EQ(Le32(raw, 8), FileEnd(2)) << "the header is in the file";
    EXPECT_EQ(raw.size(), FileEnd(2) * 64u);
    EXPECT_GT(FileEnd(2), endBefore);
    ClearCache();  // no large-block cache: the read goes to the file
    ResetFileCounters();
    EXPECT_EQ(Read(ref, c.bytes), data);
    EXPECT_EQ(FileReads(), static_cast<int>(c.bytes >= 512 ? c.blocks : 1));
  }
  InspectResult check = InspectRecordFile(Path("test.qns").c_str(), nullptr, RawRecords());
  EXPECT_EQ(check.problems, 0);
}

// A rewrite in place reads the old chain's heads in one read and writes the
// blocks in one write; the header did not change and is not written.
TEST_F(RecordFileTest, RewriteInPlaceIsOneReadAndOneWrite) {
  StoreRef r = Write(Bytes(300, 1));  // 6 small blocks: 1..6
  std::vector<uint8_t> again = Bytes(300, 2);
  ResetFileCounters();
  ASSERT_TRUE(WriteRecord(300, 0, again.data(), r));
  EXPECT_EQ(FileReads(), 1);
  EXPECT_EQ(FileWrites(), 1);
  EXPECT_EQ(Read(r, 300), again);
  std::string raw = Raw();
  EXPECT_EQ(raw.substr(6 * 64 + 5, 300 - 5 * 59), std::string(again.begin() + 5 * 59, again.end()));
}

// Chains whose blocks do not follow one another (blocks reused from the free
// list, chains running backwards) read and rewrite correctly.
TEST_F(RecordFileTest, ScatteredChainsReadAndRewrite) {
  std::vector<StoreRef> refs;
  for (int i = 0; i < 8; ++i) refs.push_back(Write(Bytes(40, i)));  // units 1..8
  for (int i : {1, 3, 5, 7}) ASSERT_TRUE(DeleteRecord(refs[static_cast<size_t>(i)]));
  // Free list 8, 6, 4, 2: the rewrite's chain is 1 -> 8 -> 6 -> 4 -> 2 -> 9.
  std::vector<uint8_t> longer = Bytes(59 * 5 + 10, 77);
  ASSERT_TRUE(WriteRecord(static_cast<int>(longer.size()), 0, longer.data(), refs[0]));
  std::string raw = Raw();
  EXPECT_EQ(Le32(raw, 64), 8u);
  EXPECT_EQ(Le32(raw, 8 * 64), 6u);
  EXPECT_EQ(Le32(raw, 2 * 64), 9u);
  EXPECT_EQ(Read(refs[0], static_cast<int>(longer.size())), longer);
  for (int i : {2, 4, 6}) EXPECT_EQ(Read(refs[static_cast<size_t>(i)], 40), Bytes(40, i));
  // Asking for fewer bytes than the record holds stops inside the chain.
  std::vector<uint8_t> part = Read(refs[0], 100);
  EXPECT_EQ(part, std::vector<uint8_t>(longer.begin(), longer.begin() + 100));
  // Shorter again: the surplus goes back, the others stay whole.
  std::vector<uint8_t> shorter = Bytes(70, 78);
  ASSERT_TRUE(WriteRecord(70, 0, shorter.data(), refs[0]));
  EXPECT_EQ(Read(refs[0], 70), shorter);
  for (int i : {2, 4, 6}) EXPECT_EQ(Read(refs[static_cast<size_t>(i)], 40), Bytes(40, i));
  InspectResult check = InspectRecordFile(Path("test.qns").c_str(), nullptr, RawRecords());
  EXPECT_EQ(check.problems, 0);
  EXPECT_EQ(check.records, 4);
}

// Several operations bracketed as one: the blocks go out in runs as the
// shared buffer fills, the header once at the end; then the file is whole.
TEST_F(RecordFileTest, BracketWritesTheHeaderAtItsEnd) {
  ResetFileCounters();
  ASSERT_TRUE(EnterRecordFile(2));
  std::vector<StoreRef> refs;
  for (int i = 0; i < 40; ++i) refs.push_back(Write(Bytes(150, i)));
  EXPECT_EQ(Le32(Raw(), 8), 1u) << "the header waits for the end of the bracket";
  EXPECT_LT(FileWrites(), 5);
  for (int i = 0; i < 40; i += 7) EXPECT_EQ(Read(refs[static_cast<size_t>(i)], 150), Bytes(150, i));
  ASSERT_TRUE(DeleteRecord(refs[3]));
  LeaveRecordFile(2);
  std::string raw = Raw();
  EXPECT_EQ(Le32(raw, 8), FileEnd(2));
  EXPECT_EQ(raw.size(), FileEnd(2) * 64u);
  InspectResult check = InspectRecordFile(Path("test.qns").c_str(), nullptr, RawRecords());
  EXPECT_EQ(check.problems, 0);
  EXPECT_EQ(check.records, 39);
}

// The swap file keeps its blocks in the shared buffer across operations (it
// is never shared and is deleted at the end); a class file's use writes them.
// The swap file's blocks wait in its pages: a read sees them, a class file's
// write does not push them out, and the file receives them when they are
// written back (or their page is given up, see swappages_test).
TEST_F(RecordFileTest, SwapFileBlocksWaitInItsPages) {
  RecordFile* swap = FindRecordFileNumber(1);
  ASSERT_NE(swap, nullptr);
  std::vector<uint8_t> a = Bytes(130, 1), b = Bytes(100, 2);
  StoreRef ra{0, 0, 1}, rb{0, 0, 1};
  ASSERT_TRUE(WriteRecord(130, 0, a.data(), ra));
  ASSERT_TRUE(WriteRecord(100, 0, b.data(), rb));
  ASSERT_NE(swap->handle, nullptr);
  EXPECT_LT(Raw("swapfile.qns").size(), (rb.position + 1) * 64u) << "nothing of them in the file yet";
  EXPECT_EQ(Read(ra, 130), a) << "a read sees the held blocks";
  std::vector<uint8_t> b2 = Bytes(100, 7);
  ASSERT_TRUE(WriteRecord(100, 0, b2.data(), rb));
  StoreRef rc = Write(Bytes(30, 3));  // the class file
  EXPECT_EQ(Read(rc, 30), Bytes(30, 3));
  EXPECT_EQ(Read(rb, 100), b2);
  ASSERT_TRUE(SwapPagesWriteBack(swap->handle));
  std::string raw = Raw("swapfile.qns");
  ASSERT_GE(raw.size(), (rb.position + 2) * 64u);
  EXPECT_EQ(raw.size() % 64, 0u) << "a whole number of units";
  EXPECT_EQ(raw.substr(rb.position * 64 + 5, 59), std::string(b2.begin(), b2.begin() + 59));
  EXPECT_EQ(raw.substr(ra.position * 64 + 5, 59), std::string(a.begin(), a.begin() + 59));
  EXPECT_EQ(Read(rb, 100), b2);
}

// A process that ends abruptly after its record operations leaves a sound
// class file holding every record it wrote: each operation (or bracket) has
// written its blocks and then its header when it returned.
// A process that ends abruptly (no close, no write-back) after a commit and
// further changes: the file is taken back to the commit, in qnsdump's view
// before anything opens it and on disk when it is next opened; a second
// abrupt end in the middle of an operation bracket changes nothing of that.
TEST_F(RecordFileTest, AbruptEndTakesTheFileBackToItsLastCommit) {
  for (bool bracket : {false, true}) {
    SCOPED_TRACE(bracket);
    std::string name = bracket ? "crash2.qns" : "crash1.qns";
    std::vector<uint32_t> positions;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UseRecordFile(1, false, Path(name.c_str()).c_str());
      uint16_t file = CurrentFileNumber();
      std::vector<StoreRef> refs;
      for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> d = Bytes(20 + i * 37, i);
        StoreRef ref{0, 0, file};
        if (!WriteRecord(static_cast<int>(d.size()), 0, d.data(), ref)) _exit(2);
        refs.push_back(ref);
      }
      for (int i = 0; i < 30; i += 4) DeleteRecord(refs[static_cast<size_t>(i)]);
      CommitRecordFiles();
      if (bracket) EnterRecordFile(file);
      std::vector<uint8_t> d = Bytes(700, 99);
      WriteRecord(300, 0, d.data(), refs[1]);
      DeleteRecord(refs[2]);
      std::vector<uint8_t> big = Bytes(700, 97);
      for (int i = 0; i < 5; ++i) {
        StoreRef ref{0, 0, file};
        WriteRecord(700, 0, big.data(), ref);
      }
      _exit(0);  // no close, no write-back of the caches
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    InspectResult view = InspectRecordFile(Path(name.c_str()).c_str(), nullptr, RawRecords());
    EXPECT_TRUE(view.journalApplied);
    EXPECT_EQ(view.problems, 0) << view.first;
    EXPECT_EQ(view.records, 30 - 8);
    UseRecordFile(1, false, Path(name.c_str()).c_str());
    uint16_t file = CurrentFileNumber();
    EXPECT_EQ(Read(StoreRef{2, 0, file}, 20 + 37), Bytes(20 + 37, 1));
    EXPECT_EQ(Read(StoreRef{3, 0, file}, 20 + 74), Bytes(20 + 74, 2));
    InspectResult after = InspectRecordFile(Path(name.c_str()).c_str(), nullptr, RawRecords());
    EXPECT_FALSE(after.journalApplied);
    EXPECT_EQ(after.problems, 0) << after.first;
    EXPECT_EQ(after.records, 30 - 8);
    EXPECT_EQ(after.smallFree, view.smallFree);
  }
}

// A journal whose writer is alive is left alone (qnsdump says so); once the
// writer is gone it is rolled back, passing over an entry cut short at its
// end, and the file is as it was at its last commit.
TEST_F(RecordFileTest, LiveJournalIsLeftAloneAndAHotOneRolledBack) {
  const std::string name = Path("live.qns");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    UseRecordFile(1, false, name.c_str());
    uint16_t file = CurrentFileNumber();
    std::vector<uint8_t> d = Bytes(100, 1);
    StoreRef ref{0, 0, file};
    if (!WriteRecord(100, 0, d.data(), ref) || ref.position != 1) _exit(2);
    CommitRecordFiles();
    std::vector<uint8_t> e = Bytes(100, 2);
    WriteRecord(100, 0, e.data(), ref);  // in place: its old blocks go to the journal
    std::vector<uint8_t> big = Bytes(700, 3);
    StoreRef more{0, 0, file};
    WriteRecord(700, 0, big.data(), more);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) {  // the writer failed before its transaction
    int status = 0;
    waitpid(pid, &status, 0);
    FAIL() << "writer ended with status " << WEXITSTATUS(status);
  }
  close(ready[0]);
  const std::string during = Raw("live.qns");
  EXPECT_FALSE(RollBackJournal(name.c_str()));
  EXPECT_EQ(Raw("live.qns"), during);
  InspectResult live = InspectRecordFile(name.c_str(), nullptr, RawRecords());
  EXPECT_TRUE(live.journalLive);
  EXPECT_FALSE(live.journalApplied);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The writer died while appending one more entry.
  const std::string journal = JournalPathOf(name.c_str());
  FILE* j = std::fopen(journal.c_str(), "ab");
  ASSERT_NE(j, nullptr);
  const uint8_t torn[20] = {1, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9, 'Q', 'J', 'E', '1', 0xee, 0xee, 0xee, 0xee};
  std::fwrite(torn, 1, sizeof torn, j);
  std::fclose(j);
  EXPECT_TRUE(RollBackJournal(name.c_str()));
  struct stat st;
  EXPECT_NE(stat(journal.c_str(), &st), 0);
  const std::string after = Raw("live.qns");
  ASSERT_EQ(after.size(), 3u * 64);  // the header and the record's two blocks
  EXPECT_EQ(std::memcmp(after.data() + 64 + 5, Bytes(100, 1).data(), 59), 0);
  EXPECT_EQ(InspectRecordFile(name.c_str(), nullptr, RawRecords()).problems, 0);
  EXPECT_FALSE(RollBackJournal(name.c_str()));  // nothing left to roll back
}

// A journal whose file is gone is never applied to a new file of that name.
TEST_F(RecordFileTest, AJournalOutlivingItsFileIsDropped) {
  const std::string name = Path("gone.qns");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    UseRecordFile(1, false, name.c_str());
    std::vector<uint8_t> d = Bytes(3000, 5);
    StoreRef ref{0, 0, CurrentFileNumber()};
    WriteRecord(3000, 0, d.data(), ref);
    CommitRecordFiles();
    WriteRecord(200, 0, d.data(), ref);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string journal = JournalPathOf(name.c_str());
  struct stat st;
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  ASSERT_EQ(unlink(name.c_str()), 0);  // removed behind the store's back
  UseRecordFile(1, false, name.c_str());
  std::vector<uint8_t> d = Bytes(30, 6);
  StoreRef ref{0, 0, CurrentFileNumber()};
  ASSERT_TRUE(WriteRecord(30, 0, d.data(), ref));
  EXPECT_EQ(ref.position, 1u);
  CommitRecordFiles();
  EXPECT_NE(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(Raw("gone.qns").size(), 2u * 64);
  EXPECT_EQ(InspectRecordFile(name.c_str(), nullptr, RawRecords()).problems, 0);
}

TEST_F(RecordFileTest, FileListNumbersAndSwitchStack) {
  EXPECT_EQ(CurrentRecordFile()->number, 2);
  EXPECT_TRUE(UseRecordFile(3, false, Path("other.qns").c_str()));
  EXPECT_EQ(CurrentFileNumber(), 3);
  EXPECT_FALSE(UseRecordFile(4, false, Path("TEST.QNS").c_str()));  // names compare without case
  EXPECT_EQ(CurrentFileNumber(), 2);
  RestoreRecordFile(4);
  EXPECT_EQ(CurrentFileNumber(), 3);
  EXPECT_EQ(CurrentRecordFile()->number, 3);
  RestoreRecordFile(3);
  EXPECT_EQ(CurrentFileNumber(), 2);
  EXPECT_EQ(FindRecordFile(StoreRef{0, 0, 9}), nullptr);
  EXPECT_EQ(LastErrorReport().number, kErrFileNumberNotFound);
  SetCurrentFileNumber(9);
  MakeCurrent();
  EXPECT_EQ(LastErrorReport().number, kErrFileNameNotFound);
  EXPECT_EQ(CurrentFileNumber(), CurrentRecordFile()->number);
  // A closed file keeps its entry; reading it fails until it is reopened.
  StoreRef r = Write(Bytes(30, 24));
  CloseRecordFile(Path("test.qns").c_str(), false);
  EXPECT_EQ(Read(r, 30).size(), 0u);
  EXPECT_TRUE(ReopenRecordFile(Path("test.qns").c_str()));
  EXPECT_EQ(Read(r, 30), Bytes(30, 24));
  // Temporary files are deleted when the list is closed; the counter restarts.
  UseRecordFile(5, true, Path("temp.qns").c_str());
  StoreRef t{0, 0, CurrentFileNumber()};
  std::vector<uint8_t> d = Bytes(10, 25);
  ASSERT_TRUE(WriteRecord(10, 0, d.data(), t));
  CloseAllRecordFiles(false);
  struct stat st;
  EXPECT_NE(stat(Path("temp.qns").c_str(), &st), 0);
  EXPECT_NE(stat(Path("swapfile.qns").c_str(), &st), 0);
  EXPECT_EQ(stat(Path("test.qns").c_str(), &st), 0);
  OpenSwapFile(Path("swapfile.qns").c_str(), false);
  EXPECT_TRUE(UseRecordFile(1, false, Path("other.qns").c_str()));
  EXPECT_EQ(CurrentFileNumber(), 2);
}

TEST_F(RecordFileTest, NextRecordHeadWalksLiveRecords) {
  StoreRef a = Write(Bytes(100, 26));  // 1, 2
  StoreRef b = Write(Bytes(600, 27));  // 16 (units 3..15 free)
  StoreRef c = Write(Bytes(20, 28));   // 15 (small free head)
  StoreRef d = Write(Bytes(20, 29));   // 14
  ASSERT_TRUE(DeleteRecord(d));
  std::vector<uint32_t> seen;
  StoreRef walk{0, 0, 2};
  uint8_t head[kLargeData];
  for (int i = 0; i < 10 && NextRecordHead(head, walk); ++i) {
    seen.push_back(walk.position);
    if (walk.position == b.position) {
      EXPECT_EQ(std::vector<uint8_t>(head, head + 600), Bytes(600, 27));
    }
    if (walk.position == a.position) {
      EXPECT_EQ(std::vector<uint8_t>(head, head + 100), Bytes(100, 26));
    }
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{a.position, c.position, b.position}));
}

TEST_F(RecordFileTest, LargeBlockCache) {
  EXPECT_EQ(BlockCacheSlots(), 24);  // the start-up reserve of 6000
  std::vector<uint8_t> page = Bytes(968, 30);
  StoreRef r = Write(page, kWriteCacheable);
  ASSERT_EQ(r.position, 16u);
  EXPECT_EQ(Raw().substr(16 * 64 + 5, 968), std::string(page.begin(), page.end()));  // a new record is on disk
  std::vector<uint8_t> changed = Bytes(968, 31);
  ASSERT_TRUE(WriteRecord(968, kWriteCacheable, changed.data(), r));
  EXPECT_EQ(Raw().substr(16 * 64 + 5, 968), std::string(page.begin(), page.end()));  // still in the cache
  EXPECT_EQ(Read(r, 968), changed);
  EXPECT_NE(BlockCacheLookup(r, false), nullptr);
  WriteBackCache();
  EXPECT_EQ(Raw().substr(16 * 64 + 5, 968), std::string(changed.begin(), changed.end()));
  // Many pages: victims are written back, all data survives.
  std::vector<StoreRef> refs;
  for (int i = 0; i < 40; ++i) refs.push_back(Write(Bytes(968, 100 + i), kWriteCacheable));
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> v = Bytes(968, 200 + i);
    ASSERT_TRUE(WriteRecord(968, kWriteCacheable, v.data(), refs[static_cast<size_t>(i)]));
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Read(refs[static_cast<size_t>(i)], 968), Bytes(968, 200 + i)) << i;
  // The work area is apart from the cache: filling it leaves cached pages alone.
  ASSERT_GE(RecordWorkAreaSize(), kRecordBufferSize);
  std::memset(RecordWorkArea(), 0xAB, static_cast<size_t>(RecordWorkAreaSize()));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Read(refs[static_cast<size_t>(i)], 968), Bytes(968, 200 + i)) << i;
  // Deleting a cached record drops its slot.
  ASSERT_TRUE(DeleteRecord(refs[0]));
  EXPECT_EQ(BlockCacheLookup(refs[0], false), nullptr);
  // Pinned slots are never chosen as victims.
  uint8_t* pinned = BlockCacheLookup(refs[39], false);
  ASSERT_NE(pinned, nullptr);
  BlockCachePin(pinned, true);
  for (int i = 1; i < 39; ++i) Read(refs[static_cast<size_t>(i)], kLargeData);
  EXPECT_EQ(BlockCacheLookup(refs[39], false), pinned);
  BlockCachePin(pinned, false);
}

TEST_F(RecordFileTest, ClosedFileLeavesNoCacheSlots) {
  std::vector<uint8_t> mine = Bytes(968, 40);
  StoreRef r = Write(mine, kWriteCacheable);
  std::vector<uint8_t> newer = Bytes(968, 41);
  ASSERT_TRUE(WriteRecord(968, kWriteCacheable, newer.data(), r));  // dirty in the cache
  CloseAllRecordFiles(false);
  // The dirty slot reached its file.
  EXPECT_EQ(Raw().substr(16 * 64 + 5, 968), std::string(newer.begin(), newer.end()));
  // Another file gets the same number: it must read its own blocks.
  OpenSwapFile(Path("swapfile.qns").c_str(), false);
  UseRecordFile(1, false, Path("second.qns").c_str());
  ASSERT_EQ(CurrentFileNumber(), 2);
  std::vector<uint8_t> theirs = Bytes(968, 42);
  StoreRef s = Write(theirs, kWriteCacheable);
  ASSERT_EQ(s.position, r.position);
  CloseRecordFile(Path("second.qns").c_str(), true);
  EXPECT_EQ(BlockCacheLookup(s, false), nullptr);
  ReopenRecordFile(Path("second.qns").c_str());
  EXPECT_EQ(Read(s, 968), theirs);
}

TEST_F(RecordFileTest, SecondInterpreterGetsItsOwnSwapFile) {
  StoreRef r{0, 0, 1};
  std::vector<uint8_t> data = Bytes(50, 43);
  ASSERT_TRUE(WriteRecord(50, 0, data.data(), r));
  std::string mine = SwapFileName();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    // The child inherits our descriptors; a fresh interpreter would not have them.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != pipefd[1]) close(fd);
    OpenSwapFile(Path("swapfile.qns").c_str(), false);
    StoreRef c{0, 0, 1};
    std::vector<uint8_t> other = Bytes(50, 44);
    bool ok = WriteRecord(50, 0, other.data(), c);
    std::string name = SwapFileName();
    if (write(pipefd[1], name.c_str(), name.size()) < 0) ok = false;
    CloseAllRecordFiles(false);
    _exit(ok ? 0 : 1);
  }
  close(pipefd[1]);
  char buf[4096] = {};
  ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf), mine);
  EXPECT_EQ(Read(r, 50), data);
  EXPECT_EQ(SwapFileName(), mine);
}

// Two processes write one class file in multi-user mode: each operation, or
// each bracket of five, takes the file lock, re-reads the header, and leaves
// its blocks and the header in the file before giving the lock up.
// Single-user mode keeps no lock around its operations, so a class file a
// single-user process has open is its own: a second process (in either mode)
// does not open it, and the first one's journal and records stay as they are;
// once the first is done the file opens. Multi-user processes share a file
// (the next test), but not with a single-user one.
TEST_F(RecordFileTest, AClassFileOpenInSingleUserModeIsNotOpenedByAnotherProcess) {
  std::string name = Path("own.qns");
  std::string journal = name + "-journal";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The holder: writes a record (a transaction under way, its journal live)
    // and keeps the file open until told to end.
    UseRecordFile(1, false, name.c_str());
    uint16_t file = CurrentFileNumber();
    std::vector<uint8_t> d = Bytes(100, 5);
    StoreRef ref{0, 0, file};
    bool ok = WriteRecord(100, 0, d.data(), ref);
    ok = Read(ref, 100) == d && ok;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    CloseAllRecordFiles(false);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  struct stat before {};
  bool hadJournal = stat(journal.c_str(), &before) == 0;
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi);
    SetMultiUser(multi);
    ResetErrorReports();
    UseRecordFile(1, false, name.c_str());
    uint16_t file = CurrentFileNumber();
    std::vector<uint8_t> d = Bytes(100, 9);
    StoreRef ref{0, 0, file};
    EXPECT_FALSE(WriteRecord(100, 0, d.data(), ref));
    EXPECT_EQ(LastErrorReport().number, kErrCannotOpenFile);
    EXPECT_NE(std::strstr(LastErrorReport().message, "(in use)"), nullptr) << LastErrorReport().message;
    CloseAllRecordFiles(false);
    OpenSwapFile(Path("swapfile.qns").c_str(), false);
  }
  SetMultiUser(false);
  struct stat after {};
  EXPECT_EQ(stat(journal.c_str(), &after) == 0, hadJournal);
  if (hadJournal) {
    EXPECT_EQ(after.st_size, before.st_size) << "the holder's journal is untouched";
  }
  c = 'x';
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ResetErrorReports();
  UseRecordFile(1, false, name.c_str());
  std::vector<uint8_t> d = Bytes(100, 9);
  StoreRef ref{0, 0, CurrentFileNumber()};
  EXPECT_TRUE(WriteRecord(100, 0, d.data(), ref)) << "free once the holder is gone";
  EXPECT_EQ(Read(ref, 100), d);
  EXPECT_EQ(Read(StoreRef{1, 0, CurrentFileNumber()}, 100), Bytes(100, 5)) << "the holder's record";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(RecordFileTest, TwoProcessesShareAClassFile) {
  CloseAllRecordFiles(false);
  SetMultiUser(true);
  constexpr int kEach = 60;
  for (bool bracket : {false, true}) {
    SCOPED_TRACE(bracket);
    std::string shared = bracket ? "shared2.qns" : "shared.qns";
    std::string outs[2] = {bracket ? "one2.txt" : "one.txt", bracket ? "two2.txt" : "two.txt"};
    auto work = [&](int seed, const std::string& out) -> bool {
      OpenSwapFile(Path(seed == 1 ? "swap1.qns" : "swap2.qns").c_str(), false);
      UseRecordFile(1, false, Path(shared.c_str()).c_str());
      FILE* f = std::fopen(Path(out.c_str()).c_str(), "w");
      if (!f) return false;
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        if (bracket && i % 5 == 0) ok = EnterRecordFile(2) && ok;
        std::vector<uint8_t> data = Bytes(40 + (i % 3) * 300, seed * 1000 + i);
        StoreRef ref{0, 0, 2};
        ok = WriteRecord(static_cast<int>(data.size()), 0, data.data(), ref) && ok;
        std::fprintf(f, "%u %d %zu\n", ref.position, seed * 1000 + i, data.size());
        if (i % 5 == 4) {  // delete one now and then: both free lists are shared
          StoreRef again{0, 0, 2};
          std::vector<uint8_t> tmp = Bytes(30, 7);
          ok = WriteRecord(30, 0, tmp.data(), again) && DeleteRecord(again) && ok;
          if (bracket) LeaveRecordFile(2);
        }
      }
      std::fclose(f);
      CloseAllRecordFiles(false);
      return ok;
    };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(work(2, outs[1]) ? 0 : 1);
    bool ok = work(1, outs[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    SetMultiUser(false);
    OpenSwapFile(Path("swapfile.qns").c_str(), false);
    UseRecordFile(1, false, Path(shared.c_str()).c_str());
    std::vector<uint32_t> positions;
    for (const std::string& name : outs) {
      FILE* f = std::fopen(Path(name.c_str()).c_str(), "r");
      ASSERT_NE(f, nullptr);
      unsigned pos;
      int seed;
      size_t size;
      while (std::fscanf(f, "%u %d %zu", &pos, &seed, &size) == 3) {
        StoreRef ref{pos, 0, 2};
        EXPECT_EQ(Read(ref, static_cast<int>(size)), Bytes(static_cast<int>(size), seed)) << name << " " << pos;
        positions.push_back(pos);
      }
      std::fclose(f);
    }
    EXPECT_EQ(positions.size(), 2u * kEach);
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
    // The whole file is sound: free lists, chains, no block of nobody.
    InspectResult check = InspectRecordFile(Path(shared.c_str()).c_str(), nullptr, RawRecords());
    EXPECT_EQ(check.problems, 0);
    EXPECT_EQ(check.records, 2 * kEach);
    CloseAllRecordFiles(false);
    SetMultiUser(true);
  }
  SetMultiUser(false);
}

}  // namespace
