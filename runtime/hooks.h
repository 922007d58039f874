// Upward calls. A lower layer calls a higher one only through these slots; each
// higher layer fills its slots when it starts (start-up) and a test may fill
// them with its own stand-ins. An empty slot means "that layer is not present"
// and the caller does the documented fallback.
#pragma once

#include <cstdint>

struct Value;

struct Hooks {
  // Errors (runtime/errors.cpp).
  void (*fatalExit)(int status) = nullptr;       // end the process after a fatal error
  void (*showErrorBox)(const char* title, const char* text) = nullptr;  // message box, or console
  const char* (*currentLineText)() = nullptr;     // the line being executed, or null
  void (*currentPosition)(char* out, int size) = nullptr;  // "Line %d of %Fs", or ""
  bool (*raiseErrorEvent)(int number) = nullptr;  // true when a handler answered non-null
  void (*setGlobalField)(const char* name, const Value* v) = nullptr;

  // Memory (runtime/memory.cpp).
  void (*flushRecordCache)(char mode) = nullptr;  // the staged flush of the caches
  void (*pollBreak)() = nullptr;                  // keyboard layer polls Ctrl-Break
  void (*memoryDisplay)() = nullptr;              // refresh the memory display

  // Store.
  void (*showFileLocked)(bool on) = nullptr;      // "File locked . . ." in the current window
  void (*prepareWindowsFlush)() = nullptr;
  bool (*writeNextWindow)() = nullptr;            // false when none left
  void (*writeFrames)() = nullptr;                // write every job's frames to the swap file
  void (*reestablishFrame)() = nullptr;           // after a flush
  void (*dropArrayPointers)() = nullptr;
  void (*redrawScreen)() = nullptr;
  void (*writeGlobal)() = nullptr;
  void (*closeLibraryFile)(const char* name) = nullptr;  // the File library closes a file by name
  const char* (*formatDate)(int32_t d) = nullptr;
  const char* (*formatTime)(int32_t t) = nullptr;
  Value* (*frameValue)(int job, int level) = nullptr;  // dereference a stack-frame pointer cell
};

extern Hooks g_hooks;
