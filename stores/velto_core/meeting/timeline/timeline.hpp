#pragma once
// A meeting's timeline in memory: an UtteranceBatch whose utterances stay ordered by track,
// then by the start of their samples, searched rather than sorted again; and the mapping of a
// track's sample positions to host milliseconds through its clock anchors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velto_core/meeting/store/batch.hpp"

namespace velto_core::meeting::timeline {

using store::MeetingTrack;
using store::Utterance;
using store::UtteranceBatch;

// A track position at 16 kHz and the host clock there.
struct ClockAnchor {
  std::uint64_t sample = 0;
  std::uint64_t host_ms = 0;
  friend bool operator==(const ClockAnchor&, const ClockAnchor&) = default;
};

// A meeting's two anchor tables, microphone first; each ascending by sample, either may be empty.
struct AnchorTables {
  std::vector<ClockAnchor> microphone;
  std::vector<ClockAnchor> system;
  const std::vector<ClockAnchor>& of(MeetingTrack track) const { return track == MeetingTrack::Microphone ? microphone : system; }
};

// Inserts after every utterance of its track that starts at or before it.
void timeline_insert_utterance(UtteranceBatch& batch, Utterance utterance);

// Positions (ascending) of the track's utterances that overlap the half-open span; spans that
// only touch do not overlap, and an empty span [s, s) finds the utterances holding s inside.
std::vector<std::size_t> timeline_track_slice(const UtteranceBatch& batch, MeetingTrack track, std::uint64_t start,
                                              std::uint64_t end);

// Host milliseconds at a sample: interpolated between anchors, 16 samples a millisecond outside
// them (never below 0); none without anchors.
std::optional<std::uint64_t> timeline_sample_to_ms(std::span<const ClockAnchor> anchors, std::uint64_t sample);

}  // namespace velto_core::meeting::timeline
