#pragma once
// One-pass readers of the rows this store writes, straight from the stored text into the
// record: no document tree, no copy of a string but the one into the record. Listings read
// thousands of rows, and the generic reader builds a whole tree for each first.
//
// The scanners read only the form the store's own writer makes (an object, members in any order,
// no unknown or repeated member), trying the writer's exact bytes first, and give false for
// anything else, leaving the record in no particular state. The record may be one read before:
// its strings and lists are reused, so a listing that reads into one record allocates nothing
// per row. read_stored_row then reads the text with the strict generic
// reader, which accepts or refuses it with its own error: a row reads the same both ways or is
// left to the generic reader (the meeting rows' fuzz target checks that on every input).
#include <string_view>

#include "velto_core/meeting/store/record.hpp"
#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/meeting/store/transcript_view.hpp"

namespace velto_core::meeting::store {

[[nodiscard]] bool scan_meeting_record(std::string_view text, MeetingRecord& out);
[[nodiscard]] bool scan_utterance(std::string_view text, Utterance& out);
// Texts into `arena`; `shared_meeting_id` is the meeting id kept for the row before (empty at
// first), reused when this row's is the same.
[[nodiscard]] bool scan_utterance_view(std::string_view text, UtteranceRowView& out, TextArena& arena,
                                       std::string_view& shared_meeting_id);

// The row into `out`, a fresh record; the strict reader's error when the text does not read.
[[nodiscard]] velto_base::json::Result<void> read_stored_row(std::string_view text, MeetingRecord& out);
[[nodiscard]] velto_base::json::Result<void> read_stored_row(std::string_view text, Utterance& out);
[[nodiscard]] velto_base::json::Result<void> read_stored_row(std::string_view text, UtteranceRowView& out, TextArena& arena,
                                                             std::string_view& shared_meeting_id);

}  // namespace velto_core::meeting::store
