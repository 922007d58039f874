// Record and Word: a structure, array or text in memory. The in-memory form is
// ours; the stored form (store/compound.cpp) is byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/handles.h"
#include "store/value.h"

namespace quen::store {

using runtime::Handle;

// Word: the 22-byte slot of a Record. For a structure, value = element value and
// name = element name (word 0's name is the class name); for an array, value =
// element; for a program line, the words are its tokens (column and flags are
// the tokenizer's).
struct Word {
  Value value;
  Value name;
  uint8_t column;
  uint8_t flags;
};
static_assert(sizeof(Word) == 22, "a Word is 22 bytes");

constexpr int kMaxWords = 256;
constexpr int kInlineText = 256;
constexpr int kSmallInline = 8;
constexpr int kInlineWords = 4;  // a structure's or an array's first words live in its own block

// Record flag bits (bytes 16-17 of the record's header).
namespace recflag {
constexpr uint16_t kChanged = 0x0001;
constexpr uint16_t kTextTop = 0x0002;
constexpr uint16_t kWordsBuilt = 0x0004;
constexpr uint16_t kLinesChanged = 0x0010;
constexpr uint16_t kSystem = 0x0080;
}  // namespace recflag

struct Record;

// A link from one record to another (a line to its text top, a line to the
// next line held in memory), kept as the other record's handle: 4 bytes
// instead of a pointer's 8, and a link to a record that has left memory
// reads as null instead of naming freed memory. It reads and is assigned like
// a Record*.
class RecordLink {
 public:
  RecordLink& operator=(Record* r);
  RecordLink& operator=(std::nullptr_t) {
    handle_ = 0;
    return *this;
  }
  operator Record*() const { return Get(); }
  Record* operator->() const { return Get(); }
  Record* Get() const;

 private:
  Handle handle_;
};

struct Record {
  Value cell;             // own cell: position (or own handle while new), line no., file no., size 32
  uint16_t wordCount;     // words in use
  uint16_t lineCounter;   // text records: current line counter
  uint16_t capacity;      // capacity of the word array (<= 256)
  uint16_t flags;         // recflag bits
  uint16_t storedLines;   // text records: stored-lines bookkeeping
  uint16_t indent;        // leading spaces of the text
  uint16_t inlineSize;    // bytes of inlineText that belong to this record's block
  uint32_t lineCount;     // text top: number of lines
  Handle handle;          // this record's entry in the live-object table
  RecordLink owner;       // for a line, the text top; for a new top, itself
  RecordLink nextLine;    // next line of a text held in memory
  char* text;             // element text / line characters; == inlineText when inline
  Word* words;            // capacity words
  uint32_t textSize;      // bytes allocated for text (inline: inlineSize)
  // In memory only: where the record cache holds a record made in memory
  // (its place in the cache's list + 1; 0 when it is not there).
  uint32_t cachePlace;
  uint8_t bornNew;        // in memory only: made by NewRecord, so copies of its handle may be held
  // In memory only: made by New for a variable of a running method (1), or
  // left behind by that method's return (2, see store/compound.h).
  uint8_t frameBorn;
  uint8_t releasing;      // in memory only: the flush is about to release it
  uint8_t writing;        // in memory only: its elements are being written
  uint8_t inlineWords;    // words that fit in this record's own block (after its inline text)
  // The inline text. A text line's record holds all kInlineText bytes; a
  // structure's or an array's block holds only its first few bytes (its
  // element text lives in its words while it is in memory, and in a block of
  // its own when it is read from a file).
  char inlineText[kInlineText];
};

// The header of a structure's block: its three text bytes and four words
// follow, 160 bytes in all.
static_assert(offsetof(Record, inlineText) == 69, "the Record header is 69 bytes");

inline RecordLink& RecordLink::operator=(Record* r) {
  handle_ = r ? r->handle : 0;
  return *this;
}

// The record the handle names while it is that record in memory.
inline Record* RecordLink::Get() const {
  if (!handle_) return nullptr;
  auto* t = static_cast<Record*>(runtime::HandleGet(handle_));
  if (!t || !t->cell.has(kResident) || !t->cell.isCompoundType() || t->cell.size() != 32 || t->handle != handle_)
    return nullptr;
  return t;
}

}  // namespace quen::store
