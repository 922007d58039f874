// Inspection of record files: a read-only walk over a file image in memory.
// Every access is checked against the image, every walk is bounded by the
// number of units, so a damaged or foreign file can neither crash nor hang it.
#include "store/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "store/journal.h"

namespace quen::store {

namespace {

// A block starts with a four-byte link to the next block and a flag byte, so data begins at byte
// 5: a small block of one unit holds 64 - 5 = 59 data bytes, and a large one of 16 units holds
// 1024 - 5 = 1019.
constexpr int kUnitBytes = 64;
constexpr int kMaxRecord = 32767;
constexpr int kMaxIndexDepth = 32;
constexpr int kMaxProblemLines = 2000;  // further problems are counted, not printed

// Each unit starts as kUnknown and is claimed by the header, a free list or a record chain. A unit
// still unknown after these walks belongs to nothing and is reported as an orphan.
enum UnitState : uint8_t { kUnknown = 0, kHeaderUnit, kSmallFreeUnit, kLargeFreeUnit, kUsedUnit };

// The value is put together byte by byte, least significant first, so neither the byte order of
// the host nor the alignment of the pointer matters.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Working state handed through all the checks of one image. The vectors state, owner, indexPage
// and headKind are indexed by unit number and have c.units elements, so a unit number taken from
// the file must be checked against units before it is used as an index.
struct Ctx {
  const uint8_t* data;
  size_t size;
  uint64_t units;   // whole units in the image
  uint32_t end;     // the header's end
  FILE* out;
  InspectOptions opt;
  InspectResult res;
  std::vector<uint8_t> state;
  // The head unit of the record that claimed a unit; it has a meaning only where state is
  // kUsedUnit.
  std::vector<uint32_t> owner;
  std::vector<uint8_t> indexPage;  // 1 where an index page starts
  std::vector<std::string> entries;
  std::vector<uint8_t> headKind;   // the kind of the record that starts at a unit
  bool classFile = true;           // record kinds of a class file only (not the swap file)
  bool rootRequired = true;        // records without an index root are a problem
  struct Ref {
    uint32_t page;
    int entry;
    uint32_t pos;
    const char* what;
  };
  // Collected during the index walk and resolved only after Records has run, because headKind is
  // not filled in before that.
  std::vector<Ref> refs;           // records named by index entries
  int strings = 0;                 // string records
  int strayPages = 0;              // index pages the root does not reach
};

enum HeadKind : uint8_t { kNoHead = 0, kStringHead, kCompoundHead, kIndexHead, kOtherHead };

// Counts every problem, keeps the text of the first one in the result even without an output
// stream, and prints up to the line limit. The arguments are started anew for each formatting,
// since a va_list cannot be used again once a print function has consumed it.
void Problem(Ctx& c, const char* format, ...) {
  ++c.res.problems;
  if (c.res.problems == 1) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(c.res.first, sizeof c.res.first, format, args);
    va_end(args);
  }
  if (!c.out || c.res.problems > kMaxProblemLines) return;
  std::fputs("PROBLEM: ", c.out);
  va_list args;
  va_start(args, format);
  std::vfprintf(c.out, format, args);
  va_end(args);
  std::fputc('\n', c.out);
}

void Print(Ctx& c, const char* format, ...) {
  if (!c.out) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(c.out, format, args);
  va_end(args);
}

// Does no checking of its own: the caller must have made sure that the unit lies inside the image.
const uint8_t* Unit(const Ctx& c, uint32_t u) { return c.data + static_cast<size_t>(u) * kUnitBytes; }

// A block of the size lies wholly inside the file and below the header's end.
bool Inside(const Ctx& c, uint32_t u, bool large) {
  // The 64-bit span makes the sums below 64-bit too, so a unit number near the top of its range
  // cannot wrap: 4294967280 + 16 stays above the file's size instead of becoming 0. Unit 0 is the
  // header and is refused as a block.
  uint64_t span = large ? 16 : 1;
  if (u == 0 || (large && u % 16 != 0)) return false;
  return u + span <= c.units && u + span <= c.end;
}

// The mark takes the first four data bytes, which are bytes 5 to 8 of the block.
bool IsFreeMark(const uint8_t* block) { return std::memcmp(block + 5, "####", 4) == 0; }

// Stops at the first zero byte, after n input bytes, or once max output characters are reached. An
// escape is added whole, so the result can pass max by up to three: 15 characters and then a byte
// 07 give 19 with a max of 16.
std::string Printable(const uint8_t* p, size_t n, size_t max) {
  std::string s;
  for (size_t i = 0; i < n && s.size() < max; ++i) {
    uint8_t ch = p[i];
    if (ch == 0) break;
    if (ch == 0x01) s += '|';
    else if (ch == '\r') s += "\\r";
    else if (ch == '\n') s += "\\n";
    else if (ch < 32 || ch >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", ch);
      s += hex;
    } else {
      s += static_cast<char>(ch);
    }
  }
  return s;
}

// A 10-byte cell as text. In index entries integers are stored most
// significant byte first (reversed).
std::string CellText(const uint8_t* cell, bool keyForm) {
  // The low four bits of byte 9 are the type and byte 8 is the size, which for a string counts the
  // terminating zero: size 4 means three characters.
  uint8_t type = cell[9] & 0x0f;
  bool allZero = true;
  for (int i = 0; i < 10; ++i) allZero = allZero && cell[i] == 0;
  if (allZero) return "null";
  char buf[64];
  // A string of size 1 to 8 has its characters in the cell itself. With a larger size the first
  // four bytes name a string record instead, and printing them as text would show a unit number as
  // characters.
  if ((type == 1 || type == 5) && !(cell[9] & 0x10) && cell[8] >= 1 && cell[8] <= 8) {
    return "\"" + Printable(cell, static_cast<size_t>(cell[8] - 1), 16) + "\"";
  }
  if (type == 12 || type == 3 || type == 4) {
    // With the most significant byte first, a plain byte comparison puts non-negative integers in
    // numeric order: 2 is 00 00 00 02 and comes before 256, which is 00 00 01 00.
    uint32_t v = keyForm ? (static_cast<uint32_t>(cell[0]) << 24) | (static_cast<uint32_t>(cell[1]) << 16) |
                               (static_cast<uint32_t>(cell[2]) << 8) | cell[3]
                         : Get32(cell);
    std::snprintf(buf, sizeof buf, "%s %d", type == 12 ? "int" : type == 3 ? "date" : "time",
                  static_cast<int32_t>(v));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "(%08lx%04x%04x%02x%02x)", static_cast<unsigned long>(Get32(cell)), Get16(cell + 4),
                Get16(cell + 6), cell[8], cell[9]);
  return buf;
}

// The text of a key cell, with a stored string (a string cell of 8 or more
// characters naming a string record of this file) shown as its characters when
// the record is sound; any doubt leaves the cell form.
std::string KeyCellText(const Ctx& c, const uint8_t* cell) {
  uint8_t type = cell[9] & 0x0f;
  // This is called during the index walk, before the records have been checked, so everything that
  // is read through the position is tested here first.
  if ((type == 1 || type == 5) && !(cell[9] & 0x10) && cell[8] > 8) {
    uint32_t pos = Get32(cell);
    if (pos > 0 && pos < c.units) {
      const uint8_t* b = Unit(c, pos);
      const bool large = b[4] & 1;
      const size_t room = large ? 1019 : 59;
      const uint8_t* d = b + 5;
      // The block must be the first of its record, hold a string record and agree with the cell on
      // the size. The string must also fit in this one block, because the link is not followed: a
      // small block has room for a size of at most 59 - 8 = 51.
      if ((b[4] & 2) && (!large || (pos % 16 == 0 && pos + 16 <= c.units)) && d[0] == 1 && d[1] == 34 &&
          d[5] == cell[8] && static_cast<size_t>(d[5]) + 8 <= room)
        return "\"" + Printable(d + 8, static_cast<size_t>(d[5] - 1), 80) + "\"";
    }
  }
  return CellText(cell, true);
}

// The end field counts units, so it should equal the number of whole units in the file. A mismatch
// is reported but does not stop the inspection; the later walks stay below the smaller of the two.
void Header(Ctx& c) {
  const uint8_t* h = c.data;
  Print(c, "Header: version %u, flags %02x, end %u, small free head %u, large free head %u, index root %u\n",
        Get16(h + 6), h[5], c.end, Get32(h + 12), Get32(h + 16), Get32(h + 20));
  if (c.size % kUnitBytes != 0)
    Problem(c, "file length %zu is not a whole number of 64-byte units", c.size);
  if (c.end > c.units) Problem(c, "header end %u lies beyond the file (%llu units)", c.end, static_cast<unsigned long long>(c.units));
  else if (c.end < c.units) Problem(c, "%llu units past the header end %u", static_cast<unsigned long long>(c.units - c.end), c.end);
  if (c.end == 0) Problem(c, "header end is 0");
  for (int i = 24; i < 30; ++i)
    if (h[i] != 0) {
      Problem(c, "header bytes 24-29 are not zero");
      break;
    }
}

// Follows one free list and marks its units in state, which Chain and Records rely on afterwards.
// At the first bad block the walk stops, since its link cannot be followed with any meaning; free
// blocks behind it stay unmarked and are reported by Records.
void FreeList(Ctx& c, bool large) {
  const char* what = large ? "large" : "small";
  uint32_t u = Get32(c.data + (large ? 16 : 12));
  int count = 0;
  uint64_t steps = 0;
  std::string list;
  while (u != 0) {
    if (++steps > c.units) {
      Problem(c, "%s free list does not end", what);
      break;
    }
    if (!Inside(c, u, large)) {
      Problem(c, "%s free list: block %u lies outside the file or off its boundary", what, u);
      break;
    }
    uint8_t expect = large ? kLargeFreeUnit : kSmallFreeUnit;
    // A block already carrying this list's own mark was passed earlier in the same walk, so the
    // list is a cycle.
    if (c.state[u] == expect) {
      Problem(c, "%s free list comes back to block %u", what, u);
      break;
    }
    if (c.state[u] != kUnknown) {
      Problem(c, "%s free list: block %u is on the other free list", what, u);
      break;
    }
    const uint8_t* b = Unit(c, u);
    // A free block carries the first-block flag (2) and, if large, the large flag (1) as well,
    // with no other bit: exactly 3 or 2.
    if (b[4] != (large ? 3 : 2) || !IsFreeMark(b)) {
      Problem(c, "%s free list: block %u is not a free block (flags %02x)", what, u, b[4]);
      break;
    }
    for (uint32_t k = 0; k < (large ? 16u : 1u); ++k) c.state[u + k] = expect;
    ++count;
    // The rest of a free block's data is zero.
    size_t bytes = large ? 1024 : kUnitBytes;
    // Bytes 0 to 8 are the link, the flags and the free mark, so the check begins at 9. One report
    // for each block is enough.
    for (size_t k = 9; k < bytes; ++k)
      if (b[k] != 0) {
        Problem(c, "%s free block %u holds data (byte %zu is %02x)", what, u, k, b[k]);
        break;
      }
    if (c.opt.listFree) list += " " + std::to_string(u);
    u = Get32(b);
  }
  Print(c, "Free %s blocks: %d%s\n", what, count, list.c_str());
  if (large) c.res.largeFree = count;
  else c.res.smallFree = count;
}

// A cell of an entry that names a record of this file: a stored long string
// or a compound (its position), or, for the string entries of the file (kind
// 127: hash -> string record), the bare position of the pointer.
uint32_t NamedRecord(const uint8_t* cell, bool bare) {
  // Returns the unit number a cell refers to, or 0 when it names no record. 0 can serve as the
  // answer because unit 0 is the header and never the start of a record.
  uint8_t type = cell[9] & 0x0f;
  uint32_t pos = Get32(cell);
  if (pos == 0) return 0;
  if (type == 2 || type == 6 || type == 10) return pos;
  if ((type == 1 || type == 5) && cell[8] > 8 && !(cell[9] & 0x10)) return pos;
  if (bare && type == 0) return pos;
  return 0;
}

// An entry is 48 bytes: the kind byte, the object cell at 1, the attribute cell at 11, a
// probability byte at 21, the value cell at 22, the pointer cell at 32 and the right subtree at
// 44. When the high bit of the kind is set, a name stands from byte 11 on, and reading it as cells
// would produce false references.
void NoteRefs(Ctx& c, uint32_t page, int i, const uint8_t* e) {
  bool key = (e[0] & 0x80) != 0;
  bool strings = e[0] == 127;
  if (uint32_t p = NamedRecord(e + 1, false)) c.refs.push_back({page, i, p, "object"});
  if (!key) {
    if (uint32_t p = NamedRecord(e + 11, false)) c.refs.push_back({page, i, p, "attribute"});
    if (uint32_t p = NamedRecord(e + 22, false)) c.refs.push_back({page, i, p, "value"});
  }
  if (uint32_t p = NamedRecord(e + 32, strings)) c.refs.push_back({page, i, p, "pointer"});
}

// Walks the tree in key order: the leftmost subtree, then each entry followed by its right
// subtree. leafDepth is -1 until the first leaf sets it, and previous holds the last entry seen
// across page borders, so order is checked over the whole tree and not just within a page.
void IndexPage(Ctx& c, uint32_t pos, int depth, bool root, int& leafDepth, std::vector<uint8_t>& previous) {
  if (depth > kMaxIndexDepth) {
    Problem(c, "index deeper than %d levels at page %u (a cycle?)", kMaxIndexDepth, pos);
    return;
  }
  if (!Inside(c, pos, true)) {
    Problem(c, "index page %u lies outside the file or off a 16-unit boundary", pos);
    return;
  }
  // A page is entered once at most, so damaged pointers that form a cycle or share a subtree
  // cannot make the walk repeat itself.
  if (c.indexPage[pos]) {
    Problem(c, "index page %u is reached twice", pos);
    return;
  }
  c.indexPage[pos] = 1;
  ++c.res.indexPages;
  const uint8_t* b = Unit(c, pos);
  // An index page is one large block: both flag bits set, no free mark, and a link of 0 because it
  // has no continuation.
  if ((b[4] & 3) != 3 || IsFreeMark(b) || Get32(b) != 0) {
    Problem(c, "index page %u is not a live single-block large record (flags %02x)", pos, b[4]);
    return;
  }
  const uint8_t* p = b + 5;
  if (Get16(p) != 0x0011) Problem(c, "index page %u has marker %04x, not 0011", pos, Get16(p));
  int m = p[2];
  if (m > 20) {
    Problem(c, "index page %u has a count of %d (more than 20)", pos, m);
    // The count is cut to 20 so that the entries read below stay inside the block: 8 + 48 * 20 =
    // 968 of the 1019 data bytes.
    m = 20;
  } else if (!root && m < 10) {
    Problem(c, "index page %u holds %d entries (fewer than 10)", pos, m);
  }
  if (root && m == 0) Problem(c, "index root %u is empty", pos);
  uint32_t p0 = Get32(p + 4);
  bool leaf = p0 == 0;
  if (leaf) {
    // All leaves must lie at the same depth; the first one met sets the depth that the others are
    // compared with.
    if (leafDepth < 0) leafDepth = depth;
    else if (leafDepth != depth) Problem(c, "index leaf %u at depth %d, others at %d", pos, depth, leafDepth);
  }
  // This subtree holds the keys before entry 0, so it is walked first and leaves its last entry in
  // previous for the comparison below.
  if (!leaf) IndexPage(c, p0, depth + 1, false, leafDepth, previous);
  for (int i = 0; i < m; ++i) {
    const uint8_t* e = p + 8 + 48 * i;
    uint32_t right = Get32(e + 44);
    if ((right == 0) != leaf) Problem(c, "index page %u entry %d: subtree pointers of a leaf and an inner page mixed", pos, i);
    // Ties beyond the key length of an operation are not ordered: compare the
    // kind byte and the significant part of the object only.
    if (!previous.empty()) {
      // Gives the number of bytes of the object cell that count in a comparison: the characters
      // without the terminating zero for a string held in the cell, otherwise all ten.
      auto significant = [](const uint8_t* cell) {
        uint8_t type = cell[9] & 0x0f;
        if ((type == 1 || type == 5) && !(cell[9] & 0x10) && cell[8] >= 1 && cell[8] <= 8) return cell[8] - 1;
        return 10;
      };
      int a = significant(previous.data() + 1), bsig = significant(e + 1);
      // The shorter object decides how far the comparison goes, with one byte more for the kind.
      // For objects "ab" and "abcd" the lengths are 2 and 4, so three bytes are compared and the
      // two entries count as a tie.
      int L = 1 + (a < bsig ? a : bsig);
      if (std::memcmp(previous.data(), e, static_cast<size_t>(L)) > 0)
        Problem(c, "index entries out of order at page %u entry %d", pos, i);
    }
    previous.assign(e, e + 48);
    ++c.res.indexEntries;
    NoteRefs(c, pos, i, e);
    if (c.opt.listIndex) {
      char line[512];
      if (e[0] & 0x80) {
        std::snprintf(line, sizeof line, "  key kind %d object %s name \"%s\" pointer %s", e[0] & 0x7f,
                      CellText(e + 1, true).c_str(), Printable(e + 11, 19, 40).c_str(), CellText(e + 32, true).c_str());
      } else {
        // The probability is shown as 127 minus the stored byte, so 27 is printed as 100; a stored
        // 0 is printed as -1.
        std::snprintf(line, sizeof line, "  rule kind %d object %s attribute %s probability %d value %s pointer %s", e[0],
                      KeyCellText(c, e + 1).c_str(), KeyCellText(c, e + 11).c_str(), e[21] ? 127 - e[21] : -1,
                      CellText(e + 22, true).c_str(), CellText(e + 32, true).c_str());
      }
      // The lines are kept and printed after the record totals, so the listing is not broken up by
      // problem lines.
      c.entries.emplace_back(line);
    }
    if (!leaf && right != 0) IndexPage(c, right, depth + 1, false, leafDepth, previous);
  }
}

bool IsStringRecord(const std::vector<uint8_t>& d) { return d.size() >= 8 && d[0] == 1 && d[1] == 34; }
bool IsCompoundRecord(const std::vector<uint8_t>& d) { return d.size() >= 34 && d[0] == 2 && (d[1] == 34 || d[1] == 35); }
bool LooksLikeIndexPage(const std::vector<uint8_t>& d, bool large, int blocks) {
  return large && blocks == 1 && d.size() >= 8 && Get16(d.data()) == 0x0011 && d[2] <= 20;
}

// A cell written in the element text of a structure or array: "(" + 20
// lower-case hexadecimal digits + ")". False (with the reason) when it is not.
bool CellFormOk(const uint8_t* p, size_t n, const char** why) {
  // The length is tested first, so p[21] is read only when the element is long enough. The caller
  // has already seen the opening bracket.
  if (n != 22 || p[21] != ')') {
    *why = "is not 22 characters in brackets";
    return false;
  }
  for (size_t i = 1; i < 21; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f'))) {
      *why = "holds a character that is no lower-case hexadecimal digit";
      return false;
    }
  auto hex = [&](size_t from, size_t len) {
    uint32_t v = 0;
    for (size_t i = from; i < from + len; ++i) v = v * 16 + static_cast<uint32_t>(p[i] <= '9' ? p[i] - '0' : p[i] - 'a' + 10);
    return v;
  };
  // The last two digits are byte 9 of the cell, with the type in the low four bits. 01 passes; 07,
  // 0d and 41 are refused, the last because of its high bits.
  uint32_t type = hex(19, 2);
  if ((type & 0x0f) == 7 || (type & 0x0f) > 12 || (type & 0xc0)) {
    *why = "has no type of a value";
    return false;
  }
  return true;
}

// Checks the contents of a record of the store's own kinds.
void CheckContents(Ctx& c, uint32_t head, const std::vector<uint8_t>& d) {
  if (IsStringRecord(d)) {
    // A string record has its total length at byte 2, type at 4, size at 5 and characters from 8.
    // Twelve characters give size 13 with the terminating zero, and a total of 21.
    int total = Get16(d.data() + 2);
    int size = d[5];
    uint8_t type = d[4] & 0x0f;
    if (static_cast<size_t>(total) > d.size()) {
      Problem(c, "record %u: string record of %d bytes in a chain of %zu", head, total, d.size());
      return;
    }
    if (total != 8 + size) Problem(c, "record %u: string record length %d does not match its size %d", head, total, size);
    if (type != 1 && type != 5) Problem(c, "record %u: string record of type %d", head, type);
    if (d[6] != 0 || d[7] != 0) Problem(c, "record %u: string record with bytes 6-7 not zero", head);
    // The size byte may disagree with the total length checked above, so it needs its own bound
    // before the characters are read.
    if (size < 1 || static_cast<size_t>(8 + size) > d.size()) return;
    const uint8_t* chars = d.data() + 8;
    const void* zero = std::memchr(chars, 0, static_cast<size_t>(size - 1));
    if (zero) Problem(c, "record %u: string record of size %d ends after %td characters", head, size,
                      static_cast<const uint8_t*>(zero) - chars);
    else if (chars[size - 1] != 0) Problem(c, "record %u: string record without its terminating zero", head);
    return;
  }
  if (IsCompoundRecord(d)) {
    // A compound record is a header of 34 bytes, the text and a terminating zero, so its total
    // length is 35 plus the length of the text.
    int total = Get16(d.data() + 2);
    uint8_t type = d[4] & 0x0f;
    if (static_cast<size_t>(total) > d.size()) {
      Problem(c, "record %u: compound record of %d bytes in a chain of %zu", head, total, d.size());
      return;
    }
    if (type != 2 && type != 6 && type != 10) Problem(c, "record %u: compound record of type %d", head, type);
    // Unlike a string's size byte, this one is a fixed 32 and says nothing about the length of the
    // text.
    if (d[5] != 32) Problem(c, "record %u: compound record with size byte %d, not 32", head, d[5]);
    if (total < 35) {
      Problem(c, "record %u: compound record length %d is shorter than its header", head, total);
      return;
    }
    const uint8_t* text = d.data() + 34;
    size_t want = static_cast<size_t>(total - 35);
    // The search takes in the byte where the zero belongs. With a total of 40 the text has 5
    // characters and the zero must be at text[5]; if none is found, len becomes 6, which cannot
    // match, and the record is reported.
    const void* zero = std::memchr(text, 0, want + 1);
    size_t len = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : want + 1;
    if (len != want) {
      Problem(c, "record %u: compound record text of %zu bytes where its length says %zu", head, len, want);
      return;
    }
    uint16_t words = Get16(d.data() + 18), capacity = Get16(d.data() + 22);
    if (words > 256 || capacity > 256) Problem(c, "record %u: %u words, capacity %u (more than 256)", head, words, capacity);
    if (type == 10 || (d[6] & 1)) return;  // lines of a text, or the older text form
    // The element text: elements separated by 0x01; one that begins with "("
    // is a cell.
    size_t start = 0;
    int element = 0;
    // The loop runs up to and including want, so that the end of the text closes the last element,
    // which has no separator behind it. Empty elements are not checked but still count in the
    // element number.
    for (size_t i = 0; i <= want; ++i) {
      if (i < want && text[i] != 0x01) continue;
      if (i > start && text[start] == '(') {
        const char* why = nullptr;
        if (!CellFormOk(text + start, i - start, &why)) {
          Problem(c, "record %u: element %d %s", head, element, why);
          return;
        }
      }
      start = i + 1;
      ++element;
    }
  }
}

// Sorts the record into a kind, which the check of the index references needs later, and then
// lists it if asked. Whether it is an index page is decided by the index walk having reached it,
// not by its contents; a page that only looks like one is reported as stray.
void Describe(Ctx& c, uint32_t head, bool large, bool locked, int blocks, const std::vector<uint8_t>& d) {
  if (c.indexPage[head]) c.headKind[head] = kIndexHead;
  else if (IsStringRecord(d)) c.headKind[head] = kStringHead, ++c.strings;
  else if (IsCompoundRecord(d)) c.headKind[head] = kCompoundHead;
  else c.headKind[head] = kOtherHead;
  if (c.headKind[head] == kStringHead || c.headKind[head] == kCompoundHead) CheckContents(c, head, d);
  if (c.headKind[head] == kOtherHead) {
    if (LooksLikeIndexPage(d, large, blocks)) {
      ++c.strayPages;
      Problem(c, "record %u: an index page that the index root does not reach", head);
    } else if (c.classFile) {
      Problem(c, "record %u: no record kind of a class file (no string, compound or index record)", head);
    }
  }
  if (!c.opt.listRecords) return;
  char where[64];
  std::snprintf(where, sizeof where, "Record %u (%d %s block%s%s)", head, blocks, large ? "large" : "small",
                blocks == 1 ? "" : "s", locked ? ", locked" : "");
  if (c.indexPage[head]) {
    Print(c, "%s: index page, %d entries\n", where, d.size() > 2 ? d[2] : 0);
    return;
  }
  if (IsStringRecord(d)) {
    Print(c, "%s: string record, length %d, type %02x, size %d: \"%s\"\n", where, Get16(d.data() + 2), d[4], d[5],
          Printable(d.data() + 8, d.size() - 8, 60).c_str());
    return;
  }
  if (IsCompoundRecord(d)) {
    uint8_t type = d[4] & 0x0f;
    const char* kind = type == 2 ? "structure" : type == 6 ? "array" : type == 10 ? "text" : "compound";
    Print(c, "%s: %s record%s, length %d, type %02x, size %d, lines %u, words %u, capacity %u, flags %04x, indent %u, line count %u: \"%s\"\n",
          where, kind, d[1] == 35 ? " (continued lines)" : "", Get16(d.data() + 2), d[4], d[5], Get16(d.data() + 8), Get16(d.data() + 18),
          Get16(d.data() + 22), Get16(d.data() + 24), Get16(d.data() + 28), Get32(d.data() + 14),
          Printable(d.data() + 34, d.size() - 34, 60).c_str());
    return;
  }


  // A record of another kind is shown by its first 16 data bytes.
  std::string hex;
  for (size_t i = 0; i < d.size() && i < 16; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02x", d[i]);
    hex += h;
  }
  Print(c, "%s: data %s\n", where, hex.c_str());
}

// Claims the blocks of one record by following the links and joins their data for Describe. A
// broken chain is reported and cut there, but the record is still counted and described with what
// was gathered, so a reference to it is not reported as dangling merely for that.
void Chain(Ctx& c, uint32_t head, bool large) {
  std::vector<uint8_t> d;
  uint32_t u = head;
  int blocks = 0;
  bool locked = (Unit(c, head)[4] & 4) != 0;
  uint64_t steps = 0;
  while (u != 0) {
    if (++steps > c.units) break;
    if (!Inside(c, u, large)) {
      Problem(c, "record %u: block %u lies outside the file or off its boundary", head, u);
      break;
    }
    // The owner tells the two cases apart: a block claimed by this same head means a cycle, one
    // claimed by another head means two records share it.
    if (c.state[u] == kUsedUnit) {
      if (c.owner[u] == head) Problem(c, "record %u: the chain comes back to block %u", head, u);
      else Problem(c, "record %u: block %u belongs to record %u too", head, u, c.owner[u]);
      break;
    }
    if (c.state[u] == kSmallFreeUnit || c.state[u] == kLargeFreeUnit) {
      Problem(c, "record %u: block %u is on a free list", head, u);
      break;
    }
    const uint8_t* b = Unit(c, u);
    if (u != head) {
      // The first-block flag may stand only on the head. A continuation that carries it starts a
      // record of its own, which Records will walk from there.
      if (b[4] & 2) {
        Problem(c, "record %u: block %u is the first block of another record", head, u);
        break;
      }
      if (((b[4] & 1) != 0) != large) {
        Problem(c, "record %u: block %u is of the other size", head, u);
        break;
      }
    }
    for (uint32_t k = 0; k < (large ? 16u : 1u); ++k) {
      c.state[u + k] = kUsedUnit;
      c.owner[u + k] = head;
    }
    ++blocks;
    size_t per = large ? 1019 : 59;
    // Once the limit is reached no more data is collected, which bounds the memory for a very long
    // chain; the remaining blocks are still claimed and checked. The data can pass the limit by
    // less than one block.
    if (d.size() < static_cast<size_t>(kMaxRecord)) d.insert(d.end(), b + 5, b + 5 + per);
    u = Get32(b);
  }
  ++c.res.records;
  Describe(c, head, large, locked, blocks, d);
}

// Needs the free lists and the index walk to be done, since it compares each block with their
// marks. The first pass finds the record heads by their flags, and the second looks for units
// nobody claimed.
void Records(Ctx& c) {
  uint64_t limit = c.end < c.units ? c.end : c.units;
  for (uint64_t u = 1; u < limit;) {
    const uint8_t* b = Unit(c, static_cast<uint32_t>(u));
    bool largeFlag = (b[4] & 1) != 0;
    // A large flag counts only on a 16-unit boundary with the whole block below the limit;
    // otherwise the scan goes on by single units.
    bool large = largeFlag && u % 16 == 0 && u + 16 <= limit;
    if (largeFlag && u % 16 != 0 && (b[4] & 2))
      Problem(c, "block %llu carries the large flag off a 16-unit boundary", static_cast<unsigned long long>(u));
    if ((b[4] & 2) && !IsFreeMark(b)) {
      // Index pages come through here too: the index walk notes them in indexPage but leaves their
      // state unknown, so Chain claims their units like those of other records.
      if (c.state[u] == kUnknown) Chain(c, static_cast<uint32_t>(u), large);
    } else if ((b[4] & 2) && IsFreeMark(b)) {
      uint8_t expect = large ? kLargeFreeUnit : kSmallFreeUnit;
      if (c.state[u] != expect) Problem(c, "free block %llu is on no free list", static_cast<unsigned long long>(u));
    }
    // Stepping over a whole large block keeps its data from being taken for the flag bytes of
    // small blocks.
    u += large ? 16 : 1;
  }
  // Blocks that no record, free list or header claims.
  int orphans = 0;
  uint64_t first = 0;
  for (uint64_t u = 1; u < limit; ++u) {
    if (c.state[u] != kUnknown) continue;
    const uint8_t* b = Unit(c, static_cast<uint32_t>(u));
    if ((b[4] & 2) && IsFreeMark(b)) continue;  // reported above
    // Units are counted, not blocks, so an unclaimed large block adds 16.
    if (orphans++ == 0) first = u;
  }
  if (orphans) Problem(c, "%d units belong to no record and no free list (the first is %llu)", orphans, static_cast<unsigned long long>(first));
}

// The swap file ("swapfile.qns", or "swapXXXX.qns" beside it) holds record
// kinds of its own; a class file only strings, compounds and index pages.
bool LooksLikeSwapFile(const char* name) {
  // Without a name the image is treated as a class file, unless the options say otherwise.
  if (!name) return false;
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  if (strcasecmp(base, "swapfile.qns") == 0) return true;
  // Twelve characters are "swap", four of any kind and ".qns", so the extension must begin at
  // offset 8. Case does not matter.
  return std::strlen(base) == 12 && strncasecmp(base, "swap", 4) == 0 && strcasecmp(base + 8, ".qns") == 0;
}

}  // namespace

// The order of the steps matters: the free lists mark their units, the index walk notes its pages
// and references, Records then claims the rest and fills headKind, and only after that can the
// references be resolved. An image without the right header is given up after one problem.
InspectResult InspectRecordImage(const uint8_t* data, size_t size, const char* name, FILE* out,
                                 const InspectOptions& options) {
  Ctx c{};
  c.data = data;
  c.size = size;
  c.out = out;
  c.opt = options;
  c.res.opened = true;
  Print(c, "File %s: %zu bytes\n", name ? name : "", size);
  // The size test comes first and guarantees a whole header unit, so the fixed header offsets can
  // be read and c.units is at least 1.
  if (size < static_cast<size_t>(kUnitBytes) || std::memcmp(data, "Quen\x1a", 5) != 0) {
    Problem(c, "not a record file (no \"Quen\" header)");
    return c.res;
  }
  c.res.recordFile = true;
  c.units = size / kUnitBytes;
  c.end = Get32(data + 8);
  c.state.assign(static_cast<size_t>(c.units), kUnknown);
  c.owner.assign(static_cast<size_t>(c.units), 0);
  c.indexPage.assign(static_cast<size_t>(c.units), 0);
  c.headKind.assign(static_cast<size_t>(c.units), kNoHead);
  // In both options 1 means yes, a negative value leaves the choice to the code, and any other
  // value means no. By default the kinds follow from the file name, and the index root is required
  // just for a class file.
  c.classFile = options.kinds == 1 || (options.kinds < 0 && !LooksLikeSwapFile(name));
  c.rootRequired = options.rootRequired == 1 || (options.rootRequired < 0 && c.classFile);
  c.state[0] = kHeaderUnit;
  Header(c);
  FreeList(c, false);
  FreeList(c, true);
  uint32_t root = Get32(data + 20);
  if (root) {
    int leafDepth = -1;
    std::vector<uint8_t> previous;
    IndexPage(c, root, 0, true, leafDepth, previous);
  }
  Records(c);
  // The header and the index against the records.
  if (root == 0 && (c.strings > 0 || c.strayPages > 0))
    Problem(c, "header index root is 0, but the file holds %d string records and %d index pages", c.strings,
            c.strayPages);
  else if (root == 0 && c.rootRequired && c.res.records > 0)
    Problem(c, "header index root is 0 in a file with %d records", c.res.records);
  for (const Ctx::Ref& r : c.refs) {
    // The position comes from the file and is checked before it is used as an index. headKind is
    // set at the first unit of a record only, so a reference into the middle of one is dangling as
    // well.
    uint8_t kind = r.pos < c.units ? c.headKind[r.pos] : static_cast<uint8_t>(kNoHead);
    if (kind == kStringHead || kind == kCompoundHead) continue;
    ++c.res.danglingEntries;
    Problem(c, "index page %u entry %d: its %s names unit %u, which is %s", r.page, r.entry, r.what, r.pos,
            r.pos >= c.end ? "beyond the end" : kind == kNoHead ? "no live record" : "no string or compound record");
  }
  Print(c, "Records: %d\n", c.res.records);
  Print(c, "Index: %d pages, %d entries\n", c.res.indexPages, c.res.indexEntries);
  for (const std::string& e : c.entries) Print(c, "%s\n", e.c_str());
  Print(c, "%d problem%s\n", c.res.problems, c.res.problems == 1 ? "" : "s");
  return c.res;
}

// Reads the file into memory, undoes an unfinished transaction in that copy if there is a journal,
// and inspects the result. Both files are opened for reading only, so nothing on disk changes.
InspectResult InspectRecordFile(const char* path, FILE* out, const InspectOptions& options) {
  InspectResult res;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (out) std::fprintf(out, "PROBLEM: cannot open %s\n", path);
    res.problems = 1;
    return res;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kInspectMaxBytes) {
    if (out) std::fprintf(out, "PROBLEM: %s is not a regular file of at most %lld bytes\n", path,
                          static_cast<long long>(kInspectMaxBytes));
    close(fd);
    res.problems = 1;
    return res;
  }
  std::vector<uint8_t> image(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // A read may deliver less than was asked for, so it is repeated until the image is full. If the
  // file ends early or an error occurs, the image is cut to what arrived and inspected as it is.
  while (done < image.size()) {
    ssize_t n = read(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  image.resize(done);
  bool applied = false, live = false;
  int entries = 0;
  std::string jpath = std::string(path) + "-journal";
  int jfd = open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (jfd >= 0) {
    uint64_t original = 0;
    std::vector<JournalEntry> list;
    live = JournalLive(jfd);
    // A live journal is left alone, as its transaction is still under way. The length in the
    // journal is bounded before it is used to size the image.
    if (!live && ReadJournal(jfd, original, list) == 1 && original <= static_cast<uint64_t>(kInspectMaxBytes)) {
      // The image is first grown, if needed, so that the entries can be copied in, and cut to the
      // original length afterwards, which drops units added since.
      if (image.size() < original) image.resize(static_cast<size_t>(original), 0);
      for (const JournalEntry& e : list) {
        uint64_t from = static_cast<uint64_t>(e.unit) * kUnitBytes;
        if (from >= original) continue;
        size_t n = e.data.size();
        // An entry that reaches past the original length is shortened. With an original of 6400
        // bytes, 1024 bytes at unit 90 start at 5760 and 640 of them are copied; an entry at unit
        // 100 is skipped.
        if (from + n > original) n = static_cast<size_t>(original - from);
        std::memcpy(image.data() + from, e.data.data(), n);
      }
      image.resize(static_cast<size_t>(original));
      applied = true;
      entries = static_cast<int>(list.size());
    }
    close(jfd);
  }
  if (out && applied)
    std::fprintf(out, "Journal: a transaction cut short, %d entr%s rolled back in this view\n", entries,
                 entries == 1 ? "y" : "ies");
  if (out && live) std::fprintf(out, "Journal: a transaction is under way (the file may change)\n");
  InspectResult r = InspectRecordImage(image.data(), image.size(), path, out, options);
  // The image inspection returns a result of its own that knows nothing of the journal, so these
  // fields are filled in afterwards.
  r.journalApplied = applied;
  r.journalLive = live;
  r.journalEntries = entries;
  return r;
}

}  // namespace quen::store
