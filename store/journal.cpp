/*
 * Builds journal bytes in memory, parses them back and handles the lock that marks a writer at
 * work. MakeJournalHead and MakeJournalEntry only return buffers; writing them out is left to the
 * caller. ReadJournal decodes the same layout through ReadFullyAt and hands back entries in file
 * order without applying them. No state is kept between calls.
 */
#include "store/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quen::store {

namespace {

const char kMagic[8] = {'Q', 'u', 'e', 'n', 'J', 'r', 'n', 'l'};
const char kEntryMagic[4] = {'Q', 'J', 'E', '1'};
constexpr int kUnitBytes = 64;

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Fnv(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

bool SetLock(int fd, short type, int cmd, struct flock* out) {
  struct flock fl;
  // Zeroing also clears l_pid, which the OFD lock commands require to be 0.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, cmd, &fl) == 0) {
      if (out) *out = fl;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

ssize_t ReadFullyAt(int fd, uint8_t* p, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = pread(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    done += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(done);
}

void MakeJournalHead(uint8_t head[kJournalHeadSize], uint64_t originalSize) {
  std::memset(head, 0, kJournalHeadSize);
  std::memcpy(head, kMagic, 8);
  head[8] = 1;
  for (int i = 0; i < 8; ++i) head[16 + i] = static_cast<uint8_t>(originalSize >> (8 * i));
}

// The unit count is not checked here, but ReadJournal stops at 0 or more than kJournalMaxRun, so
// longer runs must be split: 300 units become entries of 256 and 44.
std::vector<uint8_t> MakeJournalEntry(uint32_t unit, const uint8_t* data, uint32_t units) {
  size_t bytes = static_cast<size_t>(units) * kUnitBytes;
  std::vector<uint8_t> e(kJournalEntryHead + bytes);
  Put32(e.data(), unit);
  Put32(e.data() + 4, units);
  Put32(e.data() + 8, Fnv(data, bytes));
  std::memcpy(e.data() + 12, kEntryMagic, 4);
  std::memcpy(e.data() + kJournalEntryHead, data, bytes);
  return e;
}

int ReadJournal(int fd, uint64_t& originalSize, std::vector<JournalEntry>& entries) {
  entries.clear();
  uint8_t head[kJournalHeadSize];
  if (ReadFullyAt(fd, head, sizeof head, 0) != kJournalHeadSize) return 0;
  if (std::memcmp(head, kMagic, 8) != 0 || Get32(head + 8) != 1) return -1;
  originalSize = 0;
  for (int i = 0; i < 8; ++i) originalSize |= static_cast<uint64_t>(head[16 + i]) << (8 * i);
  off_t at = kJournalHeadSize;
  for (;;) {
    uint8_t e[kJournalEntryHead];
    if (ReadFullyAt(fd, e, sizeof e, at) != kJournalEntryHead || std::memcmp(e + 12, kEntryMagic, 4) != 0) break;
    uint32_t count = Get32(e + 4);
    // Checked before the resize, so a damaged count cannot ask for more than 256 × 64 = 16384
    // bytes.
    if (count == 0 || count > kJournalMaxRun) break;
    JournalEntry entry;
    entry.unit = Get32(e);
    entry.data.resize(static_cast<size_t>(count) * kUnitBytes);
    if (ReadFullyAt(fd, entry.data.data(), entry.data.size(), at + kJournalEntryHead) !=
        static_cast<ssize_t>(entry.data.size()))
      break;
    if (Fnv(entry.data.data(), entry.data.size()) != Get32(e + 8)) break;
    // Advances only past a verified entry: with 2 units, the first one spans 16 + 128 bytes and
    // the next starts at 208.
    at += kJournalEntryHead + static_cast<off_t>(entry.data.size());
    entries.push_back(std::move(entry));
  }
  return 1;
}

bool JournalLive(int fd) {
  struct flock fl;
  if (!SetLock(fd, F_WRLCK, F_OFD_GETLK, &fl)) return false;
  // The query overwrites fl with a conflicting lock, or sets F_UNLCK if there is none; a lock held
  // through this same open file description does not conflict.
  return fl.l_type != F_UNLCK;
}

// F_OFD_SETLK fails at once instead of waiting. The lock belongs to the open file description, so
// it lasts until released or the last duplicate of fd is closed.
bool LockJournal(int fd, bool take) { return SetLock(fd, take ? F_WRLCK : F_UNLCK, F_OFD_SETLK, nullptr); }

}  // namespace quen::store
