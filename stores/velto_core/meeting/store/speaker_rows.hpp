/*
 * Defines plain value types that compare field by field, and ties each to the JSON codec that
 * turns it into text and back. The enums are written by name through tables at the end, while the
 * records' codecs are declared there by macro. A speaker row nests an optional link and an
 * optional voice candidate; a gap row builds on the track and range types of the transcript
 * header. Whole rows pass through the serialize and deserialize functions, and all of these but
 * the gap serializer can report an error.
 */
#pragma once
// A meeting's speaker rows and the gap rows of its tracks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::store {

enum class SpeakerRetention : std::uint8_t { Persistent, PerSession };
enum class LinkBand : std::uint8_t { Identified, Suggested };
enum class GapKind : std::uint8_t { CaptureLoss, Silent, ConsumerLoss, Paused };

struct PersonLink {
  std::string person;
  std::string name;
  LinkBand band = LinkBand::Suggested;
  friend bool operator==(const PersonLink&, const PersonLink&) = default;
};

struct VoiceCandidate {
  std::vector<float> embedding;  // finite; a row holding another value is refused
  std::string space;
  std::uint64_t clean_ms = 0;
  // Floats are compared exactly, so an embedding that holds a NaN is unequal even to its own copy.
  friend bool operator==(const VoiceCandidate&, const VoiceCandidate&) = default;
};

struct SpeakerAssignment {
  std::string meeting_id;
  std::uint64_t local_id = 0;
  std::string speaker;
  std::optional<std::string> display_name;
  SpeakerRetention retention = SpeakerRetention::PerSession;
  std::optional<PersonLink> link;  // in force only for a persistent row
  std::optional<VoiceCandidate> voiceprint;
  // The optional parts count too: rows are equal only when both lack a link or both hold equal
  // ones. A link counts here even on a per-session row, where it is not in force.
  friend bool operator==(const SpeakerAssignment&, const SpeakerAssignment&) = default;
};

struct GapEvent {
  MeetingTrack track = MeetingTrack::Microphone;
  GapKind kind = GapKind::CaptureLoss;
  // Nothing in the type keeps the end at or after the start, and both are unsigned: a plain
  // subtraction for 5 to 3 would wrap to 18446744073709551614.
  Range range;
  bool repairable = false;
  std::vector<Range> unrecoverable;
  std::uint64_t at_ms = 0;
  friend bool operator==(const GapEvent&, const GapEvent&) = default;
};

// The gap's length in milliseconds; 0 when its end lies before its start.
std::uint64_t gap_length_ms(const GapEvent& gap);

// A row with an embedding value that is not finite is refused: it would not read back.
[[nodiscard]] std::expected<std::string, std::string> serialize_speaker_assignment(const SpeakerAssignment& row);
[[nodiscard]] velto_base::json::Result<SpeakerAssignment> deserialize_speaker_assignment(std::string_view bytes);
// Returns a plain string, as a gap holds no floating-point value that could be refused.
std::string serialize_gap_event(const GapEvent& gap);
[[nodiscard]] velto_base::json::Result<GapEvent> deserialize_gap_event(std::string_view bytes);

}  // namespace velto_core::meeting::store

template <>
struct velto_base::json::Codec<velto_core::meeting::store::SpeakerRetention>
    : velto_base::json::EnumCodec<velto_core::meeting::store::SpeakerRetention> {
  static constexpr std::string_view expecting = "enum SpeakerRetention";
  // These strings are what a row stores, so changing one cuts off rows written with the old name,
  // while renaming the enumerator does not touch them.
  static constexpr velto_base::json::Name<velto_core::meeting::store::SpeakerRetention> names[] = {
      {"persistent", velto_core::meeting::store::SpeakerRetention::Persistent},
      {"per_session", velto_core::meeting::store::SpeakerRetention::PerSession}};
};

template <>
struct velto_base::json::Codec<velto_core::meeting::store::LinkBand> : velto_base::json::EnumCodec<velto_core::meeting::store::LinkBand> {
  static constexpr std::string_view expecting = "enum LinkBand";
  static constexpr velto_base::json::Name<velto_core::meeting::store::LinkBand> names[] = {
      {"identified", velto_core::meeting::store::LinkBand::Identified},
      {"suggested", velto_core::meeting::store::LinkBand::Suggested}};
};

template <>
struct velto_base::json::Codec<velto_core::meeting::store::GapKind> : velto_base::json::EnumCodec<velto_core::meeting::store::GapKind> {
  static constexpr std::string_view expecting = "enum GapKind";
  static constexpr velto_base::json::Name<velto_core::meeting::store::GapKind> names[] = {
      {"capture_loss", velto_core::meeting::store::GapKind::CaptureLoss},
      {"silent", velto_core::meeting::store::GapKind::Silent},
      {"consumer_loss", velto_core::meeting::store::GapKind::ConsumerLoss},
      {"paused", velto_core::meeting::store::GapKind::Paused}};
};

VELTO_JSON_CODEC(velto_core::meeting::store::PersonLink);
VELTO_JSON_CODEC(velto_core::meeting::store::VoiceCandidate);
VELTO_JSON_CODEC(velto_core::meeting::store::SpeakerAssignment);
VELTO_JSON_CODEC(velto_core::meeting::store::GapEvent);
