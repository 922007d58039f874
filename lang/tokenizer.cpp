// Tokenizing and preparing program lines.
#include "lang/tokenizer.h"

#include <cstring>

#include "lang/builtins.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/compound.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

bool NoQuenMethod(const char*, const char*) { return false; }
bool (*g_isQuenMethod)(const char* klass, const char* method) = NoQuenMethod;

namespace {

constexpr int kStackBuffer = 80;
constexpr int kNameMax = 79;  // names of classes and methods
constexpr int kMaxTokenText = 32767;  // a brace group or string is cut here

bool IsWordChar(unsigned char c) {
  if (c == 0) return false;
  if (c < 32 || c >= 127) return true;  // control characters (tab included) and 127..255
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c == '_';
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Converts token characters to a cell: in source mode or with it switched off.
void ConvertText(Value* target, const char* text, bool sourceMode) {
  ClearValue(target);
  if (!text || !*text) return;
  Value tmp;
  ClearValue(&tmp);
  Value* p;
  if (sourceMode) {
    const bool was = FlagOn(sysflag::kSourceMode);
    FlagSet(sysflag::kSourceMode);
    p = TextToValue(&tmp, text);
    if (!was) FlagClear(sysflag::kSourceMode);
  } else {
    p = TextToStringValue(&tmp, text);
  }
  CopyValue(p, target);
}

struct TokenSink {
  Word* words;
  int max;
  int count;
  bool sourceMode;
  bool comment;  // a "|" was seen: later tokens are literal
};

// Emits one token. `text` is [begin, end) of the work buffer (zero-terminated
// by the caller at end); qual is the qualifier text or null.
void Emit(TokenSink& s, const char* text, const char* qual, int column, bool quoted, bool brace) {
  if (s.count >= s.max) {
    if (s.count == kMaxWords) {
      // The line record cannot hold more: reported once per line.
      ReportError(kErrTooManyElements, "Cannot exceed", "256", "elements in structure or line");
      s.count++;  // stop reporting (count stays above max; clamped by the caller)
    }
    return;
  }
  Word& w = s.words[s.count++];
  std::memset(&w, 0, sizeof w);
  // Quoted strings are always converted with source mode off. Brace groups keep
  // their case too: they are run as inline texts and tokenized again then, and
  // folding them here would lose the case of the strings inside them.
  ConvertText(&w.value, text, s.sourceMode && !quoted && !brace);
  if (qual && *qual) {
    char q[kNameMax + 1];
    StrCopyN(q, qual, sizeof q);
    StrLower(q);
    ConvertText(&w.name, q, false);
  }
  w.column = static_cast<uint8_t>(column > 255 ? 255 : column);
  uint8_t flags = 0;
  if (quoted) flags |= tokflag::kLiteral | tokflag::kQuoted;
  if (!w.value.isString() && w.value.type() != kElementString) flags |= tokflag::kLiteral;
  if (s.comment) flags |= tokflag::kLiteral;
  w.flags = flags;
}

}  // namespace

int TokenizeText(const char* text, Word* words, int maxWords, bool sourceMode) {
  if (!words || maxWords <= 0) return 0;
  if (maxWords > kMaxWords) maxWords = kMaxWords;
  TokenSink sink{words, maxWords, 0, sourceMode, false};
  if (!text) return 0;
  size_t length = std::strlen(text);
  if (length > kMaxTokenText) length = kMaxTokenText;
  char stackBuffer[kStackBuffer];
  char stackQual[kStackBuffer];
  // The work buffers hold the current token's characters and its qualifier
  // (never more than the line).
  char* buf = TempBuffer(length + 1, sizeof stackBuffer, stackBuffer);
  char* qual = TempBuffer(length + 1, sizeof stackQual, stackQual);
  if (!buf || !qual) {
    TempRelease(stackQual, qual);
    TempRelease(stackBuffer, buf);
    return 0;
  }
  const int n = static_cast<int>(length);
  int i = 0;
  while (i < n && text[i] == ' ') i++;
  const int lineStart = i;
  int tlen = 0;           // characters of the current token in buf
  bool hasQual = false;   // the current token has a qualifier
  qual[0] = 0;
  auto endToken = [&](int column) {
    if (tlen > 0 || (hasQual && qual[0])) {
      buf[tlen] = 0;
      Emit(sink, buf, hasQual ? qual : nullptr, column, false, false);
    }
    tlen = 0;
    hasQual = false;
    qual[0] = 0;
  };
  while (true) {
    if (i >= n) {
      endToken(i);
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ') {
      endToken(i);
      while (i < n && text[i] == ' ') i++;
      continue;
    }
    if (c == '"' || c == '\'') {
      endToken(i);
      int j = i + 1;
      while (j < n && text[j] != static_cast<char>(c)) j++;
      const int len = j - (i + 1);
      std::memcpy(buf, text + i + 1, static_cast<size_t>(len));
      buf[len] = 0;
      // The column is one past the closing quote (the end of the line when unclosed).
      Emit(sink, buf, nullptr, j < n ? j + 1 : j, true, false);
      i = j < n ? j + 1 : j;
      continue;
    }
    if (c == ':') {
      if (!hasQual) {
        std::memcpy(qual, buf, static_cast<size_t>(tlen));
        qual[tlen] = 0;
        hasQual = true;
        tlen = 0;
      } else {
        buf[tlen++] = ':';
      }
      i++;
      continue;
    }
    if (c == '{') {
      endToken(i);
      int depth = 0;
      int j = i;
      for (; j < n; j++) {
        if (text[j] == '{') depth++;
        else if (text[j] == '}' && --depth == 0) break;
      }
      const int len = j - i;  // from "{" up to, not including, the closing "}"
      std::memcpy(buf, text + i, static_cast<size_t>(len));
      buf[len] = 0;
      Emit(sink, buf, nullptr, j, false, true);
      i = j < n ? j + 1 : j;
      continue;
    }
    const unsigned char next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (IsWordChar(c) || ((c == '.' || c == '\\') && IsWordChar(next))) {
      buf[tlen++] = static_cast<char>(c);
      i++;
      continue;
    }
    if (c == '-' || c == '+') {
      bool part = false;
      if (tlen >= 3 && (buf[tlen - 1] == 'e' || buf[tlen - 1] == 'E') &&
          IsDigit(static_cast<unsigned char>(buf[tlen - 2])) && IsDigit(next)) {
        part = true;  // the sign of an exponent
      } else if (tlen == 0 && !hasQual && IsDigit(next)) {
        const char before = i > lineStart ? text[i - 1] : 0;
        if (i == lineStart || before == ' ' || before == ',' || before == '=' || before == '(') part = true;
      }
      if (part) {
        buf[tlen++] = static_cast<char>(c);
        i++;
        continue;
      }
    }
    // Any other character: a token of its own.
    endToken(i);
    buf[0] = static_cast<char>(c);
    buf[1] = 0;
    Emit(sink, buf, nullptr, i + 1, false, false);
    if (c == '|') sink.comment = true;
    i++;
  }
  TempRelease(stackQual, qual);
  TempRelease(stackBuffer, buf);
  return sink.count > maxWords ? maxWords : sink.count;
}

int TokenizeLine(Record* line, bool sourceMode) {
  if (!line) return 0;
  DiscardTokens(line);
  const char* text = line->text;
  if (!text || !*text) {
    line->flags |= recflag::kWordsBuilt;
    return 0;
  }
  // Count the tokens first so that the word array is sized once.
  Word probe[kMaxWords];
  const int count = TokenizeText(text, probe, kMaxWords, sourceMode);
  if (count > 0) {
    if (line->capacity < count && !GrowWords(line, count)) return 0;
    if (!line->words || line->capacity < count) return 0;
    std::memcpy(line->words, probe, sizeof(Word) * static_cast<size_t>(count));
  }
  line->wordCount = static_cast<uint16_t>(count);
  line->flags |= recflag::kWordsBuilt;
  return count;
}

const char* TokenText(const Word* w) {
  if (!w) return "";
  const char* t = ValueToText(&w->value);
  return t ? t : "";
}

bool IsOperatorToken(const Word* w, const char* op) {
  if (!w || !(w->flags & tokflag::kOperator) || !w->value.isString()) return false;
  if (w->value.size() > 8) return false;
  return std::strcmp(w->value.chars(), op) == 0;
}

namespace {

// The one character of a one-character string token, or 0.
char OneChar(const Word& w) {
  if (!w.value.isString() || w.value.size() != 2 || w.value.has(kMemRef)) return 0;
  return w.value.chars()[0];
}

void SetOperatorText(Word& w, const char* op) {
  ConvertText(&w.value, op, false);
  w.flags = static_cast<uint8_t>((w.flags | tokflag::kOperator) & ~tokflag::kLiteral);
}

bool ShortWordEquals(const Word& w, const char* s) {
  if (!w.value.isString() || w.value.has(kMemRef) || w.value.size() > 8) return false;
  return CompareNoCase(w.value.chars(), s) == 0;
}

}  // namespace

int PrepareWords(Word* words, int count, bool report, const char* lineText, LineKind* kind) {
  LineKind lineKind = LineKind::kPlain;
  if (!words || count <= 0) {
    if (kind) *kind = lineKind;
    return 0;
  }
  int depth = 0;
  char pending = 0;
  bool keywordSeen = false;    // a built-in without qualifier: "=" reads "=="
  bool forVariable = false;    // the For loop variable is still to come
  bool memberNext = false;     // the token after "->" is the member name
  int out = 0;                 // tokens kept (merging shrinks the line)
  bool compareAt[kMaxWords] = {};
  if (count > kMaxWords) count = kMaxWords;
  for (int i = 0; i < count; i++) {
    Word& w = words[i];
    if (out != i) words[out] = w;
    Word& t = words[out];
    if (memberNext) {
      t.flags |= tokflag::kLiteral;
      memberNext = false;
    }
    // 1. Values that are not strings are left as they are.
    if (!t.value.isString() && t.value.type() != kElementString) {
      pending = 0;
      out++;
      continue;
    }
    // 2. A New line: everything literal; "|" ends the line.
    if (lineKind == LineKind::kNew) {
      if (OneChar(t) == '|' && !(t.flags & tokflag::kQuoted)) break;
      t.flags |= tokflag::kLiteral;
      pending = 0;
      out++;
      continue;
    }
    // 3. The For loop variable.
    if (forVariable && !(OneChar(t) == '(' && !(t.flags & tokflag::kLiteral))) {
      t.flags |= tokflag::kLiteral;
      forVariable = false;
    }
    const bool literal = (t.flags & tokflag::kLiteral) != 0;
    const char c = OneChar(t);
    // 4. "and" / "or".
    if (!literal && t.name.isNull() && (ShortWordEquals(t, "and") || ShortWordEquals(t, "or"))) {
      SetOperatorText(t, ShortWordEquals(t, "and") ? "&&" : "??");
      t.flags |= tokflag::kLiteral;
      pending = 0;
      out++;
      continue;
    }
    // 5. Words of two or more characters.
    if (!literal && c == 0 && t.value.size() >= 3) {
      const char* word = TokenText(&t);
      char qual[kNameMax + 1] = "";
      if (!t.name.isNull()) StrCopyN(qual, ValueToText(&t.name), sizeof qual);
      char wordBuf[kNameMax + 1];
      StrCopyN(wordBuf, word, sizeof wordBuf);
      StrLower(wordBuf);
      if (qual[0] && std::strcmp(qual, "poly") == 0) {
        t.flags |= tokflag::kMethod | tokflag::kLiteral;
      } else if (qual[0] && g_isQuenMethod(qual, wordBuf)) {
        t.flags |= tokflag::kMethod;
      } else if (LookupBuiltin(qual, wordBuf)) {
        t.flags |= tokflag::kBuiltin;
        if (out == 0 && !qual[0] && std::strcmp(wordBuf, "new") == 0) {
          lineKind = LineKind::kNew;
        } else if (out == 0 && !qual[0] && std::strcmp(wordBuf, "for") == 0) {
          lineKind = LineKind::kFor;
          forVariable = true;
        } else if (!qual[0] && lineKind != LineKind::kFor) {
          keywordSeen = true;
        }
      }
      pending = 0;
      out++;
      continue;
    }
    // 6. One-character tokens.
    if (!literal && c != 0) {
      if (std::strchr("[].<=#>*&-+/%?&~!", c)) t.flags |= tokflag::kOperator;
      switch (c) {
        case '(':
        case '[':
          depth++;
          break;
        case ')':
        case ']':
          depth--;
          break;
        case ',':
        case '.':
        case ';':
          t.flags |= tokflag::kSeparator;
          break;
        default:
          break;
      }
      if (c == '|') {
        // Comment: the tokens from here on are not evaluated, so they are dropped.
        break;
      }
      if (out > 0 && pending) {
        Word& prev = words[out - 1];
        char merged[3] = {pending, 0, 0};
        bool member = false;
        if (c == '=' && std::strchr("=+-*/%<>&^?!", pending)) {
          merged[1] = '=';
        } else if ((c == '&' || c == '+' || c == '-' || c == '?') && pending == c) {
          merged[1] = c;
        } else if (c == '>' && pending == '-') {
          merged[1] = '>';
          member = true;
        } else if (c == '>' && pending == '<') {
          merged[0] = '!';
          merged[1] = '=';
        }
        if (merged[1]) {
          SetOperatorText(prev, merged);
          prev.column = t.column;
          pending = 0;
          if (member) memberNext = true;
          continue;  // the current token is absorbed into the previous one
        }
      }
      // A lone "=" after a keyword reads "==": decided after the loop, once it
      // is known that no "=" follows to merge with it.
      if (c == '=' && keywordSeen) compareAt[out] = true;
      // "^" is not an operator by itself but may begin "^=".
      pending = std::strchr("=+-*/%<>&^?!", c) ? c : 0;
      out++;
      continue;
    }
    pending = 0;
    out++;
  }
  for (int k = 0; k < out; k++)
    if (compareAt[k] && IsOperatorToken(&words[k], "=")) SetOperatorText(words[k], "==");
  if (kind) *kind = lineKind;
  if (depth != 0 && report) {
    ReportError(kErrMismatchedParentheses, "Mismatched parentheses: ", lineText ? lineText : "");
  }
  return out;
}

bool PrepareLine(Record* line, bool report) {
  if (!line) return false;
  if (IsLinePrepared(line)) return true;
  if (!(line->flags & recflag::kWordsBuilt)) TokenizeLine(line, true);
  LineKind kind = LineKind::kPlain;
  const int count = PrepareWords(line->words, line->wordCount, report, line->text, &kind);
  // Merged or dropped tokens leave stale words above the count: cleared.
  for (int i = count; i < line->wordCount; i++) std::memset(&line->words[i], 0, sizeof(Word));
  line->wordCount = static_cast<uint16_t>(count);
  line->flags |= kPrepared;
  return true;
}

LineKind LineKindOf(const Record* line) {
  if (!line || !IsLinePrepared(line) || line->wordCount == 0 || !line->words) return LineKind::kPlain;
  const Word& first = line->words[0];
  if (!(first.flags & tokflag::kBuiltin) || !first.name.isNull()) return LineKind::kPlain;
  if (ShortWordEquals(first, "new")) return LineKind::kNew;
  if (ShortWordEquals(first, "for")) return LineKind::kFor;
  return LineKind::kPlain;
}

bool IsLinePrepared(const Record* line) {
  return line && (line->flags & kPrepared) && (line->flags & recflag::kWordsBuilt);
}

void DiscardTokens(Record* line) {
  if (!line) return;
  if (line->words)
    for (int i = 0; i < line->wordCount && i < line->capacity; i++) std::memset(&line->words[i], 0, sizeof(Word));
  line->wordCount = 0;
  line->lineCounter = 0;
  line->flags &= static_cast<uint16_t>(~(recflag::kWordsBuilt | kPrepared));
}

bool FirstWordIs(Record* line, const char* word) {
  if (!line || !word) return false;
  if (!(line->flags & recflag::kWordsBuilt)) TokenizeLine(line, true);
  if (line->wordCount == 0 || !line->words) return false;
  const Word& first = line->words[0];
  if (!first.value.isString() || first.value.size() > 8 || first.value.has(kMemRef)) return false;
  return CompareNoCase(first.value.chars(), word) == 0;
}

}  // namespace quen::lang
