/*
 * Fills a meeting store with made-up meetings whose ids, times, tracks and text follow from their
 * index alone, so the same sample gives the same input each time. Each meeting is inserted before
 * its utterances are put under its id. A failure to open the store or write to it aborts the
 * process, so a caller that gets control back has a fully written store.
 */
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace velto_app_lib::assistant::testing {

namespace store = velto_core::meeting::store;

// Padding to 23 digits after "01J" makes 26 characters, the length of a ULID, and keeps text order
// equal to number order up to 23 digits: 9 sorts before 10.
std::string meeting_id(std::size_t n) { return fmt::format("01J{:023}", n); }

std::shared_ptr<store::MeetingDatabase> sample_store(const std::filesystem::path& folder, const SampleStore& sample) {
  auto db = store::open_meeting_database(folder);
  if (!db) {
    std::fprintf(stderr, "sample store: %s\n", db.error().text().c_str());
    std::abort();
  }
  const std::uint64_t hour = 1'767'225'600'000;  // 2026-01-01T00:00Z
  for (std::size_t i = 0; i < sample.meetings; ++i) {
    store::MeetingRecord r;
    r.id = meeting_id(i);
    r.started_at_unix_ms = hour + i * 60'000;
    r.state = store::MeetingState::complete();
    r.duration_ms = sample.paragraphs * 20'000;
    r.retention = store::MeetingAudioRetention::UntilDeleted;
    // The first test also keeps the modulo from dividing by zero. With two projects, meetings 0,
    // 1, 3 and 4 go to projects 0, 1, 1 and 0, while 2 and 5 have none.
    if (sample.projects > 0 && i % 3 != 2) r.filing.project = fmt::format("Project {}", i % sample.projects);
    if (auto ok = (*db)->insert_meeting(r); !ok) std::abort();
    std::vector<store::Utterance> us;
    for (std::size_t p = 0; p < sample.paragraphs; ++p) {
      store::Utterance u;
      u.id = {r.id, p};
      u.track = p % 2 ? store::MeetingTrack::System : store::MeetingTrack::Microphone;
      u.attribution = store::Attribution::provisional(u.track);
      std::string text;
      for (std::size_t w = 0; w < sample.words; ++w) text += fmt::format("{}word{}", w ? " " : "", w);
      u.text = u.raw_text = text + ".";
      // Far apart, so each utterance is a paragraph of its own.
      const std::uint64_t start = p * 20'000;
      // Sixteen samples a millisecond: paragraph 1 starts at 20,000 ms, so it covers samples
      // 320,000 to 336,000, one second, and leaves 19 seconds before the next. The slots below are
      // derived from this range, so it is set first.
      u.samples = {start * 16, start * 16 + 16'000};
      u.host_ms = {start, start + 1000};
      u.slots = store::slots_of(u.samples);
      us.push_back(std::move(u));
    }
    if (!us.empty()) {
      if (auto ok = (*db)->put_utterances(us); !ok) std::abort();
    }
  }
  return *db;
}

}  // namespace velto_app_lib::assistant::testing
