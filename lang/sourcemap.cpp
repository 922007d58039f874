// Source line maps and the source check.
#include "lang/sourcemap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lang/classfile.h"
#include "lang/tokenizer.h"
#include "platform/dosname.h"
#include "runtime/errors.h"
#include "store/record.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;

namespace quen::lang {

namespace {

// Finds the source line behind a line of a loaded method, and checks a source file by tokenizing
// the lines of its entries. Lookups go through a cache with one map per file, which is parsed
// again when the file's time or size changes. The check reads its file afresh and gathers messages
// through an error listener that writes to g_collected. Both split and number lines with the same
// two helpers, so their line numbers agree.
struct FileMap {
  long long mtime = -1;
  long long size = -1;
  std::unordered_map<std::string, std::vector<int>> lines;  // "class:method" -> source line numbers
};

std::unordered_map<std::string, FileMap>& Maps() {
  // Allocated once and not deleted, so the maps outlive the destruction of other static objects.
  static auto* maps = new std::unordered_map<std::string, FileMap>;
  return *maps;
}

bool ReadWhole(const std::string& path, std::string* out, int* err) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err = errno;
    return false;
  }
  char chunk[8192];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out->append(chunk, n);
  // A read of zero bytes means end of file or an error, and only ferror tells them apart. errno is
  // taken before fclose can change it.
  const bool bad = std::ferror(f) != 0;
  *err = bad ? errno : 0;
  std::fclose(f);
  return !bad;
}

std::string Key(const char* klass, const char* method) {
  std::string k = klass ? klass : "";
  k += ':';
  k += method ? method : "";
  // Lowercases ASCII letters only, for storing and lookup alike: Foo and Bar give "foo:bar".
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

// The pointer returned leads into the cache and holds until ForgetSourceMaps clears it. Null means
// that stat failed.
const FileMap* MapOf(const char* path) {
  const std::string linux = LinuxPath(path);
  struct stat st {};
  if (stat(linux.c_str(), &st) != 0) return nullptr;
  FileMap& m = Maps()[linux];
  // Nanoseconds let two writes within one second count as different.
  const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (m.mtime == mtime && m.size == static_cast<long long>(st.st_size)) return &m;
  // Starting empty drops methods that are no longer in the file. The new stamp is set before
  // reading, so a file that cannot be read keeps an empty map until its stamp changes.
  m = FileMap{};
  m.mtime = mtime;
  m.size = static_cast<long long>(st.st_size);
  std::string data;
  int err = 0;
  if (!ReadWhole(linux, &data, &err)) return &m;
  std::vector<std::string> lines;
  SplitSourceLines(data, &lines);
  SourceEntryLines(lines, [&](const std::string& header, const std::vector<int>& numbers) {
    char k[kMaxNameLength + 1], me[kMaxNameLength + 1];
    if (EntryName(header.c_str(), k, me)) m.lines[Key(k, me)] = numbers;  // a later entry replaces
  });
  return &m;
}

std::vector<std::pair<int, std::string>>* g_collected = nullptr;

void Collect(int number, const char* message) {
  if (g_collected) g_collected->emplace_back(number, message ? message : "");
}

}  // namespace

// The index counts from 0: with line numbers 12, 13 and 15, index 2 gives 15. Either output
// pointer may be null.
bool SourceLineOf(const char* klass, const char* method, int index, std::string* file, int* line) {
  if (!klass || !method || index < 0) return false;
  const std::string key = Key(klass, method);
  // Newest first, as the list is kept: a later load of the same entry wins.
  for (SourceFileEntry* e = SourceFiles(); e; e = e->next) {
    const FileMap* m = MapOf(e->path);
    if (!m) continue;
    auto it = m->lines.find(key);
    if (it == m->lines.end()) continue;
    // The newest entry decides alone; an index past its end does not fall through to an older
    // file.
    if (index >= static_cast<int>(it->second.size())) return false;
    if (file) *file = e->path;
    if (line) *line = it->second[static_cast<size_t>(index)];
    return true;
  }
  return false;
}

void ForgetSourceMaps() { Maps().clear(); }

// Returns the number of messages printed, or -1 when the file cannot be read.
int CheckSourceFile(const char* path, const char* shownName) {
  const char* shown = shownName && *shownName ? shownName : path;
  std::string data;
  int err = 0;
  if (!ReadWhole(LinuxPath(path), &data, &err)) {
    std::fprintf(stderr, "%s: %s\n", shown, std::strerror(err ? err : EIO));
    return -1;
  }
  std::vector<std::string> lines;
  SplitSourceLines(data, &lines);
  int errors = 0;
  std::vector<std::pair<int, std::string>> collected;
  g_collected = &collected;
  SetErrorListener(Collect);
  static Word words[kMaxWords];
  SourceEntryLines(lines, [&](const std::string& header, const std::vector<int>& numbers) {
    char k[kMaxNameLength + 1], m[kMaxNameLength + 1];
    // Class declarations are not method code and are passed over.
    if (!EntryName(header.c_str(), k, m) || std::strcmp(k, "class") == 0) return;
    for (int number : numbers) {
      // Line numbers count from 1, the vector from 0.
      const std::string& text = lines[static_cast<size_t>(number - 1)];
      const char* body = text.c_str();
      while (*body == ' ') ++body;
      if (!*body || *body == '|') continue;
      // Emptied for each line, so the messages printed below belong to this line and carry its
      // file line number.
      collected.clear();
      int n = TokenizeText(body, words, kMaxWords, true);
      LineKind kind = LineKind::kPlain;
      PrepareWords(words, n, true, body, &kind);
      for (const auto& e : collected) {
        std::fprintf(stderr, "%s:%d: %s\n", shown, number, e.second.c_str());
        ++errors;
      }
    }
  });
  // The listener goes first, then the pointer, because collected ends with this function.
  ResetErrorListener();
  g_collected = nullptr;
  return errors;
}

}  // namespace quen::lang
