// Where the lines of a method stand in its source file, and the check of a
// source file's lines without running them (quen --check).
#pragma once

#include <string>

namespace quen::lang {

// The source file and line number (from 1) of line `index` (0: the header)
// of the stored entry (klass, method), looked up in the source files loaded
// so far. False when no loaded source file holds the entry. The map of a file
// is made when first needed and made again when the file changes.
bool SourceLineOf(const char* klass, const char* method, int index, std::string* file, int* line);
void ForgetSourceMaps();

// Tokenizes and prepares every line of every method of a source file, as a
// run would before executing it, and writes each error to standard error as
// "NAME:LINE: message" (NAME as shown). Class declarations are not program
// lines and are not checked. Returns the number of errors, or -1 when the
// file cannot be read (reported as "NAME: reason").
int CheckSourceFile(const char* path, const char* shownName);

}  // namespace quen::lang
