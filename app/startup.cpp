// Start-up, restart, the outer loop and the orderly end of the run.
#include "app/startup.h"

#include <unistd.h>

#include <cctype>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/families.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/interp.h"
#include "lib/system.h"
#include "platform/breaksignal.h"
#include "platform/dosname.h"
#include "platform/fileerror.h"
#include "runtime/config.h"
#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/job.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "platform/headless.h"
#include "ui/screen.h"
#include "ui/window.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lib;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

namespace quen::app {

namespace {

bool g_firstStartDone = false;
uint16_t g_baseFile = 0;
std::string g_swapName;

// The swap directory of the configuration + "swapfile.qns".
void MakeSwapFileName() {
  const Settings& s = Config();
  std::string dir = s.haveSwapDir ? s.swapDir : std::string();
  g_swapName = LinuxPath((dir + "swapfile.qns").c_str());
}

void ClearJobValues(Job* j) {
  if (!j) return;
  std::memset(&j->value92, 0, sizeof(Value));
  std::memset(&j->value102, 0, sizeof(Value));
}

void NewBaseFrame() {
  SetStackLevel(1);
  PushBaseFrame();
}

// Events and the files opened by the program, of every depth.
void ClearEventAndFileState() {
  ClearEvents();
  g_depthRelease.files(0);
}

void SetGlobalText(const char* name, const char* text) {
  Value g{};
  GlobalStructure(&g);
  SetNamedText(&g, name, text);
}

const char* GlobalText(const char* name) {
  Value g{};
  GlobalStructure(&g);
  return GetNamedText(&g, name);
}

void LoadClassFile(const char* name) {
  Value v{};
  CopyValue(TextToStringValue(&v, name), &v);  // a long name is a cached string: copy the result
  OpenProgram(&v, StackLevel());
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
  std::snprintf(SharedText(), kSharedTextSize, "%s", CurrentDirectory().c_str());
  ReadIni();  // also the memory-debug bit, the reserve ("flus"), ...
  // The store's share of the configuration: the multi-user bit takes the file
  // locks on class files, the memory-status bit the store's consistency reports.
  SetMultiUser((Config().word & cfgbit::kMultiUser) != 0);
  SetStoreDebug((Config().word & cfgbit::kMemStatus) != 0);
  MakeSwapFileName();
  SwitchJob(0);
  ScreenStart();
  InstallWindowHooks();
  OpenSwapFile(g_swapName.c_str(), false);
  // Caches, words and tables: a full cache during these steps is fatal.
  FlagSet(sysflag::kStartup);
  CacheCreate();
  MakeBuiltinWords();
  DeclareBuiltinClasses();
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  g_baseFile = CurrentFileNumber();
  FlagClear(sysflag::kStartup);
  FlagSet(sysflag::kInitialised);
  NewBaseFrame();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  g_firstStartDone = true;
}

// A restart: the debugger's job (when there is one) and the program's job
// lose their frames, values, events and files; the swap file keeps its content.
void Restart() {
  if (DebuggerJobExists()) {
    SwitchJob(1);
    PopAllFrames();
    SetStackLevel(0);
    ClearJobValues(CurrentJob());
    ClearEventAndFileState();
    SetEscapeState(0);
    NewBaseFrame();
    DeleteAllWindows();
    SwitchJob(0);
  }
  PopAllFrames();
  SetStackLevel(0);
  ClearJobValues(CurrentJob());
  ClearEventAndFileState();
  FlagClear(sysflag::kRestartClear);
  SetEscapeState(0);
  Flush('r');
  OpenSwapFile(g_swapName.c_str(), true);
  NewBaseFrame();
}

bool IsOption(const char* word) {
  if (word[0] == '-') return word[1] != '\0';
  // "/r" is the DOS form; a longer word beginning with "/" is a Linux path.
  return word[0] == '/' && word[1] != '\0' && word[2] == '\0';
}

// Every depth's events, files, windows and class files.
void ReleaseAllDepths() {
  PopAllFrames();
  ClearEventAndFileState();
  g_depthRelease.windows(0);
  g_depthRelease.classFiles(0);
}

void RestoreDevices() {
  HeadlessDumpAtExit();
  ScreenRestore();
}

}  // namespace

bool FirstStartDone() { return g_firstStartDone; }
uint16_t BaseFileNumber() { return g_baseFile; }

void StartJob(int argc, char** argv) {
  if (!g_firstStartDone) {
    FirstStart(argc > 0 && argv ? argv[0] : nullptr);
  } else {
    Restart();
  }
  char* args = ArgumentsTextBuffer();
  BuildArgumentsText(ProgramPath(), argc, argv, args, kArgsTextMax + 1);
  SetGlobalText("args", args);
  // The directory is kept whole (not cut to the shared buffer's 255
  // characters): the shutdown changes back to it.
  SetGlobalText("path", CurrentDirectory().c_str());
  AddEventHandler("trace", "trace", 1);
  AddEventHandler("error", "error", 1);
  FlagSet(sysflag::kSystemUp);
}

namespace {
// The rebuild option (-r): the class file, opened as for a run (read again
// from its source when the source is newer or the file is damaged), is packed
// and read back (Quen:Rebuild), so the structures, rules and keys a program
// keeps in it survive.
void RebuildStore() {
  if (const BuiltinRow* row = LookupBuiltin("quen", "rebuild"))
    if (row->handler) {
      Value* args[kMaxBuiltinParams] = {};
      row->handler(args);
    }
}
}  // namespace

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
      LoadClassFile(w);
      ++loads;
      if (rebuild) {
        RebuildStore();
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
  const char* debugFile = GlobalText("debugfile");
  if (!debugFile || !*debugFile) {
    char source[40];
    std::snprintf(source, sizeof source, "%s.QSF", className);
    SetGlobalText("debugfile", source);
  }
  Value result{};
  StartProgram(className, &result);
  if (Job* j = CurrentJob()) {
    j->setByteAt(38, 0);
    std::memset(&j->lastStart, 0, sizeof(Value));
  }
}

void EndLayers(bool systemWasUp) {
  if (!systemWasUp) {
    RestoreDevices();
    return;
  }
  // A run that ends without an error (a fatal one has taken the system down).
  const bool clean = FlagOn(sysflag::kSystemUp) && !ErrorPending();
  SetStackLevel(0);
  const char* dir = GlobalText("path");
  if (dir && *dir && chdir(dir) != 0) {
    // The directory of the start may be gone: the run still ends.
  }
  ReleaseAllDepths();
  Flush('n');
  RestoreDevices();
  ReleaseJobs();
  CloseAllRecordFiles(false);
  ClearMethodCaches();
  // With the memory-status setting the run's statistics close it.
  if (clean && (Config().word & cfgbit::kMemStatus)) StatusAtExit();
}

int QuenMain(int argc, char** argv) {
  SetShutdownSequence(EndLayers);
  StartJob(argc, argv);
  LoadCommandLine(argc, argv);
  if (!FlagOn(sysflag::kExitRequested)) RunProgram();
  // Without a program (or with the debugger's job) the debugger loop follows:
  // a restart, then the debugger, until the exit is requested. There is no
  // debugger in this build, so the loop ends after its restart.
  if ((CurrentFileNumber() < 2 || DebuggerJobExists()) && !FlagOn(sysflag::kExitRequested)) StartJob(argc, argv);
  int status = Shutdown();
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

}  // namespace quen::app
