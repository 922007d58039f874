// Packing a class file into its pack file.
#include "store/pack.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "store/btree.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/record.h"
#include "store/recordfile.h"
#include "store/value.h"

using namespace quen::runtime;

namespace quen::store {

PackProgress g_packProgress{
    [](const char*) {}, [](const char*) {}, [](int) {}, [] {}, [] {},
};

namespace {

// One pass of a pack or rebuild: its title, then the percentage done each
// time the next percent is reached (at most 99), then "DONE". A pass that is
// not shown (visible false) reports nothing.
struct Pass {
  int64_t total;
  bool visible;
  int shown = -1;
  Pass(const char* title, int64_t all, bool show = true) : total(all > 0 ? all : 1), visible(show) {
    if (!visible) return;
    g_packProgress.pass(title);
    Step(0);
  }
  void Step(int64_t done) {
    if (!visible) return;
    int64_t p = done * 100 / total;
    p = p < 0 ? 0 : p > 99 ? 99 : p;
    if (p > shown) {
      shown = static_cast<int>(p);
      g_packProgress.percent(shown);
    }
  }
  void Done() {
    if (visible) g_packProgress.done();
  }
};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

constexpr int kHeader = 34;
constexpr char kSep = '\x01';

bool IsCompoundRecord(const uint8_t* h) {
  const uint8_t t = h[4] & 0x0f;
  return h[0] == 2 && (h[1] == 34 || h[1] == 35) && (t == kStructure || t == kArray || t == kText);
}
bool OldTextForm(const uint8_t* h) { return (h[6] & 1) != 0; }
bool IsText(const uint8_t* h) { return (h[4] & 0x0f) == kText; }

// The elements of a stored structure or array (its element text).
std::vector<std::string> Elements(const uint8_t* buf, int got) {
  std::vector<std::string> parts;
  if (got <= kHeader) return parts;
  const char* text = reinterpret_cast<const char*>(buf + kHeader);
  const size_t n = strnlen(text, static_cast<size_t>(got - kHeader));
  size_t s = 0;
  for (size_t i = 0; i <= n; ++i)
    if (i == n || text[i] == kSep) {
      parts.emplace_back(text + s, i - s);
      s = i + 1;
    }
  if (n == 0) parts.clear();
  return parts;
}

// The cell an element in cell form stands for (false: a plain string).
bool ElementCell(const std::string& e, uint16_t file, Value* out) {
  if (e.size() != kCellTextLength || e[0] != '(') return false;
  if (!TextToCell(e.c_str(), out)) return false;
  out->clear(kResident | kLocked | kMemRef);
  if (out->isCompoundType() || (out->isString() && out->size() > 8)) out->setWord6(file);
  return true;
}

bool Plain(const std::string& s, bool name) {
  for (unsigned char c : s)
    if (c < 32 || c == '"' || (name && (c == ':' || c == '<'))) return false;
  return !(name && !s.empty() && (s[0] == '(' || s[0] == '"'));
}

std::string Hex(const std::string& s) {
  std::string out = "<";
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out + ">";
}

struct Packer {
  uint16_t file;
  uint32_t end;
  std::vector<uint8_t> bitmap;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kRecordBufferSize);

  bool Marked(uint32_t pos) const { return pos / 8 < bitmap.size() && (bitmap[pos / 8] >> (pos % 8) & 1); }
  void Mark(uint32_t pos) {
    if (pos == 0 || pos >= end || pos / 8 >= bitmap.size()) {
      char where[24];
      std::snprintf(where, sizeof where, "%lu", static_cast<unsigned long>(pos));
      ReportError(kErrReferenceOutsideFile, "Reference outside the file at", where);
      return;
    }
    bitmap[pos / 8] = static_cast<uint8_t>(bitmap[pos / 8] | (1u << (pos % 8)));
  }
  int Read(uint32_t pos) { return ReadRecord(kRecordBufferSize, buf.data(), StoreRef{pos, 0, file}); }

  // A stored string's characters; a cell of another kind as its value's text.
  std::string StringOf(const Value& c) {
    const Value* full = ReadStoredString(&c);
    const char* t = full ? ValueToText(full) : nullptr;
    return t ? t : "";
  }

  std::string ValueText(const std::string& e) {
    Value c{};
    if (!ElementCell(e, file, &c)) return Plain(e, false) ? "\"" + e + "\"" : Hex(e);
    if (c.isCompoundType()) {
      char b[64];
      std::snprintf(b, sizeof b, "(%lu,%u,%u,%u)", static_cast<unsigned long>(c.u32()), c.word4(),
                    static_cast<unsigned>(c.typeByte() & 0x3f), c.size());
      return b;
    }
    if (c.isString()) {
      std::string s = c.size() > 8 ? StringOf(c) : std::string(ValueToText(&c) ? ValueToText(&c) : "");
      return Plain(s, false) ? "\"" + s + "\"" : Hex(s);
    }
    if (c.isNull()) return "\"\"";
    return e;  // the cell form: the type and payload as they are
  }

  std::string NameText(const std::string& e) {
    Value c{};
    std::string s = e;
    if (ElementCell(e, file, &c)) {
      if (!c.isString()) return e;
      s = c.size() > 8 ? StringOf(c) : std::string(ValueToText(&c) ? ValueToText(&c) : "");
    }
    return Plain(s, true) ? s : Hex(s);
  }
};

}  // namespace

std::string PackFilePath(const char* classFilePath) {
  std::string p = classFilePath ? classFilePath : "";
  size_t slash = p.find_last_of('/');
  size_t dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p + ".qpk";
}

bool PackFile(uint16_t file, int32_t* crossedOut, int32_t* packedOut) {
  RecordFile* rf = FindRecordFileNumber(file);
  if (!rf) return false;
  const std::string path = PackFilePath(rf->openName);
  // "wb": an older, longer pack file leaves no tail behind.
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    ReportError(kErrCannotWritePack, "Can't write to pack file", path.c_str());
    return false;
  }
  Packer pk;
  pk.file = file;
  pk.end = FileEnd(file);
  pk.bitmap.assign(pk.end / 8 + 1, 0);
  uint8_t head[kLargeData];
  // Cross-reference pass.
  StoreRef ref{0, 0, file};
  Pass crossing("Cross referencing structures", pk.end);
  // An error reported during a pass (a record that cannot be read) stops it,
  // and the pack fails: the class file is never rebuilt from half of it.
  while (!ErrorPending() && NextRecordHead(head, ref)) {
    crossing.Step(ref.position);
    if (!IsCompoundRecord(head) || OldTextForm(head) || IsText(head)) continue;
    const int got = pk.Read(ref.position);
    for (const std::string& e : Elements(pk.buf.data(), got)) {
      Value c{};
      if (ElementCell(e, file, &c) && c.isCompoundType()) pk.Mark(c.u32());
    }
  }
  crossing.Done();
  // Writing pass.
  int32_t crossed = 0, packed = 0;
  ref = StoreRef{0, 0, file};
  bool ok = !ErrorPending();
  Pass writing("Writing to temporary file", pk.end);
  while (ok && NextRecordHead(head, ref)) {
    if (ErrorPending()) {
      ok = false;
      break;
    }
    writing.Step(ref.position);
    if (!IsCompoundRecord(head)) continue;
    const bool mark = pk.Marked(ref.position);
    if (!mark && OldTextForm(head)) continue;
    if (mark) ++crossed;
    ++packed;
    const int got = pk.Read(ref.position);
    if (got < kHeader) continue;
    const uint8_t* h = pk.buf.data();
    std::fprintf(out, "QuenData:\"%lu,%d,%d,%d,%d,%d,%d,%lu,%lu,%d\"\r\n", static_cast<unsigned long>(ref.position),
                 h[1], Get16(h + 2), h[4], h[5], h[6], Get16(h + 8), static_cast<unsigned long>(Get32(h + 10)),
                 static_cast<unsigned long>(Get32(h + 14)), mark ? 1 : 0);
    if (OldTextForm(h) || IsText(h)) {
      int n = std::min<int>(Get16(h + 2), got) - 18;
      if (n > 0) std::fwrite(h + 18, 1, static_cast<size_t>(n), out);
      std::fputs("\r\n", out);
    } else {
      std::fprintf(out, "  Struct:\"%d,%d,%d,%d,%d,%d,%lu\"\r\n", Get16(h + 18), Get16(h + 20), Get16(h + 22),
                   Get16(h + 24), Get16(h + 26), Get16(h + 28), static_cast<unsigned long>(Get32(h + 14)));
      std::vector<std::string> el = Elements(h, got);
      const bool array = (h[4] & 0x0f) == kArray;
      for (size_t i = 0; i < el.size(); i += 2) {
        const std::string& v = el[i];
        const std::string name = i + 1 < el.size() ? el[i + 1] : "";
        if (i > 0 && v.empty() && !array) continue;
        std::string line = "  " + pk.NameText(name) + ":" + pk.ValueText(v) + "\r\n";
        std::fputs(line.c_str(), out);
      }
    }
    std::fputs("\r\n", out);
    if (std::ferror(out)) ok = false;
  }
  if (ErrorPending()) ok = false;
  writing.Done();
  std::fputs("\r\n", out);
  char trailer[32];
  std::snprintf(trailer, sizeof trailer, "Count:%ld/%ld", static_cast<long>(crossed), static_cast<long>(packed));
  std::fprintf(out, "%-20.20s\x1a", trailer);
  if (std::fclose(out) != 0 || !ok) {
    ReportError(kErrCannotWritePack, "Can't write to pack file", path.c_str());
    return false;
  }
  if (crossedOut) *crossedOut = crossed;
  if (packedOut) *packedOut = packed;
  return true;
}

// ---- reading a pack file back ----

namespace {

struct PackedRecord {
  uint32_t old = 0;
  uint32_t at = 0;  // position in the new file
  uint8_t header[18] = {};
  bool raw = false;
  std::string rawBytes;
  uint16_t fields[6] = {};
  uint32_t lineCount = 0;
  std::vector<std::pair<std::string, std::string>> words;  // name, value (as written)
};

std::string FromHex(const std::string& s) {
  std::string out;
  for (size_t i = 1; i + 2 < s.size() + 0 && i + 1 < s.size() - 0; i += 2) {
    if (s[i] == '>') break;
    unsigned v = 0;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) break;
    out.push_back(static_cast<char>(v));
  }
  return out;
}

bool ParsePack(const std::string& data, std::vector<PackedRecord>& out, long* crossed, long* packed) {
  if (data.size() < 21 || data.compare(data.size() - 21, 6, "Count:") != 0) return false;
  if (std::sscanf(data.c_str() + data.size() - 15, "%ld/%ld", crossed, packed) != 2) return false;
  if (*crossed < 0 || *packed < 0 || *crossed > *packed) return false;
  const size_t end = data.size() - 21;
  size_t p = 0;
  auto line = [&](std::string& l) {
    size_t e = data.find("\r\n", p);
    if (e == std::string::npos || e > end) e = end;
    l = data.substr(p, e - p);
    p = e + 2 > end ? end : e + 2;
  };
  while (p < end) {
    std::string l;
    line(l);
    if (l.compare(0, 10, "QuenData:\"") != 0) continue;
    PackedRecord r;
    unsigned long pos, b10, b14;
    int b1, len, type, size, flags, lines, mark;
    if (std::sscanf(l.c_str() + 10, "%lu,%d,%d,%d,%d,%d,%d,%lu,%lu,%d", &pos, &b1, &len, &type, &size, &flags,
                    &lines, &b10, &b14, &mark) != 10)
      return false;
    if (len < 18 || len > kRecordBufferSize) return false;
    r.old = static_cast<uint32_t>(pos);
    uint8_t* h = r.header;
    h[0] = 2;
    h[1] = static_cast<uint8_t>(b1);
    h[2] = static_cast<uint8_t>(len);
    h[3] = static_cast<uint8_t>(len >> 8);
    h[4] = static_cast<uint8_t>(type);
    h[5] = static_cast<uint8_t>(size);
    h[6] = static_cast<uint8_t>(flags);
    h[8] = static_cast<uint8_t>(lines);
    h[9] = static_cast<uint8_t>(lines >> 8);
    for (int i = 0; i < 4; ++i) {
      h[10 + i] = static_cast<uint8_t>(b10 >> (8 * i));
      h[14 + i] = static_cast<uint8_t>(b14 >> (8 * i));
    }
    if ((flags & 1) || (type & 0x0f) == kText) {
      r.raw = true;
      const size_t n = static_cast<size_t>(len - 18);
      if (p + n > end) return false;
      r.rawBytes = data.substr(p, n);
      p += n;
      if (data.compare(p, 2, "\r\n") == 0) p += 2;
    } else {
      line(l);
      unsigned long lc = 0;
      int f[6];
      if (l.compare(0, 10, "  Struct:\"") != 0 ||
          std::sscanf(l.c_str() + 10, "%d,%d,%d,%d,%d,%d,%lu", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &lc) != 7)
        return false;
      for (int i = 0; i < 6; ++i) r.fields[i] = static_cast<uint16_t>(f[i]);
      r.lineCount = static_cast<uint32_t>(lc);
      while (p < end) {
        line(l);
        if (l.empty()) break;
        if (l.compare(0, 2, "  ") != 0) return false;
        // The name ends at the first ":" (a name that is not a plain word is written in hex).
        size_t colon = l.find(':', 2);
        if (colon == std::string::npos) return false;
        std::string name = l.substr(2, colon - 2);
        if (!name.empty() && name[0] == '<') name = FromHex(name);
        r.words.emplace_back(name, l.substr(colon + 1));
        if (r.words.size() > kMaxWords) return false;
      }
    }
    out.push_back(std::move(r));
    if (out.size() > static_cast<size_t>(*packed)) return false;
  }
  return out.size() == static_cast<size_t>(*packed);
}

bool NeedsStringRecord(const std::string& s) {
  return (!s.empty() && s[0] == '(') || s.find(kSep) != std::string::npos;
}

struct Unpacker {
  uint16_t to;       // the new file
  uint16_t final;    // the number the file will have
  std::vector<std::pair<uint32_t, uint32_t>> table;  // old, new (sorted)

  uint32_t Map(uint32_t old) const {
    auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(old, uint32_t{0}));
    return it != table.end() && it->first == old ? it->second : 0;
  }

  // The element text of one value as written in the pack file.
  bool Element(const std::string& v, std::string& out) {
    std::string s;
    if (v.size() >= 2 && v[0] == '"') {
      s = v.substr(1, v.size() - 2);
    } else if (!v.empty() && v[0] == '<') {
      s = FromHex(v);
    } else if (v.size() == kCellTextLength && v[0] == '(') {
      out += v;  // a cell of another type, as it was
      return true;
    } else if (!v.empty() && v[0] == '(') {
      unsigned long pos = 0;
      unsigned w4 = 0, type = 0, size = 0;
      if (std::sscanf(v.c_str(), "(%lu,%u,%u,%u)", &pos, &w4, &type, &size) != 4) return true;
      uint32_t at = Map(static_cast<uint32_t>(pos));
      if (!at) return true;  // a reference to a record that was not packed reads as null
      Value c{};
      c.setU32(at);
      c.setWord4(static_cast<uint16_t>(w4));
      c.setWord6(final);
      c.setSize(static_cast<uint8_t>(size));
      c.setTypeByte(static_cast<uint8_t>(type & 0x3f));
      char t[kCellTextLength + 1];
      CellToText(&c, t);
      out += t;
      return true;
    } else {
      s = v;
    }
    if (s.empty()) return true;
    if (!NeedsStringRecord(s)) {
      out += s;
      return true;
    }
    Value sv{}, cell{};
    TextToStringValue(&sv, s.c_str());
    Value* str = TextToStringValue(&sv, s.c_str());
    if (!StoreString(str, to, &cell)) return false;
    cell.setWord6(final);
    char t[kCellTextLength + 1];
    CellToText(&cell, t);
    out += t;
    return true;
  }

  bool Write(const PackedRecord& r) {
    std::vector<uint8_t> rec(r.header, r.header + 18);
    if (r.raw) {
      rec.insert(rec.end(), r.rawBytes.begin(), r.rawBytes.end());
    } else {
      rec.resize(34, 0);
      for (int i = 0; i < 6; ++i) {
        rec[18 + 2 * i] = static_cast<uint8_t>(r.fields[i]);
        rec[19 + 2 * i] = static_cast<uint8_t>(r.fields[i] >> 8);
      }
      for (int i = 0; i < 4; ++i) rec[30 + i] = static_cast<uint8_t>(r.lineCount >> (8 * i));
      std::string text;
      for (size_t i = 0; i < r.words.size(); ++i) {
        if (i) text.push_back(kSep);
        if (!Element(r.words[i].second, text)) return false;
        text.push_back(kSep);
        std::string name;
        if (!Element("\"" + r.words[i].first + "\"", name)) return false;
        text += name;
      }
      while (!text.empty() && text.back() == kSep) text.pop_back();
      rec.insert(rec.end(), text.begin(), text.end());
      rec.push_back(0);
      if (rec.size() > static_cast<size_t>(kRecordBufferSize)) return false;
      rec[2] = static_cast<uint8_t>(rec.size());
      rec[3] = static_cast<uint8_t>(rec.size() >> 8);
    }
    StoreRef ref{r.at, 0, to};
    return WriteRecord(static_cast<int>(rec.size()), 0, rec.data(), ref);
  }
};

// Index entries of the old file carried into the new one, their stored cells
// mapped to the new positions; a cell naming a record that was not packed
// drops the entry. Shared-string entries are made anew as strings are stored.
struct IndexCopy {
  const Unpacker* u;
  uint16_t from;
  std::vector<IndexEntry> entries;
};

bool CollectEntry(const IndexEntry& e, void* context) {
  static_cast<IndexCopy*>(context)->entries.push_back(e);
  return true;
}

bool MapCell(uint8_t* cell, const Unpacker& u, uint16_t from, bool keyInt) {
  Value c{};
  std::memcpy(c.b, cell, 10);
  if (keyInt) {
    if (c.type() != kInteger) return true;
    uint32_t old = (static_cast<uint32_t>(cell[0]) << 24) | (cell[1] << 16) | (cell[2] << 8) | cell[3];
    uint32_t at = u.Map(old);
    if (!at) return false;
    cell[0] = static_cast<uint8_t>(at >> 24);
    cell[1] = static_cast<uint8_t>(at >> 16);
    cell[2] = static_cast<uint8_t>(at >> 8);
    cell[3] = static_cast<uint8_t>(at);
    return true;
  }
  if (c.has(kMemRef)) return true;
  if (c.isCompoundType() && c.size() >= 32 && c.u32()) {
    uint32_t at = u.Map(c.u32());
    if (!at) return false;
    c.setU32(at);
  } else if (c.isString() && c.size() > 8 && c.u32()) {
    c.setWord6(from);
    const Value* full = ReadStoredString(&c);
    if (!full) return false;
    Value stored{};
    if (!StoreString(full, u.to, &stored)) return false;
    stored.setWord6(0);
    stored.clear(kTemporary | kResident | kLocked);
    std::memcpy(cell, stored.b, 10);
    return true;
  } else {
    return true;
  }
  std::memcpy(cell, c.b, 10);
  return true;
}

// One index entry of the old file entered into the new one.
void CopyIndexEntry(IndexEntry e, const Unpacker& u, uint16_t from, uint16_t to) {
  const uint8_t kind = e.b[0];
  if (kind == 0x7f) return;  // shared strings: entered again as they are stored
  bool ok = true;
  const bool key = (kind & kIndexKeyBit) != 0;
  const uint16_t saved = CurrentFileNumber();
  SetCurrentFileNumber(to);
  if (kind == 0x7e) {
    ok = MapCell(e.b + 1, u, from, true) && MapCell(e.b + 32, u, from, false);
  } else {
    ok = MapCell(e.b + 1, u, from, false) && MapCell(e.b + 32, u, from, false);
    if (ok && !key) ok = MapCell(e.b + 11, u, from, false) && MapCell(e.b + 22, u, from, false);
  }
  if (ok) {
    IndexEntry existing;
    bool present = false;
    e.setRight(0);
    IndexInsertEntry(e, kIndexFullKey, &existing, &present);
  }
  SetCurrentFileNumber(saved);
}

}  // namespace

bool UnpackFile(const char* packPath, uint16_t from, uint16_t to, uint16_t finalNumber, MovedRecords* moved) {
  FILE* in = std::fopen(packPath, "rb");
  if (!in) {
    ReportError(kErrCannotReadPack, "Can't read pack file", packPath);
    return false;
  }
  std::string data;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) data.append(chunk, n);
  std::fclose(in);
  std::vector<PackedRecord> records;
  long crossed = 0, packed = 0;
  if (data.size() < 21 || data.compare(data.size() - 21, 6, "Count:") != 0) {
    ReportError(kErrPackCountMissing, "Can't find count in pack file", packPath);
    return false;
  }
  if (!ParsePack(data, records, &crossed, &packed)) {
    ReportError(kErrCannotReadPack, "Can't read pack file", packPath);
    return false;
  }
  Unpacker u;
  u.to = to;
  u.final = finalNumber;
  // Every record takes its position first, so that references in any order
  // map (the list is shown when some records are referenced by others).
  const int64_t count = static_cast<int64_t>(records.size());
  Pass listing("Building Cross Reference List", count, crossed != 0);
  int64_t done = 0;
  for (PackedRecord& r : records) {
    if (ErrorPending()) return false;
    listing.Step(done++);
    uint8_t empty[10] = {};
    StoreRef ref{0, 0, to};
    if (!WriteRecord(sizeof empty, 0, empty, ref) || !ref.position) return false;
    r.at = ref.position;
    u.table.emplace_back(r.old, r.at);
  }
  listing.Done();
  std::sort(u.table.begin(), u.table.end());
  Pass writing("Writing File", count);
  done = 0;
  for (const PackedRecord& r : records) {
    if (ErrorPending()) return false;
    writing.Step(done++);
    if (!u.Write(r)) return false;
    // A record lock lasts until the record is unlocked: the record keeps it
    // in its new place. (The pack file has no place for the flag; the old
    // file is at hand while it is read back.)
    if (IsRecordLocked(StoreRef{r.old, 0, from}) && !LockRecord(StoreRef{r.at, 0, to})) return false;
  }
  writing.Done();
  // The index: the entries of texts (methods, class declarations), then the others.
  IndexCopy copy{&u, from, {}};
  IndexWalk(from, CollectEntry, &copy);
  const auto ofText = [](const IndexEntry& e) { return (e.b[32 + 9] & 0x0f) == kText; };
  const int64_t texts = std::count_if(copy.entries.begin(), copy.entries.end(), ofText);
  const int64_t others = static_cast<int64_t>(copy.entries.size()) - texts;
  for (const bool textRound : {true, false}) {
    Pass indexing(textRound ? "Re-indexing text" : "Re-indexing structures", textRound ? texts : others);
    done = 0;
    for (const IndexEntry& e : copy.entries)
      if (ofText(e) == textRound) {
        if (ErrorPending()) return false;
        indexing.Step(done++);
        CopyIndexEntry(e, u, from, to);
      }
    indexing.Done();
  }
  if (moved) *moved = u.table;
  return true;
}

// ---- what the run holds follows the rebuilt file ----

namespace {

struct Follow {
  uint16_t file;
  const MovedRecords* moved;
  uint32_t At(uint32_t old) const {
    auto it = std::lower_bound(moved->begin(), moved->end(), std::make_pair(old, uint32_t{0}));
    return it != moved->end() && it->first == old ? it->second : 0;
  }
};

uint32_t FollowPosition(uint32_t old, void* context) { return static_cast<Follow*>(context)->At(old); }

// A stored reference to a record (not a memory reference, not a string).
bool NamesRecord(const Value& c) {
  if (c.has(kMemRef) || c.u32() == 0) return false;
  const uint8_t t = c.type();
  return t == kStructure || t == kArray || t == kText || t == kElementString;
}

// The cell given its record's new position (true when it changed). A cell of
// the rebuilt file's own records names a record of that file whatever its
// file bytes say.
bool FollowCell(Value* c, const Follow& f, bool ownFile) {
  if (!NamesRecord(*c) || (!ownFile && c->word6() != f.file)) return false;
  const uint32_t at = f.At(c->u32());
  if (at == c->u32()) return false;
  if (at) c->setU32(at);
  else ClearValue(c);
  return true;
}

void FollowLiveCell(Value* c, void* context) { FollowCell(c, *static_cast<Follow*>(context), false); }

// The cells of an element text, in place (a cell's text form has a fixed length).
bool FollowElementText(char* text, size_t n, const Follow& f, bool ownFile) {
  bool changed = false;
  size_t s = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && text[i] != kSep) continue;
    if (i - s == static_cast<size_t>(kCellTextLength) && text[s] == '(') {
      char t[kCellTextLength + 1];
      std::memcpy(t, text + s, kCellTextLength);
      t[kCellTextLength] = 0;
      Value c{};
      if (TextToCell(t, &c) && FollowCell(&c, f, ownFile)) {
        CellToText(&c, t);
        std::memcpy(text + s, t, kCellTextLength);
        changed = true;
      }
    }
    s = i + 1;
  }
  return changed;
}

bool FollowRecordCells(Record* r, const Follow& f, bool ownFile) {
  bool changed = false;
  if ((r->flags & recflag::kWordsBuilt) && r->words) {
    for (int i = 0; i < r->wordCount && i < r->capacity; ++i) {
      changed = FollowCell(&r->words[i].value, f, ownFile) || changed;
      changed = FollowCell(&r->words[i].name, f, ownFile) || changed;
    }
  } else if (r->text && r->textSize) {
    const void* z = std::memchr(r->text, 0, r->textSize);
    const size_t n = z ? static_cast<size_t>(static_cast<const char*>(z) - r->text) : r->textSize;
    changed = FollowElementText(r->text, n, f, ownFile);
  }
  return changed;
}

CacheVisit CollectRecord(Value* entry, void* context) {
  static_cast<std::vector<Record*>*>(context)->push_back(reinterpret_cast<Record*>(entry));
  return CacheVisit::kKeep;
}

}  // namespace

void FollowMovedRecords(uint16_t file, const MovedRecords& moved) {
  Follow f{file, &moved};
  std::vector<Record*> held;
  CacheForEach(kRecordCacheKind, CollectRecord, &held);
  // The file's own records kept in memory take their new positions: all leave
  // the cache first, so that no two ever share a key.
  std::vector<Record*> own;
  for (Record* r : held) {
    if (!r->cell.isCompoundType()) continue;
    const uint16_t of = r->cell.word6();
    const bool mine = of == file && !r->cell.has(kMemRef) && r->cell.u32() != 0;
    if (r->cell.type() != kText && (mine || of <= 1)) {
      // Records of other class files name only records of their own file.
      if (FollowRecordCells(r, f, mine) && !mine) MarkChanged(r);
    }
    if (mine) own.push_back(r);
  }
  for (Record* r : own) CacheRemove(kRecordCacheKind, &r->cell);
  for (Record* r : own) {
    const uint32_t at = f.At(r->cell.u32());
    if (at) {
      r->cell.setU32(at);
      CacheInsert(kRecordCacheKind, &r->cell);
    } else if (!IsProtectedRecord(r)) {
      DiscardRecord(r);  // its record did not survive: nothing may find it again
    }
  }
  g_interpreterCells.visitLive(FollowLiveCell, &f);
  MoveForwards(file, FollowPosition, &f);
  RemapMovedRecords(file, FollowPosition, &f);
  // The swap file's records on disk.
  std::vector<uint8_t> buf(kRecordBufferSize);
  uint8_t head[kLargeData];
  StoreRef ref{0, 0, 1};
  while (NextRecordHead(head, ref)) {
    if (!IsCompoundRecord(head) || OldTextForm(head) || IsText(head)) continue;
    const int got = ReadRecord(kRecordBufferSize, buf.data(), StoreRef{ref.position, 0, 1});
    const int length = std::min<int>(got, Get16(buf.data() + 2));
    if (length <= kHeader) continue;
    char* text = reinterpret_cast<char*>(buf.data() + kHeader);
    const size_t n = strnlen(text, static_cast<size_t>(length - kHeader));
    if (FollowElementText(text, n, f, false)) {
      StoreRef at{ref.position, 0, 1};
      WriteRecord(length, 0, buf.data(), at);
    }
  }
}

namespace {
std::string WithExtension(const std::string& path, const char* ext) {
  std::string p = PackFilePath(path.c_str());
  return p.substr(0, p.size() - 4) + ext;
}
constexpr int kRebuildLevel = 30000;  // the temporary file's switch entry, above any call depth
bool PackAndReadBack(uint16_t file, char mode, const std::string& path, const std::string& pack);
}  // namespace

bool RebuildRecordFile(uint16_t file, char mode) {
  RecordFile* rf = FindRecordFileNumber(file);
  if (!rf) return false;
  const std::string path = rf->openName;
  const std::string pack = PackFilePath(path.c_str());
  Flush('r');
  // No other process may have the file open: it is replaced.
  if (!TakeRecordFileExclusive(file)) {
    ReportError(kErrCannotOpenFile, "Cannot open file", rf->name, "(in use)");
    return false;
  }
  // The window names the file as the program knows it (no directory).
  const size_t slash = path.find_last_of('/');
  char text[160];
  std::snprintf(text, sizeof text, "%s File %s", mode == 'r' ? "Rebuilding" : "Packing",
                path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  g_packProgress.open(text);
  const bool ok = PackAndReadBack(file, mode, path, pack);
  ShareRecordFile(file);
  g_packProgress.close();
  return ok;
}

namespace {
bool PackAndReadBack(uint16_t file, char mode, const std::string& path, const std::string& pack) {
  if (!PackFile(file)) return false;
  if (mode != 'r') return true;
  const std::string temp = WithExtension(path, ".qrb");
  unlink(temp.c_str());
  unlink(JournalPathOf(temp.c_str()).c_str());
  const uint16_t saved = CurrentFileNumber();
  UseRecordFile(kRebuildLevel, false, temp.c_str());
  const uint16_t to = CurrentFileNumber();
  MovedRecords moved;
  bool ok = to != file && to != 0 && UnpackFile(pack.c_str(), file, to, file, &moved);
  if (ok) {
    CommitRecordFiles();
    const char* damage = nullptr;
    ok = ProbeRecordFile(to, &damage, false) == 0;
  }
  RestoreRecordFile(kRebuildLevel);
  SetCurrentFileNumber(saved);
  // The temporary file has served: closed, it leaves the list of record files.
  ForgetRecordFile(temp.c_str());
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The old file is kept as the backup (a second name for it), then the new
  // one takes its name in one step: the name always holds a complete file.
  Flush('r');
  CloseRecordFile(path.c_str(), true);
  const std::string backup = WithExtension(path, ".bak");
  unlink(backup.c_str());
  if (link(path.c_str(), backup.c_str()) != 0) {
    // No hard link here: a copy.
    FILE* a = std::fopen(path.c_str(), "rb");
    FILE* b = a ? std::fopen(backup.c_str(), "wb") : nullptr;
    char chunk[65536];
    size_t n;
    bool copied = a && b;
    while (copied && (n = std::fread(chunk, 1, sizeof chunk, a)) > 0) copied = std::fwrite(chunk, 1, n, b) == n;
    if (a) std::fclose(a);
    if (b && std::fclose(b) != 0) copied = false;
    if (!copied) {
      unlink(temp.c_str());
      ReopenRecordFile(path.c_str());
      return false;
    }
  }
  ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  ReopenRecordFile(path.c_str());
  SetCurrentFileNumber(saved);
  MakeCurrent();
  // Before anything is written again: what the run holds names the new positions.
  if (ok) FollowMovedRecords(file, moved);
  Flush('r');
  return ok;
}
}  // namespace

}  // namespace quen::store
