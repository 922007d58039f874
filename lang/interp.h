// The interpreter and its call stack: stack frames, finding and calling
// methods, evaluating prepared lines, running blocks by indentation, New,
// running texts, unwinding, starting a program.
//
// A method body is compiled once into a Code: its lines (characters,
// indentation, number within the stored text) with their prepared tokens. The
// tokens are the tokenizer's Words; they never leave the Code.
//
// A StackFrame is a structure Record (so that references to its variables are
// ordinary element references, size byte 33 + n): word 0 "method" holds the
// current line, word 1 "from" the caller's frame, words 2 .. base-1 the
// parameters and locals, words base .. top-1 the evaluation stack.
#pragma once

#include <cstdint>

#include "platform/sysflags.h"
#include "store/record.h"
#include "store/value.h"

namespace quen::lang {

using store::Record;
using store::Value;
using store::Word;
using store::kArray;
using store::kElementString;
using store::kFramePointer;
using store::kLocked;
using store::kResident;
using store::kStructure;
using store::kText;
using store::kTypeMask;

struct BuiltinRow;
struct LinePlan;  // the compiled form of a part of a line (lang/interp_plans.cpp)
struct CallPlan;  // the compiled form of a line with calls (lang/interp_plans.cpp)

constexpr int kFrameWords = 256;
// Record flag bit of a Record that is a stack frame (never written to a file).
constexpr uint16_t kFrameRecord = 0x8000;

struct CodeLine {
  char* text;      // characters of the line (normalised)
  int indent;      // leading spaces; -1 for an empty line (skipped when walking)
  int number;      // line number within the stored text (the header is 1)
  Word* tokens;    // prepared tokens (null until first executed)
  void** targets;  // per token: cached call target (BuiltinRow* or Code*)
  uint32_t* stamps;  // per token: the code stamp a cached Code* belongs to
  int16_t* varSlots; // per token: the frame word the variable was found at (-1: none)
  uint32_t* varLayouts;  // per token: the frame layout varSlots belongs to
  LinePlan** plans;  // per ")" token, and at [count] the whole line: the
                            // compiled form of a part without calls (null: not tried)
  CallPlan* callPlan;  // the compiled form of a line with calls (null: not tried)
  uint32_t* newLayouts;  // a New line: per word, the layout before it and after it (null: none yet)
  int count;       // number of tokens
  uint8_t kind;    // LineKind of the prepared line
  bool prepared;
  bool isStart;    // the line's text is "start"
  bool hasElse;    // first word is "else" (tested without preparing)
  bool hasCase;    // first word is "case"
  bool hasNew;     // first word is "new"
  bool mentionsStep;  // the text holds the word "step"
};

struct Code {
  CodeLine* lines;
  Value* params;        // parameter names (header tokens)
  bool* byRef;          // parameter passed by reference ("*")
  int paramCount;
  int count;            // lines[0] is the header (or the first line of a run text)
  char klass[80];       // class of the method ("" for a run text)
  char method[80];
  char position[96];    // the first line cut before "(" and trimmed: "contact:show"
  bool isText;          // a run text: no header line
  int firstBody;        // the first non-empty line of the body (-1: none)
  int refs;
  uint32_t layout;      // the frame layout of its parameters (unique to this Code)
  Value source;         // the stored text it was compiled from (line 0); null: none
};

struct StackFrame {
  Record rec;             // the frame as a structure (must stay first)
  Word words[kFrameWords];
  int top;                // words in use
  int base;               // words that are variables
  int depth;              // call depth of this frame
  int job;
  bool inlineFrame;       // variable lookup continues in the caller
  StackFrame* from;
  Code* code;             // the running method or text
  int line;               // index of the current line in code
  int argLow;             // during a call: the argument range's low end on the caller's stack
  // The names of words 2 .. base-1 as one number: two frames with the same
  // layout hold the same variables at the same words (a cached word index of
  // a variable is valid when the layout is the one it was found in).
  uint32_t layout;
};

// ---- per-job interpreter state ----
struct InterpState {
  StackFrame* frame = nullptr;  // current frame
  int depth = 0;                // call depth (frames)
  Value returnValue{};          // set by Return
  bool returnSet = false;       // Return ran (a text yields its return value)
  bool breakFlag = false;
  bool continueFlag = false;
  bool atMethodTop = false;
  int32_t forStep = 1, forEnd = 0;  // set by Step and Thru
  int partBase = 0;             // base of the parenthesised part being evaluated
  int evalLevel = 0;            // nesting of line evaluation (0 = method top level)
  bool inlineCall = false;      // the next frame pushed is inline (event handlers)
};
extern InterpState* g_interp;  // the current job's state
InterpState* InterpStateOf(int job);
int SwitchInterpJob(int job);  // makes job's state current; returns the previous job

// ---- frames ----
StackFrame* PushFrame(Code* code, bool inlineFrame);
void PopFrame();
void PopAllFrames();
StackFrame* FrameAt(int depth);  // the frame at a call depth of the current job, or null
// (the call depth itself: StackLevel() of runtime/job.h, kept in step)
int CallDepth();  // the current job's depth of method calls (0 when none)
// Push a base frame for depth 1 (start-up and restart).
void PushBaseFrame();

// ---- evaluation stack of the current frame ----
Word* PushValue(const Value* v, const Value* name);  // returns the new word; null on overflow (error 334)
bool PopValue(Value* out);                           // false when at the part's base
Word* StackTopWord();                                // null when at the part's base
// Reduces the current part completely and pops its top value (the value of a
// control word's line). Everything of the part is consumed.
void LineValue(Value* out);

// ---- variables ----
// The reference cell of a variable named `name` visible from the current frame
// (searching calling frames when inline), or false.
bool FindVariable(const char* name, Value* ref, bool followInline = true);
bool FindVariableV(const Value* name, Value* ref, bool followInline = true);
// A reference to word n of a frame.
inline void FrameReference(StackFrame* f, int n, Value* ref) {
  *ref = f->rec.cell;
  ref->b[9] &= static_cast<uint8_t>(~(kResident | kLocked));
  ref->b[8] = static_cast<uint8_t>(33 + n);
}
// Adds a variable to the current frame at its base.
bool AddVariable(const char* name, const Value* v);
// The word a reference cell names (variable or structure element), or null.
Word* ReferencedWord(const Value* ref);
// Whether Deref gives the cell itself: neither a reference to a word nor an
// element string nor a frame pointer.
inline bool DerefsToItself(const Value* v) {
  uint8_t t = v->b[9] & kTypeMask;
  if (t == kElementString || t == kFramePointer) return false;
  return !((t == kStructure || t == kArray || t == kText) && v->b[8] >= 33);
}
// Deref of a cell that does not deref to itself.
const Value* DerefFollow(const Value* v);
// The value behind v: follows references; never null (a static null cell).
inline const Value* Deref(const Value* v) { return v && DerefsToItself(v) ? v : DerefFollow(v); }

// ---- methods and calls ----
// Compiles a stored method text (type 10) or characters into a Code.
Code* CompileText(const char* chars, bool isText, const char* klass, const char* method);
void ReleaseCode(Code* c);
// Find method with the lookup cache (class files and parents); null when absent.
Code* FindMethodCode(const char* klass, const char* method);
void ClearMethodCaches();
// Call class:method with `argc` arguments taken from the top of the current
// evaluation stack (first on top) and an optional block text; the result
// replaces the arguments. Returns false if neither a method nor a built-in
// exists (error 745 reported).
bool CallMethod(const char* klass, const char* method, int argc, const Value* block, Value* result);
// Run text: executes characters as a method body in a new frame; inline frames
// see the variables of the calling frames.
void RunText(const char* text, bool inlineFrame, Value* result);
void RunTextValue(const Value* text, bool inlineFrame, Value* result);

// ---- lines and blocks (used by the control words) ----
CodeLine* CurrentLine();
int CurrentIndent();
// Runs the block at the indentation of the current line (see Run block).
void RunBlock();
// Moves to the next non-empty line; false at the end of the method.
bool NextLine();
// Advances to the next line whose indentation is at most `indent`; false at the end.
bool SkipBlock(int indent);
void StepBack();
// Whether the next non-empty line after the current one has the indentation.
bool NextLineIndent(int* indent);
// Executes the current line; the line's value goes to out (when given).
void ExecuteCurrentLine(Value* out);
// The block of lines below the current line as a text value (null when none).
bool BlockBelowCurrentLine(Value* out);
inline bool Unwinding() {
  return quen::platform::FlagOn(quen::platform::sysflag::kUnwinding | quen::platform::sysflag::kAbandon);
}
// Whether the break key was pressed (reads a full-screen terminal's input
// now and then); StopAtBreak ends the run there with a message naming the line.
bool BreakKeyPressed();
void StopAtBreak();

// ---- programs ----
// The program file as the user named it (for messages); the fallback when
// none was set.
void SetProgramDisplayName(const char* name);
const char* ProgramDisplayName(const char* fallback);
// Starting a program: the class named after the file; "debugfile"; Start.
void StartProgram(const char* fileName, Value* result);
// Fills the interpreter's hooks (errors, store frame references, reduce hooks).
void InstallInterpreterHooks();
// The interpreter's part of the wiring (the hooks above).
void InstallInterpreter();

// Call-level release: what is released when a call returns, for the depth
// returning and deeper. The window manager registers its windows (only while
// there are windows), the File library the files the program opened, the
// executable the class files opened by a call; by default nothing is released.
void NoRelease(int depth);
struct DepthReleaseHooks {
  void (*windows)(int depth) = NoRelease;
  void (*files)(int depth) = NoRelease;
  void (*classFiles)(int depth) = NoRelease;
};
extern DepthReleaseHooks g_depthRelease;
// The top window as a value (registered by the window manager; by default
// none: the cell stays null).
extern void (*g_topWindowHook)(Value* out);

// The line hook, called before every line (trace and break points; a test's
// line budget). By default it does nothing: there is no debugger.
void NoLineHook(CodeLine* line, Code* code);
extern void (*g_lineHook)(CodeLine* line, Code* code);
// Output of Quen:Say (endLine: a "say" ends its line) and Quen:Show. By
// default the text goes to standard output; the window manager registers its
// windows.
void SayOnStandardOutput(const char* text, bool endLine);
extern void (*g_sayHook)(const char* text, bool endLine);

// Cells held outside the frames (a running built-in's arguments, a Switch
// value) whose long strings must outlive a flush: registered while they are
// live, innermost last.
void PushRoot(Value* cells, int count);
void PopRoot();

// A handler result meaning "push nothing" (Thru, Step).
Value* NoResult();

// The control word New (its row is in the main table).
Value* NewHandler(Value* const* args);

}  // namespace quen::lang
