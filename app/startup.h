// The run of the executable from start to end: the first start and the
// restart of a job, the command line, the outer loop and the orderly end. This
// is the one place that calls every layer in order; nothing below app/ starts
// or ends a layer.
#pragma once

#include <cstdint>

namespace quen::app {

// The entry point: start, load and run the program, the debugger loop, shutdown.
int QuenMain(int argc, char** argv);
// First start or restart of the current job.
void StartJob(int argc, char** argv);
bool FirstStartDone();
// The record file number of the job when start-up ended (the base file).
uint16_t BaseFileNumber();

// The options of the command line: every word after the program path, counted
// from 0. A word beginning with "-" (or a two-character word beginning with "/",
// since a longer one is a Linux path) is an option: its second letter, lower
// case, "r" sets the rebuild option. Otherwise word 0, and every word while the
// rebuild option is set, is loaded; after such a load with the rebuild option the
// exit is requested. Returns the number of loads.
int LoadCommandLine(int argc, char** argv);
// Runs the program of the current job (its class file's Start method).
void RunProgram();

// The layers' part of the orderly end (registered with the runtime's
// Shutdown): with the system up, the pending error is delivered, every depth
// released, the caches flushed, the screen given back, the jobs released, the
// record files closed and the method caches emptied; otherwise only the
// screen is given back.
void EndLayers(bool systemWasUp);

}  // namespace quen::app
