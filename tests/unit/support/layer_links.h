// Puts every interface through which a lower layer reaches a higher one back
// to its default (nothing registered), so that a test starts from the layers
// alone and leaves nothing behind.
#pragma once

#include "lang/classfile.h"
#include "platform/errorbox.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/exit.h"
#include "runtime/memory.h"
#include "store/bufferedfile.h"
#include "store/flush.h"
#include "store/job.h"
#include "store/value.h"

using quen::platform::ResetErrorBox;
using quen::runtime::Console;
using quen::runtime::ErrorDelivery;
using quen::runtime::MemoryPressure;
using quen::runtime::ResetErrorListener;
using quen::runtime::ResetProcessExit;
using quen::runtime::g_console;
using quen::runtime::g_errorDelivery;
using quen::runtime::g_memoryPressure;
using quen::lang::LoadProgress;
using quen::lang::g_loadProgress;
using quen::store::DateTimeText;
using quen::store::FileLinks;
using quen::store::InterpreterCells;
using quen::store::JobFrames;
using quen::store::JobScreens;
using quen::store::LeaveFlush;
using quen::store::g_dateTimeText;
using quen::store::g_fileLinks;
using quen::store::g_interpreterCells;
using quen::store::g_jobFrames;
using quen::store::g_jobScreens;

inline void ResetLayerLinks() {
  ResetErrorBox();
  ResetErrorListener();
  ResetProcessExit();
  g_errorDelivery = ErrorDelivery{};
  g_console = Console{};
  g_memoryPressure = MemoryPressure{};
  LeaveFlush();
  g_jobFrames = JobFrames{};
  g_jobScreens = JobScreens{};
  g_interpreterCells = InterpreterCells{};
  g_dateTimeText = DateTimeText{};
  g_fileLinks = FileLinks{};
  g_loadProgress = LoadProgress{};
}
