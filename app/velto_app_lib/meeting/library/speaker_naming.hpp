/*
 * Declares the work behind the speaker commands in two layers. The `_blocking` functions start
 * from the ids a command carries, while name_speaker_row and confirm_speaker_suggestion work on
 * one row against stores that are already open, with the recording state and the time passed in.
 * Naming and confirming return an optional notice beside the error sentence, so a caller has three
 * outcomes to handle: done, done with a notice, and failed.
 */
#pragma once
// Correcting who is who in a stored meeting: naming a system-audio speaker (and, on request,
// remembering the voice as a saved person), accepting or dropping the person voice matching
// suggested. Blocking; every failure is the sentence the interface shows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/records/meeting_views.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::speaker::store {
// Forward declarations are enough while this header uses both types by reference; code that calls
// their members needs the store's own header.
class SpeakerStore;
struct SpeakerStoreError;
}  // namespace velto_core::speaker::store

namespace velto_app_lib::meeting::library {

using meeting::MeetingState;

namespace mstore = velto_core::meeting::store;
namespace sstore = velto_core::speaker::store;

// Belongs to a success, not an error: a voice of 10 seconds in a meeting that still records is
// saved and linked, and this sentence comes back with it.
inline constexpr const char* kStillLearningNotice = "Velto will remember this voice once it has heard 15 seconds of it.";
using SpeakerNotice = std::optional<std::string>;

std::string saved_voices_error_message(const sstore::SpeakerStoreError& error);
// Whether this meeting is the one recording now.
bool meeting_is_recording_now(MeetingState& state, std::string_view meeting_id);

// `row` is a copy, so a caller that wants the result reads the row from `meetings` again.
// `recording_now` decides what a voice under 15 seconds means when `remember` is set: a notice
// while recording, an error afterwards.
[[nodiscard]] std::expected<SpeakerNotice, std::string> name_speaker_row(mstore::MeetingStore& meetings, const sstore::SpeakerStore& speakers,
                                                                         mstore::SpeakerAssignment row, std::string_view name, bool remember,
                                                                         bool recording_now, std::uint64_t now_ms);
// Takes no name because the person already linked in `row` receives the voice, even if another
// saved person has the same name. A row without a link is an error.
[[nodiscard]] std::expected<SpeakerNotice, std::string> confirm_speaker_suggestion(mstore::MeetingStore& meetings,
                                                                                   const sstore::SpeakerStore& speakers,
                                                                                   mstore::SpeakerAssignment row, bool recording_now,
                                                                                   std::uint64_t now_ms);

// The command bodies' blocking work.
[[nodiscard]] std::expected<std::vector<records::SpeakerView>, std::string> meeting_speakers_blocking(MeetingState& state, shell::App& app,
                                                                                                    std::string_view meeting_id);
// A `local_id` of 0 is the user and is refused, as is an id that has no row in the meeting.
[[nodiscard]] std::expected<SpeakerNotice, std::string> name_meeting_speaker_blocking(MeetingState& state, shell::App& app,
                                                                                      std::string_view meeting_id, std::uint64_t local_id,
                                                                                      std::string_view name, bool remember);
[[nodiscard]] std::expected<SpeakerNotice, std::string> confirm_meeting_speaker_blocking(MeetingState& state, shell::App& app,
                                                                                         std::string_view meeting_id,
                                                                                         std::uint64_t local_id);
[[nodiscard]] std::expected<void, std::string> reject_meeting_speaker_suggestion_blocking(MeetingState& state, shell::App& app,
                                                                                          std::string_view meeting_id,
                                                                                          std::uint64_t local_id);

}  // namespace velto_app_lib::meeting::library
