// Buffered file layer: names, blocks, lines, locks, counters, the log.
#include "runtime/errornumbers.h"
#include "store/bufferedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "tests/unit/support/file_bytes.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace {

// Gives each test an empty directory. Locking, flags, errors and the shared buffer belong to the
// process and not to the fixture, so SetUp and TearDown both reset what a test may have switched
// on.
class BufferedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-bf-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FlagSet(sysflag::kSystemUp);  // errors are recorded, not shown and fatal
    ClearPendingError();
    ResetErrorReports();
    SetFileLocking(false);
  }
  void TearDown() override {
    ClearPendingError();
    FlagClear(sysflag::kSystemUp);
    SetFileLocking(false);
    // The quotes keep the directory name one word for the shell.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Put(const char* name, const std::string& bytes) const {
    filetest::WriteBytes(Path(name), bytes);
  }
  // Reads by path and not through a BufferedFile, so it shows what has reached the disk; the tests
  // of deferred blocks depend on that difference.
  std::string Get(const char* name) const {
    return filetest::ReadBytes(Path(name));
  }
  // Reads a whole file through ReadLine until it returns null. A file that cannot be opened gives
  // the same empty list as an empty file, so the open has a check of its own.
  std::vector<std::string> Lines(const char* name) const {
    std::vector<std::string> out;
    BufferedFile* f = OpenFile("r", Path(name).c_str());
    EXPECT_NE(f, nullptr);
    if (!f) return out;
    for (int guard = 0; guard < 100000; ++guard) {
      int length = -1;
      const char* line = ReadLine(f, &length);
      if (!line) break;
      // The reported length must agree with the terminating zero, also after tabs were widened or
      // trailing spaces cut.
      EXPECT_EQ(length, static_cast<int>(std::strlen(line))) << "line " << out.size() << " of " << name;
      // The characters are copied at once, because the next ReadLine may reuse the buffer that
      // line points into.
      out.emplace_back(line);
    }
    CloseFile(f);
    return out;
  }
  std::string dir_;
};

// A space ends the name, brackets and the byte FF are dropped, and a leading "-c-" stands for the
// drive "c:". The literal with FF is split because the escape would otherwise take the b as
// another hex digit.
TEST_F(BufferedFileTest, CleanFileNameRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc.txt rest", "abc.txt"},
      {"[dir]name", "dirname"},
      {"-c-\\data\\x.dbf", "c:\\data\\x.dbf"},
      {"a\xff" "b", "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[kFileNameSize];
    CleanFileName(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // 200 characters are cut to 80, whatever the length of the input.
  std::string longName(200, 'x');
  char out[kFileNameSize];
  CleanFileName(longName.c_str(), out);
  EXPECT_EQ(std::strlen(out), 80u);
}

TEST_F(BufferedFileTest, FullPathExtensionsAndNameSource) {
  char out[kFileNameSize];
  std::string base = Path("prog");
  FullPath(base.c_str(), nullptr, out, ".qsf", nullptr);
  std::string expect = base + ".QSF";
  for (char& c : expect) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the last 9 characters are compared, as the temporary directory stands before them. The
  // name comes out in upper case with the default extension added.
  EXPECT_EQ(std::string(out).substr(std::string(out).size() - 9), "/PROG.QSF");
  EXPECT_EQ(out[0], '/');
  // A default extension is used only when the name has none, so .txt stays. The last argument, by
  // contrast, replaces an extension that is there, and may be given without its dot.
  FullPath((base + ".txt").c_str(), nullptr, out, ".qsf", nullptr);
  EXPECT_NE(std::strstr(out, "PROG.TXT"), nullptr);
  FullPath((base + ".txt").c_str(), nullptr, out, nullptr, "ini");
  EXPECT_NE(std::strstr(out, "PROG.INI"), nullptr);
  // The second argument supplies the base name, cut to 8 characters: "verylongname" becomes
  // VERYLONG. Directory and extension still come from the first.
  FullPath(Path("x.qns").c_str(), "c:\\long\\verylongname.exe", out, nullptr, nullptr);
  EXPECT_NE(std::strstr(out, "/VERYLONG.QNS"), nullptr) << out;
}

TEST_F(BufferedFileTest, OpenModesNeverTruncate) {
  Put("a.txt", "hello");
  // In the standard library "w+b" would empty the file; here its 5 bytes stay and the position
  // starts at 0.
  BufferedFile* f = OpenFile("w+b", Path("a.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 5);
  EXPECT_EQ(TellFile(f), 0);
  CloseFile(f);
  EXPECT_EQ(Get("a.txt"), "hello");
  // "r" does not create a missing file, whereas "a" below does.
  EXPECT_EQ(OpenFile("r", Path("missing.txt").c_str()), nullptr);
  f = OpenFile("a", Path("new.txt").c_str());  // "a" creates
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->writable == false);
  CloseFile(f);
  struct stat st;
  EXPECT_EQ(stat(Path("new.txt").c_str(), &st), 0);
  f = OpenFile("r", Path("a.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->writable);
  // A write to a file opened with "r" is refused and reported, not passed on to the system.
  EXPECT_FALSE(WriteBlock(f, "x", 1));
  EXPECT_EQ(LastErrorReport().number, kErrCannotWriteFile);
  CloseFile(f);
}

TEST_F(BufferedFileTest, LineEndRules) {
  // The input is a std::string because one case contains a zero byte. That case passes its length,
  // 6, since the literal alone would end at the zero.
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"one\n\ntwo", {"one", "", "two"}},           // empty line inside, last line without end
      {"last", {"last"}},
      {"a\r\nb\x1a" "hidden\r\nmore\r\n", {"a", "b"}},  // Ctrl-Z ends the file
      {"ab\tc\n", {"ab      c"}},                 // tab to column 8
      {"abc\tx\n", {"abc     x"}},
      {"trail   \n    \n", {"trail", " "}},        // trailing spaces; spaces only keep one
      {"", {}},
      {"x\r\r\ny\n", {"x", "y"}},                   // CR CR LF is one line end
      {"a\r\x1a" "b\n", {"a"}},                     // a Ctrl-Z among the line end's bytes
      {std::string("a\0b\nc\n", 6), {"a", "c"}},       // a zero byte ends the line's characters
      // Line ends far into a line, and of another kind in the same file.
      {std::string(300, 'x') + "\r" + std::string(600, 'y') + "\n",
       {std::string(300, 'x'), std::string(600, 'y')}},
      {std::string(513, 'z') + "\x1a" "gone\n", {std::string(513, 'z')}},
  };
  // Tabs are widened by column: "ab" ends at column 2, so its tab becomes 6 spaces and c lands in
  // column 8.
  for (const Case& c : cases) {
    Put("t.txt", c.bytes);
    EXPECT_EQ(Lines("t.txt"), c.lines) << "input: " << c.bytes;
  }
}

TEST_F(BufferedFileTest, SpecialBytesAtEveryPlaceOfALine) {
  // Lines are scanned many bytes at a time: a tab, a zero byte or a line end
  // of each kind, at every place of the first few 16-byte blocks of a line.
  for (int k = 1; k < 40; ++k) {
    const std::string x(static_cast<size_t>(k), 'x');
    // The padding reaches the next multiple of 8: for k = 10 it is 8 - 2 = 6 spaces, and for k = 8
    // a full 8, as a tab always moves on by at least one column.
    const std::string tabbed = x + std::string(static_cast<size_t>(8 - k % 8), ' ') + "yz";
    struct Case {
      std::string bytes;
      std::vector<std::string> lines;
      // The same bytes with 8D appear twice, once with the option and once without: only with it
      // does 8D end a line.
      bool soft;
    } cases[] = {
        {x + "\tyz\n", {tabbed}, false},
        {x + std::string(1, '\0') + "yz\nnext\n", {x, "next"}, false},
        {x + "\ryz\n", {x, "yz"}, false},
        {x + "\nyz\n", {x, "yz"}, false},
        {x + "\r\nyz\r\n", {x, "yz"}, false},
        {x + "\x1a" "yz\n", {x}, false},
        {x + "\x8d" "yz\n", {x + "\x8d" "yz"}, false},
        {x + "\x8d" "yz\n", {x, "yz"}, true},
        {x + "  \r\n", {x}, false},
    };
    for (const Case& c : cases) {
      if (c.soft) FlagSet(sysflag::kSoftReturn);
      Put("k.txt", c.bytes);
      EXPECT_EQ(Lines("k.txt"), c.lines) << "prefix " << k << ", input: " << c.bytes;
      // Cleared after every case, whether it was set or not, so that the option can't leak into
      // the next one.
      FlagClear(sysflag::kSoftReturn);
    }
  }
}

TEST_F(BufferedFileTest, LastByteOfFileIsRead) {
  // A file longer than one buffer whose last line has no end: every byte
  // counts, whatever the line ends.
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::string text;
    // With a one-byte line end the text comes to 28894 bytes, so it takes several fills of the
    // buffer and lines get cut at the places where one fill ends.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + end;
    text += "end!";
    Put("big.txt", text);
    std::vector<std::string> lines = Lines("big.txt");
    // The line end is unprintable, so the message gives its last byte as a number, 13 for CR and
    // 10 for LF.
    ASSERT_EQ(lines.size(), 3001u) << "line end " << static_cast<int>(end[std::strlen(end) - 1]);
    EXPECT_EQ(lines[0], "line 0");
    EXPECT_EQ(lines[1234], "line 1234");
    EXPECT_EQ(lines[2999], "line 2999");
    EXPECT_EQ(lines[3000], "end!");
  }
}

TEST_F(BufferedFileTest, CrLfSplitAcrossRefillIsOneLineEnd) {
  // The buffer takes 10239 characters at a time: 10238 letters and the CR. The LF arrives with the
  // next fill and must still be joined to that CR, or an empty line would appear between the two
  // and the count would be 3.
  std::string first(10238, 'a');  // the CR is the last held byte of the first fill
  Put("s.txt", first + "\r\nnext\r\n");
  std::vector<std::string> lines = Lines("s.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], "next");
}

TEST_F(BufferedFileTest, SoftReturnOption) {
  // The literals are split after 8d because c and d are hex digits and would be read as part of
  // the escape.
  Put("soft.txt", "ab\x8d" "cd\n");
  EXPECT_EQ(Lines("soft.txt"), std::vector<std::string>{"ab\x8d" "cd"});
  FlagSet(sysflag::kSoftReturn);
  EXPECT_EQ(Lines("soft.txt"), (std::vector<std::string>{"ab", "cd"}));
  FlagClear(sysflag::kSoftReturn);
}

TEST_F(BufferedFileTest, WriteLongLineInPiecesWithOneCrLf) {
  BufferedFile* f = OpenFile("w+", Path("w.txt").c_str());
  ASSERT_NE(f, nullptr);
  std::string line(20000, 'q');
  EXPECT_TRUE(WriteLine(f, line.c_str()));
  EXPECT_TRUE(WriteLine(f, "second"));
  // The long line gets one CR LF although it is larger than the buffer: 20000 + 2, then 6 + 2 for
  // "second".
  EXPECT_EQ(TellFile(f), 20000 + 2 + 8);
  CloseFile(f);
  EXPECT_EQ(Get("w.txt"), line + "\r\nsecond\r\n");
  // Read back, a line longer than the buffer comes in buffer-sized pieces and
  // no character is lost.
  std::vector<std::string> lines = Lines("w.txt");
  ASSERT_EQ(lines.size(), 3u);
  // The buffer gives out at most 10239 characters at once, so the rest of the line, 20000 - 10239
  // = 9761, comes back as a line of its own.
  EXPECT_EQ(lines[0].size(), 10239u);
  EXPECT_EQ(lines[0] + lines[1], line);
  EXPECT_EQ(lines[2], "second");
}

TEST_F(BufferedFileTest, LinesThenBlocksOnTwoFilesShareTheBuffer) {
  Put("in.txt", "alpha\nbeta\ngamma\n");
  BufferedFile* in = OpenFile("r", Path("in.txt").c_str());
  BufferedFile* out = OpenFile("w+", Path("out.txt").c_str());
  ASSERT_TRUE(in && out);
  // Each WriteLine comes between two ReadLine calls and takes over the shared buffer. Reading must
  // therefore go on from the position of its own file and not from whatever the buffer holds.
  for (const char* line; (line = ReadLine(in)) != nullptr;) WriteLine(out, line);
  CloseFile(in);
  CloseFile(out);
  EXPECT_EQ(Get("out.txt"), "alpha\r\nbeta\r\ngamma\r\n");
}

TEST_F(BufferedFileTest, BlockLimitAndShortRead) {
  Put("b.bin", std::string(20000, 'z'));
  BufferedFile* f = OpenFile("r+b", Path("b.bin").c_str());
  ASSERT_NE(f, nullptr);
  int got = 0;
  // One byte over the limit of 10240 is reported, yet the read goes on with the limit: got and the
  // position both show 10240.
  uint8_t* p = ReadBlock(f, 10241, &got);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LastErrorReport().number, kErrReadTooLong);
  EXPECT_EQ(got, 10240);
  EXPECT_EQ(TellFile(f), 10240);
  // A read past the end gives zeros, never older buffer bytes.
  ASSERT_TRUE(SeekFile(f, 19990, kSeekStart));
  p = ReadBlock(f, 100, &got);
  ASSERT_NE(p, nullptr);
  // Only 20000 - 19990 = 10 bytes exist. The other 90 must be cleared, since the buffer still
  // holds bytes of the read before.
  EXPECT_EQ(got, 10);
  EXPECT_EQ(p[9], 'z');
  for (int i = 10; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  ResetErrorReports();
  // The file has 20000 bytes, and a seek beyond its end fails rather than leaving a gap.
  EXPECT_FALSE(SeekFile(f, 50000, kSeekStart));
  EXPECT_EQ(LastErrorReport().number, kErrSeekError);
  CloseFile(f);
}

TEST_F(BufferedFileTest, WriteBlockGrowsAndResize) {
  BufferedFile* f = OpenFile("w+b", Path("g.bin").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(WriteBlock(f, "0123456789", 10));
  EXPECT_EQ(f->size, 10);
  // Writing inside the file replaces bytes without growing it: "ab" takes the place of "45" and
  // the length stays 10.
  ASSERT_TRUE(SeekFile(f, 4, kSeekStart));
  EXPECT_TRUE(WriteBlock(f, "ab", 2));
  ASSERT_TRUE(SeekFile(f, 0, kSeekStart));
  uint8_t* p = ReadBlock(f, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 10), "0123ab6789");
  // Shortening keeps the first 3 bytes, "012".
  EXPECT_TRUE(ResizeFile(f, 3));
  CloseFile(f);
  EXPECT_EQ(Get("g.bin"), "012");
}

TEST_F(BufferedFileTest, ClosingDetachesTheSharedBuffer) {
  Put("one.txt", "first\nsecond\n");
  Put("two.txt", "other\nlines\n");
  BufferedFile* a = OpenFile("r", Path("one.txt").c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_STREQ(ReadLine(a), "first");
  // The buffer still holds "second", which began at byte 6. If closing did not cut its tie to this
  // file, a new file at the same address could be served that text, while its own byte 6 begins
  // "lines".
  CloseFile(a);
  // A new file may get the same address: it must read its own data.
  BufferedFile* b = OpenFile("r", Path("two.txt").c_str());
  ASSERT_NE(b, nullptr);
  b->position = 6;  // as if positioned where the old file's buffered line began
  EXPECT_STREQ(ReadLine(b), "lines");
  CloseFile(b);
}

TEST_F(BufferedFileTest, CountersAndLog) {
  std::string logName = Path("io.log");
  FILE* log = std::fopen(logName.c_str(), "w");
  ASSERT_NE(log, nullptr);
  SetIoLog(log);
  ResetFileCounters();
  BufferedFile* f = OpenFile("w+b", Path("c.bin").c_str());
  ASSERT_NE(f, nullptr);
  WriteBlock(f, "abcd", 4);
  // The write left the position at 4; without the seek the read would start at the end of the
  // file.
  SeekFile(f, 0, kSeekStart);
  ReadBlock(f, 4);
  EXPECT_EQ(FileWrites(), 1);
  EXPECT_EQ(FileReads(), 1);
  CloseFile(f);
  // The log is detached before it is closed so that nothing writes to a closed stream, and closed
  // before it is read so that its buffered text is on disk.
  SetIoLog(nullptr);
  std::fclose(log);
  std::string text = Get("io.log");
  EXPECT_NE(text.find("File Write      4 bytes at 0 in file "), std::string::npos) << text;
  EXPECT_NE(text.find("File  Read      4 bytes at 0 in file "), std::string::npos) << text;
  EXPECT_NE(text.find("C.BIN\n"), std::string::npos) << text;
}

// Deferred blocks: blocks that follow one another go out in one transfer;
// every use that needs the file's true content writes them first.
TEST_F(BufferedFileTest, DeferredBlocksFollowingOneAnotherAreOneWrite) {
  std::string logName = Path("io.log");
  FILE* log = std::fopen(logName.c_str(), "w");
  ASSERT_NE(log, nullptr);
  SetIoLog(log);
  ResetFileCounters();
  BufferedFile* f = OpenFile("w+b", Path("d.bin").c_str());
  ASSERT_NE(f, nullptr);
  std::string head = "HEAD" + std::string(60, '\0');
  // WriteBlock goes to the file at once and accounts for the first of the two writes counted
  // below.
  ASSERT_TRUE(WriteBlock(f, head.data(), 64));
  ASSERT_TRUE(SeekFile(f, 64, kSeekStart));
  // The string lives only until the end of this statement, so DeferBlock has to copy the bytes and
  // must not hold on to the pointer.
  ASSERT_TRUE(DeferBlock(f, std::string(64, 'a').data(), 64));
  ASSERT_TRUE(SeekFile(f, 128, kSeekStart)) << "the end of the held data: continues it";
  ASSERT_TRUE(DeferBlock(f, std::string(64, 'b').data(), 64));
  ASSERT_TRUE(DeferBlock(f, std::string(64, 'c').data(), 64));  // no seek: goes on at the position
  EXPECT_TRUE(HoldsUnwritten(f));
  EXPECT_EQ(TellFile(f), 256);
  EXPECT_EQ(f->size, 256) << "the size counts the held bytes";
  EXPECT_EQ(MeasureFile(f), 256);
  EXPECT_EQ(FileWrites(), 1) << "only the immediate write so far";
  // The disk still has 64 bytes while the file object already reports 256: the three held blocks
  // exist only in the buffer.
  EXPECT_EQ(Get("d.bin").size(), 64u);
  // A seek elsewhere writes the held run first, in one transfer.
  ASSERT_TRUE(SeekFile(f, 0, kSeekStart));
  EXPECT_FALSE(HoldsUnwritten(f));
  // All three blocks went out in one transfer, so the count rises by one and not by three.
  EXPECT_EQ(FileWrites(), 2);
  std::string want = "HEAD" + std::string(60, '\0') + std::string(64, 'a') + std::string(64, 'b') + std::string(64, 'c');
  EXPECT_EQ(Get("d.bin"), want);
  // A read of the file sees what was deferred.
  ASSERT_TRUE(SeekFile(f, 256, kSeekStart));
  ASSERT_TRUE(DeferBlock(f, "tail", 4));
  // The read covers bytes 250 to 259: the last six c and the four bytes just deferred. It gives
  // the right data only if the held bytes are written or used first.
  ASSERT_TRUE(SeekFile(f, 250, kSeekStart));
  uint8_t* p = ReadBlock(f, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 10), "cccccctail");
  // Another file's use writes them too; so does closing.
  ASSERT_TRUE(SeekFile(f, 260, kSeekStart));
  ASSERT_TRUE(DeferBlock(f, "more", 4));
  BufferedFile* g = OpenFile("w+b", Path("e.bin").c_str());
  ASSERT_NE(g, nullptr);
  // There is one buffer for all files, so g can use it only after the bytes held for f have been
  // written.
  ASSERT_TRUE(WriteBlock(g, "x", 1));
  EXPECT_EQ(Get("d.bin").substr(256), "tailmore");
  ASSERT_TRUE(SeekFile(f, 264, kSeekStart));
  ASSERT_TRUE(DeferBlock(f, "end", 3));
  // Flushing concerns the named file alone: g has nothing to write, and what is held for f stays
  // held until f is closed.
  EXPECT_TRUE(FlushFileData(g)) << "nothing held for g";
  EXPECT_TRUE(HoldsUnwritten(f));
  CloseFile(g);
  CloseFile(f);
  EXPECT_EQ(Get("d.bin").substr(256), "tailmoreend");
  SetIoLog(nullptr);
  std::fclose(log);
  std::string text = Get("io.log");
  // The length is printed in decimal and the offset in hexadecimal: 3 * 64 = 192 bytes at 40,
  // which is 64.
  EXPECT_NE(text.find("File Write    192 bytes at 40 in file "), std::string::npos) << text;
}

// A run that does not fit the shared buffer is written in pieces; a block
// from the shared buffer itself (just read) may be deferred.
TEST_F(BufferedFileTest, DeferredRunsBeyondTheBufferAndFromIt) {
  BufferedFile* f = OpenFile("w+b", Path("r.bin").c_str());
  ASSERT_NE(f, nullptr);
  std::string expect;
  ResetFileCounters();
  for (int i = 0; i < 30; ++i) {
    std::string block(1024, static_cast<char>('A' + i % 26));
    ASSERT_TRUE(SeekFile(f, i * 1024, kSeekStart));
    ASSERT_TRUE(DeferBlock(f, block.data(), 1024));
    expect += block;
  }
  ASSERT_TRUE(FlushFileData(f));
  // Ten blocks of 1024 fill the 10240 bytes. The 11th and the 21st each force out a full buffer,
  // and the flush writes the last ten.
  EXPECT_EQ(FileWrites(), 3) << "one write per full buffer of 10 blocks";
  EXPECT_EQ(Get("r.bin"), expect);
  ASSERT_TRUE(SeekFile(f, 0, kSeekStart));
  uint8_t* p = ReadBlock(f, 1024);
  ASSERT_NE(p, nullptr);
  // p points into the shared buffer, and the seek must leave its bytes alone, as the next call
  // takes its data from there. The block is a copy of the first, all A.
  ASSERT_TRUE(SeekFile(f, 30 * 1024, kSeekStart));
  ASSERT_TRUE(DeferBlock(f, p, 1024));
  CloseFile(f);
  EXPECT_EQ(Get("r.bin"), expect + std::string(1024, 'A'));
}

// What was deferred under the file lock is in the file before the lock goes.
TEST_F(BufferedFileTest, GivingUpTheLockWritesDeferredBlocks) {
  SetFileLocking(true);
  BufferedFile* f = OpenFile("w+b", Path("l.bin").c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(LockFile(f));
  ASSERT_TRUE(LockFile(f));
  ASSERT_TRUE(DeferBlock(f, "locked", 6));
  // The first unlock only lowers the depth from 2 to 1, so nothing has to be written yet. The
  // second gives the lock up, and from then on another process may read the file, so the bytes
  // must be there by that time.
  ASSERT_TRUE(UnlockFile(f));
  EXPECT_TRUE(HoldsUnwritten(f)) << "still locked (nested)";
  ASSERT_TRUE(UnlockFile(f));
  EXPECT_FALSE(HoldsUnwritten(f));
  EXPECT_EQ(Get("l.bin"), "locked");
  CloseFile(f);
}

TEST_F(BufferedFileTest, DeleteAndBackup) {
  Put("d.txt", "x");
  EXPECT_TRUE(DeleteFile(Path("d.txt").c_str()));
  struct stat st;
  EXPECT_NE(stat(Path("d.txt").c_str(), &st), 0);
  // The aim is that the file is absent, so deleting one that does not exist also succeeds.
  EXPECT_TRUE(DeleteFile(Path("d.txt").c_str()));  // already gone
  Put("k.qsf", "new");
  Put("k.bak", "old");
  // The backup is a move: k.bak takes the new content, its old content is lost, and k.qsf is gone.
  // A missing source is an error, unlike in DeleteFile.
  EXPECT_TRUE(BackupFile(Path("k.qsf").c_str()));
  EXPECT_EQ(Get("k.bak"), "new");
  EXPECT_NE(stat(Path("k.qsf").c_str(), &st), 0);
  EXPECT_FALSE(BackupFile(Path("nothing.qsf").c_str()));
  EXPECT_EQ(LastErrorReport().number, kErrCannotBackUpFile);
}

TEST_F(BufferedFileTest, LocksOnlyInMultiUserMode) {
  Put("l.dat", std::string(100, 'l'));
  BufferedFile* a = OpenFile("r+b", Path("l.dat").c_str());
  // The file is opened twice so that two handles of one process can compete for its locks.
  BufferedFile* b = OpenFile("r+b", Path("l.dat").c_str());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(LockFile(a));
  EXPECT_TRUE(LockFile(b));  // single-user: always granted
  // In single-user mode a lock is granted without being counted, so these two calls need no
  // unlock.
  EXPECT_EQ(LockDepth(a), 0);
  SetFileLocking(true);
  EXPECT_TRUE(LockFile(a));
  EXPECT_TRUE(LockFile(a));
  EXPECT_EQ(LockDepth(a), 2);
  EXPECT_FALSE(LockFile(b));  // another open file description holds byte 0
  EXPECT_EQ(LockDepth(b), 0);
  EXPECT_TRUE(UnlockFile(a));
  // The lock of a was taken twice and given back once, so it still holds.
  EXPECT_FALSE(LockFile(b));
  EXPECT_TRUE(UnlockFile(a));
  // An unlock without a matching lock returns false instead of driving the depth below 0.
  EXPECT_FALSE(UnlockFile(a));
  EXPECT_TRUE(LockFile(b));
  EXPECT_TRUE(UnlockFile(b));
  EXPECT_TRUE(LockRegion(a, 50, 10));
  // Bytes 55 and 56 lie within the region 50 to 59 held by a, so b is refused; bytes 70 and 71 lie
  // outside it. Region locks do not count in LockDepth, which stays 0.
  EXPECT_FALSE(LockRegion(b, 55, 2));
  EXPECT_TRUE(LockRegion(b, 70, 2));
  EXPECT_EQ(LockDepth(a), 0);
  EXPECT_TRUE(UnlockRegion(a, 50, 10));
  EXPECT_TRUE(LockRegion(b, 55, 2));
  CloseFile(a);
  CloseFile(b);
}

TEST_F(BufferedFileTest, LockExcludesAnotherProcess) {
  Put("p.dat", std::string(10, 'p'));
  SetFileLocking(true);
  BufferedFile* a = OpenFile("r+b", Path("p.dat").c_str());
  ASSERT_NE(a, nullptr);
  // The lock is taken before the fork and kept until the child has ended, so the child's attempt
  // is sure to meet it.
  ASSERT_TRUE(LockFile(a));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens the file for itself: the handle inherited from the parent already has the
    // lock and would prove nothing. It exits with 0 when the lock is refused, 1 when it is granted
    // and 3 when the file did not open, so only 0 is a pass.
    BufferedFile* c = OpenFile("r+b", Path("p.dat").c_str());
    int code = !c ? 3 : LockFile(c) ? 1 : 0;
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the child could not lock
  UnlockFile(a);
  CloseFile(a);
}

}  // namespace
