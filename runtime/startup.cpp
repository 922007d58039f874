// Start-up, restart and the outer loop.
#include "runtime/startup.h"

#include <unistd.h>

#include <cctype>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/breaksignal.h"
#include "platform/dosname.h"
#include "platform/fileerror.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/recordfile.h"

StartupSteps g_startup;

namespace {
bool g_firstStartDone = false;
char* g_programPath = nullptr;  // tagged allocation "Program Path"
std::string g_programOpenPath;
char g_argsText[kArgsTextMax + 1] = {};
char g_sharedText[kSharedTextSize] = {};
uint16_t g_baseFile = 0;

void Call(void (*step)()) {
  if (step) step();
}

void ClearJobValues(Job* j) {
  if (!j) return;
  std::memset(&j->value92, 0, sizeof(Value));
  std::memset(&j->value102, 0, sizeof(Value));
}

void NewBaseFrame() {
  SetStackLevel(1);
  if (g_hooks.pushBaseFrame) g_hooks.pushBaseFrame();
}

int OpenRecordFileCount() {
  int n = 0;
  // Bounded: the list cannot hold more files than this in any run.
  for (RecordFile* f = CurrentRecordFile(); f && n < 4096; f = f->next) ++n;
  return n;
}

void FirstStart(const char* argv0) {
  std::feclearexcept(FE_ALL_EXCEPT);  // the floating-point unit starts clean
  std::fesetenv(FE_DFL_ENV);
  InstallBreakHandlers();
  InstallCriticalErrorHandler();
  MeasureMemory();
  SetProgramPath(argv0);
  // The current directory into the shared text buffer (at most 255 characters).
  std::snprintf(g_sharedText, sizeof g_sharedText, "%s", CurrentDirectory().c_str());
  Call(g_startup.initRecordBuffers);
  Call(g_startup.initClassList);
  Call(g_startup.readConfiguration);
  Call(g_startup.makeSwapFileName);
  SwitchJob(0);
  Call(g_startup.startScreen);
  if (g_startup.openSwapFile) g_startup.openSwapFile(false);
  // Caches and words: a full cache during these steps is fatal.
  FlagSet(sysflag::kStartup);
  Call(g_startup.createCaches);
  Call(g_startup.makeBuiltinWords);
  Call(g_startup.installModules);
  g_baseFile = CurrentFileNumber();
  FlagClear(sysflag::kStartup);
  FlagSet(sysflag::kInitialised);
  NewBaseFrame();
  Call(g_startup.seedRandom);
  g_firstStartDone = true;
}

void Restart() {
  if (DebuggerJobExists()) {
    SwitchJob(1);
    Call(g_startup.popAllFrames);
    SetStackLevel(0);
    ClearJobValues(CurrentJob());
    Call(g_startup.clearEventAndFileState);
    SetEscapeState(0);
    NewBaseFrame();
    Call(g_startup.closeJobWindows);
    SwitchJob(0);
  }
  Call(g_startup.popAllFrames);
  SetStackLevel(0);
  ClearJobValues(CurrentJob());
  Call(g_startup.writeGlobalStructure);
  Call(g_startup.clearEventAndFileState);
  FlagClear(sysflag::kRestartClear);
  SetEscapeState(0);
  if (g_hooks.flushRecordCache) g_hooks.flushRecordCache('r');
  if (g_startup.openSwapFile) g_startup.openSwapFile(true);
  NewBaseFrame();
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || (*p == ':' && p == path + 1)) base = p + 1;
  return base;
}

bool IsOption(const char* word) {
  if (word[0] == '-') return word[1] != '\0';
  // "/r" is the DOS form; a longer word beginning with "/" is a Linux path.
  return word[0] == '/' && word[1] != '\0' && word[2] == '\0';
}
}  // namespace

bool FirstStartDone() { return g_firstStartDone; }
const char* ArgumentsText() { return g_argsText; }
char* SharedText() { return g_sharedText; }
uint16_t BaseFileNumber() { return g_baseFile; }
const char* ProgramPath() { return g_programPath ? g_programPath : ""; }
const char* ProgramOpenPath() { return g_programOpenPath.c_str(); }

void SetProgramPath(const char* argv0) {
  std::string real;
  char buf[4096];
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
  int limit = size - 1 < kArgsTextMax ? size - 1 : kArgsTextMax;
  int at = 0;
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
  const char* dot = std::strrchr(base, '.');
  int len = dot ? static_cast<int>(dot - base) : static_cast<int>(std::strlen(base));
  if (len > 29) len = 29;
  if (len > size - 1) len = size - 1;
  std::memcpy(out, base, static_cast<size_t>(len));
  out[len] = '\0';
}

void StartJob(int argc, char** argv) {
  if (!g_firstStartDone) {
    FirstStart(argc > 0 && argv ? argv[0] : nullptr);
  } else {
    Restart();
  }
  BuildArgumentsText(ProgramPath(), argc, argv, g_argsText, sizeof g_argsText);
  if (g_startup.setGlobalText) {
    g_startup.setGlobalText("args", g_argsText);
    // The directory is kept whole (not cut to the shared buffer's 255
    // characters): the shutdown changes back to it.
    g_startup.setGlobalText("path", CurrentDirectory().c_str());
  }
  Call(g_startup.writeGlobalStructure);
  Call(g_startup.addSystemEvents);
  FlagSet(sysflag::kSystemUp);
}

int LoadCommandLine(int argc, char** argv) {
  bool rebuild = false;
  int loads = 0;
  // The words are those of the arguments text: argv[1..], where an empty
  // argument is no word. Taken from the vector, an argument holding a space
  // stays one name.
  int word = 0;
  for (int i = 1; i < argc && argv; ++i) {
    const char* w = argv[i];
    if (!w || !*w) continue;
    if (IsOption(w)) {
      if (std::tolower(static_cast<unsigned char>(w[1])) == 'r') rebuild = true;
    } else if (word == 0 || rebuild) {
      if (g_startup.loadClassFile) g_startup.loadClassFile(w);
      ++loads;
      if (rebuild) {
        Call(g_startup.rebuildStore);
        FlagSet(sysflag::kExitRequested);
      }
    }
    ++word;
  }
  return loads;
}

void RunProgram() {
  uint16_t file = CurrentFileNumber();
  if (file < 2 && OpenRecordFileCount() > 1) {
    SetCurrentFileNumber(2);
    file = 2;
  }
  if (file < 2) return;
  RecordFile* rf = FindRecordFileNumber(file);
  if (!rf) return;  // not open: nothing to run (the record layer reports the number)
  char className[32];
  // The full key: the 81-byte name may be cut for a long path.
  ClassNameOfFile(rf->key[0] ? rf->key : rf->name, className, sizeof className);
  const char* debugFile = g_startup.globalText ? g_startup.globalText("debugfile") : "";
  if ((!debugFile || !*debugFile) && g_startup.setGlobalText) {
    char source[40];
    std::snprintf(source, sizeof source, "%s.QSF", className);
    g_startup.setGlobalText("debugfile", source);
  }
  if (g_startup.runStart) g_startup.runStart(className);
  if (Job* j = CurrentJob()) {
    j->setByteAt(38, 0);
    std::memset(&j->lastStart, 0, sizeof(Value));
  }
}

int QuenMain(int argc, char** argv) {
  StartJob(argc, argv);
  LoadCommandLine(argc, argv);
  if (!FlagOn(sysflag::kExitRequested)) RunProgram();
  if (CurrentFileNumber() < 2 || DebuggerJobExists()) {
    while (!FlagOn(sysflag::kExitRequested)) {
      StartJob(argc, argv);
      if (!g_startup.runDebugger) break;  // no debugger in this build: nothing to loop on
      g_startup.runDebugger();
      RunProgram();
    }
  }
  int status = 0;
  if (g_startup.shutdown) status = g_startup.shutdown();
  ReleaseJobs();  // nothing left to do when the shutdown released them already
  // The process's own part of the end: the handlers go back; with the
  // memory-debug bit and no error pending, the blocks still allocated are
  // reported; then the remaining memory is released.
  RestoreBreakHandlers();
  RestoreCriticalErrorHandler();
  if (MemoryDebug() && !ErrorPending() && (Memory().farBlocks || Memory().nearBlocks)) DumpAllocations(nullptr);
  ReleaseAllMemory();
  return status;
}
