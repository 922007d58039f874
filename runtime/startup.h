// The entry point, the start of a job (first start and restart) and the outer
// loop: the program named on the command line runs, then the debugger loop
// while there is no program or the debugger has been used.
//
// The subsystems started here belong to other layers: each is called through a
// slot of g_startup, which the layers' wiring fills before QuenMain runs. An
// empty slot is skipped (a test leaves out what it does not need).
#pragma once

#include <cstdint>

struct StartupSteps {
  // ---- first start, in this order (after break handlers, critical-error
  //      handler, memory measurement, program path and current directory) ----
  void (*initRecordBuffers)() = nullptr;  // record file layer: allocate its buffer pool
  void (*initClassList)() = nullptr;      // class-file loader: empty class list
  void (*readConfiguration)() = nullptr;  // ReadIni: also sets the memory-debug bit, the reserve ("flus"), ...
  void (*makeSwapFileName)() = nullptr;   // swap directory + "swapfile.qns" made absolute; delete an existing file
  // (job slot 0 is made here: SwitchJob(0))
  void (*startScreen)() = nullptr;        // window manager: start the screen
  // restart = false: close all record files, reset the file counter, enter the
  //   swap file as file 1 (temporary), SetCacheReserve(6000).
  // restart = true: the same, but temporary files other than the swap file are
  //   deleted and the swap file keeps its existing content.
  void (*openSwapFile)(bool restart) = nullptr;
  // The following three run with the start-up bit of SystemFlags set.
  void (*createCaches)() = nullptr;       // size the string and record caches from free memory; create them
  void (*makeBuiltinWords)() = nullptr;   // MakeBuiltinWords: the constant one, "hash", "key", ...
  // InstallModules: editor keys, debugger, directory list, watch, stack and class-list
  // modules, the built-in class declarations, then the main built-in method table.
  void (*installModules)() = nullptr;
  // (then: the initialised bit, stack level 1, g_hooks.pushBaseFrame for the base frame)
  void (*seedRandom)() = nullptr;         // seed the random number generator from the clock

  // ---- restart ----
  void (*popAllFrames)() = nullptr;            // interpreter: pop every stack frame of the current job
  void (*clearEventAndFileState)() = nullptr;  // events and File library: forget every entry of the job
  void (*closeJobWindows)() = nullptr;         // window manager: with the windows-closing flag set, close the job's windows
  void (*writeGlobalStructure)() = nullptr;    // copy the global structure into record file 2 and write it
  // (the record cache is flushed through g_hooks.flushRecordCache('r'))

  // ---- both paths ----
  // Set a text element of the global structure (the structure is created on
  // first use: class "quen", one word, written to the swap file and locked).
  void (*setGlobalText)(const char* name, const char* text) = nullptr;
  // Read a text element of the global structure ("" or null when empty).
  const char* (*globalText)(const char* name) = nullptr;
  void (*addSystemEvents)() = nullptr;  // the system events "trace" and "error" with handlers of the same name

  // ---- the run ----
  void (*loadClassFile)(const char* name) = nullptr;  // Quen:File: read the class file named (rebuilt from newer source)
  void (*rebuildStore)() = nullptr;                   // pack and rebuild the store (the -r option)
  void (*runStart)(const char* className) = nullptr;  // run the method Start of the class
  void (*runDebugger)() = nullptr;                    // "start" of "debugger" through the native bridge
  // The orderly end (flush, close, restore, ReleaseJobs, report); returns the
  // exit status (or ends the process itself). Empty: a minimal end here.
  int (*shutdown)() = nullptr;
};
extern StartupSteps g_startup;

// The entry point: start, load and run the program, the debugger loop, shutdown.
int QuenMain(int argc, char** argv);
// First start or restart of the current job.
void StartJob(int argc, char** argv);
bool FirstStartDone();

// The options of the command line: every word after the program path, counted
// from 0. A word beginning with "-" (or a two-character word beginning with "/",
// since a longer one is a Linux path) is an option: its second letter, lower
// case, "r" sets the rebuild option. Otherwise word 0, and every word while the
// rebuild option is set, is loaded; after such a load with the rebuild option the
// store is rebuilt and the exit is requested. Returns the number of loads.
int LoadCommandLine(int argc, char** argv);
// Runs the program of the current job (its class file's Start method).
void RunProgram();

// The arguments text: program full path, then " " + each argument, at most 256 characters.
constexpr int kArgsTextMax = 256;
const char* ArgumentsText();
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
// The record file number of the job when start-up ended (the base file).
uint16_t BaseFileNumber();
// The class name for a class file name: without directory and extension, at most 29 characters.
void ClassNameOfFile(const char* fileName, char* out, int size);
