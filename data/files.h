// The built-in family of the class File (File:Print is with printing).
#pragma once

#include <string>

namespace quen::data {

struct FileEntry;

// Enters the family's rows into the built-in table (and installs the file
// list's automatic closing). The family also enters Db:Map and Db:Close: a
// table is declared and closed through the file list; the table layer learns
// of closing and freeing through g_fileEntryHooks (data/fileentry.h).
void InstallFileBuiltins();

// Deletes the file of an entry and opens it anew, empty, for binary update
// (File:Create without the table; the dBASE layer builds on it). The entry is
// closed first and its saved position forgotten.
bool CreateEntryFile(FileEntry* e);

// The up-to-date test of a file A against the file B it is made from: false
// when B exists and A is missing or older than B; true otherwise (also when B
// is not given).
bool FileUpToDate(const char* a, const char* b);

// The Linux path a program's file name opens (case resolved, made absolute).
std::string FileOpenPath(const char* name);

}  // namespace quen::data
