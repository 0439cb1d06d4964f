#pragma once
// speaker-moves.jsonl: every move of a finished meeting's words from one speaker to another,
// one compact JSON line each, appended after the batch that made the moves was stored.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::meeting::passes {

inline constexpr std::string_view kMoveLogFile = "speaker-moves.jsonl";

enum class MoveBy : std::uint8_t { Person, Word, Sentence, Turn, VoiceStrong, VoiceLead, VoicePrevious };

struct SpeakerMove {
  store::Attribution before;
  MoveBy by = MoveBy::Person;
  store::Utterance after;
};

// A writer's moves with the roster and the utterances as they were when its batch began.
struct MoveSnapshot {
  std::vector<store::Utterance> before;
  std::vector<std::string> roster;
  std::vector<SpeakerMove> moves;
};

// The speaker a person sees: "mic" for the microphone, none while unknown, else the label.
std::optional<std::string> shown_speaker_label(const store::Attribution& attribution);

// The snapshot of a batch before any pass step changed it.
MoveSnapshot utterances_with_labels(const store::UtteranceBatch& batch);
// One move of kind `by` for every batch utterance whose speaker label differs from the one it
// had when the snapshot was taken.
void record_label_moves(MoveSnapshot& snapshot, const store::UtteranceBatch& batch, MoveBy by);

// One line of the file.
struct SpeakerMoveLine {
  std::uint64_t at_ms = 0;
  MoveBy by = MoveBy::Person;
  store::MeetingTrack track = store::MeetingTrack::Microphone;
  std::uint64_t seq = 0;
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;
  std::uint64_t words = 0;
  std::string from;
  std::string to;
  std::string text;
  friend bool operator==(const SpeakerMoveLine&, const SpeakerMoveLine&) = default;
};

SpeakerMoveLine speaker_move_line(const SpeakerMove& move, std::uint64_t at_ms, const std::vector<store::SpeakerAssignment>& rows,
                                  const std::vector<std::string>& roster, std::string_view user_name);
std::string serialize_move_line(const SpeakerMoveLine& line);

// Appends the snapshot's moves in one write; a failure is logged and goes no further.
void append_speaker_move(const MoveSnapshot& snapshot, store::MeetingStore& meetings, std::string_view meeting_id,
                         std::string_view user_name = kDefaultUserName);

// The lines of a whole file, strictly: each a JSON object with every key once; a last line
// without its line feed (an append cut short) is left out.
struct MoveLogRead {
  std::vector<SpeakerMoveLine> lines;
  bool torn_tail = false;
};
[[nodiscard]] std::expected<MoveLogRead, std::string> parse_speaker_moves(std::string_view bytes);

}  // namespace velto_core::meeting::passes

template <>
struct velto_base::json::Codec<velto_core::meeting::passes::MoveBy> : velto_base::json::EnumCodec<velto_core::meeting::passes::MoveBy> {
  static constexpr std::string_view expecting = "enum MoveBy";
  static constexpr velto_base::json::Name<velto_core::meeting::passes::MoveBy> names[] = {
      {"person", velto_core::meeting::passes::MoveBy::Person},
      {"word", velto_core::meeting::passes::MoveBy::Word},
      {"sentence", velto_core::meeting::passes::MoveBy::Sentence},
      {"turn", velto_core::meeting::passes::MoveBy::Turn},
      {"voice_strong", velto_core::meeting::passes::MoveBy::VoiceStrong},
      {"voice_lead", velto_core::meeting::passes::MoveBy::VoiceLead},
      {"voice_previous", velto_core::meeting::passes::MoveBy::VoicePrevious}};
};
VELTO_JSON_CODEC(velto_core::meeting::passes::SpeakerMoveLine);
