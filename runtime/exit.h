// The orderly end of the run: the exit settings (status, command, message),
// Quen:Exit's request, and the shutdown sequence.
//
// The exit status is a 16-bit number as the program gives it; the process
// status on Linux is its low 8 bits (Quen:Exit(256) ends with status 0, -1
// with 255).
#pragma once

#include <cstdint>

// The layers' parts of the shutdown, in the order they run. An empty slot is a
// layer that is not present.
struct ShutdownSteps {
  void (*releaseAllDepths)() = nullptr;      // events, files and class files of every depth; close all files
  void (*flushStore)() = nullptr;            // flush the caches (write back changed records)
  void (*restoreDevices)() = nullptr;        // keyboard, mouse, screen mode and cursor shape
  void (*releaseJobs)() = nullptr;           // ReleaseJobs
  void (*closeRecordFiles)() = nullptr;      // close the record files (deleting the swap file)
  void (*emptyLookupTables)() = nullptr;     // the method lookup tables
  void (*releaseConfiguration)() = nullptr;  // style table, swap directory text, printer list
  void (*memStatusWait)() = nullptr;         // "Mem Status": status display, "Press Enter to continue . . ."
  void (*restoreScreen)() = nullptr;         // only the screen (a shutdown of a system that was not up)
  const char* (*startDirectory)() = nullptr; // the global structure's "path"
};
extern ShutdownSteps g_shutdownSteps;

// Quen:Exit(status, command, message): remembers the settings; when the system
// is not up the process ends at once, otherwise every running method ends and
// the outer loop shuts down.
void RequestExit(int status, const char* command, const char* message);

int16_t ExitStatus();           // the 16-bit exit status
const char* ExitCommand();      // null when none
const char* ExitMessage();      // null when none
void ResetExitSettings();       // tests

// Runs the shutdown sequence (once) and returns the process status (the low
// 8 bits of the exit status). Does not end the process.
int Shutdown();
// Ends the process with a status (through g_hooks.fatalExit when a test set it).
void EndProcess(int status);
