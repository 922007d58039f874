// Text of handler arguments and text results, held on the stack while short.
//
// A handler's arguments must be copied before it builds its result: the text
// of a number lives in the shared number buffer, which the next conversion
// overwrites, and an argument may be the very result cell the handler is
// about to overwrite (a nested call's result). Texts up to kInline characters
// are copied to the stack; only longer ones reach the heap.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lang/builtins.h"
#include "lib/args.h"

namespace quen::lib {

using store::kInteger;
using lang::TextOrEmpty;

// One copied argument text (a number reads as its digits, null as "").
class ArgChars {
 public:
  static constexpr size_t kInline = 256;

  explicit ArgChars(const Value* v) {
    if (v->type() == kInteger) {
      const auto r = std::to_chars(small_, small_ + sizeof small_, v->i32());
      size_ = static_cast<size_t>(r.ptr - small_);
      small_[size_] = 0;
      data_ = small_;
      return;
    }
    const char* t;
    int n;
    if (store::StringCharsOf(v, &t, &n)) {
      // A string's length is in its cell or its cached entry: not measured.
      size_ = static_cast<size_t>(n);
    } else {
      t = TextOrEmpty(v);
      size_ = std::strlen(t);
    }
    if (size_ < kInline) {
      std::memcpy(small_, t, size_);
      small_[size_] = 0;
      data_ = small_;
    } else {
      large_.assign(t, size_);
      data_ = large_.data();
    }
  }
  ArgChars(Value* const* args, int i) : ArgChars(LibArg(args, i)) {}
  ArgChars(const ArgChars&) = delete;
  ArgChars& operator=(const ArgChars&) = delete;

  std::string_view view() const { return {data_, size_}; }
  const char* c_str() const { return data_; }  // zero-ended
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return data_[i]; }

 private:
  char small_[kInline];
  std::string large_;
  const char* data_ = small_;
  size_t size_ = 0;
};

// A result text built piece by piece, never longer than its limit (what goes
// beyond is dropped, so no piece makes it grow without bound); zero-ended.
class TextBuilder {
 public:
  static constexpr size_t kInline = 512;

  explicit TextBuilder(size_t limit = SIZE_MAX) : limit_(limit) {}
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  bool full() const { return size_ >= limit_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return view()[i]; }

  void append(std::string_view s) {
    if (s.size() > limit_ - size_) s = s.substr(0, limit_ - size_);
    if (s.empty()) return;
    if (!big_ && size_ + s.size() + 1 <= kInline) {
      std::memcpy(small_ + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    char* at = room(s.size());
    std::memcpy(at, s.data(), s.size());
  }
  void push_back(char c) {
    if (size_ >= limit_) return;
    if (!big_ && size_ + 2 <= kInline) {
      small_[size_++] = c;
      return;
    }
    *room(1) = c;
  }
  void append(size_t count, char c) {
    if (count > limit_ - size_) count = limit_ - size_;
    if (count == 0) return;
    std::memset(room(count), c, count);
  }
  // The characters so far, writable (for conversions in place).
  char* data() { return big_ ? large_.data() : small_; }
  std::string_view view() const { return {big_ ? large_.data() : small_, size_}; }
  // The text, zero-ended.
  const char* c_str() {
    char* d = data();
    d[size_] = 0;
    return d;
  }

 private:
  // Room for n more characters (and the terminating zero) at the end.
  char* room(size_t n) {
    if (!big_ && size_ + n + 1 > kInline) {
      large_.assign(small_, size_);
      big_ = true;
    }
    if (big_) {
      large_.resize(size_ + n + 1);
      char* at = large_.data() + size_;
      size_ += n;
      return at;
    }
    char* at = small_ + size_;
    size_ += n;
    return at;
  }

  char small_[kInline];
  std::string large_;
  bool big_ = false;
  size_t size_ = 0;
  size_t limit_;
};

}  // namespace quen::lib
