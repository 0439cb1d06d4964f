#pragma once
// The transcript a notes pass shows the model: fillers and stutters cleaned out,
// acknowledgements dropped, each utterance under its speaker's display label, consecutive
// utterances of one speaker merged into one numbered turn.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::notes {

struct NotesTurn {
  std::string label;
  std::string text;
  std::vector<std::uint32_t> seqs;  // the merged utterances, in transcript order
  std::uint32_t ordinal = 0;        // 1-based line id; 4294967295 when it does not fit
  friend bool operator==(const NotesTurn&, const NotesTurn&) = default;
};

// The transcript of one pass; line ids are the turns' ordinals.
struct NotesTranscriptIndex {
  std::vector<NotesTurn> turns;
  std::vector<std::string> speakers;  // every display label, in order of first speech
  std::set<std::string> words;        // the content words of every turn

  const NotesTurn* turn(std::uint32_t id) const;
  std::optional<std::string_view> line_text(std::uint32_t id) const;
  std::optional<std::string> line_label(std::uint32_t id) const;
  const std::vector<std::string>& known_names() const { return speakers; }
  const std::set<std::string>& word_set() const { return words; }
  // The texts of the lines from id - radius to id + radius that exist, in id order.
  std::vector<std::string_view> window_texts(std::uint32_t id, std::uint32_t radius) const;
};

// The word's [prefix, core, suffix]: the core runs from its first to its last letter or digit.
struct WordParts {
  std::string_view prefix, core, suffix;
};
WordParts trim_to_word_core(std::string_view word);

std::vector<NotesTurn> build_notes_turns(const std::vector<store::Utterance>& utterances,
                                         const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name);
std::vector<std::string> speakers_in_order(const std::vector<store::Utterance>& utterances,
                                           const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name);
NotesTranscriptIndex build_notes_transcript(const std::vector<store::Utterance>& utterances,
                                            const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name);

// "§N Label: text" with ordinals, "Label: text" without.
std::vector<std::string> render_notes_lines(const std::vector<NotesTurn>& turns, bool with_ordinals);

// The turns that sound like a commitment, with one neighbour on each side; ordinals kept.
std::vector<NotesTurn> filter_action_turns(const std::vector<NotesTurn>& turns);

}  // namespace velto_core::meeting::notes
