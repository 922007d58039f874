// The built-in family of the class File: text and flat files by name, read and
// written through their FileEntry and, when mapped, through their map.
#include "data/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "data/filemap.h"
#include "lang/builtins.h"
#include "lib/text.h"
#include "platform/dosname.h"
#include "platform/fileerror.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "store/compound.h"
#include "store/recordfile.h"

#include "data/data_internal.h"

namespace quen::data {

namespace {

// Carries out the methods of the class File, and the Map and Close of Db, on file entries found by
// name. A handler resolves its arguments, gets the FileEntry, opens it in the mode the operation
// needs and moves bytes through the buffered file layer; mapped records pass through RecordToValue
// or ValueToRecord on the way. Read, Append, MoveTo and Create hand a dBASE table over to the Db
// methods. Results that are not plain truth values share one static value, so a result has to be
// used or copied before the next call. InstallFileBuiltins sets up the entries first and then
// enters the table of handlers.
constexpr int kMaxWriteLength = 32767;  // bytes one File:Write may transfer
constexpr int kCopyBlock = 8192;        // bytes per copy transfer
constexpr int kMaxTextLines = 65535;    // lines one text can hold

// Shared by the handlers that return a string, number, text or record. The pointer they return
// stays good only until another handler fills it.
Value g_result;

Value* True() { return g_words.one; }
Value* IntResult(int32_t n) { return IntToValue(&g_result, n); }

std::string ArgText(Value* const* args, int i) { return TextOrEmpty(ResolvedArg(args, i)); }
// An omitted argument counts as 0, which the callers take as "use the default", for instance the
// record width as the length of a read.
int32_t ArgInt(Value* const* args, int i) { return args[i] ? ValueToInt(ResolvedArg(args, i)) : 0; }
bool ArgGiven(Value* const* args, int i) { return !ResolvedArg(args, i)->isNull(); }

// The entry of the file a method names first. The name's characters are only
// looked up, not kept (read straight from the argument, a reference followed).
FileEntry* NamedEntry(Value* const* args) {
  // A missing name is looked up as the empty string, so the lookup never receives a null pointer.
  const char* t = args[0] ? ValueToText(args[0]) : nullptr;
  return FindFileEntry(t ? t : "", true);
}

// A Db method called for a file mapped as a dBASE table.
Value* CallDb(const char* method, Value* a0, Value* a1) {
  const BuiltinRow* row = LookupBuiltin("db", method);
  if (!row || !row->handler) return nullptr;
  // The slots after the two arguments are zeroed by the initializer, so the Db handler sees its
  // further parameters as omitted.
  Value* argv[kMaxBuiltinParams + 1] = {a0, a1};
  return row->handler(argv);
}

// An empty path counts as a file that does not exist; FileOpenPath gives one for an empty name.
bool Stat(const std::string& path, struct stat* st) { return !path.empty() && stat(path.c_str(), st) == 0; }
// Device and inode together identify a file, so two spellings of a path, or two links to one file,
// compare as the same.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
// DOS's read-only attribute: no write permission bit at all, or no write access.
bool Writable(const std::string& path, const struct stat& st) {
  // The permission bits are tested as well because access() grants writing to root even when no
  // write bit is set.
  return (st.st_mode & 0222) && access(path.c_str(), W_OK) == 0;
}

// The directory part of a Linux path ("" for none) and its last component.
std::string DirPart(const std::string& p) {
  // The slash stays with the directory, so a file name can be appended directly: "/a/b/c.txt"
  // gives "/a/b/".
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}
std::string LastPart(const std::string& p) {
  // Takes names in DOS form too, so a backslash or a drive colon also ends the directory part:
  // "C:\X\Y.TXT" gives "Y.TXT".
  size_t cut = p.find_last_of("\\/:");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Writes bytes at the handle's position, in transfers the buffered layer allows.
bool WriteBytes(BufferedFile* h, const uint8_t* p, size_t n) {
  bool ok = true;
  while (n > 0 && ok) {
    // No piece is larger than the shared buffer's data area. The first piece that fails ends the
    // loop, and an empty block succeeds without any transfer.
    int piece = static_cast<int>(std::min<size_t>(n, kSharedBufferData));
    ok = DeferBlock(h, p, piece);
    p += piece;
    n -= static_cast<size_t>(piece);
  }
  return ok;
}

// ---- reading and writing records ----

Value* ReadHandler(Value* const* args) {
  FileEntry* e = NamedEntry(args);
  if (!e) return nullptr;
  // The third argument, the position, becomes the second one of Db:Read; the length has no use
  // there, since the table fixes it.
  if (MapKind(e) == '3') return CallDb("read", args[0], args[2]);
  int32_t length = ArgInt(args, 1);
  const int32_t position = ArgInt(args, 2);
  // From here on 0 means "read a line". A negative length is treated as 0, and a fixed-length map
  // then replaces 0 by its record width.
  if (length < 0) length = 0;
  if (length == 0 && FixedLengthMap(e)) length = e->recordWidth;
  if (length > 0) {
    // A file that may not be written is still read (binary, read-only).
    struct stat st;
    // For an open entry its current mode decides, without asking the disk. For a closed one the
    // file must exist and refuse writing; a file that does not exist takes the read-write path.
    const bool readOnly = e->handle ? std::strcmp(e->mode, "rb") == 0 : Stat(e->path, &st) && !Writable(e->path, st);
    if (!(readOnly ? OpenForMethod(e, "rb", "r+b") : OpenForMethod(e, "r+b", "w+b"))) return nullptr;
    // The move comes before the cap below, so the record's place is worked out from the length
    // asked for; the cap limits only the bytes read.
    MoveToRecord(e, position, length);
    if (length > kMaxRecordWidth) {
      ReportError(kErrReadTooLong, "Record size", std::to_string(length).c_str(), "is too long, limit",
                  std::to_string(kMaxRecordWidth).c_str(), "in file", e->name.c_str());
      length = kMaxRecordWidth;
    }
    int got = 0;
    uint8_t* bytes = ReadBlock(e->handle, length, &got);
    // A failed read and the end of the file are treated alike: the entry's ok flag is cleared,
    // which File:Ok reports, and the result is that of no record.
    if (!bytes || got == 0) {
      e->ok = false;
      return RecordToValue(e, nullptr, 0, nullptr, 0, &g_result);
    }
    // A short last record is passed on with the bytes it has. The bytes lie in the shared buffer,
    // so the stable flag stays off and they are copied before values are made.
    return RecordToValue(e, bytes, got, nullptr, 0, &g_result);
  }
  if (!OpenForMethod(e, "rt", "r+t")) return nullptr;
  int count = 0;
  const char* line = ReadLine(e->handle, &count);
  if (!line) {
    e->ok = false;
    return RecordToValue(e, nullptr, 0, nullptr, 0, &g_result);
  }
  if (e->fields.empty()) {
    // An unmapped line is a string as it stands, of the length the line has.
    Value* v = TextToStringValueN(&g_result, line, count);
    // The conversion may answer with a value other than the one it was given; copying it makes the
    // result live in g_result either way.
    if (v && v != &g_result) CopyValue(v, &g_result);
    // A null value is returned as a null pointer, as at the end of the file, but the ok flag is
    // not cleared here, so File:Ok can tell the two apart.
    return g_result.isNull() ? nullptr : &g_result;
  }
  return RecordToValue(e, reinterpret_cast<const uint8_t*>(line), count, nullptr, 0, &g_result, true);
}

// The result is one on every path, whatever came of the write. A length, given or taken from the
// map, selects a binary write at a position; without one the record is appended as text.
Value* WriteHandler(Value* const* args) {
  FileEntry* e = NamedEntry(args);
  if (!e) return True();
  int32_t length = ArgInt(args, 2);
  const int32_t position = ArgInt(args, 3);
  if (length < 0) length = 0;
  if (length == 0 && FixedLengthMap(e)) length = e->recordWidth;
  if (length > kMaxWriteLength) length = kMaxWriteLength;
  static std::vector<uint8_t> record;  // kept from one write to the next
  if (length > 0) {
    if (!OpenForMethod(e, "r+b", "w+b")) return True();
    MoveToRecord(e, position, length);
    ValueToRecord(e, args[1], length, record);
    // Makes the record fill its slot exactly: a mapped record of 80 bytes written with length 100
    // gets 20 zero bytes, and a longer one is cut, so the next record is not overwritten.
    record.resize(static_cast<size_t>(length), 0);
    WriteBytes(e->handle, record.data(), record.size());
    return True();
  }
  if (!OpenForMethod(e, "at", "a+t")) return True();
  // One line: its characters and the line end go straight to the entry's
  // pending bytes (in order even if they were written out meanwhile).
  if (ValueToLine(e, args[1], e->pending)) {
    e->pending += "\r\n";
    PendingGrown(e);
    return True();
  }
  // Reached for the layouts ValueToLine declines. It appended nothing in that case, so the record
  // is not written twice.
  ValueToRecord(e, args[1], 0, record);
  // A text line ends at its first zero byte: the bytes A, B, 0, 0 are written as A, B, CR, LF.
  if (MapKind(e) != 'u') {
    // One line and its line end ("unix" records end with their own line feed).
    record.erase(std::find(record.begin(), record.end(), 0), record.end());
    record.push_back('\r');
    record.push_back('\n');
  }
  AppendToEntry(e, record.data(), record.size());
  return True();
}

Value* AppendHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e) return nullptr;
  if (MapKind(e) == '3') return CallDb("append", args[0], args[1]);
  if (!OpenForMethod(e, "r+b", "w+b")) return nullptr;
  MoveToEnd(e);
  // Taken after the move to the end and before the write, so it is the offset at which the new
  // record starts.
  const int32_t before = TellFile(e->handle);
  std::vector<uint8_t> record;
  ValueToRecord(e, args[1], e->recordWidth, record);
  // A delimited record is a line: it gets its line end.
  if (MapKind(e) == 'd') {
    record.push_back('\r');
    record.push_back('\n');
  }
  WriteBytes(e->handle, record.data(), record.size());
  // With a record width the result is the new record's number counted from 0: appending to 300
  // bytes with width 100 gives 3. Without a width it is the byte offset.
  return IntResult(e->recordWidth ? before / e->recordWidth : before);
}

Value* MoveToHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e) return nullptr;
  if (MapKind(e) == '3') return CallDb("go", args[0], args[1]);
  if (!e->handle && !OpenForMethod(e, "r+b", "w+b")) return nullptr;
  std::string where = ArgText(args, 1);
  // Only the first letter counts, in either case. Any other word, and an empty one, means the end
  // of the file.
  const bool beginning = !where.empty() && (where[0] == 'b' || where[0] == 'B');
  if (InAppendMode(e)) {
    // Writes go to the end anyway; the move is where the next read starts.
    e->savedPosition = beginning ? e->headerLength : EntryFileLength(e);
    e->ok = true;
    return True();
  }
  bool ok;
  if (beginning) {
    FlushFileData(e->handle);
    // The start is the first byte after the header, but never beyond the end: with a header length
    // of 32 and a file of 10 bytes the position is 10.
    ok = SeekFile(e->handle, std::min<int32_t>(e->headerLength, MeasureFile(e->handle)), kSeekStart);
    // Forgets an earlier read past the end, so File:Ok is true again after the move back.
    e->ok = true;
  } else {
    ok = MoveToEnd(e);
  }
  return ok ? True() : nullptr;
}

// Gives the flag the last operation left in the entry; a read that finds no record clears it. A
// name without an entry is not ok.
Value* OkHandler(Value* const* args) {
  FileEntry* e = NamedEntry(args);
  return e && e->ok ? True() : nullptr;
}

// Serves both File:Close and Db:Close. A name without an entry needs no closing and still gives
// one.
Value* CloseHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (e) CloseEntry(e, false);
  return True();
}

Value* CreateHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e) return nullptr;
  if (MapKind(e) == '3') return CallDb("create", args[0], nullptr);
  return CreateEntryFile(e) ? True() : nullptr;
}

Value* LockHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e || !OpenForMethod(e, "r+b", "w+b")) return nullptr;
  FlushEntry(e);
  return LockFile(e->handle) ? True() : nullptr;
}

Value* UnlockHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e || !OpenForMethod(e, "r+b", "w+b")) return nullptr;
  // What is still held back is written out while the lock is in force; after the unlock another
  // process may already be using the file.
  FlushEntry(e);
  return UnlockFile(e->handle) ? True() : nullptr;
}

Value* MapHandler(Value* const* args) {
  // The type is passed as a null pointer when it is omitted, which DefineFileMap distinguishes
  // from a type that is given.
  return DefineFileMap(ResolvedArg(args, 0), ResolvedArg(args, 1), args[2] ? ResolvedArg(args, 2) : nullptr,
                       ResolvedArg(args, 3), ResolvedArg(args, 4))
             ? True()
             : nullptr;
}

// Db:Map has no type parameter, so class and map stand one place earlier than in File:Map, and the
// type is fixed.
Value* DbMapHandler(Value* const* args) {
  Value type{};
  TextToStringValue(&type, "dbase");
  return DefineFileMap(ResolvedArg(args, 0), ResolvedArg(args, 1), &type, ResolvedArg(args, 2),
                       ResolvedArg(args, 3))
             ? True()
             : nullptr;
}

// ---- whole files ----

Value* LoadHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e || !OpenForMethod(e, "rt", "r+t")) return nullptr;
  FlushFileData(e->handle);
  // The whole file is loaded, wherever earlier reads left the position.
  SeekFile(e->handle, 0, kSeekStart);
  Record* top = nullptr;
  Record* last = nullptr;
  int lines = 0;
  for (const char* line = ReadLine(e->handle); line; line = ReadLine(e->handle)) {
    // Tested before a record is made: 65535 lines load without a message, and one more reports the
    // error and keeps the lines read so far.
    if (lines >= kMaxTextLines) {
      ReportError(kErrTooManyElements, "Cannot exceed", std::to_string(kMaxTextLines).c_str(), "lines of text in file",
                  e->name.c_str());
      break;
    }
    // Each line is linked behind the previous one through the last argument. An empty line is
    // stored as null, not as an empty string.
    Record* r = NewRecord(0, kText, "File Load", *line ? line : nullptr, last);
    if (!r) break;
    if (!top) top = r;
    last = r;
    ++lines;
  }
  // An empty file still gives a text, of one empty line.
  if (!top) top = NewRecord(0, kText, "File Load", nullptr, nullptr);
  // The entry is gone after this, so nothing below may use e.
  FreeEntry(e);
  if (!top) return nullptr;
  MarkChanged(top);
  CopyValue(&top->cell, &g_result);
  return &g_result;
}

Value* SaveHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  // The text is checked before the file is touched; a wrong argument therefore leaves the existing
  // file as it was.
  Record* text = args[1] ? TextRecordOf(ResolvedArg(args, 1)) : nullptr;
  if (name.empty() || !text) return nullptr;
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e) return nullptr;
  // Closed before the delete, because an open handle would keep referring to the removed file
  // instead of the new one.
  CloseEntry(e, false);
  unlink(e->path.c_str());
  if (!OpenForMethod(e, "wt", "w+t")) {
    FreeEntry(e);
    return nullptr;
  }
  if (e->handle->size > 0) ResizeFile(e->handle, 0);  // the old file could not be deleted
  SeekFile(e->handle, 0, kSeekStart);
  bool ok = true;
  int n = 0;
  for (Record* line = TextTop(text); line && n < 65536 && ok; line = TextNext(line), ++n)
    ok = WriteLine(e->handle, LineChars(line));
  // The flush stands first in the condition so that it runs even after a line has failed.
  ok = FlushFileData(e->handle) && ok;
  FreeEntry(e);
  return ok ? True() : nullptr;
}

Value* CopyHandler(Value* const* args) {
  std::string from = ArgText(args, 0), to = ArgText(args, 1);
  FileEntry* s = FindFileEntry(from.c_str(), true);
  FileEntry* d = FindFileEntry(to.c_str(), true);
  if (!s || !d) return nullptr;
  struct stat ss, ds;
  // Two names can lead to one file, so the inodes are compared as well as the entries. Without
  // this test the resize below would empty the source before it is read.
  if (s == d || (Stat(s->path, &ss) && Stat(d->path, &ds) && SameFile(ss, ds))) {
    // A file copied onto itself already holds its bytes.
    return True();
  }
  if (!OpenForMethod(s, "rb", "r+b")) return nullptr;
  if (!OpenForMethod(d, "wb", "w+b")) return nullptr;
  FlushFileData(s->handle);
  SeekFile(s->handle, 0, kSeekStart);
  FlushFileData(d->handle);
  SeekFile(d->handle, 0, kSeekStart);
  if (!ResizeFile(d->handle, 0)) return nullptr;  // no tail of an older, longer file
  // ReadBlock returns a pointer into the shared buffer, which the write may use too, so each block
  // is copied here first.
  std::vector<uint8_t> block(kCopyBlock);
  bool ok = true;
  for (;;) {
    int got = 0;
    uint8_t* p = ReadBlock(s->handle, kCopyBlock, &got);
    // A null pointer is a read error, while a valid pointer with no bytes is the end. With full
    // reads, 20000 bytes come as 8192, 8192 and 3616, then 0.
    if (!p) {
      ok = false;
      break;
    }
    if (got == 0) break;
    std::memcpy(block.data(), p, static_cast<size_t>(got));
    if (!WriteBlock(d->handle, block.data(), got)) {
      ok = false;
      break;
    }
  }
  return ok ? True() : nullptr;
}

// The result runs the other way round from most handlers here: null means the file was deleted,
// one means it was not, be it missing, read-only, a directory or without a name.
Value* DelHandler(Value* const* args) {
  std::string name = CleanName(ArgText(args, 0).c_str());
  if (name.empty()) return True();
  // Entries and record files open under this name are closed first, so that none goes on working
  // with a file that has lost its name.
  CloseEntriesNamed(name.c_str());
  CloseRecordFile(name.c_str(), false);
  std::string path = FileOpenPath(name.c_str());
  struct stat st;
  // lstat examines a symbolic link itself, so a link to a directory passes this test, and unlink
  // then removes the link and not its target.
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return True();
  // On Linux, deleting needs write permission only for the directory. This test keeps a read-only
  // file from being deleted, as DOS does.
  if (!Writable(path, st)) return True();
  if (unlink(path.c_str()) != 0) {
    NoteFileError(errno, FileOp::kOther, NameDrive(name.c_str()));
    return True();
  }
  return nullptr;
}

// The mode is a set of bits: 0 asks only whether the name exists, 4 also whether it can be read, 2
// whether it can be written, and 6 both. A directory counts as existing.
Value* ExistHandler(Value* const* args) {
  std::string name = CleanName(ArgText(args, 0).c_str());
  if (name.empty()) return nullptr;
  const int32_t mode = ArgInt(args, 1);
  std::string path = FileOpenPath(name.c_str());
  struct stat st;
  if (!Stat(path, &st)) return nullptr;
  if ((mode & 4) && access(path.c_str(), R_OK) != 0) return nullptr;
  if ((mode & 2) && !Writable(path, st)) return nullptr;
  return True();
}

// Asks the open handles before the disk, since buffered data may not have reached the file yet:
// first the entry's own handle, then a record file of that name, then stat.
Value* LenHandler(Value* const* args) {
  std::string name = ArgText(args, 0);
  FileEntry* e = FindFileEntry(name.c_str(), true);
  if (!e) return nullptr;
  if (e->handle) {
    // Measuring is no read: what File:Ok says of the last read stays.
    const bool ok = e->ok;
    MoveToEnd(e);
    e->ok = ok;
    return IntResult(TellFile(e->handle));
  }
  // A record file open by this name: its length with the data it holds.
  std::string key = e->name.substr(0, kFileNameSize - 1);
  for (BufferedFile* f = OpenFiles(); f; f = f->next)
    if (CompareNoCase(f->name, key.c_str()) == 0) return IntResult(MeasureFile(f));
  struct stat st;
  if (!Stat(e->path, &st) || S_ISDIR(st.st_mode)) return nullptr;
  // Lengths are 32-bit numbers, so a file of 3 GB is reported as 2147483647 instead of wrapping to
  // a negative value.
  return IntResult(st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size));
}

// ---- names ----

Value* RenameHandler(Value* const* args) {
  std::string oldName = CleanName(ArgText(args, 0).c_str());
  std::string newName = CleanName(ArgText(args, 1).c_str());
  if (oldName.empty() || newName.empty()) return nullptr;
  std::string oldPath = FileOpenPath(oldName.c_str());
  struct stat os;
  if (!Stat(oldPath, &os)) return nullptr;
  // Both names are closed, because the rename takes the old name away and may replace a file that
  // is open under the new one.
  CloseEntriesNamed(oldName.c_str());
  CloseEntriesNamed(newName.c_str());
  std::string newPath = FileOpenPath(newName.c_str());
  struct stat ns;
  if (Stat(newPath, &ns) && SameFile(os, ns)) {
    // The same file: at most the case of its name changes.
    std::string wanted = DirPart(newPath) + LastPart(newName);
    if (wanted == oldPath) return True();
    newPath = wanted;
  }
  if (rename(oldPath.c_str(), newPath.c_str()) != 0) {
    NoteFileError(errno, FileOp::kOther, NameDrive(oldName.c_str()));
    ReportError(kErrCannotRenameFile, "Cannot rename file", NameKey(oldName.c_str()).c_str());
    return nullptr;
  }
  std::string lowerNew = newName;
  for (char& c : lowerNew) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A table's memo file is renamed along with it. The new name decides, compared in lower case, so
  // CUST.DBF counts as well.
  if (lowerNew.find(".dbf") != std::string::npos) {
    auto memoOf = [](const std::string& n) {
      size_t dot = n.find_last_of('.');
      size_t slash = n.find_last_of("\\/:");
      // A dot counts as the start of an extension only after the last separator: "a.b/cust.dbf"
      // gives "a.b/cust.dbt", and "a.b/cust" gives "a.b/cust.dbt" too.
      std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? n.substr(0, dot) : n;
      return base + ".dbt";
    };
    std::string oldMemo = FileOpenPath(memoOf(oldName).c_str());
    std::string newMemo = FileOpenPath(memoOf(newName).c_str());
    struct stat ms;
    if (Stat(oldMemo, &ms)) {
      CloseEntriesNamed(memoOf(oldName).c_str());
      // A memo that cannot be renamed is reported, but the result stays one, since the table
      // itself already has its new name.
      if (oldMemo != newMemo && rename(oldMemo.c_str(), newMemo.c_str()) != 0)
        ReportError(kErrCannotRenameFile, "Cannot rename file", NameKey(memoOf(oldName).c_str()).c_str());
    }
  }
  return True();
}

Value* BackupHandler(Value* const* args) {
  std::string name = CleanName(ArgText(args, 0).c_str());
  if (name.empty()) return nullptr;
  std::string path = FileOpenPath(name.c_str());
  struct stat st;
  if (!Stat(path, &st)) return nullptr;
  size_t slash = name.find_last_of("\\/:");
  size_t dot = name.find_last_of('.');
  // The extension is replaced, not extended: "notes.txt" becomes "notes.bak". A dot in a directory
  // name is left alone.
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? name.substr(0, dot) : name;
  std::string bakName = base + ".bak";
  std::string bakPath = FileOpenPath(bakName.c_str());
  CloseEntriesNamed(name.c_str());
  CloseEntriesNamed(bakName.c_str());
  struct stat bs;
  const bool bakExists = Stat(bakPath, &bs);
  if (bakExists && SameFile(st, bs)) {
    // The file is its own backup name: backing it up would lose it.
    ReportError(kErrCannotBackUpFile, "Cannot back up file", NameKey(name.c_str()).c_str());
    return nullptr;
  }
  // rename replaces an older backup in one step: the file is never without a name.
  if (rename(path.c_str(), bakPath.c_str()) != 0) {
    NoteFileError(errno, FileOp::kOther, NameDrive(name.c_str()));
    ReportError(kErrCannotBackUpFile, "Cannot back up file", NameKey(name.c_str()).c_str());
    return nullptr;
  }
  return True();
}

// Without an argument the current directory is returned, cut to 256 characters; with one it is
// changed.
Value* ChdirHandler(Value* const* args) {
  if (!ArgGiven(args, 0)) {
    std::string cwd = CurrentDirectory();
    if (cwd.size() > 256) cwd.resize(256);
    Value* v = TextToStringValue(&g_result, cwd.c_str());
    if (v && v != &g_result) CopyValue(v, &g_result);
    return cwd.empty() ? nullptr : &g_result;
  }
  std::string name = CleanName(ArgText(args, 0).c_str());
  if (name.empty()) return nullptr;
  std::string path = FileOpenPath(name.c_str());
  struct stat st;
  // The directory test comes first, so an existing directory named "v1.2" is entered itself, while
  // "data/list.txt" selects "data/" whether or not the file exists.
  if (!(Stat(path, &st) && S_ISDIR(st.st_mode)) && LastPart(name).find('.') != std::string::npos) {
    // A file name selects its directory.
    path = DirPart(path);
    // A bare file name has no directory part, so the current directory is already the one meant.
    if (path.empty()) return True();
  }
  if (chdir(path.c_str()) != 0) return nullptr;
  // Resolved names may depend on the current directory, so they are dropped once the change has
  // succeeded.
  ForgetResolvedNames();
  return True();
}

// clang-format off
const BuiltinRow kRows[] = {
    {"file", "append", AppendHandler, 2}, {"file", "backup", BackupHandler, 1},
    {"file", "chdir", ChdirHandler, 1}, {"file", "close", CloseHandler, 1},
    {"file", "copy", CopyHandler, 2}, {"file", "create", CreateHandler, 1},
    {"file", "del", DelHandler, 1}, {"file", "exist", ExistHandler, 2},
    {"file", "len", LenHandler, 1}, {"file", "load", LoadHandler, 1},
    {"file", "lock", LockHandler, 1}, {"file", "moveto", MoveToHandler, 2},
    {"file", "ok", OkHandler, 1}, {"file", "read", ReadHandler, 3},
    {"file", "rename", RenameHandler, 2}, {"file", "save", SaveHandler, 2},
    {"file", "unlock", UnlockHandler, 1}, {"file", "write", WriteHandler, 4, true},
    {"file", "map", MapHandler, 5},
    {"db", "map", DbMapHandler, 4}, {"db", "close", CloseHandler, 1},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

std::string FileOpenPath(const char* name) {
  std::string clean = CleanName(name);
  if (clean.empty()) return {};
  return CleanNameOpenPath(clean);
}

// Leaves the entry open on an empty file, at its start. The old handle is closed first, because
// after the unlink it would still refer to the removed file.
bool CreateEntryFile(FileEntry* e) {
  if (!e) return false;
  CloseEntry(e, false);
  unlink(e->path.c_str());
  if (!OpenForMethod(e, "r+b", "w+b")) return false;
  // A file that could not be deleted is emptied instead.
  if (e->handle->size > 0 && !ResizeFile(e->handle, 0)) return false;
  SeekFile(e->handle, 0, kSeekStart);
  return true;
}

// Tells whether a is at least as new as its source b. Without a b there is nothing to be older
// than, so the answer is true; a missing a gives false.
bool FileUpToDate(const char* a, const char* b) {
  if (!b || !*b) return true;
  struct stat bs, as;
  if (!Stat(FileOpenPath(b), &bs)) return true;
  if (!a || !*a || !Stat(FileOpenPath(a), &as)) return false;
  // The nanoseconds decide only within the same second: a at 100.5 and b at 100.2 is up to date,
  // and so are equal times.
  if (as.st_mtim.tv_sec != bs.st_mtim.tv_sec) return as.st_mtim.tv_sec > bs.st_mtim.tv_sec;
  return as.st_mtim.tv_nsec >= bs.st_mtim.tv_nsec;
}

void InstallFileBuiltins() {
  InstallFileEntries();
  // Registers the comparison as a hook, so that code elsewhere can ask for it without calling this
  // file directly.
  g_fileLinks.upToDate = FileUpToDate;
  EnterBuiltinTable(kRows);
}

}  // namespace quen::data
