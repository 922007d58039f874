// The orderly end of the run: the exit settings (status, command, message),
// Quen:Exit's request, and the shutdown sequence.
//
// The exit status is a 16-bit number as the program gives it; the process
// status on Linux is its low 8 bits (Quen:Exit(256) ends with status 0, -1
// with 255).
#pragma once

#include <cstdint>

namespace quen::runtime {

// Quen:Exit(status, command, message): remembers the settings; when the system
// is not up the process ends at once, otherwise every running method ends and
// the outer loop shuts down.
void RequestExit(int status, const char* command, const char* message);
// Sets the status the process ends with, and nothing else (a run that never
// started a program: there is nothing to end).
void SetExitStatus(int status);

int16_t ExitStatus();           // the 16-bit exit status
const char* ExitCommand();      // null when none
const char* ExitMessage();      // null when none
void ResetExitSettings();       // tests

// Runs the shutdown sequence (once) and returns the process status (the low
// 8 bits of the exit status): the pending error is delivered, the layers end
// (the sequence registered below), then the exit command runs or the exit
// message is printed. Does not end the process.
int Shutdown();
// The layers' part of the shutdown, registered once by the executable: it is
// told whether the system was up (otherwise only the screen is given back).
// Without one (a test of the lower layers) nothing is ended.
void SetShutdownSequence(void (*endLayers)(bool systemWasUp));
// Ends the process with a status, through the process exit (std::exit unless
// a test set its own, which may throw or return).
void EndProcess(int status);
void SetProcessExit(void (*exit)(int status));
void ResetProcessExit();  // std::exit again

}  // namespace quen::runtime
