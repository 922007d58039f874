// Class files and source loading: the division of a source file into entries,
// storing entries under (class, method) keys of a class file's index, the
// implicit class entries, the built-in class declarations, reading a source
// file, writing modified classes back, opening a program, and method lookup.
//
// An entry is stored as a text (type 10 Record) in the current class file; its
// key is an index rule entry whose object is the class word and whose
// attribute is the method word (both lower case, at most 79 characters), and
// whose pointer is the stored text (or the word "quen" for an implicit class
// entry).
#pragma once

#include <cstdint>
#include <vector>
#include <string>
#include <functional>

#include "store/record.h"
#include "store/value.h"

namespace quen::lang {

using store::Record;
using store::Value;

constexpr int kMaxNameLength = 79;
constexpr int kMaxSourceLine = 511;    // longer source lines are cut
constexpr int kPieceLimit = 2048;      // a stored piece stays below this (18-byte piece header included)
constexpr int kPieceHeader = 18;

// One per loaded source file, newest first (tag "Class Dir").
struct SourceFileEntry {
  char baseName[9];     // without drive, directory and extension (at most 8 characters)
  char path[81];        // with its default extension
  uint16_t fileNumber;  // class file it was loaded into
  uint8_t modified;     // set by Method:Add / Method:Del, cleared by Class:Write
  SourceFileEntry* next;
};

SourceFileEntry* SourceFiles();  // head of the list (newest first)
// Records a source file (a new entry whose file number is the current class
// file). An entry with the same path and file number is reused.
SourceFileEntry* RecordSourceFile(const char* path);
void ForgetSourceFiles();  // releases the list (shutdown, tests)

// The lines of a source file as the loader reads them: a line ends at CR, LF
// or CR LF (CR and zero bytes after a line end are skipped up to one LF); a
// Ctrl-Z ends the file; tabs become blanks up to the next multiple of 8
// columns; trailing blanks are removed (a line of blanks keeps one); a line
// is cut to kMaxSourceLine characters.
void SplitSourceLines(const std::string& data, std::vector<std::string>* out);
// Walks the entries of a source file's lines: for each, its header line and
// the line numbers (from 1) of the lines it stores, in order (comment lines
// are stored nowhere and are left out).
void SourceEntryLines(const std::vector<std::string>& lines,
                      const std::function<void(const std::string& header, const std::vector<int>& numbers)>& each);

// The class and method names of an entry's first line (Data model rules):
// folded to lower case, at most 79 characters. Returns false when the name is
// empty. `header` may end at CR, LF or zero.
bool EntryName(const char* header, char klass[kMaxNameLength + 1], char method[kMaxNameLength + 1]);

// Store entry: stores (or with deleteMode deletes) one entry in the current
// class file. `entry` is a text value (or a string) whose first line is the
// header; `fromStoredText` is true for Method:Add / Method:Del (overwrite in
// place, mark the source file modified). Returns false when nothing was done.
bool StoreEntry(const Value* entry, bool deleteMode, bool fromStoredText);
// The same from plain characters (lines separated by CR LF or LF).
bool StoreEntryText(const char* text, bool deleteMode);

// The value stored under (klass, method) in the current class file's index,
// copied to out (a stored text, or the word "quen" for an implicit class
// entry). Returns out, or null when the key is absent.
Value* LookupEntry(const char* klass, const char* method, Value* out);
// Step 1 of finding a method: the key in the class files from number 2 upward
// (the first that holds it wins); the current file is restored afterwards.
Value* FindEntryInClassFiles(const char* klass, const char* method, Value* out);
// Finding a method: the class, then its parents depth first in declaration
// order (from the built-in declarations, else the class files). No fallback to
// the system class and no built-ins. Bounded: at most 64 classes are visited.
Value* FindMethod(const char* klass, const char* method, Value* out);
// The parent classes of a class, in declaration order. Returns the count.
int ClassParents(const char* klass, char parents[][kMaxNameLength + 1], int maxParents);
// Whether the class has a declaration (built-in, in a class file, or implicit).
bool ClassDeclared(const char* klass);

// Incremented whenever an entry is stored or deleted in any class file: a
// method lookup cache that remembers the epoch it was filled at is stale when
// the epoch moved on.
uint32_t MethodCacheEpoch();

// Declare class from text ("class:win title parent:winpos ..."): the
// declaration line is tokenized and kept in the built-in declaration table
// (not in a class file). Returns false for a text that is not a declaration.
bool DeclareClass(const char* text);
// The tokenized declaration line of a built-in class, or null.
Record* BuiltinClassDeclaration(const char* klass);
// The four built-in declarations (rule, win, winpos, wininp); start-up.
void DeclareBuiltinClasses();
void ForgetBuiltinClasses();  // tests, shutdown

// Figures of the last Class:Read: entries stored and pieces written (an entry
// longer than one piece is stored in several).
struct LoadStats {
  int entries = 0;
  int pieces = 0;
};
const LoadStats& LastLoadStats();

// The array layer makes the result of Method:Arr (elements 1..count) and
// registers it in its installer. Until then SmallArrayOf: a plain array record
// of at most 15 elements.
Value* SmallArrayOf(const char* const* items, int count, Value* out);
extern Value* (*g_newArrayOf)(const char* const* items, int count, Value* out);

// Class:Read: reads a source file into the current class file.
bool ReadSourceFile(const char* name);
// Quen:File: opens a program (name or a stored compound) at a level (< 1 =
// current call depth) and returns the current class file's name.
const char* OpenProgram(const Value* name, int level);
// Class:Write: writes modified source files back. False when none is modified.
bool WriteSourceFiles();

// The progress of reading and writing class files, shown by the window manager
// ("Reading ..." in the current window's message line); until it registers
// nothing is shown.
struct LoadProgress {
  void (*begin)(const char* text) = [](const char*) {};
  void (*item)(const char* name) = [](const char*) {};  // the entry being stored or written
  void (*end)() = [] {};                                 // the message as it was before
};
extern LoadProgress g_loadProgress;

// Built-in handlers (rows of the built-in table).
Value* ClassReadFn(Value* const* args);   // Class:Read 1
Value* ClassWriteFn(Value* const* args);  // Class:Write 0
Value* QuenFileFn(Value* const* args);    // Quen:File 2
Value* MethodAddFn(Value* const* args);   // Method:Add 1
Value* MethodDelFn(Value* const* args);   // Method:Del 1
Value* MethodArrFn(Value* const* args);   // Method:Arr 1
Value* MethodFindFn(Value* const* args);  // Method:Find 2
// Enters the rows of Class:Read, Class:Write and the class Method into the
// built-in table.
void InstallClassFileBuiltins();

}  // namespace quen::lang
