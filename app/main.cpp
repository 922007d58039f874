// quen: the interpreter's entry point and its command line.
//
//   quen [-r] PROGRAM[.qsf|.qns] [ARGS...]   run (or with -r rebuild) a program
//   quen --check PROGRAM[.qsf]               prepare every line, run nothing
//   quen --help | -h                         the usage, on standard output
//   quen --version                           the version
//
// Options stand before the program name; every word after it belongs to the
// program (its "args"). An option quen does not know is an error: the usage
// goes to standard error and the status is 2. A program file that does not
// exist or cannot be read is reported here, before anything starts, so that
// no class file is made for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/families.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "lang/builtins.h"
#include "lang/interp.h"
#include "lang/sourcemap.h"
#include "platform/dosname.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/cache.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::store;

namespace quen::app {

#ifndef QUEN_VERSION
#define QUEN_VERSION "0.9"
#endif

namespace {

const char kUsage[] =
    "Usage: quen [-r] PROGRAM[.qsf|.qns] [ARGS...]\n"
    "       quen --check PROGRAM[.qsf]\n"
    "       quen --help | --version\n"
    "\n"
    "Runs the method Start of the class named after PROGRAM. A source file\n"
    "(.qsf) is loaded into its class file (.qns) first whenever the source is\n"
    "newer. Words after PROGRAM are the program's own arguments.\n"
    "\n"
    "  -r, /r       rebuild the class file and exit without running the program\n"
    "  --check      load nothing and run nothing: prepare every line of every\n"
    "               method and report each error as FILE:LINE: message\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: the status given to Quen:Exit (0 without one), 1 after a fatal\n"
    "error or when the program cannot be read, 2 for a bad command line, 124 when\n"
    "a run without a terminal waits for a key that no key script supplies, 130\n"
    "after Ctrl-Break. See quen(1).\n";

bool IsOptionWord(const char* w) {
  if (w[0] == '-') return w[1] != '\0';
  // "/r" is the DOS form; a longer word beginning with "/" is a Linux path.
  return w[0] == '/' && w[1] != '\0' && w[2] == '\0';
}

bool HasExtension(const std::string& name) {
  const size_t sep = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

// Whether a file can be opened for reading; errno tells why not.
bool Readable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The program file must be there: the name as given (DOS names allowed), or
// without an extension the source or the class file of that name. Reports
// the problem on standard error and returns false.
bool ProgramFileUsable(const std::string& name) {
  std::vector<std::string> candidates;
  if (HasExtension(name)) {
    candidates.push_back(name);
    // A source named with .qsf may have gone while its class file stays.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".qsf") == 0)
      candidates.push_back(name.substr(0, name.size() - 4) + ".qns");
  } else {
    candidates.push_back(name + ".qsf");
    candidates.push_back(name + ".qns");
  }
  int firstError = ENOENT;
  bool first = true;
  for (const std::string& c : candidates) {
    const std::string path = LinuxPath(c.c_str());
    if (Readable(path)) return true;
    if (first || Exists(path)) firstError = errno;
    first = false;
  }
  if (HasExtension(name))
    std::fprintf(stderr, "quen: %s: %s\n", name.c_str(), std::strerror(firstError));
  else
    std::fprintf(stderr, "quen: %s: %s (neither %s.qsf nor %s.qns)\n", name.c_str(), std::strerror(firstError),
                 name.c_str(), name.c_str());
  return false;
}

int Usage(FILE* to, int status) {
  std::fputs(kUsage, to);
  return status;
}

// quen --check: the lines of the source file are tokenized and prepared as a
// run prepares them; nothing is loaded into a class file and nothing runs.
int Check(const std::string& name) {
  std::string source = HasExtension(name) ? name : name + ".qsf";
  // A file that cannot be read is reported as a run reports it.
  if (!Readable(LinuxPath(source.c_str()))) {
    std::fprintf(stderr, "quen: %s: %s\n", source.c_str(), std::strerror(errno));
    return 1;
  }
  FlagSet(sysflag::kSystemUp);
  CacheCreate(4096);
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  int errors = CheckSourceFile(source.c_str(), source.c_str());
  if (errors < 0) return 1;
  return errors > 0 ? 1 : 0;
}

}  // namespace

}  // namespace quen::app

using namespace quen::app;

int main(int argc, char** argv) {
  RaiseStackLimit();  // deep programs end with "Out of Memory", well before the stack does
  bool check = false;
  std::string program;
  // The options before the program name; the rest is the program's.
  std::vector<char*> args;
  args.push_back(argc > 0 ? argv[0] : const_cast<char*>("quen"));
  int i = 1;
  for (; i < argc; ++i) {
    const char* w = argv[i];
    if (!w || !*w) continue;
    if (!IsOptionWord(w)) break;
    if (std::strcmp(w, "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(w, "-h") == 0 || std::strcmp(w, "--help") == 0) return Usage(stdout, 0);
    if (std::strcmp(w, "--version") == 0) {
      std::printf("quen %s\n", QUEN_VERSION);
      return 0;
    }
    if (std::strcmp(w, "--check") == 0) {
      check = true;
      continue;
    }
    if ((w[1] == 'r' || w[1] == 'R') && w[2] == '\0') {
      args.push_back(argv[i]);
      continue;
    }
    std::fprintf(stderr, "quen: unknown option %s\n", w);
    return Usage(stderr, 2);
  }
  if (i < argc) program = argv[i];
  for (; i < argc; ++i) args.push_back(argv[i]);
  if (check) {
    if (program.empty()) {
      std::fprintf(stderr, "quen: --check needs a program file\n");
      return Usage(stderr, 2);
    }
    return Check(program);
  }
  if (!program.empty()) {
    if (!ProgramFileUsable(program)) return 1;
    SetProgramDisplayName(program.c_str());
  }
  WireQuen();
  args.push_back(nullptr);
  return QuenMain(static_cast<int>(args.size()) - 1, args.data());
}
