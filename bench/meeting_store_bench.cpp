// The meeting store beside plain SQLite with the same pragmas, keys and JSON values, in the same
// run: a transcript batch of 64 new rows, the list of 1,000 meetings newest first, and the
// transcript of a two-hour meeting (2,000 utterances). The store's reads are measured as owned
// records and as the lookers' forms (a visited listing, transcript views). The plain side reads
// with the store's own statements, and is measured as its bytes alone (a floor no reader
// reaches), as the least a reader does with them (the texts a pane shows found by their keys,
// unchecked, and copied out where the result outlives the statement), and decoded into the same
// records by the generic reader. The texts form is the one to compare the lookers' forms with.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/database.hpp"

namespace {

using namespace velto_core::meeting::store;

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string p = (std::filesystem::temp_directory_path() / "velto_meeting_bench_XXXXXX").string();
    path = ::mkdtemp(p.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

std::string ulid(std::uint64_t n) { return fmt::format("01J{:023}", n); }

MeetingRecord meeting(std::uint64_t n) {
  MeetingRecord r;
  r.id = ulid(n);
  r.started_at_unix_ms = 1'700'000'000'000ull + n * 3'600'000;
  r.ended_at_unix_ms = r.started_at_unix_ms + 3'600'000;
  r.state = MeetingState::complete();
  r.duration_ms = 3'600'000;
  r.tracks = {{MeetingTrack::Microphone, AudioFormat::Flac, "mic.flac", 57'600'000, 40'000'000, std::string(64, 'a')},
              {MeetingTrack::System, AudioFormat::Flac, "system.flac", 57'600'000, 40'000'000, std::string(64, 'b')}};
  r.retention = MeetingAudioRetention::ThirtyDays;
  r.notes = NotesState::Written;
  r.context = {"Weekly planning with the design team", 1};
  r.filing = {"Alpha", {"planning", "weekly"}};
  r.title = "Planning " + std::to_string(n);
  return r;
}

Utterance utterance(const std::string& id, std::uint64_t seq) {
  Utterance u;
  u.id = {id, seq};
  u.track = seq % 2 ? MeetingTrack::Microphone : MeetingTrack::System;
  u.attribution = Attribution::attributed(seq % 2 ? "mic" : "sys-1");
  u.text = u.raw_text = "so the next thing on the list is the release date and who will write the notes for it";
  const std::uint64_t ms = seq * 3600;
  u.samples = {ms * 16, ms * 16 + 48000};
  u.host_ms = {ms, ms + 3000};
  u.slots = slots_of(u.samples);
  return u;
}

// Plain SQLite: the store's tables and pragmas, prepared statements, one transaction a write.
struct Plain {
  sqlite3* db = nullptr;
  explicit Plain(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE meetings(id BLOB NOT NULL PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
                 "CREATE TABLE meeting_time_index(started_at BLOB NOT NULL, id BLOB NOT NULL, PRIMARY KEY(started_at, id)) WITHOUT ROWID;"
                 "CREATE TABLE utterances(meeting_id BLOB NOT NULL, seq BLOB NOT NULL, value BLOB NOT NULL,"
                 " PRIMARY KEY(meeting_id, seq)) WITHOUT ROWID;"
                 "CREATE TABLE revisions(meeting_id BLOB NOT NULL, seq BLOB NOT NULL, revision INTEGER NOT NULL, value BLOB NOT NULL,"
                 " PRIMARY KEY(meeting_id, seq, revision)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
  }
  ~Plain() { sqlite3_close(db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    return s;
  }
  static void blob(sqlite3_stmt* s, int i, std::string_view b) {
    sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  static std::string key(std::uint64_t v) {
    std::string k(8, '\0');
    for (int i = 7; i >= 0; --i, v >>= 8) k[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    return k;
  }
};

void BM_StoreBatchOf64(benchmark::State& state) {
  TempFolder dir;
  auto db = *open_meeting_database(dir.path);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)db->insert_meeting(meeting(++n));
    state.ResumeTiming();
    auto batch = *db->begin_utterance_batch(ulid(n));
    for (int i = 0; i < 64; ++i) batch.utterances.push_back(utterance(ulid(n), batch.take_seq()));
    Revision r;
    r.meeting_id = ulid(n);
    r.seq = 1;
    r.kind = RevisionKind::speaker_span({0, 16}, "sys-1", false);
    if (!db->put_utterance_batch(batch, {r})) state.SkipWithError("batch refused");
  }
}
BENCHMARK(BM_StoreBatchOf64)->Unit(benchmark::kMicrosecond);

void BM_PlainBatchOf64(benchmark::State& state) {
  TempFolder dir;
  Plain p(dir.path / "plain.db");
  auto* put = p.prepare("INSERT OR REPLACE INTO utterances(meeting_id, seq, value) VALUES (?1, ?2, ?3)");
  auto* put_rev = p.prepare("INSERT OR REPLACE INTO revisions(meeting_id, seq, revision, value) VALUES (?1, ?2, ?3, ?4)");
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string id = ulid(++n);
    sqlite3_exec(p.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (std::uint64_t seq = 1; seq <= 64; ++seq) {
      Plain::blob(put, 1, id);
      Plain::blob(put, 2, Plain::key(seq));
      Plain::blob(put, 3, serialize_utterance(utterance(id, seq)));
      sqlite3_step(put);
      sqlite3_reset(put);
    }
    Revision r;
    r.meeting_id = id;
    r.seq = 1;
    r.kind = RevisionKind::speaker_span({0, 16}, "sys-1", false);
    Plain::blob(put_rev, 1, id);
    Plain::blob(put_rev, 2, Plain::key(1));
    sqlite3_bind_int64(put_rev, 3, 0);
    Plain::blob(put_rev, 4, serialize_revision(r));
    sqlite3_step(put_rev);
    sqlite3_reset(put_rev);
    sqlite3_exec(p.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(put);
  sqlite3_finalize(put_rev);
}
BENCHMARK(BM_PlainBatchOf64)->Unit(benchmark::kMicrosecond);

std::shared_ptr<MeetingDatabase> thousand_meetings(const TempFolder& dir) {
  auto db = *open_meeting_database(dir.path);
  for (std::uint64_t n = 1; n <= 1000; ++n) (void)db->insert_meeting(meeting(n));
  return db;
}

[[gnu::noinline]] bool store_list_pass(MeetingDatabase& db) {
  auto l = db.list_meeting_records();
  return l && l->records.size() == 1000;
}

void BM_StoreList1000Meetings(benchmark::State& state) {
  TempFolder dir;
  auto db = thousand_meetings(dir);
  for (auto _ : state) {
    if (!store_list_pass(*db)) state.SkipWithError("listing failed");
  }
}
BENCHMARK(BM_StoreList1000Meetings)->Unit(benchmark::kMicrosecond);

// The listing as a list pane reads it: each row looked at, none kept.
[[gnu::noinline]] bool store_visit_pass(MeetingDatabase& db) {
  std::size_t rows = 0, bytes = 0;
  auto l = db.visit_meeting_records([&](const MeetingRecord& r) {
    ++rows;
    bytes += r.id.size() + (r.title ? r.title->size() : 0);
  });
  benchmark::DoNotOptimize(bytes);
  return l && rows == 1000;
}

void BM_StoreVisit1000Meetings(benchmark::State& state) {
  TempFolder dir;
  auto db = thousand_meetings(dir);
  for (auto _ : state) {
    if (!store_visit_pass(*db)) state.SkipWithError("listing failed");
  }
}
BENCHMARK(BM_StoreVisit1000Meetings)->Unit(benchmark::kMicrosecond);

// What the plain side makes of the rows it reads.
enum class PlainRead : std::uint8_t { Bytes, Texts, Decoded };

// The string member after `key` (its quotes and colon included) found by a search: no check of
// the row and no escapes undone, the least a reader of the bytes can do.
std::string_view text_member(std::string_view row, std::string_view key, std::size_t from = 0) {
  const auto at = row.find(key, from);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  return row.substr(start, row.find('"', start) - start);
}

// The plain side reads the listing as the index's ids then each row by its id, or (joined) with
// the store's statement, which does the same lookups inside SQLite. The texts a list pane shows
// (the id and the title) are looked at in place, as a visit sees them.
[[gnu::noinline]] std::size_t plain_list_pass(sqlite3* db, sqlite3_stmt* ids, sqlite3_stmt* get, sqlite3_stmt* rows, PlainRead mode,
                                              bool joined) {
  std::vector<MeetingRecord> records;
  std::size_t bytes = 0;
  auto read = [&](std::string_view v) {
    bytes += v.size();
    if (mode == PlainRead::Texts) bytes += text_member(v, "{\"id\":\"").size() + text_member(v, ",\"title\":\"").size();
    if (mode == PlainRead::Decoded) records.push_back(*deserialize_meeting_record(v));
  };
  auto column = [](sqlite3_stmt* s, int c) {
    return std::string_view(static_cast<const char*>(sqlite3_column_blob(s, c)), static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  while (joined && sqlite3_step(rows) == SQLITE_ROW) read(column(rows, 1));
  sqlite3_reset(rows);
  while (!joined && sqlite3_step(ids) == SQLITE_ROW) {
    sqlite3_bind_blob(get, 1, sqlite3_column_blob(ids, 0), sqlite3_column_bytes(ids, 0), SQLITE_TRANSIENT);
    if (sqlite3_step(get) == SQLITE_ROW) read(column(get, 0));
    sqlite3_reset(get);
  }
  sqlite3_reset(ids);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  benchmark::DoNotOptimize(records);
  return bytes;
}

void plain_list_meetings(benchmark::State& state, PlainRead mode, bool joined) {
  TempFolder dir;
  Plain p(dir.path / "plain.db");
  auto* put = p.prepare("INSERT INTO meetings(id, value) VALUES (?1, ?2)");
  auto* put_index = p.prepare("INSERT INTO meeting_time_index(started_at, id) VALUES (?1, ?2)");
  sqlite3_exec(p.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (std::uint64_t n = 1; n <= 1000; ++n) {
    const auto m = meeting(n);
    Plain::blob(put, 1, m.id);
    Plain::blob(put, 2, serialize_meeting_record(m));
    sqlite3_step(put);
    sqlite3_reset(put);
    Plain::blob(put_index, 1, Plain::key(m.started_at_unix_ms));
    Plain::blob(put_index, 2, m.id);
    sqlite3_step(put_index);
    sqlite3_reset(put_index);
  }
  sqlite3_exec(p.db, "COMMIT", nullptr, nullptr, nullptr);
  auto* ids = p.prepare("SELECT id FROM meeting_time_index ORDER BY started_at DESC, id DESC");
  auto* get = p.prepare("SELECT value FROM meetings WHERE id = ?1");
  auto* rows = p.prepare(
      "SELECT m.id, m.value FROM meeting_time_index AS i CROSS JOIN meetings AS m ON m.id = i.id"
      " ORDER BY i.started_at DESC, i.id DESC");
  for (auto _ : state) benchmark::DoNotOptimize(plain_list_pass(p.db, ids, get, rows, mode, joined));
  for (auto* s : {put, put_index, ids, get, rows}) sqlite3_finalize(s);
}

void BM_PlainList1000MeetingsBytes(benchmark::State& state) { plain_list_meetings(state, PlainRead::Bytes, false); }
BENCHMARK(BM_PlainList1000MeetingsBytes)->Unit(benchmark::kMicrosecond);
void BM_PlainList1000MeetingsDecoded(benchmark::State& state) { plain_list_meetings(state, PlainRead::Decoded, false); }
BENCHMARK(BM_PlainList1000MeetingsDecoded)->Unit(benchmark::kMicrosecond);
void BM_PlainList1000MeetingsBytesJoined(benchmark::State& state) { plain_list_meetings(state, PlainRead::Bytes, true); }
BENCHMARK(BM_PlainList1000MeetingsBytesJoined)->Unit(benchmark::kMicrosecond);
void BM_PlainList1000MeetingsTextsJoined(benchmark::State& state) { plain_list_meetings(state, PlainRead::Texts, true); }
BENCHMARK(BM_PlainList1000MeetingsTextsJoined)->Unit(benchmark::kMicrosecond);
void BM_PlainList1000MeetingsDecodedJoined(benchmark::State& state) { plain_list_meetings(state, PlainRead::Decoded, true); }
BENCHMARK(BM_PlainList1000MeetingsDecodedJoined)->Unit(benchmark::kMicrosecond);

constexpr std::uint64_t kTwoHours = 2000;

// A store holding one two-hour meeting.
std::shared_ptr<MeetingDatabase> two_hour_store(const TempFolder& dir) {
  auto db = *open_meeting_database(dir.path);
  (void)db->insert_meeting(meeting(1));
  std::vector<Utterance> rows;
  for (std::uint64_t seq = 1; seq <= kTwoHours; ++seq) rows.push_back(utterance(ulid(1), seq));
  (void)db->put_utterances(rows);
  return db;
}

[[gnu::noinline]] bool store_transcript_pass(MeetingDatabase& db) {
  auto t = db.list_utterances(ulid(1));
  return t && t->size() == kTwoHours;
}

void BM_StoreReadTwoHourTranscript(benchmark::State& state) {
  TempFolder dir;
  auto db = two_hour_store(dir);
  for (auto _ : state) {
    if (!store_transcript_pass(*db)) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_StoreReadTwoHourTranscript)->Unit(benchmark::kMicrosecond);

// The same transcript as views, as a page or an export reads it.
[[gnu::noinline]] bool store_transcript_view_pass(MeetingDatabase& db) {
  auto t = db.read_transcript(ulid(1));
  return t && t->size() == kTwoHours;
}

void BM_StoreReadTwoHourTranscriptView(benchmark::State& state) {
  TempFolder dir;
  auto db = two_hour_store(dir);
  for (auto _ : state) {
    if (!store_transcript_view_pass(*db)) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_StoreReadTwoHourTranscriptView)->Unit(benchmark::kMicrosecond);

// The texts outlive the statement, so they are copied out, into the arena the store's views use.
struct PlainTranscriptTexts {
  TextArena arena;
  std::vector<std::pair<std::string_view, std::string_view>> rows;
};

[[gnu::noinline]] std::size_t plain_transcript_pass(sqlite3_stmt* list, const std::string& id, PlainRead mode) {
  std::vector<Utterance> rows;
  PlainTranscriptTexts texts;
  std::size_t bytes = 0;
  Plain::blob(list, 1, id);
  while (sqlite3_step(list) == SQLITE_ROW) {
    const std::string_view v(static_cast<const char*>(sqlite3_column_blob(list, 1)), static_cast<std::size_t>(sqlite3_column_bytes(list, 1)));
    bytes += v.size();
    if (mode == PlainRead::Texts) {
      const auto raw = text_member(v, ",\"raw_text\":\"");
      const auto text = text_member(v, ",\"text\":\"", static_cast<std::size_t>(raw.data() + raw.size() - v.data()));
      texts.rows.emplace_back(texts.arena.keep(raw), texts.arena.keep(text));
    }
    if (mode == PlainRead::Decoded) rows.push_back(*deserialize_utterance(v));
  }
  sqlite3_reset(list);
  benchmark::DoNotOptimize(rows);
  benchmark::DoNotOptimize(texts);
  return bytes + texts.rows.size();
}

void plain_read_transcript(benchmark::State& state, PlainRead mode) {
  TempFolder dir;
  Plain p(dir.path / "plain.db");
  auto* put = p.prepare("INSERT INTO utterances(meeting_id, seq, value) VALUES (?1, ?2, ?3)");
  sqlite3_exec(p.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (std::uint64_t seq = 1; seq <= kTwoHours; ++seq) {
    Plain::blob(put, 1, ulid(1));
    Plain::blob(put, 2, Plain::key(seq));
    Plain::blob(put, 3, serialize_utterance(utterance(ulid(1), seq)));
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  sqlite3_exec(p.db, "COMMIT", nullptr, nullptr, nullptr);
  auto* list = p.prepare("SELECT seq, value FROM utterances WHERE meeting_id = ?1 ORDER BY seq");
  const std::string id = ulid(1);
  for (auto _ : state) benchmark::DoNotOptimize(plain_transcript_pass(list, id, mode));
  sqlite3_finalize(put);
  sqlite3_finalize(list);
}

void BM_PlainReadTwoHourTranscriptBytes(benchmark::State& state) { plain_read_transcript(state, PlainRead::Bytes); }
BENCHMARK(BM_PlainReadTwoHourTranscriptBytes)->Unit(benchmark::kMicrosecond);
void BM_PlainReadTwoHourTranscriptTexts(benchmark::State& state) { plain_read_transcript(state, PlainRead::Texts); }
BENCHMARK(BM_PlainReadTwoHourTranscriptTexts)->Unit(benchmark::kMicrosecond);
void BM_PlainReadTwoHourTranscriptDecoded(benchmark::State& state) { plain_read_transcript(state, PlainRead::Decoded); }
BENCHMARK(BM_PlainReadTwoHourTranscriptDecoded)->Unit(benchmark::kMicrosecond);

}  // namespace
