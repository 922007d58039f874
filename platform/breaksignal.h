// Ctrl-C and Ctrl-Break: the stand-in for the DOS break interrupts.
//
// SIGINT (Ctrl-C at a terminal in its normal mode) and SIGQUIT (Ctrl-\, our
// Ctrl-Break) only set a break-pending flag; the keyboard layer tests and
// clears it at its next poll. The process is never ended by them while the
// handlers are installed.
#pragma once

namespace quen::platform {

// Remembers the current handlers of SIGINT and SIGQUIT and points both at the
// flag-setting handler. A second call does nothing.
void InstallBreakHandlers();
// Puts the remembered handlers back (shutdown). Nothing if none were installed.
void RestoreBreakHandlers();
bool BreakHandlersInstalled();

bool BreakPending();       // the flag, left as it is
bool TakeBreak();          // the flag, then cleared
void RaiseBreak();         // sets the flag (the keyboard layer's Ctrl-Break key, tests)

}  // namespace quen::platform
