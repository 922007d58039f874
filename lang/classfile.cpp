// Class files and source loading.
#include "lang/classfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lang/builtins.h"
#include "lang/classindex.h"
#include "lang/tokenizer.h"
#include "lang/interp.h"
#include "lang/texts.h"
#include "platform/dosname.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "store/bufferedfile.h"
#include "store/compound.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

Value* (*g_newArrayOf)(const char* const* items, int count, Value* out) = SmallArrayOf;

LoadProgress g_loadProgress;

namespace {

constexpr int kMaxFileName = 80;
constexpr int kMaxClassWalk = 64;     // classes visited by one method search
constexpr int kMaxParents = 16;       // parents of one class
constexpr uint32_t kMaxEntryLines = 65000;

SourceFileEntry* g_sourceFiles = nullptr;
uint32_t g_epoch = 1;
LoadStats g_lastLoad;

// ---- names ----

void Lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

// One part of an entry name: a quoted part runs to the next quote; otherwise
// it ends at a space, "(", CR, LF, the end, or (for the class part) ":".
std::string NamePart(const char*& p, bool stopAtColon) {
  std::string out;
  if (*p == '"') {
    p++;
    while (*p && *p != '"' && *p != '\r' && *p != '\n') out += *p++;
    if (*p == '"') p++;
    return out;
  }
  while (*p && *p != ' ' && *p != '(' && *p != '\r' && *p != '\n' && !(stopAtColon && *p == ':')) out += *p++;
  return out;
}

void CutName(std::string& s) {
  Lower(s);
  if (s.size() > static_cast<size_t>(kMaxNameLength)) s.resize(kMaxNameLength);
}

// ---- entries as lines ----

using Lines = std::vector<std::string>;

void SplitLines(const char* text, Lines& out) {
  out.clear();
  if (!text) return;
  const char* p = text;
  while (*p && out.size() < kMaxEntryLines) {
    const char* e = p;
    while (*e && *e != '\r' && *e != '\n') e++;
    out.emplace_back(p, static_cast<size_t>(e - p));
    if (*e == '\r' && e[1] == '\n') e += 2;
    else if (*e) e++;
    p = e;
  }
}

void TrimTrailingEmpty(Lines& lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// The lines of a stored (or in-memory) text.
void TextLines(Record* r, Lines& out) {
  out.clear();
  Record* line = TextTop(r);
  for (uint32_t i = 0; line && i < kMaxEntryLines; i++, line = TextNext(line)) out.emplace_back(LineChars(line));
}

// A new text in memory holding the lines (normalised as every line is).
Record* BuildText(const Lines& lines) {
  Record* top = nullptr;
  Record* last = nullptr;
  for (const std::string& l : lines) {
    if (!top) {
      top = AppendLine(l.c_str(), nullptr);
      last = top;
    } else {
      // Appending after the known last line keeps this linear.
      char* buf = SharedWorkBuffer();
      const int n = NormaliseLine(l.c_str(), buf, SharedWorkBufferSize());
      const std::string chars(buf, static_cast<size_t>(n));
      Record* line = NewRecord(0, kText, "textadd", chars.empty() ? nullptr : chars.c_str(), last);
      if (!line) break;
      last = line;
    }
    if (!top) break;
  }
  if (!top) top = AppendLine("", nullptr);
  return top;
}

// Writes a text record to the current class file; out receives its stored cell.
bool WriteText(Record* top, Value* out) {
  if (!top) return false;
  top->flags |= recflag::kChanged | recflag::kLinesChanged;
  if (!WriteCompound(top)) return false;
  CopyValue(&top->cell, out);
  return true;
}

// Appends lines to a stored text (the later pieces of a long entry); the text
// is written by the caller once its last piece is in.
bool AppendLines(const Value* stored, const Lines& lines) {
  Record* top = TextRecordOf(stored);
  if (!top) return false;
  top = TextTop(top);
  Record* last = TextBottom(top);
  for (const std::string& l : lines) {
    char* buf = SharedWorkBuffer();
    const int n = NormaliseLine(l.c_str(), buf, SharedWorkBufferSize());
    const std::string chars(buf, static_cast<size_t>(n));
    Record* line = NewRecord(0, kText, "textadd", chars.empty() ? nullptr : chars.c_str(), last);
    if (!line) return false;
    last = line;
  }
  top->flags |= recflag::kChanged | recflag::kLinesChanged;
  return true;
}

// Overwrites a stored text in place with new lines: lines that differ take the
// new characters, missing lines are appended, surplus lines are removed.
bool OverwriteText(const Value* stored, const Lines& lines) {
  Record* top = TextRecordOf(stored);
  if (!top) return false;
  top = TextTop(top);
  Record* line = top;
  Record* last = top;
  size_t i = 0;
  for (uint32_t guard = 0; line && guard < kMaxEntryLines; guard++) {
    SetLineText(i < lines.size() ? lines[i].c_str() : "", line);
    last = line;
    i++;
    line = TextNext(line);
  }
  for (; i < lines.size(); i++) {
    char* buf = SharedWorkBuffer();
    const int n = NormaliseLine(lines[i].c_str(), buf, SharedWorkBufferSize());
    const std::string chars(buf, static_cast<size_t>(n));
    Record* nl = NewRecord(0, kText, "textadd", chars.empty() ? nullptr : chars.c_str(), last);
    if (!nl) break;
    last = nl;
  }
  TrimText(top);
  top->flags |= recflag::kChanged | recflag::kLinesChanged;
  return WriteCompound(top);
}

bool IsStoredText(const Value* v) { return v && v->type() == kText && !v->has(kMemRef) && v->u32() != 0; }

void MarkSourceModified() {
  const uint16_t file = CurrentFileNumber();
  for (SourceFileEntry* e = g_sourceFiles; e; e = e->next)
    if (e->fileNumber == file) {
      e->modified = 1;
      return;
    }
}

void ImplicitClass(const std::string& klass) {
  if (klass == "class") return;
  Value existing;
  if (ClassKeyGet("class", klass.c_str(), &existing)) return;
  Value word;
  ClearValue(&word);
  if (g_words.quen) CopyValue(g_words.quen, &word);
  else TextToStringValue(&word, "quen");
  ClassKeyPut("class", klass.c_str(), &word);
}

// Stores the lines of one entry. `fromStored`: the entry came from a stored
// text (Method:Add / Method:Del); `source` is that text when there is one.
// `trim`: trailing empty lines are removed first (false for the first piece of
// an entry that continues in further pieces). `stored` receives the text now
// under the key.
bool StoreLines(Lines lines, bool deleteMode, bool fromStored, const Value* source, bool trim, Value* stored) {
  if (trim) TrimTrailingEmpty(lines);
  if (lines.empty()) return false;
  // An entry given indented (the block below a Method:Add line) is stored as
  // a source holds it: the header's indentation is taken off every line, so
  // that the header starts the line and the body keeps its own indentation
  // (written back by Class:Write, it reads again as the same entry).
  size_t indent = lines[0].find_first_not_of(' ');
  if (indent != std::string::npos && indent > 0) {
    for (std::string& l : lines) {
      size_t n = 0;
      while (n < indent && n < l.size() && l[n] == ' ') ++n;
      l.erase(0, n);
    }
  }
  char klass[kMaxNameLength + 1], method[kMaxNameLength + 1];
  if (!EntryName(lines[0].c_str(), klass, method)) return false;
  g_loadProgress.item(method);
  bool ok = true;
  if (deleteMode) {
    if (!ClassKeyRemove(klass, method)) {
      ReportError(kErrCannotDeleteMethod, "Could not delete method", lines[0].c_str());
      ok = false;
    }
  } else {
    Value old;
    const bool exists = ClassKeyGet(klass, method, &old) != nullptr;
    if (exists && source && IsStoredText(source) && old.u32() == source->u32() && old.word6() == source->word6() &&
        old.type() == kText) {
      // The key already holds this very text: write its lines, keep the index.
      Record* r = TextRecordOf(source);
      if (r) {
        TextTop(r)->flags |= recflag::kChanged;
        WriteCompound(TextTop(r));
      }
      if (stored) CopyValue(&old, stored);
    } else if (exists && fromStored && IsStoredText(&old)) {
      ok = OverwriteText(&old, lines);
      if (stored) CopyValue(&old, stored);
    } else {
      if (exists && !ClassKeyRemove(klass, method)) {
        ReportError(kErrCannotReplaceMethod, "Could not delete method", lines[0].c_str());
        return false;
      }
      Value cell;
      ClearValue(&cell);
      Record* top = BuildText(lines);
      if (!WriteText(top, &cell)) return false;
      ok = ClassKeyPut(klass, method, &cell);
      if (stored) CopyValue(&cell, stored);
      if (exists && IsStoredText(&old) && !old.has(kTemporary)) {
        Value del;
        CopyValue(&old, &del);
        del.setWord4(0);
        DeleteCompound(&del);
      }
    }
  }
  if (fromStored) MarkSourceModified();
  g_epoch++;
  if (!deleteMode) ImplicitClass(klass);
  return ok;
}

// ---- the loader ----

struct Loader {
  Lines piece;          // lines gathered for the current piece
  int pieceBytes = 0;   // their characters with CR LF
  bool continuing = false;  // the current entry already has a stored first piece
  Value stored{};       // the stored text of the current entry
  bool valid = true;    // the current entry has a name
  int entries = 0;
  int pieces = 0;

  void StorePiece(bool last) {
    if (piece.empty() && !continuing) return;
    if (!continuing) {
      if (!valid) {
        piece.clear();
        pieceBytes = 0;
        return;
      }
      ClearValue(&stored);
      // Trailing empty lines are removed from the entry as a whole: only a piece
      // that ends the entry is trimmed.
      Lines copy = piece;
      if (last) TrimTrailingEmpty(copy);
      if (!copy.empty()) {
        char k[kMaxNameLength + 1], m[kMaxNameLength + 1];
        if (EntryName(copy[0].c_str(), k, m) && StoreLines(copy, false, false, nullptr, false, &stored)) {
          entries++;
          pieces++;
          continuing = !last;
        } else {
          valid = false;
        }
      }
    } else {
      if (!piece.empty()) {
        AppendLines(&stored, piece);
        pieces++;
      }
      if (last) {
        Record* r = TextRecordOf(&stored);
        if (r) {
          TrimText(r);
          WriteCompound(TextTop(r));
        }
      }
    }
    piece.clear();
    pieceBytes = 0;
    if (last) {
      continuing = false;
      valid = true;
    }
  }

  bool sawHeader = false;

  void Line(const std::string& line) {
    if (!line.empty() && line[0] == '|') return;  // comment line
    if (!line.empty() && line[0] != ' ') {
      StorePiece(true);  // a header line: the previous entry is complete
      sawHeader = true;
    }
    // Continuation lines belong to the entry of the last header line: before
    // the first header there is none, and they are dropped (an indented line
    // there must not become a method named after its first word).
    if (!sawHeader) return;
    const int bytes = static_cast<int>(line.size()) + 2;
    if (!piece.empty() && bytes + pieceBytes + kPieceHeader >= kPieceLimit) StorePiece(false);
    piece.push_back(line);
    pieceBytes += bytes;
  }
};

std::string BaseName(const std::string& path) {
  size_t start = path.find_last_of("\\/:");
  start = start == std::string::npos ? 0 : start + 1;
  std::string base = path.substr(start);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  if (base.size() > 8) base.resize(8);
  return base;
}

bool HasExtension(const std::string& name) {
  const size_t sep = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

std::string WithDefaultExtension(const std::string& name, const char* ext) {
  return HasExtension(name) ? name : name + ext;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool FileStat(const std::string& name, struct stat* st) {
  const std::string path = LinuxPath(name.c_str());
  return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

std::string NameArg(const Value* v) {
  const char* t = v ? ValueToText(v) : nullptr;
  std::string s(t ? t : "");
  if (s.size() > static_cast<size_t>(kMaxFileName)) s.resize(kMaxFileName);
  Lower(s);
  return s;
}

Value g_result;

Value* StringResult(const char* text) {
  ClearValue(&g_result);
  Value* p = TextToStringValue(&g_result, text);
  if (p != &g_result) CopyValue(p, &g_result);
  return &g_result;
}

const char* CurrentFileName() {
  RecordFile* rf = CurrentRecordFile();
  return rf ? rf->name : "";
}

int Level(const Value* v) {
  int level = v ? ValueToInt(v) : 0;
  if (level < 1) level = CallDepth();
  return level;
}

// ---- class declarations ----

// A built-in declaration: its text, and the cell of its tokenized line. The
// line is a system record, but a final flush still releases it: the cell's
// handle then reads as null and the line is made again from the text.
struct Declaration {
  std::string klass;
  std::string text;
  Value cell;
};
std::vector<Declaration>& BuiltinDeclarations() {
  static std::vector<Declaration> d;
  return d;
}

// The parents named by a tokenized declaration: words qualified "parent".
int ParentsOfWords(const Word* words, int count, char parents[][kMaxNameLength + 1], int max) {
  int n = 0;
  for (int i = 1; i < count && n < max; i++) {
    const Word& w = words[i];
    if (w.name.isNull()) continue;
    const char* q = ValueToText(&w.name);
    if (!q || CompareNoCase(q, "parent") != 0) continue;
    const char* p = ValueToText(&w.value);
    if (!p || !*p) continue;
    StrCopyN(parents[n], p, kMaxNameLength + 1);
    StrLower(parents[n]);
    n++;
  }
  return n;
}

// The declaration text of a class from the class files (null when absent or
// implicit): its first line's characters.
bool DeclarationLine(const char* klass, std::string& line) {
  Value v;
  if (!FindEntryInClassFiles("class", klass, &v)) return false;
  if (v.type() != kText) return false;  // implicit: no fields, no parents
  Record* r = TextRecordOf(&v);
  if (!r) return false;
  line = LineChars(TextTop(r));
  return true;
}

}  // namespace

// ---- public: names, source files ----

bool EntryName(const char* header, char klass[kMaxNameLength + 1], char method[kMaxNameLength + 1]) {
  klass[0] = method[0] = 0;
  if (!header) return false;
  const char* p = header;
  while (*p == ' ') p++;
  std::string first = NamePart(p, true);
  std::string k, m;
  if (*p == ':') {
    p++;
    k = first;
    m = NamePart(p, false);
  } else {
    k = "quen";
    m = first;
  }
  CutName(k);
  CutName(m);
  if (k.empty()) k = "quen";
  if (m.empty()) return false;
  StrCopyN(klass, k.c_str(), kMaxNameLength + 1);
  StrCopyN(method, m.c_str(), kMaxNameLength + 1);
  return true;
}

SourceFileEntry* SourceFiles() { return g_sourceFiles; }

SourceFileEntry* RecordSourceFile(const char* path) {
  const uint16_t file = CurrentFileNumber();
  std::string p(path ? path : "");
  if (p.size() > 80) p.resize(80);
  for (SourceFileEntry* e = g_sourceFiles; e; e = e->next)
    if (e->fileNumber == file && CompareNoCase(e->path, p.c_str()) == 0) return e;
  auto* e = static_cast<SourceFileEntry*>(FarAlloc(sizeof(SourceFileEntry), "Class Dir"));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  StrCopyN(e->baseName, BaseName(p).c_str(), sizeof e->baseName);
  StrCopyN(e->path, p.c_str(), sizeof e->path);
  e->fileNumber = file;
  e->next = g_sourceFiles;
  g_sourceFiles = e;
  return e;
}

void ForgetSourceFiles() {
  for (int guard = 0; g_sourceFiles && guard < 1000000; guard++) {
    SourceFileEntry* next = g_sourceFiles->next;
    FarFree(g_sourceFiles, "Class Dir");
    g_sourceFiles = next;
  }
  g_sourceFiles = nullptr;
}

uint32_t MethodCacheEpoch() { return g_epoch; }
const LoadStats& LastLoadStats() { return g_lastLoad; }

// ---- public: storing ----

bool StoreEntry(const Value* entry, bool deleteMode, bool fromStoredText) {
  if (!entry) return false;
  Lines lines;
  Record* r = TextRecordOf(entry);
  if (r) {
    TextLines(r, lines);
  } else {
    const char* t = ValueToText(entry);
    SplitLines(t, lines);
  }
  // One operation on the class file: in multi-user mode the whole entry (its
  // text, its keys, the implicit class entry) is stored under one file lock.
  const uint16_t file = CurrentFileNumber();
  const bool entered = EnterRecordFile(file);
  const bool done = StoreLines(lines, deleteMode, fromStoredText, r ? entry : nullptr, true, nullptr);
  if (entered) LeaveRecordFile(file);
  return done;
}

bool StoreEntryText(const char* text, bool deleteMode) {
  Lines lines;
  SplitLines(text, lines);
  return StoreLines(lines, deleteMode, false, nullptr, true, nullptr);
}

// ---- public: lookup ----

Value* LookupEntry(const char* klass, const char* method, Value* out) {
  if (!klass || !method || !out) return nullptr;
  return ClassKeyGet(klass, method, out);
}

Value* FindEntryInClassFiles(const char* klass, const char* method, Value* out) {
  if (!klass || !method || !out) return nullptr;
  const uint16_t saved = CurrentFileNumber();
  Value* found = nullptr;
  // Class files are numbered from 2 in order of opening; a gap (a closed file)
  // is passed over. The walk is bounded by the highest number in use.
  for (uint16_t n = 2; n < 2 + 4096 && !found; n++) {
    RecordFile* rf = FindRecordFileNumber(n);
    if (rf && (rf->state & (rfstate::kClosedByProgram | rfstate::kTemporary))) continue;
    if (!rf) {
      bool more = false;
      for (uint16_t m = static_cast<uint16_t>(n + 1); m < n + 64; m++)
        if (FindRecordFileNumber(m)) more = true;
      if (!more) break;
      continue;
    }
    SetCurrentFileNumber(n);
    found = ClassKeyGet(klass, method, out);
  }
  SetCurrentFileNumber(saved);
  return found;
}

int ClassParents(const char* klass, char parents[][kMaxNameLength + 1], int maxParents) {
  if (!klass || maxParents <= 0) return 0;
  if (Record* d = BuiltinClassDeclaration(klass)) return ParentsOfWords(d->words, d->wordCount, parents, maxParents);
  std::string line;
  if (!DeclarationLine(klass, line)) return 0;
  static Word words[kMaxWords];
  const int n = TokenizeText(line.c_str(), words, kMaxWords, true);
  return ParentsOfWords(words, n, parents, maxParents);
}

bool ClassDeclared(const char* klass) {
  if (!klass) return false;
  if (BuiltinClassDeclaration(klass)) return true;
  Value v;
  return FindEntryInClassFiles("class", klass, &v) != nullptr;
}

Value* FindMethod(const char* klass, const char* method, Value* out) {
  if (!klass || !method || !out) return nullptr;
  char k[kMaxNameLength + 1], m[kMaxNameLength + 1];
  StrCopyN(k, klass, sizeof k);
  StrCopyN(m, method, sizeof m);
  StrLower(k);
  StrLower(m);
  if (FindEntryInClassFiles(k, m, out)) return out;
  // Parents: each parent directly first, then each parent's own parents, depth
  // first in declaration order. Every class is visited once (a cycle of
  // declarations ends), at most kMaxClassWalk classes.
  std::vector<std::string> visited{k};
  struct Frame {
    std::vector<std::string> parents;
  };
  std::vector<Frame> stack;
  auto parentsOf = [&](const std::string& c) {
    char p[kMaxParents][kMaxNameLength + 1];
    const int n = ClassParents(c.c_str(), p, kMaxParents);
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.emplace_back(p[i]);
    return v;
  };
  // Iterative form of: search(c) = for P in parents(c): direct(P); for P in parents(c): search(P).
  std::vector<std::string> work{k};
  while (!work.empty() && static_cast<int>(visited.size()) <= kMaxClassWalk) {
    const std::string c = work.front();
    work.erase(work.begin());
    const std::vector<std::string> ps = parentsOf(c);
    std::vector<std::string> fresh;
    for (const std::string& p : ps) {
      if (std::find(visited.begin(), visited.end(), p) != visited.end()) continue;
      visited.push_back(p);
      if (FindEntryInClassFiles(p.c_str(), m, out)) return out;
      fresh.push_back(p);
    }
    // Depth first: the fresh parents' own parents come before the rest.
    work.insert(work.begin(), fresh.begin(), fresh.end());
  }
  ClearValue(out);
  return nullptr;
}

// ---- public: declarations ----

namespace {

Record* DeclarationRecord(const char* text) {
  char buf[1024];
  NormaliseLine(text, buf, sizeof buf);
  // The record keeps the declaration's text: the member list is read from it.
  Record* line = NewRecord(0, kText, "Class Decl", buf, nullptr);
  if (!line) return nullptr;
  line->cell.set(kLocked);
  line->flags |= recflag::kSystem;
  static Word words[kMaxWords];
  const int n = TokenizeText(buf, words, kMaxWords, true);
  if (n > 0) {
    if (!GrowWords(line, n)) {
      ReleaseValue(&line->cell);
      return nullptr;
    }
    std::memcpy(line->words, words, sizeof(Word) * static_cast<size_t>(n));
    line->wordCount = static_cast<uint16_t>(n);
  }
  line->flags |= recflag::kWordsBuilt;
  return line;
}

}  // namespace

bool DeclareClass(const char* text) {
  if (!text) return false;
  char k[kMaxNameLength + 1], m[kMaxNameLength + 1];
  if (!EntryName(text, k, m) || std::strcmp(k, "class") != 0) return false;
  Record* line = DeclarationRecord(text);
  if (!line) return false;
  Declaration decl{m, text, {}};
  CopyValue(&line->cell, &decl.cell);
  auto& decls = BuiltinDeclarations();
  g_epoch++;
  for (auto& d : decls)
    if (d.klass == m) {
      d = decl;
      return true;
    }
  decls.push_back(decl);
  return true;
}

Record* BuiltinClassDeclaration(const char* klass) {
  if (!klass) return nullptr;
  for (auto& d : BuiltinDeclarations())
    if (CompareNoCase(d.klass.c_str(), klass) == 0) {
      Record* r = RecordOf(&d.cell);
      if (!r || r->cell.type() != kText || !(r->flags & recflag::kWordsBuilt)) {
        r = DeclarationRecord(d.text.c_str());
        if (!r) return nullptr;
        CopyValue(&r->cell, &d.cell);
      }
      return r;
    }
  return nullptr;
}

void DeclareBuiltinClasses() {
  DeclareClass("class:rule obj att prob val ptr str fnd klen type");
  DeclareClass("class:win title parent:winpos parent:wininp text type level magic flrco attr msg");
  DeclareClass("class:winpos row col len wid rowoff coloff currow curcol curline mouserow mousecol");
  DeclareClass(
      "class:wininp inprow inpcol inpwid inplen inpaft inpafter inpbefore inpfield inpflags prefix copy save "
      "restore before after idle");
  g_isQuenMethod = [](const char* klass, const char* method) {
    Value v;
    return FindMethod(klass, method, &v) != nullptr;
  };
}

void ForgetBuiltinClasses() {
  // The declaration lines stay with the record cache (system records); the
  // table only forgets them.
  BuiltinDeclarations().clear();
  g_epoch++;
}

// ---- public: reading, opening, writing ----

void SplitSourceLines(const std::string& data, std::vector<std::string>* out) {
  out->clear();
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    std::string line;
    int column = 0;
    bool endOfFile = false;
    for (; i < n; ++i) {
      const char c = data[i];
      if (c == '\r' || c == '\n') break;
      if (c == 0x1a) {  // Ctrl-Z: the rest of the file is ignored
        endOfFile = true;
        break;
      }
      if (c == '\t') {
        const int next = (column / 8 + 1) * 8;
        for (; column < next; ++column) line += ' ';
        continue;
      }
      line += c;
      ++column;
    }
    // The characters after the line end: CR and zero bytes, up to and
    // including one LF.
    while (!endOfFile && i < n && (data[i] == '\r' || data[i] == 0)) ++i;
    if (!endOfFile && i < n && data[i] == '\n') ++i;
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') --end;
    if (end == 0 && !line.empty()) end = 1;  // a line of blanks keeps one blank
    line.resize(end);
    if (static_cast<int>(line.size()) > kMaxSourceLine) line.resize(kMaxSourceLine);
    out->push_back(line);
    if (endOfFile) break;
  }
}

void SourceEntryLines(const std::vector<std::string>& lines,
                      const std::function<void(const std::string& header, const std::vector<int>& numbers)>& each) {
  std::vector<int> numbers;
  std::string header;
  auto finish = [&] {
    if (!numbers.empty()) each(header, numbers);
    numbers.clear();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '|') continue;
    if (!line.empty() && line[0] != ' ') {
      finish();
      header = line;
    }
    if (header.empty()) continue;  // before the first header line
    numbers.push_back(static_cast<int>(i) + 1);
  }
  finish();
}

bool ReadSourceFile(const char* name) {
  std::string fileName = NameArg(nullptr);
  fileName = name ? name : "";
  if (fileName.size() > static_cast<size_t>(kMaxFileName)) fileName.resize(kMaxFileName);
  Lower(fileName);
  fileName = WithDefaultExtension(fileName, ".qsf");
  RecordSourceFile(fileName.c_str());
  const std::string path = LinuxPath(fileName.c_str());
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    ReportError(kErrCannotReadSource, "Can't read", fileName.c_str());
    return false;
  }
  char message[128];
  std::snprintf(message, sizeof message, "Reading \"%s\"", fileName.c_str());
  g_loadProgress.begin(message);
  std::string data;
  char chunk[8192];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.append(chunk, n);
  std::fclose(f);
  std::vector<std::string> lines;
  SplitSourceLines(data, &lines);
  Loader loader;
  for (const std::string& line : lines) loader.Line(line);
  loader.StorePiece(true);
  // The class file on disk is complete once the source is read: the index
  // pages held in the block cache go out now, so that a run that ends badly
  // never leaves a class file whose index lacks entries it stored.
  WriteBackCache();
  g_loadProgress.end();
  g_lastLoad.entries = loader.entries;
  g_lastLoad.pieces = loader.pieces;
  return true;
}

const char* OpenProgram(const Value* nameArg, int level) {
  if (level < 1) level = CallDepth();
  static std::string result;
  // A stored compound: the file that holds it becomes current.
  if (nameArg) {
    Value v;
    ClearValue(&v);
    Value* r = ResolveValue(nameArg);
    if (r) CopyValue(r, &v);
    if (v.isCompoundType() && !v.has(kMemRef) && v.word6() != 0) {
      RecordFile* rf = FindRecordFileNumber(v.word6());
      if (rf) UseRecordFile(level, false, rf->openName[0] ? rf->openName : rf->name);
      result = CurrentFileName();
      return result.c_str();
    }
  }
  std::string name = NameArg(nameArg);
  if (name.empty()) {
    result = CurrentFileName();
    return result.c_str();
  }
  const bool hadExtension = HasExtension(name);
  std::string classFile;
  if (EndsWith(name, ".qsf")) {
    classFile = name.substr(0, name.size() - 4) + ".qns";
    // A class file that holds no more than an empty header is rebuilt (it is
    // read again below: deleting it could pull it from under another process
    // that is loading it in multi-user mode).
  } else {
    classFile = WithDefaultExtension(name, ".qns");
  }
  const std::string source = WithDefaultExtension(name, ".qsf");
  struct stat sst, cst;
  const bool sourceExists = FileStat(source, &sst);
  const bool classExisted = FileStat(classFile, &cst);
  if (!hadExtension && !sourceExists && !classExisted) {
    result = CurrentFileName();
    return result.c_str();
  }
  // The class file is opened (or created); when it did not exist before this
  // call it is read from the source below even though it exists by then.
  UseRecordFile(level, false, classFile.c_str());
  RecordFile* rf = CurrentRecordFile();
  if (!rf || CompareNoCase(rf->key[0] ? rf->key : rf->name, NameKey(classFile.c_str()).c_str()) != 0) {
    CloseRecordFile(classFile.c_str(), false);
    result = CurrentFileName();
    return result.c_str();
  }
  // The class file is checked as it is opened (a journal left by a crash is
  // rolled back first). A damaged one is rebuilt from its source when there
  // is one; without a source it is reported and not used.
  const bool fromSource = sourceExists && source != classFile;
  const char* damage = nullptr;
  const int probe = ProbeRecordFile(rf->number, &damage, fromSource);
  bool rebuilt = false;
  if (probe == 1 && fromSource) rebuilt = RecreateRecordFile(rf->number);
  if (probe == -1 || (probe == 1 && !rebuilt)) {
    if (probe == 1) EnterRecordFile(rf->number);  // reports the damage
    CloseRecordFile(classFile.c_str(), false);
    result = CurrentFileName();
    return result.c_str();
  }
  if (source != classFile) {
    g_fileLinks.closeLibraryFile(source.c_str());
    // Decided and done under the file lock (multi-user mode), so that of
    // several processes starting the program at once one reads the source
    // and the others find the class file complete. The class file is read
    // from the source when it holds no more than its header (so also when
    // this call made it), was found damaged, or is older than the source.
    const uint16_t file = rf->number;
    const bool locked = EnterRecordFile(file);
    struct stat now;
    const bool empty = !FileStat(classFile, &now) || now.st_size <= 64;
    if (!empty) cst = now;
    const bool stale = rebuilt || empty ||
                       !g_fileLinks.upToDate(classFile.c_str(), source.c_str());
    if (sourceExists && stale)
      ReadSourceFile(source.c_str());
    else
      RecordSourceFile(source.c_str());
    if (locked) LeaveRecordFile(file);
  }
  result = CurrentFileName();
  return result.c_str();
}

bool WriteSourceFiles() {
  bool any = false;
  for (SourceFileEntry* e = g_sourceFiles; e; e = e->next)
    if (e->modified) any = true;
  if (!any) return false;
  g_loadProgress.begin("WRITE CLASS");
  for (SourceFileEntry* e = g_sourceFiles; e; e = e->next)
    if (e->modified) BackupFile(e->path);
  const uint16_t saved = CurrentFileNumber();
  for (SourceFileEntry* e = g_sourceFiles; e; e = e->next) {
    if (!e->modified) continue;
    SetCurrentFileNumber(e->fileNumber);
    const std::string path = LinuxPath(e->path);
    FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) {
      ReportError(kErrCannotWriteSource, "Can't write to", e->path);
      break;
    }
    std::string base(e->baseName);
    Lower(base);
    auto writeEntry = [&](const Value* v, const char* method) {
      Record* r = TextRecordOf(v);
      if (!r) return;
      g_loadProgress.item(method);
      Lines lines;
      TextLines(r, lines);
      for (const std::string& l : lines) std::fprintf(f, "%s\r\n", l.c_str());
      std::fprintf(f, "\r\n");
    };
    Value v;
    if (ClassKeyGet("class", base.c_str(), &v)) writeEntry(&v, base.c_str());
    if (ClassKeyGet(base.c_str(), "start", &v)) writeEntry(&v, "start");
    ClassKeyWalk(nullptr, [&](const char* k, const char* m, const Value* p) {
      if (std::strcmp(k, "class") == 0 && base == m) return true;
      if (base == k && std::strcmp(m, "start") == 0) return true;
      writeEntry(p, m);
      return true;
    });
    std::fclose(f);
    e->modified = 0;
  }
  SetCurrentFileNumber(saved);
  g_loadProgress.end();
  return true;
}

// ---- built-in handlers ----

Value* ClassReadFn(Value* const* args) {
  const std::string name = NameArg(args[0]);
  return ReadSourceFile(name.c_str()) ? g_words.one : nullptr;
}

Value* ClassWriteFn(Value* const*) { return WriteSourceFiles() ? g_words.one : nullptr; }

Value* QuenFileFn(Value* const* args) { return StringResult(OpenProgram(args[0], Level(args[1]))); }

namespace {
// Multi-user mode: entries another process changed must not be compared or
// found in stale copies held in memory. A built-in's start is a point where a
// flush is safe (as for Quen:Flush); it empties the caches of what another
// process changed, so that the entries are read afresh.
void RefreshShared() {
  if (!TakeSharedChanges()) return;
  ++g_epoch;  // method lookups remembered from before are stale too
  QuenFlush(0);
}
}  // namespace

Value* MethodAddFn(Value* const* args) {
  RefreshShared();
  StoreEntry(args[0], false, true);
  return g_words.one;
}

Value* MethodDelFn(Value* const* args) {
  RefreshShared();
  StoreEntry(args[0], true, true);
  return g_words.one;
}

Value* MethodArrFn(Value* const* args) {
  RefreshShared();
  std::string klass = NameArg(args[0]);
  const bool classes = klass.empty() || klass == "class";
  if (classes) klass = "class";
  std::vector<std::string> names;
  const uint16_t saved = CurrentFileNumber();
  std::vector<uint16_t> seen;
  for (SourceFileEntry* e = g_sourceFiles; e; e = e->next) {
    // Every class file once, however many source files were loaded into it.
    if (std::find(seen.begin(), seen.end(), e->fileNumber) != seen.end()) continue;
    seen.push_back(e->fileNumber);
    if (!FindRecordFileNumber(e->fileNumber)) continue;
    SetCurrentFileNumber(e->fileNumber);
    ClassKeyWalk(klass.c_str(), [&](const char*, const char* m, const Value*) {
      names.emplace_back(m);
      return names.size() < 100000;
    });
  }
  SetCurrentFileNumber(saved);
  // Sorted as Arr:Sort sorts: by text without regard to case, over 21 characters.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(a.substr(0, 21).c_str(), b.substr(0, 21).c_str()) < 0;
  });
  std::vector<std::string> items;
  if (!classes) {
    const char* given = ValueToText(args[0]);  // the argument as written
    items.push_back(std::string("Class ") + (given ? given : ""));
  }
  for (auto& n : names) items.push_back(n);
  std::vector<const char*> ptrs;
  for (auto& s : items) ptrs.push_back(s.c_str());
  ClearValue(&g_result);
  return g_newArrayOf(ptrs.data(), static_cast<int>(ptrs.size()), &g_result);
}

Value* SmallArrayOf(const char* const* items, int count, Value* out) {
  const int n = std::min(count, 15);
  Record* r = NewRecord(n + 1, kArray, "Method Arr", nullptr, nullptr);
  if (!r || !r->words) return nullptr;
  std::memset(&r->words[0], 0, sizeof(Word));
  if (g_words.quen) CopyValue(g_words.quen, &r->words[0].name);  // the class of an array
  for (int i = 0; i < n; i++) {
    Word& w = r->words[i + 1];
    std::memset(&w, 0, sizeof w);
    Value* p = TextToStringValue(&w.value, items[i]);
    if (p != &w.value) CopyValue(p, &w.value);
    IntToValue(&w.name, i + 1);
  }
  r->flags |= recflag::kWordsBuilt | recflag::kChanged;
  CopyValue(&r->cell, out);
  return out;
}

Value* MethodFindFn(Value* const* args) {
  RefreshShared();
  std::string klass = NameArg(args[0]);
  std::string method = NameArg(args[1]);
  if (!args[1] || args[1]->isNull()) {
    const size_t colon = klass.find(':');
    if (colon == std::string::npos) return nullptr;
    method = klass.substr(colon + 1);
    klass = klass.substr(0, colon);
  }
  if (klass.empty() || method.empty()) return nullptr;
  if (!FindMethod(klass.c_str(), method.c_str(), &g_result)) return nullptr;
  if (g_result.type() != kText) return nullptr;
  return &g_result;
}

namespace {

// clang-format off
const BuiltinRow kClassFileRows[] = {
    {"class", "read", ClassReadFn, 1}, {"class", "write", ClassWriteFn, 0},
    {"method", "add", MethodAddFn, 1}, {"method", "arr", MethodArrFn, 1},
    {"method", "del", MethodDelFn, 1}, {"method", "find", MethodFindFn, 2},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallClassFileBuiltins() { EnterBuiltinTable(kClassFileRows); }

}  // namespace quen::lang
