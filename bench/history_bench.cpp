// The history store at 10,000 entries: one insert (with its recent-texts bound) and recent(20),
// beside the same work as plain SQLite prepared statements on a file of the same shape.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "velto_core/history/disk_store.hpp"

namespace {

using namespace velto_core::history;

// Each benchmark makes its own folder as its first local, so the store or database declared after
// it is destroyed, and its files closed, before remove_all runs.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the template has to sit in a writable
    // string, not a literal.
    std::string p = (std::filesystem::temp_directory_path() / "velto_history_bench_XXXXXX").string();
    path = ::mkdtemp(p.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

HistoryEntry entry(int i) {
  HistoryEntry e;
  e.trace.trace_id = "trace-" + std::to_string(i);
  e.trace.build = "bench";
  e.trace.machine.os = "linux";
  e.trace.engine = {"parakeet-onnx", "parakeet-tdt", "cpu"};
  e.trace.outcome = velto_core::trace::DictationOutcome::Pasted;
  e.trace.timings_ms.e2e = 250;
  e.raw_text = "this is the raw text of dictation number " + std::to_string(i);
  e.cleaned_text = "This is the cleaned text of dictation number " + std::to_string(i) + ".";
  // Each entry is stamped one millisecond after the one before it, so a higher i is a newer entry
  // and no two share a time.
  e.inserted_at_unix_ms = 1'700'000'000'000ull + static_cast<std::uint64_t>(i);
  return e;
}

std::shared_ptr<DiskTraceStore> filled(const std::filesystem::path& file) {
  auto s = *open_trace_store(file);
  // One insert call per entry. This runs before the timed loop, so the filling is not part of any
  // figure.
  for (int i = 0; i < 10000; ++i) (void)s->insert(entry(i));
  return s;
}

void BM_StoreInsert(benchmark::State& state) {
  TempFolder dir;
  auto s = filled(dir.path / "history.redb");
  // The filled store holds trace-0 to trace-9999, so counting on from 10000 gives every timed
  // insert a new id instead of replacing an entry.
  int i = 10000;
  for (auto _ : state) {
    // Building the entry's strings is inside the timed region, whereas the plain SQLite insert
    // gets its document ready-made.
    if (!s->insert(entry(i++))) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMicrosecond);

void BM_StoreRecent20(benchmark::State& state) {
  TempFolder dir;
  auto s = filled(dir.path / "history.redb");
  for (auto _ : state) {
    auto r = s->recent(20);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StoreRecent20)->Unit(benchmark::kMicrosecond);

// What recent(20) does beyond the SQL: reading 20 stored documents back into entries.
void BM_DecodeTwentyEntries(benchmark::State& state) {
  const std::string doc = *write_history_entry(entry(0));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  for (auto _ : state) {
    // Twenty decodes of one document make an iteration comparable with one recent(20) call.
    for (int i = 0; i < 20; ++i) {
      auto e = read_history_entry(doc);
      benchmark::DoNotOptimize(e);
    }
  }
}
BENCHMARK(BM_DecodeTwentyEntries)->Unit(benchmark::kMicrosecond);

// Plain SQLite: the same tables, one INSERT of a prepared JSON document and its index key in
// one transaction, and the 20 newest rows read by prepared statements.
struct Plain {
  sqlite3* db = nullptr;
  sqlite3_stmt *put_record = nullptr, *put_index = nullptr, *newest = nullptr, *get = nullptr;
  explicit Plain(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db);
    // synchronous=FULL in WAL mode syncs the log at every commit, which is a large part of what a
    // single insert costs. The tables must exist before the statements below are prepared, because
    // SQLite compiles them against the schema.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE r(id BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;"
                 "CREATE TABLE i(stamp BLOB NOT NULL, id BLOB NOT NULL, PRIMARY KEY(stamp, id)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r(id, v) VALUES (?1, ?2)", -1, &put_record, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO i(stamp, id) VALUES (?1, ?2)", -1, &put_index, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM i ORDER BY stamp DESC, id DESC LIMIT 20", -1, &newest, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM r WHERE id = ?1", -1, &get, nullptr);
  }
  ~Plain() {
    // Statements are finalized first, since sqlite3_close refuses a connection that still has
    // some. Finalizing a null statement does nothing.
    for (auto* s : {put_record, put_index, newest, get}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  // The 10,000 entries of the starting state, in one transaction.
  void fill(const std::string& doc) {
    // A single commit covers the whole fill; with one per entry the setup would pay for 10,000
    // syncs.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < 10000; ++i) write(i, doc);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  void insert(int i, const std::string& doc) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    write(i, doc);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Callers open the transaction. Without one, each of the two steps would commit by itself, and a
  // record could be stored without its index key.
  void write(int i, const std::string& doc) {
    const std::string id = "trace-" + std::to_string(i);
    unsigned char stamp[8];
    std::uint64_t v = 1'700'000'000'000ull + static_cast<std::uint64_t>(i);
    // The time is stored big-endian because SQLite compares blobs byte by byte, so byte order
    // equals time order. For i = 0 the bytes are 00 00 01 8B CF E5 68 00.
    for (int k = 7; k >= 0; --k, v >>= 8) stamp[k] = static_cast<unsigned char>(v);
    sqlite3_bind_blob(put_record, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(put_record, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT);
    sqlite3_step(put_record);
    // A stepped statement must be reset before it can be bound again for the next entry.
    sqlite3_reset(put_record);
    sqlite3_bind_blob(put_index, 1, stamp, 8, SQLITE_TRANSIENT);
    sqlite3_bind_blob(put_index, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_step(put_index);
    sqlite3_reset(put_index);
  }
  std::size_t recent() {
    std::size_t bytes = 0;
    while (sqlite3_step(newest) == SQLITE_ROW) {
      // The newest statement stays open on its row while get fetches that id's document.
      sqlite3_bind_blob(get, 1, sqlite3_column_blob(newest, 0), sqlite3_column_bytes(newest, 0), SQLITE_TRANSIENT);
      if (sqlite3_step(get) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(get, 0));
      sqlite3_reset(get);
    }
    // The reset ends the read and makes the next call start again from the newest row.
    sqlite3_reset(newest);
    return bytes;
  }
};

void BM_PlainInsert(benchmark::State& state) {
  TempFolder dir;
  Plain p(dir.path / "plain.db");
  // The same document goes under every id, so encoding is left out of the timed insert.
  const std::string doc = *write_history_entry(entry(0));
  p.fill(doc);
  int i = 10000;
  for (auto _ : state) p.insert(i++, doc);
}
BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMicrosecond);

void BM_PlainRecent20(benchmark::State& state) {
  TempFolder dir;
  Plain p(dir.path / "plain.db");
  const std::string doc = *write_history_entry(entry(0));
  p.fill(doc);
  for (auto _ : state) benchmark::DoNotOptimize(p.recent());
}
BENCHMARK(BM_PlainRecent20)->Unit(benchmark::kMicrosecond);

}  // namespace
