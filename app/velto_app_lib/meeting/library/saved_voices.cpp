/*
 * Turns the speaker store's people and voiceprints into view records, and passes one user edit at
 * a time to a single store call. Each entry point opens the stores it needs and gives store errors
 * back as sentences for the user. Revoked voiceprints are left out of the count and of the detail
 * list by the same test, so the two agree. The detail call also opens the meeting store, to add
 * when each voiceprint's source meeting started.
 */
#include "velto_app_lib/meeting/library/saved_voices.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "velto_app_lib/meeting/library/speaker_naming.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"

namespace velto_app_lib::meeting::library {

namespace {

// Counts and seconds are capped at this before they are narrowed to 32 bits, since a larger value
// would otherwise wrap round to a small one.
constexpr std::uint64_t kVoiceCountMax = std::numeric_limits<std::uint32_t>::max();

bool shown(const sstore::Voiceprint& p) { return p.state != sstore::VoiceprintState::Revoked; }

// When prints_out is given it receives the full list, revoked voiceprints included, so the
// receiver has to filter it with shown. Handing it over spares a second read and keeps the count
// and the detail list on the same data.
std::expected<records::SavedVoiceView, std::string> saved_voice_view(const sstore::SpeakerStore& speakers, const sstore::Person& person,
                                                                     std::vector<sstore::Voiceprint>* prints_out = nullptr) {
  auto prints = speakers.speaker_store_txn_voice_detail(person.id);
  if (!prints) return std::unexpected(saved_voices_error_message(prints.error()));
  const auto count = static_cast<std::uint64_t>(std::count_if(prints->begin(), prints->end(), shown));
  records::SavedVoiceView view{person.id, person.name, static_cast<std::uint32_t>(std::min(count, kVoiceCountMax)), person.last_seen_unix_ms};
  if (prints_out) *prints_out = std::move(*prints);
  return view;
}

}  // namespace

std::expected<std::vector<records::SavedVoiceView>, std::string> list_saved_voices_blocking(MeetingState& state, shell::App& app) {
  auto speakers = open_speaker_store(state, app);
  if (!speakers) return std::unexpected(std::move(speakers.error()));
  auto people = (*speakers)->speaker_store_txn_list();
  if (!people) return std::unexpected(saved_voices_error_message(people.error()));
  std::vector<records::SavedVoiceView> out;
  out.reserve(people->size());
  for (const auto& person : *people) {
    auto view = saved_voice_view(**speakers, person);
    // One person whose voiceprints cannot be read fails the whole listing, so a returned list has
    // no gaps.
    if (!view) return std::unexpected(std::move(view.error()));
    out.push_back(std::move(*view));
  }
  return out;
}

std::expected<records::SavedVoiceDetail, std::string> saved_voice_detail_blocking(MeetingState& state, shell::App& app,
                                                                                 std::string_view person_id) {
  auto speakers = open_speaker_store(state, app);
  if (!speakers) return std::unexpected(std::move(speakers.error()));
  auto meetings = open_meeting_store(state, app);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  auto people = (*speakers)->speaker_store_txn_list();
  if (!people) return std::unexpected(saved_voices_error_message(people.error()));
  // The result points into people, which must stay unchanged until the view has been built from
  // it.
  auto person = std::find_if(people->begin(), people->end(), [&](const sstore::Person& p) { return p.id == person_id; });
  if (person == people->end()) return std::unexpected(std::string("That saved voice is no longer here."));
  std::vector<sstore::Voiceprint> prints;
  auto view = saved_voice_view(**speakers, *person, &prints);
  if (!view) return std::unexpected(std::move(view.error()));
  records::SavedVoiceDetail detail{std::move(*view), {}};
  // Each source meeting is looked up once; a meeting gone or unreadable gives no time.
  std::map<std::string, std::optional<std::uint64_t>> started;
  for (const auto& p : prints) {
    if (!shown(p)) continue;
    auto at = started.find(p.source_meeting);
    if (at == started.end()) {
      auto row = (*meetings)->get_meeting(p.source_meeting);
      // A failed read and a missing row both leave this empty, and the empty answer is kept in the
      // map as well, so the same meeting is not asked for again.
      std::optional<std::uint64_t> when;
      if (row && *row) when = (*row)->started_at_unix_ms;
      at = started.emplace(p.source_meeting, when).first;
    }
    // Clean speech is cut down to whole seconds: 14,999 ms is shown as 14.
    detail.voiceprints.push_back({p.id, p.state, p.source_meeting, at->second, static_cast<std::uint32_t>(std::min(p.clean_ms / 1000, kVoiceCountMax)),
                                  p.created_at_unix_ms});
  }
  return detail;
}

std::expected<void, std::string> edit_saved_voice(MeetingState& state, shell::App& app, SavedVoiceEdit edit, std::string_view person_id,
                                                  std::string_view text, std::uint32_t voiceprint) {
  auto speakers = open_speaker_store(state, app);
  if (!speakers) return std::unexpected(std::move(speakers.error()));
  const std::uint64_t now = velto_base::clock::unix_ms(app.clock());
  sstore::SpeakerResult<void> done;
  // The case taken sets done, so a new kind of edit needs its own case here.
  switch (edit) {
    case SavedVoiceEdit::Rename: done = (*speakers)->speaker_store_txn_rename(person_id, text, now); break;
    case SavedVoiceEdit::Forget: done = (*speakers)->speaker_store_txn_forget(person_id, now); break;
    case SavedVoiceEdit::DeleteVoiceprint:
      // Recorded as a human correction because the user asked for this removal.
      done = (*speakers)->speaker_store_txn_delete_voiceprint(person_id, voiceprint, sstore::CorrectionSource::Human, now);
      break;
    case SavedVoiceEdit::Merge: done = (*speakers)->speaker_store_txn_merge(person_id, text, now); break;
  }
  if (!done) return std::unexpected(saved_voices_error_message(done.error()));
  return {};
}

}  // namespace velto_app_lib::meeting::library
