// Tokenizing and preparing program lines.
//
// A program line is a text-line Record (type 10). Tokenizing fills its word
// array with one Word per token:
//
//   Word.value   the token's text converted to a Value (TextToValue; in source
//                mode words are folded to lower case and numbers recognised;
//                quoted strings always keep their case and never become numbers)
//   Word.name    the class qualifier: the text before the first ":" of the
//                token as a lower-case word; null when there is none
//   Word.column  offset of the end of the token within the line (one more for a
//                quoted string), capped at 255
//   Word.flags   tokflag bits below
//
// Record.wordCount is the number of tokens (at most kMaxWords). The record flag
// recflag::kWordsBuilt marks a tokenized line; kPrepared (below) marks a line
// whose tokens have been classified. Changing a line's characters
// (SetLineText) discards both.
//
// Operator tokens keep their operator text as their value ("+", "==", "->",
// "&&", "??", ...): the value of a one- or two-character operator is a short
// string, so the evaluator and Reduce recognise an operator by the kOperator
// flag and its characters.
#pragma once

#include <cstdint>

// The reduction of the evaluation stack and the operators.
#include "lang/expr.h"
#include "store/record.h"
#include "store/value.h"

namespace quen::lang {

using store::Record;
using store::Word;

namespace tokflag {
constexpr uint8_t kLiteral = 0x01;    // used as it is, never looked up as a variable
constexpr uint8_t kBuiltin = 0x04;    // name of a built-in method
constexpr uint8_t kMethod = 0x08;     // name of a method written in Quen
constexpr uint8_t kOperator = 0x10;   // an operator
constexpr uint8_t kSeparator = 0x40;  // ",", "." or ";": skipped by evaluation
constexpr uint8_t kQuoted = 0x80;     // was a quoted string
}  // namespace tokflag

// Record flag bit of a line whose tokens have been classified. It lives only in
// memory: a line read back from the store has no words, and PrepareLine
// tokenizes again whenever kWordsBuilt is clear, whatever this bit says.
constexpr uint16_t kPrepared = 0x0100;

// The kind of a prepared line, from its first token.
enum class LineKind : uint8_t {
  kPlain = 0,
  kNew = 1,  // first token is the built-in "new": every token literal
  kFor = 2,  // first token is the built-in "for": "=" keeps its meaning, no pass 8
};

// Tokenize line: builds the tokens of the line from its characters (replacing
// any it had). With sourceMode, words are converted in source mode. Returns the
// number of tokens; a line with more than kMaxWords tokens keeps the first
// kMaxWords (GrowWords reports 334 for the overflow).
int TokenizeLine(Record* line, bool sourceMode);

// Tokenize a bare character string into a caller-supplied Word array (no Record
// needed: used by the fuzzers, by the window definition reader and by tests).
// Returns the number of tokens written (at most maxWords).
int TokenizeText(const char* text, Word* words, int maxWords, bool sourceMode);

// Prepare line: tokenizes the line if it has no tokens, classifies them and sets
// the prepared mark. With report, unbalanced brackets are error 723. Returns
// false for a null line. Preparation of a prepared line does nothing.
bool PrepareLine(Record* line, bool report);

// Classify an already tokenized word array in place (the classification step
// of PrepareLine). Returns the new token count (merging two-character operators
// and dropping what follows "|" on a New line shrink it). `lineText` is used for
// error 723 only and may be null.
int PrepareWords(Word* words, int count, bool report, const char* lineText, LineKind* kind);

// The kind of a prepared line (kPlain for an unprepared or null line).
LineKind LineKindOf(const Record* line);

// Whether the line's tokens are classified.
bool IsLinePrepared(const Record* line);

// Discards the tokens of a line (word count 0, line counter 0, kWordsBuilt and
// kPrepared cleared).
void DiscardTokens(Record* line);

// First word test: whether the first token of the line is the given word
// (compared without regard to case). A first token of 8 or more characters
// never matches. The line is tokenized when needed.
bool FirstWordIs(Record* line, const char* word);

// The text of a token (its value's characters; "" for a null value).
const char* TokenText(const Word* w);

// Whether a word is an operator token with exactly the given characters.
bool IsOperatorToken(const Word* w, const char* op);

// Method recognition during preparation: whether (klass, method) names a method
// written in Quen, found in the class or its parents. Filled by the class-file
// layer (lang/classfile.cpp) at start-up; until then no word is a method call.
bool NoQuenMethod(const char* klass, const char* method);  // false
extern bool (*g_isQuenMethod)(const char* klass, const char* method);

}  // namespace quen::lang
