// What the start-up records for the rest of the run: the program's path, the
// arguments text and the shared text buffer. The start-up sequence itself is
// the executable's (app/startup.h).
#pragma once

#include <cstdint>

namespace quen::runtime {

// The arguments text: program full path, then " " + each argument, at most 256 characters.
constexpr int kArgsTextMax = 256;
const char* ArgumentsText();
char* ArgumentsTextBuffer();  // kArgsTextMax + 1 bytes, written at each start of a job
void BuildArgumentsText(const char* programPath, int argc, char** argv, char* out, int size);

// The program's full path (absolute, upper-cased; what programs see in "args";
// never opened) and the real path of the executable (to open files beside it).
const char* ProgramPath();
const char* ProgramOpenPath();
void SetProgramPath(const char* argv0);  // from /proc/self/exe, or argv0 made absolute
void ReleaseProgramPath();

// The 256-byte general text buffer shared with other modules.
constexpr int kSharedTextSize = 256;
char* SharedText();
// The class name for a class file name: without directory and extension, at most 29 characters.
void ClassNameOfFile(const char* fileName, char* out, int size);

}  // namespace quen::runtime
