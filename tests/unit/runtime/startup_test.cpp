#include "runtime/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/breaksignal.h"
#include "platform/dosname.h"
#include "runtime/hooks.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/recordfile.h"

namespace {

// Every step records its name, with "+S" when the start-up bit was set.
std::vector<std::string> g_steps;
std::map<std::string, std::string> g_global;
int g_debuggerRuns = 0;
int g_levelAtDebugger = -1;

void Note(const char* name) { g_steps.push_back(std::string(name) + (FlagOn(sysflag::kStartup) ? "+S" : "")); }

void FillSteps() {
  g_startup = StartupSteps{};
  g_startup.initRecordBuffers = [] { Note("buffers"); };
  g_startup.initClassList = [] { Note("classlist"); };
  g_startup.readConfiguration = [] { Note("ini"); };
  g_startup.makeSwapFileName = [] { Note("swapname"); };
  // The break handlers are in place from the first steps on.
  g_startup.startScreen = [] { Note(BreakHandlersInstalled() ? "screen" : "screen without break handlers"); };
  g_startup.openSwapFile = [](bool restart) {
    Note(restart ? "reopen" : "open");
    SetCurrentFileNumber(1);
  };
  g_startup.createCaches = [] { Note("caches"); };
  g_startup.makeBuiltinWords = [] { Note("words"); };
  g_startup.installModules = [] { Note("modules"); };
  g_startup.seedRandom = [] { Note("random"); };
  g_startup.popAllFrames = [] { Note("pop"); };
  g_startup.clearEventAndFileState = [] { Note("clear"); };
  g_startup.closeJobWindows = [] { Note("closewin"); };
  g_startup.writeGlobalStructure = [] { Note("writeglobal"); };
  g_startup.setGlobalText = [](const char* name, const char* text) {
    Note((std::string("set ") + name).c_str());
    g_global[name] = text;
  };
  g_startup.globalText = [](const char* name) { return g_global[name].c_str(); };
  g_startup.addSystemEvents = [] { Note("events"); };
  g_startup.loadClassFile = [](const char* name) { Note((std::string("load ") + name).c_str()); };
  g_startup.rebuildStore = [] { Note("rebuild"); };
  g_startup.runStart = [](const char* cls) { Note((std::string("start ") + cls).c_str()); };
  g_startup.runDebugger = [] {
    Note("debugger");
    g_levelAtDebugger = StackLevel();
    if (++g_debuggerRuns >= 2) FlagSet(sysflag::kExitRequested);
  };
  g_startup.shutdown = [] {
    Note("shutdown");
    return 7;
  };
  g_hooks.pushBaseFrame = [] { Note("base"); };
  g_hooks.flushRecordCache = [](char mode) { Note(mode == 'r' ? "flush r" : "flush ?"); };
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_hooks;
    savedFlags_ = g_systemFlags;
    g_steps.clear();
    g_global.clear();
    g_debuggerRuns = 0;
    FillSteps();
  }
  void TearDown() override {
    g_startup = StartupSteps{};
    g_hooks = saved_;
    g_systemFlags = savedFlags_;
  }
  Hooks saved_;
  uint32_t savedFlags_ = 0;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// One run of the entry point without a program: the first start, the
// debugger loop with its restarts until the exit is requested, the shutdown.
TEST_F(Startup, EntryPointWithoutProgramRunsFirstStartThenTheDebuggerLoop) {
  if (FirstStartDone()) GTEST_SKIP() << "the first start happens once per process";
  char a0[] = "quen";
  char* argv[] = {a0, nullptr};
  g_systemFlags = 0;
  EXPECT_EQ(QuenMain(1, argv), 7);
  std::vector<std::string> first = {"buffers", "classlist", "ini", "swapname", "screen", "open",
                                    "caches+S", "words+S", "modules+S", "base", "random",
                                    "set args", "set path", "writeglobal", "events"};
  std::vector<std::string> restart = {"pop",   "writeglobal", "clear", "flush r", "reopen",
                                      "base",  "set args",    "set path", "writeglobal", "events",
                                      "debugger"};
  std::vector<std::string> want = first;
  want.insert(want.end(), restart.begin(), restart.end());
  want.insert(want.end(), restart.begin(), restart.end());
  want.push_back("shutdown");
  EXPECT_EQ(g_steps, want);
  EXPECT_TRUE(FirstStartDone());
  EXPECT_FALSE(BreakHandlersInstalled());  // given back at the end
  EXPECT_TRUE(FlagOn(sysflag::kInitialised));
  EXPECT_TRUE(FlagOn(sysflag::kSourceMode));
  EXPECT_TRUE(FlagOn(sysflag::kSystemUp));
  EXPECT_FALSE(FlagOn(sysflag::kStartup));
  EXPECT_EQ(g_levelAtDebugger, 1);
  EXPECT_EQ(BaseFileNumber(), 1);
  EXPECT_GE(Memory().reserveKB, 30);
  // "args" is the program's full path, upper-cased; "path" the directory as it is.
  EXPECT_EQ(g_global["args"], Upper(ProgramOpenPath()));
  EXPECT_EQ(g_global["path"], CurrentDirectory());
  EXPECT_EQ(std::string(SharedText()), CurrentDirectory().substr(0, 255));
  EXPECT_EQ(Memory().farBlocks, 0);  // the remaining memory went back at the end
}

TEST_F(Startup, RestartResetsTheDebuggerJobAndTheProgramJob) {
  if (!FirstStartDone()) StartJob(0, nullptr);
  SwitchJob(1);
  SetEscapeState(3);
  CurrentJob()->value92.setU32(5);
  SwitchJob(0);
  CurrentJob()->value102.setU32(6);
  SetEscapeState(4);
  g_systemFlags |= sysflag::kRestartClear;
  g_steps.clear();
  char a0[] = "quen", a1[] = "prog.qns", a2[] = "x";
  char* argv[] = {a0, a1, a2, nullptr};
  StartJob(3, argv);
  std::vector<std::string> want = {"pop", "clear", "base", "closewin",                 // the debugger's job
                                   "pop", "writeglobal", "clear", "flush r", "reopen", "base",  // the program's
                                   "set args", "set path", "writeglobal", "events"};
  EXPECT_EQ(g_steps, want);
  EXPECT_EQ(CurrentSlot(), 0);
  EXPECT_EQ(EscapeState(), 0);
  EXPECT_EQ(StackLevel(), 1);
  EXPECT_TRUE(CurrentJob()->value102.isNull());
  EXPECT_TRUE(JobInSlot(1)->value92.isNull());
  EXPECT_EQ(JobInSlot(1)->escape, 0);
  EXPECT_FALSE(FlagOn(sysflag::kRestartClear));
  EXPECT_EQ(g_global["args"], std::string(ProgramPath()) + " prog.qns x");
  ReleaseJobs();
}

TEST_F(Startup, CommandLineOptions) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> steps;
    bool exits;
  } cases[] = {
      {{}, {}, false},
      {{"prog.qns"}, {"load prog.qns"}, false},
      {{"-r", "prog.qns"}, {"load prog.qns", "rebuild"}, true},
      {{"/R", "prog.qns"}, {"load prog.qns", "rebuild"}, true},
      {{"prog.qns", "-r"}, {"load prog.qns"}, false},  // word 0 was already loaded
      {{"prog.qns", "other", "more"}, {"load prog.qns"}, false},
      {{"-x", "prog.qns"}, {}, false},  // only word 0 is loaded without the rebuild option
      {{"/tmp/dir/prog.qns"}, {"load /tmp/dir/prog.qns"}, false},  // a Linux path, not an option
      {{"", "prog.qns"}, {"load prog.qns"}, false},                 // an empty argument is no word
  };
  for (const Case& c : cases) {
    g_steps.clear();
    g_systemFlags &= ~sysflag::kExitRequested;
    std::vector<std::string> storage = c.words;
    std::vector<char*> argv = {const_cast<char*>("quen")};
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    LoadCommandLine(static_cast<int>(storage.size() + 1), argv.data());
    std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(g_steps, c.steps) << label;
    EXPECT_EQ(FlagOn(sysflag::kExitRequested), c.exits) << label;
  }
}

TEST_F(Startup, ArgumentsTextJoinsWithSpacesAndStopsAt256) {
  char a0[] = "quen386", a1[] = "a", a2[] = "b";
  char* argv[] = {a0, a1, a2, nullptr};
  char out[400];
  BuildArgumentsText("/Q/QUEN386", 3, argv, out, sizeof out);
  EXPECT_STREQ(out, "/Q/QUEN386 a b");
  std::string longWord(300, 'w');
  char* argv2[] = {a0, longWord.data(), nullptr};
  BuildArgumentsText("/Q/QUEN386", 2, argv2, out, sizeof out);
  EXPECT_EQ(std::string(out).size(), 256u);
  EXPECT_EQ(std::string(out).substr(0, 12), "/Q/QUEN386 w");
  char small[8];
  BuildArgumentsText("/Q/QUEN386", 3, argv, small, sizeof small);
  EXPECT_STREQ(small, "/Q/QUEN");
}

TEST_F(Startup, ProgramPathIsTheExecutableUpperCased) {
  SetProgramPath("ignored-when-proc-self-exe-is-readable");
  std::string real = ProgramOpenPath();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real[0], '/');
  EXPECT_EQ(access(real.c_str(), X_OK), 0) << real;  // the real name opens
  EXPECT_EQ(std::string(ProgramPath()), Upper(real));
  ReleaseProgramPath();
  EXPECT_STREQ(ProgramPath(), "");
}

TEST_F(Startup, ClassNameOfAFile) {
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {
      {"/WORK/PROGS/CONTACT.QNS", "CONTACT"},
      {"C:\\Q\\CONTACT.QNS", "CONTACT"},
      {"C:PROG.QNS", "PROG"},
      {"noext", "noext"},
      {"/A.B/NAME", "NAME"},
      {"/X/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.QNS", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012"},  // 29 characters
  };
  for (const Case& c : cases) {
    char out[32];
    ClassNameOfFile(c.file, out, sizeof out);
    EXPECT_STREQ(out, c.name) << c.file;
  }
}

TEST_F(Startup, RunProgramStartsTheClassNamedAfterTheFirstClassFile) {
  char tmpl[] = "/tmp/quen-run-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // A directory long enough that the 80-character record-file name is cut.
  std::string dir = std::string(tmpl) + "/" + std::string(90, 'd');
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
  SwitchJob(0);
  UseRecordFile(1, false, (dir + "/Contact.qns").c_str());
  SetCurrentFileNumber(1);  // the job is still on the swap file
  CurrentJob()->setByteAt(38, 9);
  CurrentJob()->lastStart.setU32(77);
  g_steps.clear();
  RunProgram();
  EXPECT_EQ(CurrentFileNumber(), 2);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"set debugfile", "start CONTACT"}));
  EXPECT_EQ(g_global["debugfile"], "CONTACT.QSF");
  EXPECT_EQ(CurrentJob()->byteAt(38), 0);
  EXPECT_TRUE(CurrentJob()->lastStart.isNull());
  // A debug file already named is kept.
  g_global["debugfile"] = "other.qsf";
  g_steps.clear();
  RunProgram();
  EXPECT_EQ(g_steps, (std::vector<std::string>{"start CONTACT"}));
  EXPECT_EQ(g_global["debugfile"], "other.qsf");
  CloseAllRecordFiles(false);
  // Only the swap file open: nothing runs.
  OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
  g_steps.clear();
  RunProgram();
  EXPECT_TRUE(g_steps.empty());
  CloseAllRecordFiles(false);
  ReleaseJobs();
  ASSERT_EQ(std::system(("rm -rf '" + std::string(tmpl) + "'").c_str()), 0);
}
