#pragma once
// The transcript rows: one Utterance per recognised stretch of speech and one Revision per
// change made to utterances afterwards, with the smaller records inside them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::meeting::store {

using trace::MeetingTrack;

// Samples per recognition grain; an utterance's slots are the grains its samples cover.
inline constexpr std::uint64_t kGrainSamples = 8960;

// A half-open span.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The grains that `samples` covers: start rounded down, end rounded up.
Range slots_of(Range samples);

struct UtteranceId {
  std::string meeting_id;
  std::uint64_t seq = 0;
  friend bool operator==(const UtteranceId&, const UtteranceId&) = default;
  friend auto operator<=>(const UtteranceId&, const UtteranceId&) = default;
};

// Who said an utterance: the track stands in for the speaker until a speaker step names one.
struct Attribution {
  enum class Kind : std::uint8_t { Provisional, Attributed, Corrected };
  Kind kind = Kind::Provisional;
  MeetingTrack track = MeetingTrack::Microphone;  // Provisional only
  std::string speaker;                            // Attributed and Corrected
  bool by_human = false;                          // Corrected only

  static Attribution provisional(MeetingTrack track) { return {Kind::Provisional, track, {}, false}; }
  static Attribution attributed(std::string label) { return {Kind::Attributed, MeetingTrack::Microphone, std::move(label), false}; }
  static Attribution corrected(std::string label, bool by_human) {
    return {Kind::Corrected, MeetingTrack::Microphone, std::move(label), by_human};
  }
  // The speaker label of an attributed or corrected utterance; none while provisional.
  std::optional<std::string_view> label() const {
    if (kind == Kind::Provisional) return std::nullopt;
    return std::string_view(speaker);
  }
  friend bool operator==(const Attribution& a, const Attribution& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Provisional: return a.track == b.track;
      case Kind::Attributed: return a.speaker == b.speaker;
      case Kind::Corrected: return a.speaker == b.speaker && a.by_human == b.by_human;
    }
    return true;
  }
};

struct NormalizeFacts {
  std::uint32_t edits = 0;
  std::uint32_t silent_skips = 0;
  bool degraded = false;
  friend bool operator==(const NormalizeFacts&, const NormalizeFacts&) = default;
};

struct Utterance {
  UtteranceId id;
  MeetingTrack track = MeetingTrack::Microphone;
  Attribution attribution;
  std::uint32_t revision = 0;
  std::uint32_t epoch = 0;
  std::string raw_text;
  std::string text;
  NormalizeFacts normalize;
  Range samples;
  Range host_ms;
  Range slots;
  friend bool operator==(const Utterance&, const Utterance&) = default;
};

struct RevisionPart {
  UtteranceId id;
  Range before;  // byte span in the changed utterance's text as it was
  Range after;   // byte span in the text of `id` after the change
  friend bool operator==(const RevisionPart&, const RevisionPart&) = default;
};

enum class CutBy : std::uint8_t { Person, Continuity, Turn };

struct RevisionKind {
  enum class Kind : std::uint8_t { SpeakerSpan, Repair, Cut };
  Kind kind = Kind::SpeakerSpan;
  Range samples;                    // SpeakerSpan, Repair
  std::string speaker;              // SpeakerSpan
  bool by_human = false;            // SpeakerSpan
  bool row_only = false;            // SpeakerSpan
  std::string text;                 // Repair
  std::string raw_text;             // Repair
  NormalizeFacts normalize;         // Repair
  std::vector<Range> unrecoverable;  // Repair
  std::vector<std::uint64_t> cuts;  // Cut
  std::uint64_t keep = 0;           // Cut
  CutBy by = CutBy::Person;         // Cut

  static RevisionKind speaker_span(Range samples, std::string speaker, bool by_human, bool row_only = false);
  static RevisionKind repair(Range samples, std::string text, std::string raw_text, NormalizeFacts normalize,
                             std::vector<Range> unrecoverable);
  static RevisionKind cut(std::vector<std::uint64_t> cuts, std::uint64_t keep, CutBy by);
  friend bool operator==(const RevisionKind& a, const RevisionKind& b);
};

struct Revision {
  std::string meeting_id;
  MeetingTrack track = MeetingTrack::Microphone;
  std::uint64_t seq = 0;
  std::uint32_t revision = 0;
  RevisionKind kind;
  std::vector<RevisionPart> parts;
  friend bool operator==(const Revision&, const Revision&) = default;
};

// Transcript order: start of host_ms, then track (microphone first), then seq; for Utterance
// and its views alike.
template <class U>
bool before_in_transcript(const U& a, const U& b) {
  if (a.host_ms.start != b.host_ms.start) return a.host_ms.start < b.host_ms.start;
  if (a.track != b.track) return a.track < b.track;
  return a.id.seq < b.id.seq;
}

std::string serialize_utterance(const Utterance& utterance);
[[nodiscard]] velto_base::json::Result<Utterance> deserialize_utterance(std::string_view bytes);
std::string serialize_revision(const Revision& revision);
[[nodiscard]] velto_base::json::Result<Revision> deserialize_revision(std::string_view bytes);

}  // namespace velto_core::meeting::store

template <>
struct velto_base::json::Codec<velto_core::meeting::store::CutBy> : velto_base::json::EnumCodec<velto_core::meeting::store::CutBy> {
  static constexpr std::string_view expecting = "enum CutBy";
  static constexpr velto_base::json::Name<velto_core::meeting::store::CutBy> names[] = {
      {"person", velto_core::meeting::store::CutBy::Person},
      {"continuity", velto_core::meeting::store::CutBy::Continuity},
      {"turn", velto_core::meeting::store::CutBy::Turn}};
};

VELTO_JSON_CODEC(velto_core::meeting::store::Range);
VELTO_JSON_CODEC(velto_core::meeting::store::UtteranceId);
VELTO_JSON_CODEC(velto_core::meeting::store::Attribution);
VELTO_JSON_CODEC(velto_core::meeting::store::NormalizeFacts);
VELTO_JSON_CODEC(velto_core::meeting::store::Utterance);
VELTO_JSON_CODEC(velto_core::meeting::store::RevisionPart);
VELTO_JSON_CODEC(velto_core::meeting::store::RevisionKind);
VELTO_JSON_CODEC(velto_core::meeting::store::Revision);
