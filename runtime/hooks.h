// Upward calls. A lower layer calls a higher one only through these slots; each
// higher layer fills its slots when it starts (start-up) and a test may fill
// them with its own stand-ins. An empty slot means "that layer is not present"
// and the caller does the documented fallback.
#pragma once

#include <cstdint>

struct Value;
struct Job;

struct Hooks {
  // Memory (runtime/memory.cpp).

  // Store.
  void (*showFileLocked)(bool on) = nullptr;      // "File locked . . ." in the current window
  // Every live cell the interpreter holds (frames, return cells, job cells,
  // running built-ins' arguments), for the store's collector.
  void (*visitLiveCells)(void (*visit)(Value* cell, void* context), void* context) = nullptr;
  void (*closeLibraryFile)(const char* name) = nullptr;  // the File library closes a file by name
  // The File library's up-to-date test: false when b exists and a is missing or older (null: none).
  bool (*fileUpToDate)(const char* a, const char* b) = nullptr;
  const char* (*formatDate)(int32_t d) = nullptr;
  const char* (*formatTime)(int32_t t) = nullptr;
  Value* (*frameValue)(int job, int level) = nullptr;  // dereference a stack-frame pointer cell

  // Language front (lang/classfile.cpp, lang/expr.cpp).
  void (*progressBegin)(const char* text) = nullptr;     // "Reading ..." message (Win:Msg or a message window)
  void (*progressItem)(const char* text) = nullptr;      // name of the entry being stored / written
  void (*progressEnd)() = nullptr;                       // restore the message / delete the window
};

extern Hooks g_hooks;
