#pragma once
// What a track's recognition feed sends to the meeting's store writer: closed utterances,
// snapshots of the open one, gaps in what it recognised and the seams a stream break left.
#include <cstdint>
#include <variant>
#include <vector>

#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::asr_feed {

using store::GapEvent;
using store::MeetingTrack;
using store::Utterance;
using store::UtteranceId;

// Where a broken stream left a hole, and the closed utterances near it that a repair may redo.
struct SeamRecord {
  std::vector<UtteranceId> keys;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t lookback_start = 0;
  std::uint64_t end = 0;
  std::uint64_t at_ms = 0;
  std::uint32_t epoch = 0;
  MeetingTrack track = MeetingTrack::Microphone;
  friend bool operator==(const SeamRecord&, const SeamRecord&) = default;
};

enum class FeedMessageKind : std::uint64_t { FinalUtterance = 0, PartialUtterance = 1, Gap = 2, Seam = 3 };

struct FeedMessage {
  FeedMessageKind kind = FeedMessageKind::FinalUtterance;
  // Utterance for the two utterance kinds, GapEvent for Gap, SeamRecord for Seam.
  std::variant<Utterance, GapEvent, SeamRecord> payload;
};

// The store channel's size as sessions make it.
inline constexpr std::size_t kFeedMessageChannel = 256;

}  // namespace velto_core::meeting::asr_feed
