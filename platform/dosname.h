// DOS-style file names on a Linux file system.
//
// Programs and their data name files the DOS way: "\" or "/" separators, an
// optional drive prefix ("C:"), any letter case. This layer turns such a name
// into the Linux path to open, and into the comparison key (an absolute,
// upper-case path) used where names are compared or shown.
//
// Drives: a drive letter names the root of a Linux directory tree, "/" unless
// the environment variable QUEN_DRIVE_<letter> (for example QUEN_DRIVE_D=/mnt/d)
// names another. "C:\X" is the absolute path "X" under that root; "C:X" (no
// separator after the colon) is relative to the current directory, since the
// process has one current directory for all drives.
#pragma once

#include <cstddef>
#include <string>

namespace quen::platform {

// The Linux path for a DOS-style name: separators become "/", a drive prefix is
// dropped (see above for what a drive means here), and each existing path
// component is matched case-insensitively against the directory. Components that
// do not exist keep the case as given (so a new file is created with the name as
// written). Relative names stay relative to the current directory.
std::string LinuxPath(const char* dosName);

// The absolute comparison key of a name: LinuxPath made absolute, "." and ".."
// removed, upper-cased.
std::string NameKey(const char* dosName);

// True if the name resolves to an existing file or directory.
bool NameExists(const char* dosName);

// The drive letter a name names ('A'..'Z'), or the current drive 'C' when it has none.
char NameDrive(const char* dosName);

// The current directory as the process sees it (never upper-cased, so that it
// can be opened again); "" if it cannot be read.
std::string CurrentDirectory();

}  // namespace quen::platform
