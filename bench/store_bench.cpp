// The store benchmark: N structures of 10 elements written into a class file,
// read back by position, N index keys looked up; the same workload in SQLite in
// the same run, and the ratio of the two. The inserts are timed twice: each
// WriteCompound an operation of its own (its blocks and the file header are in
// the file when it returns), and all of them bracketed as one operation on the
// file (EnterRecordFile/LeaveRecordFile), as SQLite does them in one
// transaction; both rows compare with SQLite's one-transaction inserts.
//
//   store_bench [N]        (default 20000)
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/sysflags.h"
#include "store/cache.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::store;
#if __has_include("store/btree.h")
#include "store/btree.h"
#define QUEN_BENCH_INDEX 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Figures {
  double insert = 0, insertOne = 0, read = 0, lookup = 0;
  long lookups = 0;
  long checksum = 0;
};

// Inserts n structures into the current file; their cells go to cells.
void InsertStructures(int n, std::vector<Value>& cells) {
  char name[16];
  for (int i = 0; i < n; ++i) {
    Record* r = NewRecord(5, kStructure, "bench", nullptr, nullptr);
    r->flags |= recflag::kWordsBuilt;
    for (int w = 0; w < 5; ++w) {
      IntToValue(&r->words[w].value, i * 10 + w);
      std::snprintf(name, sizeof name, "e%d", w);
      TextToStringValue(&r->words[w].name, name);
    }
    WriteCompound(r);
    cells[static_cast<size_t>(i)] = r->cell;
    cells[static_cast<size_t>(i)].clear(kResident);
    if ((i & 1023) == 1023) Flush('r');  // the cache does not hold the whole set
  }
  Flush('r');
}

Figures RunQuen(const std::string& dir, int n) {
  Figures f;
  FlagSet(sysflag::kSystemUp);
  CacheCreate(16000);
  InstallFlush();
  InstallCompounds();
  OpenSwapFile((dir + "/swapfile.qns").c_str(), false);
  // Each WriteCompound an operation of its own: its blocks and the header
  // are in the file when it returns. New records take the current file (the
  // class file) when first written.
  UseRecordFile(0, false, (dir + "/bench.qns").c_str());
  std::vector<Value> cells(static_cast<size_t>(n));
  auto t0 = Clock::now();
  InsertStructures(n, cells);
  f.insert = Seconds(t0, Clock::now());
  // The same inserts as one operation on another file (as the SQLite side
  // does them in one transaction): the blocks go out in runs, the header once.
  UseRecordFile(0, false, (dir + "/once.qns").c_str());
  std::vector<Value> once(static_cast<size_t>(n));
  auto s0 = Clock::now();
  EnterRecordFile(0);
  InsertStructures(n, once);
  LeaveRecordFile(0);
  f.insertOne = Seconds(s0, Clock::now());
  UseRecordFile(0, false, (dir + "/bench.qns").c_str());
  auto t1 = Clock::now();
  for (int i = 0; i < n; ++i) {
    Record* r = ReadCompound(&cells[static_cast<size_t>(i)]);
    if (!r) continue;
    BuildWords(r);
    f.checksum += ValueToInt(&r->words[9 / 2].value);
    if ((i & 1023) == 1023) Flush('r');
  }
  auto t2 = Clock::now();
  f.read = Seconds(t1, t2);
#ifdef QUEN_BENCH_INDEX
  // Index keys: filled outside the timing, looked up inside it.
  auto entryFor = [](int key, IndexEntry* e) {
    std::memset(e->b, 0, sizeof e->b);
    e->b[0] = 1;
    uint32_t k = static_cast<uint32_t>(key);
    e->b[1] = static_cast<uint8_t>(k >> 24);  // key form: most significant byte first
    e->b[2] = static_cast<uint8_t>(k >> 16);
    e->b[3] = static_cast<uint8_t>(k >> 8);
    e->b[4] = static_cast<uint8_t>(k);
    e->b[9] = 4;
    e->b[10] = kInteger;
  };
  IndexEntry e, found;
  for (int i = 0; i < n; ++i) {
    entryFor(i * 7 + 1, &e);
    std::memcpy(e.b + 32, cells[static_cast<size_t>(i)].b, 10);
    IndexInsertEntry(e, kIndexFullKey, &found);
  }
  auto t3 = Clock::now();
  for (int i = 0; i < n; ++i) {
    entryFor(((i * 7919) % n) * 7 + 1, &e);
    if (IndexFindEntry(kFindExact, e, 11, 0, &found)) f.lookups += 1;
  }
  f.lookup = Seconds(t3, Clock::now());
#endif
  Flush('n');
  CloseAllRecordFiles(false);
  return f;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

Figures RunSqlite(const std::string& dir, int n) {
  Figures f;
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/bench.db").c_str(), &db), db);
  Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db,
                     "CREATE TABLE s(id INTEGER PRIMARY KEY, v0 INT, n0 TEXT, v1 INT, n1 TEXT, v2 INT, n2 TEXT,"
                     " v3 INT, n3 TEXT, v4 INT, n4 TEXT);"
                     "CREATE TABLE k(key INT, pos INT); CREATE INDEX ki ON k(key);",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* ins = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO s VALUES(NULL,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db);
  char name[16];
  std::vector<sqlite3_int64> ids(static_cast<size_t>(n));
  auto t0 = Clock::now();
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (int i = 0; i < n; ++i) {
    for (int w = 0; w < 5; ++w) {
      sqlite3_bind_int(ins, 1 + 2 * w, i * 10 + w);
      std::snprintf(name, sizeof name, "e%d", w);
      sqlite3_bind_text(ins, 2 + 2 * w, name, -1, SQLITE_TRANSIENT);
    }
    Check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
    ids[static_cast<size_t>(i)] = sqlite3_last_insert_rowid(db);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  auto t1 = Clock::now();
  sqlite3_stmt* sel = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT * FROM s WHERE id=?", -1, &sel, nullptr), db);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int64(sel, 1, ids[static_cast<size_t>(i)]);
    if (sqlite3_step(sel) == SQLITE_ROW) f.checksum += sqlite3_column_int(sel, 9);
    sqlite3_reset(sel);
  }
  auto t2 = Clock::now();
  f.insert = Seconds(t0, t1);
  f.read = Seconds(t1, t2);
  sqlite3_stmt* kin = nullptr;
  sqlite3_stmt* kfind = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?,?)", -1, &kin, nullptr), db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(kin, 1, i * 7 + 1);
    sqlite3_bind_int64(kin, 2, ids[static_cast<size_t>(i)]);
    Check(sqlite3_step(kin), db);
    sqlite3_reset(kin);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  Check(sqlite3_prepare_v2(db, "SELECT pos FROM k WHERE key=?", -1, &kfind, nullptr), db);
  auto t3 = Clock::now();
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(kfind, 1, ((i * 7919) % n) * 7 + 1);
    if (sqlite3_step(kfind) == SQLITE_ROW) f.lookups += 1;
    sqlite3_reset(kfind);
  }
  f.lookup = Seconds(t3, Clock::now());
  sqlite3_finalize(kin);
  sqlite3_finalize(kfind);
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(db);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (n < 1) n = 1;
  char tmpl[] = "/tmp/quen_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  Figures q = RunQuen(dir, n);
  Figures s = RunSqlite(dir, n);
  std::printf("N = %d structures of 10 elements\n", n);
  std::printf("%-22s %10s %10s %8s\n", "", "quen s", "sqlite s", "ratio");
  std::printf("%-22s %10.4f %10.4f %8.2f\n", "insert", q.insert, s.insert, q.insert / s.insert);
  std::printf("%-22s %10.4f %10.4f %8.2f\n", "insert, one operation", q.insertOne, s.insert, q.insertOne / s.insert);
  std::printf("%-22s %10.4f %10.4f %8.2f\n", "read by position", q.read, s.read, q.read / s.read);
  std::printf("%-22s %10.4f %10.4f %8.2f\n", "index key lookups", q.lookup, s.lookup,
              s.lookup > 0 ? q.lookup / s.lookup : 0.0);
  std::printf("checksums %ld %ld, keys found %ld %ld\n", q.checksum, s.checksum, q.lookups, s.lookups);
  std::filesystem::remove_all(dir);
  return 0;
}
