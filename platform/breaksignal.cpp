// The break signals only set a flag (async-signal-safe: one sig_atomic_t store).
#include "platform/breaksignal.h"

#include <csignal>

namespace quen::platform {

namespace {
volatile std::sig_atomic_t g_breakPending = 0;
bool g_installed = false;
struct sigaction g_oldInt;
struct sigaction g_oldQuit;

void OnBreak(int) { g_breakPending = 1; }
}  // namespace

void InstallBreakHandlers() {
  if (g_installed) return;
  struct sigaction sa = {};
  sa.sa_handler = OnBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // an interrupted read of the keyboard simply goes on
  sigaction(SIGINT, &sa, &g_oldInt);
  sigaction(SIGQUIT, &sa, &g_oldQuit);
  g_installed = true;
}

void RestoreBreakHandlers() {
  if (!g_installed) return;
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGQUIT, &g_oldQuit, nullptr);
  g_installed = false;
}

bool BreakHandlersInstalled() { return g_installed; }
bool BreakPending() { return g_breakPending != 0; }

bool TakeBreak() {
  // A signal between the read and the clear is merged with the one being taken.
  bool was = g_breakPending != 0;
  g_breakPending = 0;
  return was;
}

void RaiseBreak() { g_breakPending = 1; }

}  // namespace quen::platform
