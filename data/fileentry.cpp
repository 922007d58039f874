// The file list and the open-for-method state machine.
#include "data/fileentry.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>

#include "lang/interp.h"
#include "platform/dosname.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/job.h"

#include "data/data_internal.h"

namespace quen::data {

FileEntryHooks g_fileEntryHooks;

namespace {

FileEntry* g_list = nullptr;
// Names as the program wrote them, with the entry they led to: a method naming
// the same file on every line does not resolve the name each time. Forgotten
// whenever an entry is freed or the current directory changes.
std::unordered_map<std::string, FileEntry*> g_recent;
constexpr size_t kRecentLimit = 64;
struct LastName {
  std::string name;
  FileEntry* entry = nullptr;
};
LastName g_last[4];
int g_lastNext = 0;

void RememberLast(const char* name, FileEntry* e) {
  LastName& l = g_last[g_lastNext];
  g_lastNext = (g_lastNext + 1) % 4;
  l.name = name;
  l.entry = e;
}

int CurrentJobNumber() { return CurrentSlot(); }
int CurrentCallDepth() { return CallDepth(); }

bool SameMode(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Closes the handles of an entry; the position is saved for a mode change
// (except from an append mode, whose position is always the end: the read
// position saved before it stays).
void CloseHandles(FileEntry* e, bool keepPosition) {
  FlushEntry(e);
  g_fileEntryHooks.closing(e);
  for (NtxDef& n : e->ntx) {
    if (n.handle) CloseFile(n.handle);
    n.handle = nullptr;
  }
  if (e->memo) CloseFile(e->memo);
  e->memo = nullptr;
  e->oldRecord.clear();
  e->newRecord.clear();
  e->oldRecord.shrink_to_fit();
  e->newRecord.shrink_to_fit();
  e->tableOpen = false;
  if (e->handle) {
    if (keepPosition) {
      if (!InAppendMode(e)) e->savedPosition = TellFile(e->handle);
    }
    CloseFile(e->handle);
    e->handle = nullptr;
  }
  if (!keepPosition) e->savedPosition = 0;
  e->mode[0] = 0;
  e->ok = true;
}

void Unlink(FileEntry* e) {
  FileEntry** link = &g_list;
  while (*link && *link != e) link = &(*link)->next;
  if (*link) *link = e->next;
}

void CloseByName(const char* name) { CloseEntriesNamed(name); }

}  // namespace

std::string CleanNameOpenPath(const std::string& clean) {
  std::string linux = LinuxPath(clean.c_str());
  if (!linux.empty() && linux[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (!cwd.empty() && cwd.back() != '/') cwd += '/';
    linux = cwd + linux;
  }
  return linux;
}

std::string CleanName(const char* name) {
  std::string out;
  if (!name) return out;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '[' || c == ']' || c == 0xFF) continue;
    out.push_back(static_cast<char>(c));
  }
  size_t b = 0;
  while (b < out.size() && (out[b] == ' ' || out[b] == '\t')) ++b;
  size_t e = out.size();
  while (e > b && (out[e - 1] == ' ' || out[e - 1] == '\t' || out[e - 1] == '\r' || out[e - 1] == '\n')) --e;
  out = out.substr(b, e - b);
  if (out.size() >= 3 && out[0] == '-' && out[2] == '-' && std::isalpha(static_cast<unsigned char>(out[1])))
    out = std::string(1, out[1]) + ":" + out.substr(3);
  return out;
}

FileEntry* FileListHead() { return g_list; }

FileEntry* FindFileEntry(const char* name, bool create, int depth) {
  if (name) {
    // A loop names the same few files line after line: the last names are
    // compared first, without making a key.
    const size_t length = std::strlen(name);
    for (LastName& l : g_last)
      if (l.entry && l.name.size() == length && std::memcmp(l.name.data(), name, length) == 0) return l.entry;
    auto it = g_recent.find(name);
    if (it != g_recent.end()) {
      RememberLast(name, it->second);
      return it->second;
    }
  }
  FileEntry* e = FindFileEntryByKey(name, create, depth);
  if (e && name) {
    if (g_recent.size() >= kRecentLimit) g_recent.clear();
    g_recent.emplace(name, e);
    RememberLast(name, e);
  }
  return e;
}

void ForgetResolvedNames() {
  g_recent.clear();
  for (LastName& l : g_last) l.entry = nullptr;
}

FileEntry* FindFileEntryByKey(const char* name, bool create, int depth) {
  std::string clean = CleanName(name);
  if (clean.empty()) return nullptr;
  std::string key = NameKey(clean.c_str());
  if (key.empty()) return nullptr;
  for (FileEntry* e = g_list; e; e = e->next)
    if (CompareNoCase(e->name.c_str(), key.c_str()) == 0) return e;
  if (!create) return nullptr;
  auto* e = new FileEntry;
  e->name = key;
  e->path = CleanNameOpenPath(clean);
  e->ok = true;
  e->depth = static_cast<uint32_t>(depth >= 0 ? depth : CurrentCallDepth());
  e->job = CurrentJobNumber();
  e->next = g_list;
  g_list = e;
  return e;
}

constexpr size_t kPendingLimit = 65536;  // bytes an entry holds before writing them

void AppendToEntry(FileEntry* e, const uint8_t* bytes, size_t count) {
  if (!e || !e->handle || !count) return;
  e->pending.append(reinterpret_cast<const char*>(bytes), count);
  PendingGrown(e);
}

void PendingGrown(FileEntry* e) {
  if (!e || e->pending.empty()) return;
  // Other stations share files in multi-user mode: they see each line at once.
  if (e->pending.size() >= kPendingLimit || FileLocking()) FlushEntry(e);
}

bool FlushEntry(FileEntry* e) {
  if (e) g_fileEntryHooks.using_(e);
  if (!e || e->pending.empty()) return true;
  std::string data;
  data.swap(e->pending);
  BufferedFile* h = e->handle;
  if (!h) return false;
  FlushFileData(h);
  bool ok = SeekFile(h, MeasureFile(h), kSeekStart);
  for (size_t at = 0; ok && at < data.size(); at += kSharedBufferData) {
    int piece = static_cast<int>(std::min<size_t>(data.size() - at, kSharedBufferData));
    ok = WriteBlock(h, data.data() + at, piece);
  }
  // The room stays for the lines that follow (no growing again from nothing).
  if (e->pending.empty()) {
    data.clear();
    e->pending.swap(data);
  }
  return ok;
}

bool InAppendMode(const FileEntry* e) { return e && e->handle && std::strchr(e->mode, 'a'); }

// A handle open for reading and writing serves every mode.
bool ReadWrite(const char* mode) { return std::strchr(mode, '+') != nullptr; }

// A locked handle is not given up for a mode change (closing it would release
// the lock another station may be waiting for): it takes the new mode as it
// is, with the positions a close and re-open would give.
void SwitchModeKeepingHandle(FileEntry* e, const char* mode) {
  BufferedFile* h = e->handle;
  if (InAppendMode(e)) FlushEntry(e);
  else e->savedPosition = TellFile(h);
  StrCopyN(e->mode, mode, sizeof e->mode);
  e->ok = true;
  if (std::strchr(mode, 'a')) {
    MoveToEnd(e);
  } else {
    FlushFileData(h);
    SeekFile(h, std::min(e->savedPosition, MeasureFile(h)), kSeekStart);
    e->savedPosition = 0;
  }
}

bool OpenForMethod(FileEntry* e, const char* preferred, const char* alternative) {
  if (!e) return false;
  g_fileEntryHooks.using_(e);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (e->handle && (SameMode(e->mode, preferred) || SameMode(e->mode, alternative))) return true;
    if (e->handle && LockDepth(e->handle) > 0 && ReadWrite(e->handle->mode)) {
      SwitchModeKeepingHandle(e, preferred);
      return true;
    }
    if (e->handle) CloseHandles(e, true);
    const char* used = preferred;
    BufferedFile* h = OpenFile(preferred, e->path.c_str());
    if (!h && alternative) {
      used = alternative;
      h = OpenFile(alternative, e->path.c_str());
    }
    if (h) {
      e->handle = h;
      StrCopyN(e->mode, used, sizeof e->mode);
      e->ok = true;
      if (std::strchr(used, 'a')) {
        // Appending: every write goes to the end; the saved read position waits
        // for the next reading mode.
        MoveToEnd(e);
      } else if (e->savedPosition) {
        bool restore = used == preferred || !std::strchr(used, 'w');
        if (restore) SeekFile(h, e->savedPosition, kSeekStart);
        e->savedPosition = 0;
      }
      return true;
    }
    if (attempt == 0) CloseAllEntries();
  }
  ReportError(kErrCannotOpenDataFile, "Can't open file", e->name.c_str());
  return false;
}

void CloseEntry(FileEntry* e, bool keepPosition) {
  if (e) CloseHandles(e, keepPosition);
}

void FreeEntry(FileEntry* e) {
  if (!e) return;
  ForgetResolvedNames();
  Unlink(e);
  CloseHandles(e, false);
  g_fileEntryHooks.freeing(e);
  delete e;
}

void CloseAllEntries() {
  for (FileEntry* e = g_list; e; e = e->next)
    if (e->handle || e->memo) CloseHandles(e, true);
}

void CloseEntriesNamed(const char* name) {
  std::string clean = CleanName(name);
  if (clean.empty()) return;
  std::string key = NameKey(clean.c_str());
  for (FileEntry* e = g_list; e; e = e->next)
    if (CompareNoCase(e->name.c_str(), key.c_str()) == 0) CloseHandles(e, false);
}

void ReleaseFilesAtDepth(int depth) {
  const int job = CurrentJobNumber();
  FileEntry* e = g_list;
  while (e) {
    FileEntry* next = e->next;
    if (e->job == job && (depth <= 0 || e->depth >= static_cast<uint32_t>(depth))) FreeEntry(e);
    e = next;
  }
}

void ReleaseAllFiles() {
  while (g_list) FreeEntry(g_list);
}

bool MoveToRecord(FileEntry* e, int32_t record, int32_t length) {
  if (!e || !e->handle) return false;
  FlushEntry(e);
  e->ok = true;
  if (record == 0 || length == 0) return true;
  int64_t at = static_cast<int64_t>(e->headerLength) + static_cast<int64_t>(record) * length;
  if (at < 0 || at > INT32_MAX) {
    ReportError(kErrCannotSeek, "Cannot seek to byte", std::to_string(at).c_str(), "in file", e->name.c_str());
    return false;
  }
  // A position past the end is where the next write goes (the file grows).
  FlushFileData(e->handle);
  if (at > MeasureFile(e->handle)) {
    e->handle->position = static_cast<int32_t>(at);
    return true;
  }
  return SeekFile(e->handle, static_cast<int32_t>(at), kSeekStart);
}

bool MoveToEnd(FileEntry* e) {
  if (!e || !e->handle) return false;
  e->ok = true;
  FlushEntry(e);
  BufferedFile* h = e->handle;
  // Data held unwritten for an append mode file was written at its end.
  if (HoldsUnwritten(h) && InAppendMode(e)) return true;
  FlushFileData(h);
  int32_t size = MeasureFile(h);
  return SeekFile(h, size, kSeekStart);
}

int32_t EntryFileLength(FileEntry* e) {
  if (!e || !e->handle) return 0;
  FlushEntry(e);
  return MeasureFile(e->handle);
}

void InstallFileEntries() {
  g_depthRelease.files = ReleaseFilesAtDepth;
  g_fileLinks.closeLibraryFile = CloseByName;
}

}  // namespace quen::data
