// Events: named occurrences ("key", "trace", "error", or any name a program
// chooses) offered to handler classes. The list is per job, newest first; an
// entry lives until the call depth that added it returns.
#pragma once

#include "store/value.h"

namespace quen::lang {

using store::Value;

struct EventHandler {
  int level;         // call depth at which it was added
  char type[32];     // lower case, at most 31 characters
  char klass[32];    // lower case, at most 31 characters; "" stops the walk
  EventHandler* next;  // older entry
};

// Event:Add(class, type, level): type "" is "key", level 0 the current depth.
void AddEventHandler(const char* klass, const char* type, int level);
// Event:Del(type): removes entries at the current depth or deeper; with a
// type, only the first such entry of that type.
void DeleteEventHandlers(const char* type, int depth);
// Removes every entry added at `depth` or deeper (a call returning).
void ReleaseEventsFrom(int depth);
// Event:Do(value, type): the first non-null handler result, or null. The
// result is copied into `out` (which is also returned), or null is returned.
Value* RaiseEvent(const char* value, const char* type, Value* out);
// The head of the current job's list (tests, the stack viewer).
const EventHandler* EventHandlers();
// Empties the list (restart, shutdown).
void ClearEvents();
// Switches to the list of another job (0 or 1); returns the previous slot.
int SwitchEventJob(int job);

// Hook for the text-editing mode of the current window (filled by the window
// layer; by default no window edits a text): when it answers true, "editkey"
// is asked after the handlers.
extern bool (*g_windowInTextEdit)();

// Fills the error-delivery hooks (global fields, the "error" event).
void InstallErrorDelivery();

Value* EventAddHandler(Value* const* args);
Value* EventDelHandler(Value* const* args);
Value* EventDoHandler(Value* const* args);

}  // namespace quen::lang
