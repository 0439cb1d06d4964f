#pragma once
// A meeting's speaker rows as the passes make and carry them over, the locks that people's
// corrections put on the post-stop clustering, and the final write of the meeting row.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/speaker/runs.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::meeting::passes {

using speaker::SpeakerTuning;
using speaker::runs::VoiceBank;
using speaker::runs::VoiceMatch;
using store::Range;
using store::SpeakerAssignment;
using store::Utterance;

// The system speaker number whose label no numbered speaker claims ("Unknown speaker").
inline constexpr std::uint32_t kUnknownSpeakerNumber = 4294967295U;

// The run holding `sample` belongs with system speaker `speaker`.
struct LabelPin {
  std::uint32_t speaker = 0;
  std::uint64_t sample = 0;
  friend bool operator==(const LabelPin&, const LabelPin&) = default;
};

// One re-attributed segment as the speaker-span writer takes it.
struct SpeakerSpanInput {
  std::vector<float> voiceprint;  // empty when the speaker has none
  VoiceMatch decision;
  Range samples;
  std::uint64_t clean_ms = 0;
  std::uint32_t speaker = 0;
  bool system = true;
};

// "sys-" and N.
std::string system_label(std::uint32_t n);

// The row's link when it counts: present on a persistent row.
std::optional<store::PersonLink> person_link_of(const SpeakerAssignment& row);
// The target takes the source's display name and retention, and its link when that counts.
void copy_person_link(const SpeakerAssignment& source, SpeakerAssignment& target);

SpeakerAssignment speaker_row_new(std::string_view meeting_id, bool system, std::uint32_t n, const VoiceMatch& match,
                                  const VoiceBank& bank);
SpeakerAssignment speaker_span_row_new(std::string_view meeting_id, const SpeakerSpanInput& input, const VoiceBank& bank,
                                       const std::optional<std::string>& space, const SpeakerTuning& tuning);
// The track's own row: "mic" (0) or "sys-0" (1), nothing else set.
SpeakerAssignment text_row_new(std::string_view meeting_id, store::MeetingTrack track);
std::uint32_t next_free_system_speaker_number(const std::vector<SpeakerAssignment>& rows);

// System-track utterances a person gave to "mic".
std::vector<Range> mic_corrected_ranges(const std::vector<Utterance>& utterances);
// One pin per utterance a person gave to a numbered system speaker.
std::vector<LabelPin> human_label_pins(const std::vector<Utterance>& utterances);

using BeforePass = std::map<store::UtteranceId, Utterance>;
// The stored utterance a batch utterance came from, following the pieces cuts and repairs made.
const Utterance* stored_utterance_before_pass(const BeforePass& before, const std::vector<store::Revision>& revisions,
                                              const Utterance& utterance);

// The byte range of the text between two offsets, widened to whole words, and to the text's
// ends where only white space lies beyond; (lo, lo) for a window of white space alone.
std::pair<std::size_t, std::size_t> timeline_text_window(std::string_view text, std::size_t from, std::size_t to);

// Sets the row's audio at rest, end, duration and final state in one write.
[[nodiscard]] store::StoreResult<store::MeetingRecord> finish_meeting_row(store::MeetingStore& meetings, std::string_view meeting_id,
                                                                          std::vector<store::AudioTrackRef> tracks,
                                                                          std::uint64_t ended_at_unix_ms, std::uint64_t duration_ms,
                                                                          store::MeetingState state);

}  // namespace velto_core::meeting::passes
