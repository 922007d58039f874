// SystemFlags: the process-wide run-time flag word, and the few other pieces of
// state that every layer reads. Bits with a fixed number are the ones stored or
// tested by number throughout the system; the others are assigned here.
#pragma once

#include <cstdint>

namespace quen::platform {

namespace sysflag {
constexpr uint32_t kInitialised = 0x0001;     // start-up has initialised the store
constexpr uint32_t kCachePressure = 0x0002;   // the next CheckMemory flushes
constexpr uint32_t kStartup = 0x0004;         // start-up or a flush is under way
constexpr uint32_t kSourceMode = 0x0008;      // text becomes lower case and numbers
constexpr uint32_t kErrorPending = 0x0010;    // an ordinary error waits for delivery
constexpr uint32_t kRestartClear = 0x0020;    // cleared at every restart
constexpr uint32_t kNoFlush = 0x0040;         // CheckMemory must not flush
constexpr uint32_t kSoftReturn = 0x0080;      // 0x8D ends a line too
constexpr uint32_t kCriticalError = 0x0100;   // a device error is pending
constexpr uint32_t kWritingSwap = 0x0200;     // the flush writes frames to the swap file
constexpr uint32_t kTraceRequest = 0x0400;    // trace the next line
constexpr uint32_t kPerFileStrings = 0x0800;  // strings are held per class file
constexpr uint32_t kShutdownDelete = 0x1000;  // swap-file records are not deleted one by one
constexpr uint32_t kSystemUp = 0x2000;        // start-up has completed
constexpr uint32_t kAbandon = 0x4000;         // Quen:Exit: every running method ends
constexpr uint32_t kFlushed = 0x8000;         // the last CheckMemory flushed
constexpr uint32_t kUnwinding = 0x10000;      // the running method ends with null
constexpr uint32_t kShuttingDown = 0x20000;   // the shutdown sequence is running
constexpr uint32_t kExitRequested = 0x40000;  // the outer loop ends
constexpr uint32_t kStringPressure = 0x80000;  // the next CheckMemory releases the strings nothing holds
}  // namespace sysflag

extern uint32_t g_systemFlags;

inline bool FlagOn(uint32_t bit) { return (g_systemFlags & bit) != 0; }
inline void FlagSet(uint32_t bit) { g_systemFlags |= bit; }
inline void FlagClear(uint32_t bit) { g_systemFlags &= ~bit; }

}  // namespace quen::platform
