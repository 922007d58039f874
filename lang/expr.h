// Operators and expression reduction.
//
// The evaluation stack is an array of Words (the words of the current stack
// frame above its base). The evaluator pushes the tokens of an expression from
// right to left, so the LEFTMOST token of the expression is at the highest
// index: a range [low, high) is read, left to right, from words[high - 1] down
// to words[low]. A word whose flags have tokflag::kOperator set is an operator
// (its value holds the operator characters); every other word is a value (a
// literal, a computed value or a reference to a variable or element).
#pragma once

#include <cstdint>

#include "store/record.h"
#include "store/value.h"

namespace quen::lang {

using store::Value;
using store::Word;

// Binary operators (passes 3 to 7): left op right into out. `op` is the
// operator text ("+", "<=", "&&", "??", ...). Operators that have no result
// ("+=", "~" binary, "#", ...) give null. Both operands are resolved first.
void ApplyBinary(const Value* left, const char* op, const Value* right, Value* out);

// Unary operators "-", "+", "!", "~", "*" applied to a value into out.
// "++" and "--" are handled by Reduce (they store back into the variable).
void ApplyUnary(const char* op, const Value* operand, Value* out);

// What Reduce cannot do itself: element access, subscripts and storing into
// variables belong to the interpreter and the store. The interpreter registers
// member and assign, the array layer subscript (their installers). Until they
// do: "->" and "]" give null, assignment and "++"/"--" use AssignElement
// (store/compound.h).
void NoElementAccess(Word* left, Word* right, Word* out);  // out: null
void NoElementAccessAt(Word* left, Word* right, Word* out, store::Record** record, int* word);  // out: null
bool NoArrayElement(const Value* array, int32_t n, store::Record** record, int* word);  // false
void AssignThroughStore(Word* target, const Value* value);
struct ReduceHooks {
  // "->": `left` is the structure word, `member` the member-name token; out
  // receives the result (a reference to the element, so that it can be assigned).
  void (*member)(Word* left, Word* member, Word* out) = NoElementAccess;
  // "A [ i ]": `base` is the array word, `index` the subscript; out receives a
  // reference to the element.
  void (*subscript)(Word* base, Word* index, Word* out) = NoElementAccess;
  // The same, also giving the element's record and word (record null: none),
  // for callers that read or store the element in place right after.
  void (*subscriptAt)(Word* base, Word* index, Word* out, store::Record** record, int* word) = NoElementAccessAt;
  // Element n of the array `array` holds itself (a plain array cell): its
  // record and word, made when missing. False, with nothing done, when
  // `array` is not an array (the general way, subscriptAt, does the rest).
  bool (*arrayElement)(const Value* array, int32_t n, store::Record** record, int* word) = NoArrayElement;
  // "=": store value into the variable or element that target refers to.
  void (*assign)(Word* target, const Value* value) = AssignThroughStore;
};
extern ReduceHooks g_reduceHooks;

// Reduce (evaluation stack range, full flag): applies the operators in words
// [low, high) in the eight passes, replacing each operator and its operands by
// the result and closing the gaps. `full` false is the partial reduction done
// just before a call (passes 5 and 7 skipped). `forLine` skips pass 8
// (assignment is the For statement's). Returns the new high end of the range.
// A unary operator without an operand is error 605.
int Reduce(Word* words, int low, int high, bool full, bool forLine);

// The shared work buffer: receives concatenations and line normalisation.
// Its size is set at start-up; a concatenation longer than it is cut.
constexpr int kDefaultWorkBufferSize = 32768;
// "+" of two string values: the joined string into out; false (nothing done)
// when the result needs the general way (255 characters or more).
bool ConcatStrings(const Value* left, const Value* right, Value* out);
// The string value of n characters, as text conversion makes it (false for
// 255 characters or more).
bool MakeStringValue(const char* chars, int n, Value* out);

char* SharedWorkBuffer();
int SharedWorkBufferSize();
void SetSharedWorkBufferSize(int bytes);  // at least 256

}  // namespace quen::lang
