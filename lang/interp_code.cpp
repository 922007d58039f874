// Compiled method texts: a method's text compiled once into its lines and
// prepared tokens, the parameter list of its header, and the lookup cache of
// methods by class and name with the stamp that invalidates the per-token
// call caches.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/classfile.h"
#include "lang/expr.h"
#include "lang/interp.h"
#include "lang/interp_internal.h"
#include "lang/texts.h"
#include "lang/tokenizer.h"
#include "runtime/memory.h"
#include "store/compound.h"

using namespace quen::runtime;
using namespace quen::store;
using namespace quen::platform;

namespace quen::lang {

namespace interp {

// ---- code (compiled method texts) ----

int NormaliseInto(const char* chars, int length, std::string& out) {
  out.clear();
  for (int i = 0; i < length; ++i) {
    char c = chars[i];
    if (c == '\t') {
      do out.push_back(' ');
      while (out.size() % 8 != 0);
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return static_cast<int>(out.size());
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

bool WordIs(const char* text, const char* word) {
  size_t n = std::strlen(word);
  if (CompareNoCaseN(text, word, n) != 0) return false;
  char c = text[n];
  return c == 0 || c == ' ' || c == '(' || c == '|';
}

bool ContainsWordNoCase(const char* text, const char* word) {
  size_t n = std::strlen(word);
  for (const char* p = text; *p; ++p) {
    if (CompareNoCaseN(p, word, n) != 0) continue;
    bool leftOk = p == text || !(std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
    char c = p[n];
    bool rightOk = !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (leftOk && rightOk) return true;
  }
  return false;
}

// Locks the resident string behind a token cell, so that the flush of the
// string cache never discards a literal of a compiled line.
void LockCell(Value* v) {
  if (!v->has(kMemRef) || !v->isString()) return;
  Value* r = ResolveValue(v);
  if (r && r != v && r->has(kResident)) r->set(kLocked);
}

void PrepareCodeLine(CodeLine* L) {
  Word scratch[kMaxWords];
  int n = TokenizeText(L->text, scratch, kMaxWords, true);
  LineKind kind = LineKind::kPlain;
  n = PrepareWords(scratch, n, true, L->text, &kind);
  if (n < 0) n = 0;
  L->tokens = new Word[n > 0 ? n : 1];
  L->targets = new void*[n > 0 ? n : 1];
  L->stamps = new uint32_t[n > 0 ? n : 1];
  L->varSlots = new int16_t[n > 0 ? n : 1];
  L->varLayouts = new uint32_t[n > 0 ? n : 1];
  L->plans = new LinePlan*[n + 1];
  for (int i = 0; i <= n; ++i) L->plans[i] = nullptr;
  for (int i = 0; i < n; ++i) {
    L->tokens[i] = scratch[i];
    LockCell(&L->tokens[i].value);
    LockCell(&L->tokens[i].name);
    L->targets[i] = nullptr;
    L->stamps[i] = 0;
    L->varSlots[i] = -1;
    L->varLayouts[i] = 0;
  }
  L->count = n;
  L->kind = static_cast<uint8_t>(kind);
  L->prepared = true;
}

void FreeCode(Code* c) {
  for (int i = 0; i < c->count; ++i) {
    delete[] c->lines[i].text;
    delete[] c->lines[i].tokens;
    delete[] c->lines[i].targets;
    delete[] c->lines[i].stamps;
    delete[] c->lines[i].varSlots;
    delete[] c->lines[i].varLayouts;
    if (LinePlan** plans = c->lines[i].plans) {
      for (int k = 0; k <= c->lines[i].count; ++k) FreePlan(plans[k]);
      delete[] plans;
    }
    FreeCallPlan(c->lines[i].callPlan);
    delete[] c->lines[i].newLayouts;
  }
  delete[] c->lines;
  delete[] c->params;
  delete[] c->byRef;
  delete c;
}

void ParseHeader(Code* c) {
  Word words[kMaxWords];
  int n = TokenizeText(c->lines[0].text, words, kMaxWords, true);
  std::vector<Value> names;
  std::vector<bool> refs;
  bool byRef = false;
  for (int i = 1; i < n; ++i) {
    const char* t = TokenText(&words[i]);
    if (std::strcmp(t, "|") == 0) break;
    if ((words[i].flags & tokflag::kQuoted) == 0 && std::strlen(t) == 1 &&
        !(std::isalnum(static_cast<unsigned char>(t[0])) || t[0] == '_')) {
      if (t[0] == '*') byRef = true;
      continue;
    }
    if (words[i].value.isNull()) continue;
    Value name = words[i].value;
    LockCell(&name);
    names.push_back(name);
    refs.push_back(byRef);
    byRef = false;
  }
  c->paramCount = static_cast<int>(names.size());
  c->params = new Value[names.size() + 1];
  c->byRef = new bool[names.size() + 1];
  for (size_t i = 0; i < names.size(); ++i) {
    c->params[i] = names[i];
    c->byRef[i] = refs[i];
  }
}

// ---- the method lookup cache ----

struct MethodCache {
  std::unordered_map<std::string, Code*> entries;  // null: looked up, not found
  uint32_t epoch = 0;
  bool filled = false;
};
MethodCache& g_methodCache = *new MethodCache;  // never destroyed, like the frames

uint32_t g_codeGeneration = 1;  // moves whenever the compiled methods are dropped

void DropCache() {
  for (auto& e : g_methodCache.entries)
    if (e.second) ReleaseCode(e.second);
  g_methodCache.entries.clear();
  ++g_codeGeneration;
}

// The stamp a per-token cache entry must carry to be used: it changes when
// an entry of any class file is stored or deleted, and when the cache is
// emptied.
uint32_t CodeStamp() {
  uint32_t epoch = MethodCacheEpoch();
  if (!g_methodCache.filled || g_methodCache.epoch != epoch) {
    DropCache();
    g_methodCache.epoch = epoch;
    g_methodCache.filled = true;
  }
  return g_codeGeneration;
}

// The characters of a stored text, lines separated by LF.
bool TextValueChars(const Value* v, std::string& out) {
  out.clear();
  if (v->type() == kText) {
    Record* line = TextTop(TextRecordOf(v));
    if (line) {
      for (int i = 0; line && i < 65535; ++i, line = TextNext(line)) {
        out += LineChars(line);
        out += '\n';
      }
      return true;
    }
  }
  const char* t = ValueToText(v);
  if (!t) return false;
  out = t;
  return true;
}

}  // namespace interp

using namespace interp;

// ---- code ----

Code* CompileText(const char* chars, bool isText, const char* klass, const char* method) {
  if (!chars) chars = "";
  Code* c = new Code{};
  std::vector<std::string> lines;
  std::string norm;
  const char* p = chars;
  for (int guard = 0; guard < 1000000; ++guard) {
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n') ++e;
    NormaliseInto(p, static_cast<int>(e - p), norm);
    lines.push_back(norm);
    if (!*e) break;
    if (*e == '\r' && e[1] == '\n') ++e;
    p = e + 1;
    if (!*p) break;
  }
  c->count = static_cast<int>(lines.size());
  c->lines = new CodeLine[c->count > 0 ? c->count : 1]{};
  for (int j = 0; j < c->count; ++j) {
    CodeLine& L = c->lines[j];
    L.text = new char[lines[j].size() + 1];
    std::memcpy(L.text, lines[j].c_str(), lines[j].size() + 1);
    int indent = 0;
    while (L.text[indent] == ' ') ++indent;
    L.indent = L.text[indent] ? indent : -1;
    L.number = j + 1;
    const char* body = L.text + indent;
    L.isStart = CompareNoCase(body, "start") == 0;
    L.hasElse = WordIs(body, "else");
    L.hasCase = WordIs(body, "case");
    L.hasNew = WordIs(body, "new");
    L.mentionsStep = ContainsWordNoCase(body, "step");
  }
  c->isText = isText;
  StrCopyN(c->klass, klass ? klass : "", sizeof c->klass);
  StrCopyN(c->method, method ? method : "", sizeof c->method);
  // The position text: the first line cut before "(" and trimmed.
  if (c->count > 0) {
    const char* first = c->lines[0].text;
    while (*first == ' ') ++first;
    int n = 0;
    while (first[n] && first[n] != '(' && n < static_cast<int>(sizeof c->position) - 1) ++n;
    while (n > 0 && first[n - 1] == ' ') --n;
    std::memcpy(c->position, first, static_cast<size_t>(n));
    c->position[n] = 0;
    Lower(c->position);
  }
  if (!isText && c->count > 0) ParseHeader(c);
  else {
    c->params = new Value[1];
    c->byRef = new bool[1];
  }
  c->firstBody = -1;
  for (int j = isText ? 0 : 1; j < c->count; ++j)
    if (c->lines[j].indent >= 0) {
      c->firstBody = j;
      break;
    }
  c->refs = 1;
  c->layout = NewLayout();
  return c;
}

void ReleaseCode(Code* c) {
  if (c && --c->refs <= 0) FreeCode(c);
}

Code* FindMethodCode(const char* klass, const char* method) {
  CodeStamp();
  std::string key = klass;
  key += ':';
  key += method;
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  auto it = g_methodCache.entries.find(key);
  if (it != g_methodCache.entries.end()) return it->second;
  Value text{};
  Code* code = nullptr;
  if (FindMethod(klass, method, &text) && !text.isNull()) {
    std::string chars;
    if (TextValueChars(&text, chars)) code = CompileText(chars.c_str(), false, klass, method);
    // A stored text (not one held only in memory, whose lines are found by
    // their links): the frame's "method" element names its lines.
    if (code && text.type() == kText && !text.has(kMemRef) && text.u32() != 0) {
      CopyValue(&text, &code->source);
      code->source.setWord4(0);
    }
  }
  g_methodCache.entries[key] = code;
  return code;
}

void ClearMethodCaches() {
  DropCache();
  g_methodCache.filled = false;
}

}  // namespace quen::lang
