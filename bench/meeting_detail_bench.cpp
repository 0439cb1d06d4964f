// The meeting page of a two-hour meeting (2,000 utterances, 6 speakers, 5 action items) built
// from meetings.redb and written as the JSON the page receives, as the meeting_detail command
// does it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace {

namespace mstore = velto_core::meeting::store;

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string p = (std::filesystem::temp_directory_path() / "velto_meeting_detail_bench_XXXXXX").string();
    path = ::mkdtemp(p.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// Pads n to 23 digits after the three-character prefix, giving the 26 characters of a ULID:
// ulid(1) is 01J, 22 zeros and a 1.
std::string ulid(std::uint64_t n) { return fmt::format("01J{:023}", n); }

constexpr std::uint64_t kUtterances = 2000;
constexpr std::uint64_t kSystemSpeakers = 5;  // and the user

// Stores the meeting record first, then the utterances, speaker rows, action items and notes that
// carry its id. Any failed write aborts, since a partly filled meeting would make the page look
// cheaper than it is.
void fill_meeting(mstore::MeetingStore& store, std::uint64_t n) {
  const std::string id = ulid(n);
  mstore::MeetingRecord r;
  r.id = id;
  r.started_at_unix_ms = 1'700'000'000'000ull + n * 7'200'000;
  r.ended_at_unix_ms = r.started_at_unix_ms + 7'200'000;
  r.state = mstore::MeetingState::complete();
  r.duration_ms = 7'200'000;
  r.notes = mstore::NotesState::Written;
  r.context = {"Quarterly planning with the design team", 1};
  r.filing = {"Alpha", {"planning"}};
  if (!store.insert_meeting(r)) std::abort();
  std::vector<mstore::Utterance> lines;
  for (std::uint64_t seq = 1; seq <= kUtterances; ++seq) {
    mstore::Utterance u;
    u.id = {id, seq};
    // Speakers change every three lines and rotate through six values: seq 1 and 2 give 0 (the
    // microphone), 3 to 5 give 1, 15 to 17 give 5, and 18 starts again at 0.
    const std::uint64_t speaker = (seq / 3) % (kSystemSpeakers + 1);
    if (speaker == 0) {
      u.track = mstore::MeetingTrack::Microphone;
      u.attribution = mstore::Attribution::provisional(mstore::MeetingTrack::Microphone);
    } else {
      u.track = mstore::MeetingTrack::System;
      u.attribution = mstore::Attribution::attributed(fmt::format("sys-{}", speaker - 1));
    }
    // Lines start 3.6 s apart and last 3 s; 2,000 of them at that pace span the two hours.
    const std::uint64_t at = seq * 3600;
    u.host_ms = {at, at + 3000};
    // Sixteen samples per millisecond, that is 16 kHz: seq 1 covers 3600 to 6600 ms and samples
    // 57600 to 105600. The slots are derived from this range, so it must be set first.
    u.samples = {at * 16, (at + 3000) * 16};
    u.slots = mstore::slots_of(u.samples);
    u.text = "We should move the launch review to Thursday so the numbers from the pilot are in by then.";
    u.raw_text = u.text;
    lines.push_back(std::move(u));
  }
  if (!store.put_utterances(lines)) std::abort();
  std::vector<mstore::SpeakerAssignment> rows;
  for (std::uint64_t s = 0; s <= kSystemSpeakers; ++s) {
    mstore::SpeakerAssignment a;
    a.meeting_id = id;
    a.local_id = s;
    // These names must match the attributions given to the utterances above: row 1 is sys-0 and
    // row 5 is sys-4.
    a.speaker = s == 0 ? "mic" : fmt::format("sys-{}", s - 1);
    // Only rows 1, 3 and 5 get a display name, so the page has both named and unnamed speakers to
    // build.
    if (s % 2 == 1) a.display_name = fmt::format("Person {}", s);
    rows.push_back(std::move(a));
  }
  if (!store.put_speaker_row(rows)) std::abort();
  std::vector<mstore::ActionItem> items;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    mstore::ActionItem item;
    item.meeting_id = id;
    item.seq = i;
    item.text = fmt::format("Send the pilot numbers, part {}", i);
    // Points at utterances 300, 600, 900, 1200 and 1500, all of which exist because kUtterances is
    // 2000. Lowering that constant below 1500 would leave references to lines that were never
    // stored.
    item.said_by = mstore::UtteranceRef{{id, i * 300}, {0, 10}};
    item.assignee = mstore::ActionItemPerson::of_speaker(mstore::Attribution::attributed("sys-1"));
    items.push_back(std::move(item));
  }
  if (!store.put_action_items(items)) std::abort();
  mstore::NotesRecord notes;
  notes.meeting_id = id;
  notes.title = "Quarterly planning";
  notes.tldr = "Launch review moves to Thursday.";
  notes.details = std::string(4000, 'd');
  notes.prompt_version = "meeting-summary/v2";
  notes.context_rev = 1;
  if (!store.put_notes_record(notes)) std::abort();
}

void BM_MeetingDetail(benchmark::State& state) {
  TempFolder dir;
  auto store = mstore::open_meeting_store(dir.path / "meetings");
  if (!store) std::abort();
  // The meeting is written once, outside the loop; each iteration only builds the view and turns
  // it into JSON.
  fill_meeting(**store, 1);
  const std::string id = ulid(1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto detail = velto_app_lib::meeting::library::meeting_detail_view(**store, nullptr, id, "Me");
    if (!detail) std::abort();
    auto text = velto_base::json::to_text(*detail);
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MeetingDetail)->Unit(benchmark::kMillisecond);

}  // namespace
