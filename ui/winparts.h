// The window manager's own parts, shared by its files (window.cpp,
// windraw.cpp, winswap.cpp, winlinks.cpp, winmethods.cpp). Nothing outside
// them includes this.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/job.h"
#include "store/value.h"
#include "ui/window.h"

namespace quen::ui {

using store::Job;
using store::Record;
namespace winparts {

// The settings a window without items reads from a definition text.
struct WindowSettings {
  bool has[10] = {};
  std::string title, type, flrco, msg, attr;
  int row = 0, col = 0, len = 0, wid = 0, magic = 1;
};
// The message line while class files load.
struct Progress {
  Window* window = nullptr;
  std::string saved, text;
};

// window.cpp: the job arrays, the structure members, the text of a value, the
// own settings of a window without items, the window records.
const char* TextOf(const Value* v);
const Value* Arg(Value* const* args, int i);
extern WindowJob g_jobs[quen::runtime::kJobSlots];
extern Value g_result;
extern bool g_applyingMember;
extern bool g_elementHookInstalled;
void UpdateElementHook();
int Clamp(int x, int lo, int hi);
int JobIndex();
Value* NullResult();
Value* IntResult(int n);
Value* TrueResult();
bool GrowArrays(WindowJob& job);
bool HasStructure(const Window* w);
bool MemberGet(const Window* w, const char* name, Value* out);
void MemberSet(const Window* w, const char* name, const Value* v);
void MemberSetInt(const Window* w, const char* name, int n);
void StringInto(Value* out, const char* text);
void MemberSetText(const Window* w, const char* name, const char* text);
bool RunActionMember(const Window* w, const char* name);
char* TextOfValue(const Value* v);
void StripCommonIndent(char* text);
bool ReadSettingsLine(const std::string& line, WindowSettings* out);
extern WindowSettings g_ownSettings;
const char* ReadWindowSettings(const char* text, WindowSettings* out);
Window* NewWindowRecord();
void FreeWindowRecord(Window* w);
void UnlinkHead(WindowJob& job, Window* w);
std::string FirstLetterLower(const char* s);
Window* FindWindowOf(const Value* structure);

// windraw.cpp: the saved backgrounds and the frame.
void FreeBackgroundParts(Window* w);
bool SavePart(WindowBackground* part, int r0, int c0, int rows, int cols);
void SaveBackground(Window* w, int top, int left, int rows, int cols);
bool ReadBackPart(WindowBackground* part);
void RestoreBackground(Window* w);
int FrameTop(const Window* w);
int FrameBottom(const Window* w);
int FrameLeft(const Window* w);
int FrameRight(const Window* w);
void DrawBottomLine(Window* w, const uint8_t* f, uint8_t border);
void Explode(Window* w);
void ShowTextAndMessage(Window* w);

// winswap.cpp: the content buffers and the job screens.
bool ContentSwapped(const Window* w);
void ReadBackContent(Window* w);
int SlotOfJob(const Job* j);
void SaveJobSlot(int slot);
void SaveJobScreen(Job* j);
void RedrawJobSlot(int slot);
void RedrawJobScreen(Job* j);
void ReleaseJob(int slot);
void ReleaseJobScreen(Job* j);
void ShowFileLocked(bool on);
bool WriteNextWindow();
void PrepareWindowsFlush();

// winlinks.cpp: the links to the interpreter, the keyboard, the flush and
// class-file loading.
extern std::string* g_capture;
extern bool g_captureOverflow;
void SayHook(const char* text, bool endLine);
bool PrintExpression(const char* expr, bool say, char* out, int size);
Value* RunAction(const Value* action);
Value* NewWindowStructure(const char* klass, Value* target);
bool GetMember(const Value* structure, const char* name, Value* out);
void SetMember(const Value* structure, const char* name, const Value* v);
char* TextValueToString(const Value* v);
Value* KeyValue(KeyCode code, Value* target);
void ElementHook(Record* structure, int word, bool changed);
void TopWindow(Value* out);
bool ExpandForTexts(const char* chars, char* out, int size);
int KeyWindowFlags();
void IdleAction();
bool SwapOutOne();
bool MouseToWindow(int row, int col, bool* closeBox);
void FlushCurrent();
bool CursorCell(int* row, int* col);
bool Editing();
bool RunInputLoop();
extern Progress g_progress;
void ShowProgress(const std::string& text);
void ProgressBegin(const char* text);
void ProgressItem(const char* name);
void ProgressEnd();
void CloseAtDepth(int depth);

}  // namespace winparts
}  // namespace quen::ui
