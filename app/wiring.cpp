// The one place that knows every layer: each start-up and shutdown step of the
// executable is filled here with the function of the layer that owns it.
#include "app/wiring.h"

#include "app/families.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "lang/classfile.h"
#include "lang/events.h"
#include "lang/interp.h"
#include "lib/datetime.h"
#include "platform/dosname.h"
#include "platform/fileerror.h"
#include "runtime/config.h"
#include "runtime/exit.h"
#include "runtime/hooks.h"
#include "runtime/job.h"
#include "runtime/startup.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "store/value.h"
#include "ui/headless.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {

std::string g_swapName;

void MakeSwapFileName() {
  const Settings& s = Config();
  std::string dir = s.haveSwapDir ? s.swapDir : std::string();
  g_swapName = LinuxPath((dir + "swapfile.qns").c_str());
}

// The configuration, then the store's share of it: the multi-user bit takes
// the file locks on class files, the memory-status bit the store's
// consistency reports.
void ReadConfigurationStep() {
  ReadIni();
  SetMultiUser((Config().word & cfgbit::kMultiUser) != 0);
  SetStoreDebug((Config().word & cfgbit::kMemStatus) != 0);
}

void StartScreenStep() {
  ScreenStart();
  InstallWindowHooks();
}

void OpenSwapFileStep(bool restart) { OpenSwapFile(g_swapName.c_str(), restart); }

void CreateCachesStep() { CacheCreate(); }

void SeedRandomStep() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

void LoadClassFileStep(const char* name) {
  Value v{};
  CopyValue(TextToStringValue(&v, name), &v);  // a long name is a cached string: copy the result
  OpenProgram(&v, StackLevel());
}

void FlushStoreStep() { Flush('n'); }

void RestoreDevicesStep() {
  HeadlessDumpAtExit();
  ScreenRestore();
}

void CloseRecordFilesStep() { CloseAllRecordFiles(false); }

// No key can ever come (the key script is used up, or the terminal went away):
// the run ends in order, with the status the screen layer gives.
void HeadlessExit(int status) {
  Shutdown();
  EndProcess(status);
}

// After a long idle time: modified windows are swapped out, the caches flushed
// (stopping between stages at a key) and the block cache written back.
void IdleFlush() {
  for (int i = 0; i < 512 && SwapOutWindow(true); ++i) {  // at most 512 windows
  }
  Flush('i');
  WriteBackCache();
}

// The key layer offers every key name to the "key" event handlers; a handler's
// non-null answer replaces the key (true: the key was taken).
Value* RaiseKeyEvent(const char* name) {
  static Value answer;
  return RaiseEvent(name, "key", &answer);
}

bool EscapeSet() { return EscapeState() != 0; }

// Dates and times of a headless run come from the virtual clock.
bool VirtualClock(uint32_t* hundredths) {
  if (!HeadlessActive()) return false;
  *hundredths = HeadlessClock();
  return true;
}

// The language layer's tables (built-in declarations, control words and the
// placeholders), then every built-in family.
void (*g_languageTables)() = nullptr;
void InstallModulesStep() {
  if (g_languageTables) g_languageTables();
  InstallBuiltinFamilies();
}

}  // namespace

void WireQuen() {
  g_startup.readConfiguration = ReadConfigurationStep;
  g_startup.makeSwapFileName = MakeSwapFileName;
  g_startup.startScreen = StartScreenStep;
  g_startup.openSwapFile = OpenSwapFileStep;
  g_startup.createCaches = CreateCachesStep;
  g_startup.makeBuiltinWords = MakeBuiltinWords;
  g_startup.seedRandom = SeedRandomStep;
  g_startup.loadClassFile = LoadClassFileStep;
  InstallFlush();
  InstallInterpreter();  // built-in table, base frame, events, Start, shutdown
  g_languageTables = g_startup.installModules;
  g_startup.installModules = InstallModulesStep;
  // A class file opened by a call stays current until that call returns.
  g_depthRelease.classFiles = RestoreRecordFile;

  g_hooks.raiseKeyEvent = RaiseKeyEvent;
  // g_hooks.raiseTraceEvent stays empty until trace and the debugger exist:
  // Ctrl-Break then only gives a null key.
  g_hooks.interpreterStopped = Unwinding;
  g_hooks.currentJobNumber = CurrentSlot;
  g_hooks.escapeFlag = EscapeSet;
  g_hooks.reportDeviceError = ReportDeviceError;
  g_hooks.headlessExit = HeadlessExit;
  g_hooks.idleFlush = IdleFlush;
  g_hooks.writeBackOneBuffer = WriteBackCache;
  g_virtualClockHook = VirtualClock;

  g_shutdownSteps.flushStore = FlushStoreStep;
  g_shutdownSteps.restoreDevices = RestoreDevicesStep;
  g_shutdownSteps.restoreScreen = RestoreDevicesStep;
  g_shutdownSteps.releaseJobs = ReleaseJobs;
  g_shutdownSteps.closeRecordFiles = CloseRecordFilesStep;
}
