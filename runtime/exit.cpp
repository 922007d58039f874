// Exit settings, Quen:Exit's request and the shutdown sequence.
#include "runtime/exit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include "runtime/errors.h"
#include "runtime/job.h"
#include "runtime/sysflags.h"

using namespace quen::platform;

namespace quen::runtime {

namespace {
int16_t g_status = 0;
bool g_statusSet = false;
std::string* g_command = nullptr;  // "Exit Cmd"
std::string* g_message = nullptr;  // "Exit Msg"
// Set before the delivery and the layers' end, so a nested or later Shutdown skips both but still
// handles the command or message and returns the status.
bool g_shutdownDone = false;

// The slot owns its string, and null or empty text leaves it null. The old string is deleted
// before the copy, so text must not point into it.
void Remember(std::string*& slot, const char* text) {
  delete slot;
  slot = nullptr;
  if (text && *text) slot = new std::string(text);
}

void NoLayers(bool) {}
void ExitProcess(int status) { std::exit(status); }
void (*g_processExit)(int) = ExitProcess;
void (*g_endLayers)(bool) = NoLayers;
}  // namespace

void RequestExit(int status, const char* command, const char* message) {
  g_status = static_cast<int16_t>(status);
  g_statusSet = true;
  Remember(g_command, command);
  Remember(g_message, message);
  if (!FlagOn(sysflag::kSystemUp)) {
    EndProcess(Shutdown());
    return;
  }
  // Under the debugger only the program's run ends; otherwise the program.
  if (CurrentSlot() == 1 || !DebuggerJobExists()) FlagSet(sysflag::kExitRequested);
  FlagSet(sysflag::kAbandon);
  FlagSet(sysflag::kUnwinding);
}

void SetExitStatus(int status) {
  g_status = static_cast<int16_t>(status);
  g_statusSet = true;
}

int16_t ExitStatus() { return g_status; }
const char* ExitCommand() { return g_command ? g_command->c_str() : nullptr; }
const char* ExitMessage() { return g_message ? g_message->c_str() : nullptr; }

void ResetExitSettings() {
  g_status = 0;
  g_statusSet = false;
  Remember(g_command, nullptr);
  Remember(g_message, nullptr);
  g_shutdownDone = false;
}

void SetProcessExit(void (*exit)(int)) { g_processExit = exit; }
void ResetProcessExit() { g_processExit = ExitProcess; }

void SetShutdownSequence(void (*endLayers)(bool)) { g_endLayers = endLayers; }

int Shutdown() {
  FlagClear(sysflag::kUnwinding);
  FlagClear(sysflag::kAbandon);
  // Either bit counts, since running out of far memory clears kInitialised; read before the layers
  // end.
  bool wasUp = FlagOn(sysflag::kSystemUp) || FlagOn(sysflag::kInitialised);
  FlagSet(sysflag::kShuttingDown);
  if (!g_shutdownDone) {
    g_shutdownDone = true;
    if (wasUp) {
      DeliverPendingError();
      // Cleared again in case the delivery raised them, so the layers begin to end without them.
      FlagClear(sysflag::kUnwinding);
      FlagClear(sysflag::kAbandon);
    }
    g_endLayers(wasUp);
  }
  // Text still buffered here would otherwise come out after the command's own output.
  std::fflush(stdout);
  if (g_command) {
    // The command runs through the shell before the process ends (there is
    // no replacing of the process by the command interpreter here).
    std::string cmd = *g_command;
    int rc = std::system(cmd.c_str());
    // -1 means no child process could be made; 127 is the shell's status for a command it could
    // not run.
    if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) {
      std::printf("Unable to execute \"%s\"\n", cmd.c_str());
    }
  } else if (g_message) {
    std::printf("%.255s\n", g_message->c_str());
  }
  std::fflush(stdout);
  // Forgotten once used, so a second call does not run the command again; the status stays.
  Remember(g_command, nullptr);
  Remember(g_message, nullptr);
  // A status of 300 is 0x012c, so the result is 0x2c, which is 44.
  return static_cast<uint16_t>(g_status) & 0xff;
}

void EndProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  g_processExit(status);
}

}  // namespace quen::runtime
