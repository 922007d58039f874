// Texts: line navigation, line characters, whole-text operations.
//
// A text value is a type-10 cell naming a line record; bytes 4-5 of a line's
// own cell hold its line number (0 for the top). Every navigation operation
// takes and returns Records (null for a null argument).
#pragma once

#include <cstdint>

#include "store/record.h"
#include "store/value.h"

namespace quen::lang {

using store::Value;
using store::Record;

// Normalises line characters into out (size outSize, at least 2): tabs to the
// next multiple of 8 columns, the characters end at the first CR or LF,
// trailing blanks removed (a line of blanks only keeps one). At most 32,767
// characters are read. Returns the length written.
int NormaliseLine(const char* chars, char* out, int outSize);

Record* TextRecordOf(const Value* v);  // the text line a value designates, or null

Record* TextTop(Record* x);
Record* TextLine(Record* x, int n);
Record* TextBottom(Record* x);
Record* TextNext(Record* x);
Record* TextPrev(Record* x);
int TextLineNumber(const Record* x);  // 0 for a record that is not a text line
int TextIndent(const Record* x, int defaultIndent);
const char* LineChars(const Record* x);  // "" when the line holds no characters
bool LineHasChars(const Record* x);
void TrimText(Record* x);
Record* AppendLine(const char* chars, Record* x);
void SetLineText(const char* chars, Record* line);
Record* TextFromString(const char* s);
bool MoveText(Record* source, Record* target);

// Hooks into the window layer (filled by ui/ at start-up; empty = no window).
// Until the window layer registers them: no expansion, no shifts, no idle work.
struct TextHooks {
  // Brace expansion of the current window for layout, into out; false when off.
  bool (*expandBraces)(const char* chars, char* out, int outSize) = [](const char*, char*, int) { return false; };
  // MoveText step 5: apply the recorded insertions/deletions of the window that edits target.
  void (*applyLineShifts)(Record* target) = [](Record*) {};
  void (*idle)() = [] {};  // the system's idle work after each moved line
};
extern TextHooks g_textHooks;

}  // namespace quen::lang
