// The in-process environment in which tests and the program fuzz target run
// Quen programs: the system marked up, a store with a swap file in `dir`, the
// built-in words, the interpreter with its table and a base frame. The caller
// gives its fatal-exit hook and sets its output and error-box hooks afterwards.
#pragma once

#include <string>

#include "app/families.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "lang/interp.h"
#include "platform/errorbox.h"
#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "tests/unit/support/layer_links.h"

using quen::platform::FlagClear;
using quen::platform::FlagSet;
using quen::platform::ResetErrorBox;
using quen::platform::g_systemFlags;
namespace sysflag = quen::platform::sysflag;
using quen::runtime::ClearPendingError;
using quen::runtime::ErrorDelivery;
using quen::runtime::ResetErrorReports;
using quen::runtime::ResetExitSettings;
using quen::runtime::ResetProcessExit;
using quen::runtime::SetProcessExit;
using quen::runtime::g_errorDelivery;
using quen::app::InstallBuiltinFamilies;
using quen::lang::ClearEvents;
using quen::lang::ClearMethodCaches;
using quen::lang::DeclareBuiltinClasses;
using quen::lang::DepthReleaseHooks;
using quen::lang::ForgetBuiltinClasses;
using quen::lang::ForgetClassDeclarations;
using quen::lang::ForgetGlobalStructure;
using quen::lang::ForgetSourceFiles;
using quen::lang::InstallInterpreter;
using quen::lang::InstallMainBuiltinTable;
using quen::lang::NoLineHook;
using quen::lang::PopAllFrames;
using quen::lang::PushBaseFrame;
using quen::lang::SayOnStandardOutput;
using quen::lang::g_depthRelease;
using quen::lang::g_lineHook;
using quen::lang::g_sayHook;
using quen::store::CacheCreate;
using quen::store::CloseAllRecordFiles;
using quen::store::Flush;
using quen::store::MakeBuiltinWords;
using quen::store::OpenSwapFile;
using quen::store::SetCurrentFileNumber;

namespace progtest {

inline bool StartProgramEnv(const std::string& dir, void (*fatalExit)(int)) {
  g_systemFlags = 0;
  FlagSet(sysflag::kSystemUp);
  FlagSet(sysflag::kSourceMode);
  ResetLayerLinks();
  SetProcessExit(fatalExit);  // before anything that may report
  ResetErrorReports();
  ClearPendingError();
  ResetExitSettings();
  if (!CacheCreate(4096)) return false;
  OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
  SetCurrentFileNumber(1);
  MakeBuiltinWords();
  InstallInterpreter();
  DeclareBuiltinClasses();
  InstallMainBuiltinTable();
  InstallBuiltinFamilies();
  PushBaseFrame();
  return true;
}

inline void StopProgramEnv() {
  PopAllFrames();
  ClearEvents();
  ClearMethodCaches();
  ForgetClassDeclarations();
  ForgetGlobalStructure();
  ClearPendingError();
  FlagClear(sysflag::kUnwinding | sysflag::kAbandon | sysflag::kExitRequested);
  Flush('n');
  CloseAllRecordFiles(false);
  ForgetSourceFiles();
  ForgetBuiltinClasses();
  g_sayHook = SayOnStandardOutput;
  g_lineHook = NoLineHook;
  g_depthRelease = DepthReleaseHooks{};
  ResetErrorBox();
  g_errorDelivery = ErrorDelivery{};
  ResetProcessExit();
  ResetLayerLinks();
}

}  // namespace progtest
