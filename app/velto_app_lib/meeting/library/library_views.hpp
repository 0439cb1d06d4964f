#pragma once
// The meeting library as the pages read it: the list of meetings, one meeting's page, its
// speakers and action items, and the sentences shown when something is missing or unreadable.
// Every builder is blocking and takes the store handles it reads.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/records/meeting_detail.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::speaker::store {
class SpeakerStore;
}

namespace velto_app_lib::meeting::library {

// The meeting state and its store handles, as every part of the library reaches them.
using meeting::live_meeting_id;
using meeting::MeetingState;
using meeting::missing_meeting_message;
using meeting::open_meeting_store;
using meeting::open_speaker_store;

namespace mstore = velto_core::meeting::store;

// "Could not read your meetings: " and the store's text.
std::string meeting_store_error_text(const mstore::MeetingStoreError& error);

// The row, or "That meeting is no longer here." / the store error's sentence.
[[nodiscard]] std::expected<mstore::MeetingRecord, std::string> require_meeting(mstore::MeetingStore& store, std::string_view meeting_id);
[[nodiscard]] std::expected<std::optional<mstore::SpeakerAssignment>, std::string> find_meeting_speaker_row(mstore::MeetingStore& store,
                                                                                                         std::string_view meeting_id,
                                                                                                         std::uint64_t local_id);

// "meeting id:seq".
std::string utterance_row_id(const mstore::UtteranceIdView& id);
std::string utterance_row_id(const mstore::UtteranceId& id);

// The builders look at a transcript as views: one read by read_transcript, or owned rows lent
// through mstore::views_of.
using TranscriptRows = std::span<const mstore::UtteranceRowView>;

records::UtteranceView utterance_view(const mstore::UtteranceRowView& utterance, const std::vector<mstore::SpeakerAssignment>& rows,
                                      const std::vector<std::string>& labels, std::string_view user_name);
records::SpeakerView speaker_view(const mstore::SpeakerAssignment& row, const std::vector<std::string>& labels, std::uint32_t turns,
                                  std::uint32_t voiceprints, std::string_view user_name);
// Saved voiceprints of the row's linked person, revoked ones left out; 0 when it cannot be known.
std::uint32_t speaker_voiceprint_count(const velto_core::speaker::store::SpeakerStore* speakers, const mstore::SpeakerAssignment& row);

// Turns of each row (same order as `rows`): consecutive utterances of one row are one turn.
std::vector<std::uint32_t> speaker_row_turns(const std::vector<mstore::SpeakerAssignment>& rows, TranscriptRows utterances);
std::vector<records::SpeakerView> meeting_speaker_views(const std::vector<mstore::SpeakerAssignment>& rows, TranscriptRows utterances,
                                                        const std::vector<std::string>& labels,
                                                        const velto_core::speaker::store::SpeakerStore* speakers,
                                                        std::string_view user_name);
std::vector<records::ActionItemView> action_item_views(const std::vector<mstore::ActionItem>& items, TranscriptRows utterances,
                                                       const std::vector<mstore::SpeakerAssignment>& rows,
                                                       const std::vector<std::string>& labels, std::string_view user_name);

// The list row of one meeting from what was read of it.
records::MeetingListItem meeting_list_item(const mstore::MeetingRecord& row, TranscriptRows utterances,
                                           const std::vector<mstore::SpeakerAssignment>& speakers,
                                           const std::optional<mstore::NotesRecord>& notes, const std::vector<mstore::ActionItem>& items,
                                           std::string_view user_name);
// Every meeting in the store's order; any failed read fails the whole list.
[[nodiscard]] std::expected<std::vector<records::MeetingListItem>, std::string> meeting_list_rows(mstore::MeetingStore& store,
                                                                                                  std::string_view user_name);

// What the library cannot show, listed apart: rows it cannot read and recordings no row names.
[[nodiscard]] std::expected<std::vector<records::UnreadableMeeting>, std::string> unreadable_meetings(mstore::MeetingStore& store);

// Why a notes pass failed, from the kind its report records, as the page says it after "The
// last attempt failed: ".
std::string notes_failure_sentence(std::string_view kind);

[[nodiscard]] std::expected<records::MeetingDetail, std::string> meeting_detail_view(
    mstore::MeetingStore& store, const velto_core::speaker::store::SpeakerStore* speakers, std::string_view meeting_id,
    std::string_view user_name);

records::InviteChoice invite_view(const mstore::MeetingRecord& row);

}  // namespace velto_app_lib::meeting::library
