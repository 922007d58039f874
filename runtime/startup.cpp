// The program's path, the arguments text and the shared text buffer.
#include "runtime/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dosname.h"
#include "runtime/memory.h"

using namespace quen::platform;

namespace quen::runtime {

namespace {
// Owned here: SetProgramPath replaces the block and ReleaseProgramPath frees it, so a pointer from
// ProgramPath() does not outlive either call.
char* g_programPath = nullptr;  // tagged allocation "Program Path"
std::string g_programOpenPath;
char g_argsText[kArgsTextMax + 1] = {};
char g_sharedText[kSharedTextSize] = {};

// A colon counts as a separator only as the second character: "C:FOO.CLS" gives "FOO.CLS", while
// "AB:C" stays whole.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || (*p == ':' && p == path + 1)) base = p + 1;
  return base;
}
}  // namespace

const char* ArgumentsText() { return g_argsText; }
char* ArgumentsTextBuffer() { return g_argsText; }
char* SharedText() { return g_sharedText; }
const char* ProgramPath() { return g_programPath ? g_programPath : ""; }
const char* ProgramOpenPath() { return g_programOpenPath.c_str(); }

void SetProgramPath(const char* argv0) {
  std::string real;
  char buf[4096];
  // readlink does not terminate its result, so one byte of the buffer is held back for the null.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    real = buf;
  } else if (argv0 && *argv0) {
    real = argv0;
    if (real[0] != '/') {
      std::string cwd = CurrentDirectory();
      if (!cwd.empty()) real = cwd + "/" + real;
    }
  }
  // Kept before NameKey changes the text, since this copy has to open files on the real file
  // system.
  g_programOpenPath = real;
  std::string key = real.empty() ? std::string() : NameKey(real.c_str());
  ReleaseProgramPath();
  g_programPath = FarStrDup("Program Path", key.c_str());
}

void ReleaseProgramPath() {
  FarFree(g_programPath, "Release Path");
  g_programPath = nullptr;
}

void BuildArgumentsText(const char* programPath, int argc, char** argv, char* out, int size) {
  if (size <= 0) return;
  // The limit leaves room for the terminator: size 100 allows 99 characters, and size 257 or more
  // allows 256.
  int limit = size - 1 < kArgsTextMax ? size - 1 : kArgsTextMax;
  int at = 0;
  // Text past the limit is dropped silently, and a null string adds nothing.
  auto put = [&](const char* s) {
    for (; s && *s && at < limit; ++s) out[at++] = *s;
  };
  put(programPath);
  for (int i = 1; i < argc; ++i) {
    put(" ");
    put(argv[i]);
  }
  out[at] = '\0';
}

void ClassNameOfFile(const char* fileName, char* out, int size) {
  if (size <= 0) return;
  const char* base = BaseName(fileName ? fileName : "");
  // Only the last extension goes: "lib/foo.bar.cls" gives "foo.bar", and ".cls" gives an empty
  // name.
  const char* dot = std::strrchr(base, '.');
  int len = dot ? static_cast<int>(dot - base) : static_cast<int>(std::strlen(base));
  if (len > 29) len = 29;
  if (len > size - 1) len = size - 1;
  std::memcpy(out, base, static_cast<size_t>(len));
  out[len] = '\0';
}

}  // namespace quen::runtime
