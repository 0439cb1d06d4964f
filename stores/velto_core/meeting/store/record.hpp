/*
 * Defines the meeting row, its nested types and the JSON codecs they need. A record holds its
 * track references, filing, context and states by value, so a copy is independent of the store.
 * The enum codecs are complete here, while the struct codecs are declared here and get their field
 * tables in the source file.
 */
#pragma once
// The meeting row: one MeetingRecord per meeting, stored as compact JSON under its id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/meeting/meeting_context.hpp"
#include "velto_core/meeting/store/invite.hpp"
#include "velto_core/trace/meeting_state.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::meeting::store {

using trace::CompletionReason;
using trace::InterruptReason;
using trace::MeetingState;
using trace::MeetingTrack;
using trace::NotesState;
using trace::SealedEnd;

// Decides when a meeting's audio goes. AfterProcessing waits for the complete state, so a sealed
// meeting keeps its audio; the two day limits count from the end, or from the start when no end is
// set.
enum class MeetingAudioRetention : std::uint8_t { AfterProcessing, ThirtyDays, NinetyDays, UntilDeleted };
enum class NotesScope : std::uint8_t { Full, SummaryOnly };
enum class AudioFormat : std::uint8_t { Flac, Pcm16 };

// One file of a track's audio at rest, named relative to the meeting's folder.
struct AudioTrackRef {
  MeetingTrack track = MeetingTrack::Microphone;
  AudioFormat format = AudioFormat::Pcm16;
  // Has to stay inside the meeting's folder: retention does not delete a name such as
  // "../outside.flac".
  std::string file;
  std::uint64_t samples = 0;
  // Retention adds up this value for its byte count and does not measure the file.
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const AudioTrackRef&, const AudioTrackRef&) = default;
};

// The user's own sorting of a meeting; inserting the meeting again does not replace it.
struct MeetingFiling {
  std::optional<std::string> project;
  std::vector<std::string> tags;
  friend bool operator==(const MeetingFiling&, const MeetingFiling&) = default;
};

struct MeetingRecord {
  // Also the name of the meeting's folder, so an insert refuses anything but a canonical ULID.
  std::string id;
  // Sorts the listing, newest first; the larger id wins between equal starts.
  std::uint64_t started_at_unix_ms = 0;
  // Without a value, the audio's age counts from the start.
  std::optional<std::uint64_t> ended_at_unix_ms;
  MeetingState state;
  std::uint64_t duration_ms = 0;
  // Empty once retention has purged the audio, and a row with no tracks is passed over by later
  // passes.
  std::vector<AudioTrackRef> tracks;
  MeetingAudioRetention retention = MeetingAudioRetention::UntilDeleted;
  NotesState notes = NotesState::NotRun;
  MeetingContext context;
  MeetingFiling filing;
  NotesScope notes_scope = NotesScope::Full;
  // Like context, filing and invite, kept from the existing row when the meeting is inserted
  // again.
  std::optional<std::string> title;
  std::optional<MeetingInvite> invite;
  friend bool operator==(const MeetingRecord&, const MeetingRecord&) = default;
};

// The row's compact JSON; cannot fail.
std::string serialize_meeting_record(const MeetingRecord& record);
// The whole record or the reader's error (with line and column); never a part.
[[nodiscard]] velto_base::json::Result<MeetingRecord> deserialize_meeting_record(std::string_view bytes);

}  // namespace velto_core::meeting::store

// Rows store these names and not the enumerators' numbers, so renaming a string here would make
// stored rows unreadable. A new enumerator needs an entry of its own.
template <>
struct velto_base::json::Codec<velto_core::meeting::store::MeetingAudioRetention>
    : velto_base::json::EnumCodec<velto_core::meeting::store::MeetingAudioRetention> {
  static constexpr std::string_view expecting = "enum MeetingAudioRetention";
  static constexpr velto_base::json::Name<velto_core::meeting::store::MeetingAudioRetention> names[] = {
      {"after_processing", velto_core::meeting::store::MeetingAudioRetention::AfterProcessing},
      {"thirty_days", velto_core::meeting::store::MeetingAudioRetention::ThirtyDays},
      {"ninety_days", velto_core::meeting::store::MeetingAudioRetention::NinetyDays},
      {"until_deleted", velto_core::meeting::store::MeetingAudioRetention::UntilDeleted}};
};

template <>
struct velto_base::json::Codec<velto_core::meeting::store::NotesScope>
    : velto_base::json::EnumCodec<velto_core::meeting::store::NotesScope> {
  static constexpr std::string_view expecting = "enum NotesScope";
  static constexpr velto_base::json::Name<velto_core::meeting::store::NotesScope> names[] = {
      {"full", velto_core::meeting::store::NotesScope::Full},
      {"summary_only", velto_core::meeting::store::NotesScope::SummaryOnly}};
};

template <>
struct velto_base::json::Codec<velto_core::meeting::store::AudioFormat>
    : velto_base::json::EnumCodec<velto_core::meeting::store::AudioFormat> {
  static constexpr std::string_view expecting = "enum AudioFormat";
  static constexpr velto_base::json::Name<velto_core::meeting::store::AudioFormat> names[] = {
      {"flac", velto_core::meeting::store::AudioFormat::Flac},
      {"pcm16", velto_core::meeting::store::AudioFormat::Pcm16}};
};

// These stand at global scope, after the types are complete, so that any file including this
// header can encode or decode them.
VELTO_JSON_CODEC(velto_core::meeting::MeetingContext);
VELTO_JSON_CODEC(velto_core::meeting::store::AudioTrackRef);
VELTO_JSON_CODEC(velto_core::meeting::store::MeetingFiling);
VELTO_JSON_CODEC(velto_core::meeting::store::MeetingRecord);
