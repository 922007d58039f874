// DOS-style names resolved case-insensitively on a Linux file system.
#include "platform/dosname.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quen::platform {

namespace {

// Splits a backslash-style name into components and matches each one against what is on disk.
// LinuxPath does this work; NameKey and NameExists build on its result, while NameDrive looks at
// the prefix alone. Nothing is cached: each resolution reads the environment and the directories
// again, so the same name can resolve differently once a file is created or removed.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const char* s) {
  // s[1] is read only after s[0] proved to be a letter, so an empty string is never read past its
  // end.
  return s && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as an existing entry here,
  // whereas NameExists uses stat and reports false for it.
  return lstat(path.c_str(), &st) == 0;
}

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  // Equal only when both strings ended together; a mere prefix does not match.
  return *a == *b;
}

// The entry of directory `dir` that matches `name` without regard to case; when
// several do (a Linux directory may hold "A" and "a"), the smallest in byte
// order, so the choice does not depend on the directory's order. Empty if none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = readdir(d)) {
    if (SameNoCase(e->d_name, name.c_str()) && (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0))
      best = e->d_name;
  }
  closedir(d);
  return best;
}

std::string DriveRoot(char letter) {
  char key[] = "QUEN_DRIVE_X";
  // Index 11 is the X placeholder: letter 'd' looks up QUEN_DRIVE_D.
  key[11] = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const char* root = std::getenv(key);
  if (!root || !*root) return "/";
  std::string r = root;
  // LinuxPath appends the first component directly, so the root must end in a slash: "/mnt/d"
  // becomes "/mnt/d/".
  if (r.back() != '/') r += '/';
  return r;
}

}  // namespace

std::string LinuxPath(const char* dosName) {
  if (!dosName || !*dosName) return {};
  const char* s = dosName;
  std::string result;
  bool absolute = false;
  if (HasDrive(s)) {
    char letter = s[0];
    s += 2;
    if (IsSeparator(*s)) {
      result = DriveRoot(letter);
      absolute = true;
    }
  } else if (IsSeparator(*s)) {
    result = "/";
    absolute = true;
  }
  std::vector<std::string> parts;
  std::string cur;
  for (; *s; ++s) {
    if (IsSeparator(*s)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += *s;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // No components are left for "C:", which gives ".", or for "\", which gives "/".
  if (parts.empty()) return absolute ? result : std::string(".");

  bool resolving = true;  // stops at the first component that does not exist
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string name = part;
    if (resolving && part != "." && part != "..") {
      std::string exact = result + part;
      // An exact spelling wins over any other case; the directory is scanned only when it is
      // absent.
      if (!Exists(exact)) {
        std::string dir = result.empty() ? std::string(".") : result;
        std::string match = MatchEntry(dir, part);
        // With /usr present but nothing like "Nope" in it, "\Usr\Nope\Bin" gives "/usr/Nope/Bin":
        // the rest is copied as written.
        if (match.empty()) resolving = false;
        else name = match;
      }
    }
    result += name;
    if (i + 1 < parts.size()) result += '/';
  }
  return result;
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  if (!getcwd(buf.data(), buf.size())) return {};
  return std::string(buf.data());
}

std::string NameKey(const char* dosName) {
  std::string path = LinuxPath(dosName);
  if (path.empty()) return {};
  if (path[0] != '/') {
    std::string cwd = CurrentDirectory();
    path = (cwd.empty() ? std::string("/") : cwd + "/") + path;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // Works on the text alone, without following links; ".." at the root is dropped.
      // "/Data/../x.txt" ends as "/X.TXT".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string key;
  for (const std::string& p : parts) key += "/" + p;
  if (key.empty()) key = "/";
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

bool NameExists(const char* dosName) {
  if (!dosName || !*dosName) return false;
  struct stat st;
  return stat(LinuxPath(dosName).c_str(), &st) == 0;
}

char NameDrive(const char* dosName) {
  if (HasDrive(dosName)) return static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0])));
  return 'C';
}

}  // namespace quen::platform
