// The run of the executable with every layer: first start, restart, the
// command line, running the program and the orderly end. Each test runs in a
// process of its own (the first start happens once per process), headless, in
// a temporary directory.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "lang/builtins.h"
#include "lang/elements.h"
#include "lang/events.h"
#include "platform/breaksignal.h"
#include "platform/dosname.h"
#include "runtime/exit.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/sysflags.h"
#include "store/job.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::app;
using namespace quen::lang;
using namespace quen::store;

namespace {

struct Exited : std::runtime_error {
  int status;
  explicit Exited(int s) : std::runtime_error("exit"), status(s) {}
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* Global(const char* name) {
  Value g{};
  GlobalStructure(&g);
  const char* t = GetNamedText(&g, name);
  return t ? t : "";
}

bool HasEvent(const char* type) {
  for (const EventHandler* e = EventHandlers(); e && e->klass[0]; e = e->next)
    if (std::string(e->type) == type && std::string(e->klass) == type) return true;
  return false;
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quen-app-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    start_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
    setenv("QUEN_SCREEN", "headless", 1);
    setenv("QUEN_INI", (dir_ + "/quen.ini").c_str(), 1);
    std::ofstream(dir_ + "/quen.ini") << "";
    WireQuen();
    SetProcessExit([](int s) { throw Exited(s); });
    SetShutdownSequence(EndLayers);
  }
  void TearDown() override {
    std::filesystem::current_path(start_);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  // The names of the open record files, without their directory.
  std::vector<std::string> OpenFiles() {
    std::vector<std::string> names;
    for (RecordFile* f = CurrentRecordFile(); f && names.size() < 64; f = f->next)
      if (!(f->state & rfstate::kClosedByProgram))  // a rebuild's closed temporary file is not open
        names.push_back(std::filesystem::path(f->key[0] ? f->key : f->name).filename().string());
    return names;
  }
  std::string dir_, start_;
};

}  // namespace

// The first start brings every layer up: the configuration, the job, the
// screen, the swap file, the caches, the words, the built-in table with every
// family, the base frame, the global structure and the system events.
TEST_F(Run, FirstStartBringsEveryLayerUp) {
  char a0[] = "quen";
  char* argv[] = {a0, nullptr};
  g_systemFlags = 0;
  StartJob(1, argv);
  EXPECT_TRUE(FirstStartDone());
  EXPECT_TRUE(BreakHandlersInstalled());
  EXPECT_TRUE(FlagOn(sysflag::kInitialised));
  EXPECT_TRUE(FlagOn(sysflag::kSourceMode));
  EXPECT_TRUE(FlagOn(sysflag::kSystemUp));
  EXPECT_FALSE(FlagOn(sysflag::kStartup));
  EXPECT_EQ(CurrentSlot(), 0);
  EXPECT_EQ(StackLevel(), 1);
  EXPECT_EQ(BaseFileNumber(), 1);
  EXPECT_GE(Memory().reserveKB, 30);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/swapfile.qns"));
  const BuiltinRow* text = LookupBuiltin("text", "top");
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->handler, NotBuiltHandler) << "the families are installed";
  EXPECT_NE(LookupBuiltin("", "if"), nullptr);
  // "args" is the program's full path, upper-cased; "path" the directory as it is.
  EXPECT_EQ(std::string(Global("args")), Upper(ProgramOpenPath()));
  EXPECT_EQ(std::string(Global("path")), CurrentDirectory());
  EXPECT_EQ(std::string(SharedText()), CurrentDirectory().substr(0, 255));
  EXPECT_TRUE(HasEvent("trace"));
  EXPECT_TRUE(HasEvent("error"));

  // The orderly end: back to the start directory, the swap file deleted, the
  // jobs released.
  std::filesystem::create_directory(dir_ + "/sub");
  std::filesystem::current_path(dir_ + "/sub");
  EXPECT_EQ(Shutdown(), 0);
  EXPECT_EQ(std::filesystem::current_path().string(), CurrentDirectory());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/swapfile.qns"));
  EXPECT_EQ(CurrentJob(), nullptr);
  EXPECT_TRUE(FlagOn(sysflag::kShuttingDown));
}

// A restart empties the debugger's job and the program's job: frames, values,
// escape state; each gets a new base frame; the arguments are those of the
// new command line.
TEST_F(Run, RestartResetsTheDebuggerJobAndTheProgramJob) {
  char a0[] = "quen";
  char* first[] = {a0, nullptr};
  StartJob(1, first);
  SwitchJob(1);
  SetEscapeState(3);
  CurrentJob()->value92.setU32(5);
  SwitchJob(0);
  CurrentJob()->value102.setU32(6);
  SetEscapeState(4);
  g_systemFlags |= sysflag::kRestartClear;
  char a1[] = "prog.qns", a2[] = "x";
  char* argv[] = {a0, a1, a2, nullptr};
  StartJob(3, argv);
  EXPECT_EQ(CurrentSlot(), 0);
  EXPECT_EQ(EscapeState(), 0);
  EXPECT_EQ(StackLevel(), 1);
  EXPECT_TRUE(CurrentJob()->value102.isNull());
  EXPECT_TRUE(JobInSlot(1)->value92.isNull());
  EXPECT_EQ(JobInSlot(1)->escape, 0);
  EXPECT_EQ(JobInSlot(1)->stackLevel(), 1) << "the debugger's job has its base frame again";
  EXPECT_FALSE(FlagOn(sysflag::kRestartClear));
  EXPECT_EQ(std::string(Global("args")), std::string(ProgramPath()) + " prog.qns x");
  EXPECT_TRUE(HasEvent("error"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/swapfile.qns"));
  Shutdown();
}

TEST_F(Run, CommandLineOptions) {
  char a0[] = "quen";
  char* first[] = {a0, nullptr};
  StartJob(1, first);
  Write("prog.qsf", "Prog:Start\n  Quen:Say(\"x\")\n");
  Write("other.qsf", "Other:Start\n  Quen:Say(\"x\")\n");
  std::string absolute = dir_ + "/prog.qsf";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> loaded;
    bool exits;
  } cases[] = {
      {{}, {}, false},
      {{"prog.qsf"}, {"PROG.QNS"}, false},
      {{"-r", "prog.qsf"}, {"PROG.QNS"}, true},
      {{"/R", "prog.qsf"}, {"PROG.QNS"}, true},
      {{"prog.qsf", "-r"}, {"PROG.QNS"}, false},  // word 0 was already loaded
      {{"prog.qsf", "other.qsf", "more"}, {"PROG.QNS"}, false},
      {{"-x", "prog.qsf"}, {}, false},  // only word 0 is loaded without the rebuild option
      {{"-r", "prog.qsf", "other.qsf"}, {"PROG.QNS", "OTHER.QNS"}, true},
      {{absolute}, {"PROG.QNS"}, false},  // a Linux path, not an option
      {{"", "prog.qsf"}, {"PROG.QNS"}, false},  // an empty argument is no word
  };
  for (const Case& c : cases) {
    OpenSwapFile((dir_ + "/swapfile.qns").c_str(), false);  // only the swap file is open
    g_systemFlags &= ~sysflag::kExitRequested;
    std::vector<std::string> storage = c.words;
    std::vector<char*> argv = {a0};
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(LoadCommandLine(static_cast<int>(storage.size() + 1), argv.data()),
              static_cast<int>(c.loaded.size()))
        << label;
    std::vector<std::string> open = OpenFiles();
    for (const std::string& name : c.loaded) {
      bool found = false;
      for (const std::string& o : open) found = found || Upper(o) == name;
      EXPECT_TRUE(found) << label << ": " << name << " is open";
    }
    EXPECT_EQ(open.size(), c.loaded.size() + 1) << label << ": the swap file and the loaded files";
    EXPECT_EQ(FlagOn(sysflag::kExitRequested), c.exits) << label;
  }
  Shutdown();
}

// The program is the class named after the first class file; its Start runs
// with the debug file named after it, unless one is named already.
TEST_F(Run, RunProgramStartsTheClassNamedAfterTheFirstClassFile) {
  // A directory long enough that the 80-character record-file name is cut.
  std::string sub = dir_ + "/" + std::string(90, 'd');
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::filesystem::current_path(sub);
  char a0[] = "quen";
  char* first[] = {a0, nullptr};
  StartJob(1, first);
  std::ofstream(sub + "/Contact.qsf") << "Contact:Start\n  Quen:Exit(5)\n";
  char* argv[] = {a0, const_cast<char*>("Contact.qsf"), nullptr};
  ASSERT_EQ(LoadCommandLine(2, argv), 1);
  SetCurrentFileNumber(1);  // the job is still on the swap file
  CurrentJob()->setByteAt(38, 9);
  CurrentJob()->lastStart.setU32(77);
  RunProgram();
  EXPECT_EQ(CurrentFileNumber(), 2);
  EXPECT_EQ(ExitStatus(), 5) << "Contact:Start ran";
  EXPECT_EQ(std::string(Global("debugfile")), "CONTACT.QSF");
  EXPECT_EQ(CurrentJob()->byteAt(38), 0);
  EXPECT_TRUE(CurrentJob()->lastStart.isNull());
  // A debug file already named is kept.
  Value g{};
  GlobalStructure(&g);
  SetNamedText(&g, "debugfile", "other.qsf");
  g_systemFlags &= ~(sysflag::kExitRequested | sysflag::kAbandon | sysflag::kUnwinding);
  RunProgram();
  EXPECT_EQ(std::string(Global("debugfile")), "other.qsf");
  // Only the swap file open: nothing runs.
  OpenSwapFile((sub + "/swapfile.qns").c_str(), false);
  ResetExitSettings();
  RunProgram();
  EXPECT_EQ(ExitStatus(), 0);
  Shutdown();
}

// The whole entry point without a program: the first start, one restart (there
// is no debugger to loop on), the orderly end; the handlers and the memory go
// back at the end.
TEST_F(Run, EntryPointWithoutProgram) {
  char a0[] = "quen";
  char* argv[] = {a0, nullptr};
  g_systemFlags = 0;
  EXPECT_EQ(QuenMain(1, argv), 0);
  EXPECT_TRUE(FirstStartDone());
  EXPECT_FALSE(BreakHandlersInstalled());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/swapfile.qns"));
  EXPECT_EQ(Memory().farBlocks, 0);  // the remaining memory went back at the end
}
