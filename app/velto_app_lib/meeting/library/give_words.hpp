#pragma once
// Giving words or whole lines of a saved meeting to another speaker, and merging one speaker
// into another: transcript edits written through the store's conflict-checked utterance batch
// (three attempts when another writer moves rows), then the follow-ups that keep action items
// and notes naming the right people.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_app_lib::meeting::library {

using meeting::MeetingState;

namespace mstore = velto_core::meeting::store;

// Words of one line as the page shows it: byte offsets into its text, and the revision the page
// last saw of it.
struct GivePiece {
  std::string row_id;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t revision = 0;
};

// Who gets the words: a speaker of the meeting, or a new name.
struct MeetingRowsTarget {
  enum class Kind : std::uint8_t { Speaker, Name };
  Kind kind = Kind::Speaker;
  std::uint64_t local_id = 0;  // Speaker
  std::string name;            // Name
};

// One line and the bytes of its text that are chosen.
struct SelectedRange {
  mstore::Utterance line;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The byte range clamped to the text and its characters, trimmed of white space and widened to
// whole words; empty when nothing but white space was chosen.
mstore::Range timeline_text_window(std::string_view text, std::uint64_t start, std::uint64_t end);

// The chosen lines (none of the user's own) in timeline order, or the sentence of the first
// piece that no longer fits the lines.
[[nodiscard]] std::expected<std::vector<SelectedRange>, std::string> select_give_lines(const std::vector<mstore::Utterance>& lines,
                                                                                       std::string_view meeting_id,
                                                                                       const std::vector<GivePiece>& pieces);

// The speaker rows at least one line belongs to, the placeholder row left out.
std::vector<mstore::SpeakerAssignment> speakers_with_lines(const std::vector<mstore::SpeakerAssignment>& rows,
                                                           const std::vector<mstore::Utterance>& lines);

[[nodiscard]] std::expected<std::vector<mstore::Utterance>, std::string> give_words_to_speaker(mstore::MeetingStore& store,
                                                                                               std::string_view meeting_id,
                                                                                               const std::vector<GivePiece>& pieces,
                                                                                               const MeetingRowsTarget& target,
                                                                                               std::string_view user_name);
// Every line of `from` goes to `into`; the lines changed.
[[nodiscard]] std::expected<std::vector<mstore::Utterance>, std::string> merge_speaker_rows(mstore::MeetingStore& store,
                                                                                            std::string_view meeting_id,
                                                                                            const mstore::SpeakerAssignment& from,
                                                                                            const mstore::SpeakerAssignment& into,
                                                                                            std::string_view user_name);

// The command bodies' blocking work: the changed lines' ids ("meeting id:seq"), and nothing.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> give_meeting_words_blocking(MeetingState& state, shell::App& app,
                                                                                             std::string_view meeting_id,
                                                                                             const std::vector<GivePiece>& pieces,
                                                                                             const MeetingRowsTarget& target);
[[nodiscard]] std::expected<void, std::string> merge_meeting_speakers_blocking(MeetingState& state, shell::App& app,
                                                                               std::string_view meeting_id, std::uint64_t from_local,
                                                                               std::uint64_t into_local);

}  // namespace velto_app_lib::meeting::library

VELTO_JSON_CODEC(velto_app_lib::meeting::library::GivePiece);
VELTO_JSON_CODEC(velto_app_lib::meeting::library::MeetingRowsTarget);
