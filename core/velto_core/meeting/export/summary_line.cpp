/*
 * Turns the stored traces of a meeting into one sentence of comma-separated phrases, adding a
 * phrase only where the traces support it. The meeting trace is required and gives length, sides,
 * speed and troubles; the notes trace adds the ending once notes are written. The order of the
 * pushes is the order of the sentence.
 */
#include "velto_core/meeting/export/summary_line.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace velto_core::meeting::export_ {

std::optional<std::string> meeting_summary_line(const trace::MeetingTraces& traces) {
  if (!traces.meeting) return std::nullopt;
  const auto& t = *traces.meeting;
  std::vector<std::string> parts;
  parts.push_back(t.duration_bucket_ms >= 60'000 ? std::to_string(t.duration_bucket_ms / 60'000) + " min" : "under a minute");
  if (t.track_count == 1) parts.emplace_back("one side");
  if (t.track_count == 2) parts.emplace_back("both sides");
  auto has = [&]<class V>() {
    return std::any_of(t.outcomes.begin(), t.outcomes.end(), [](const trace::MeetingOutcome& o) { return std::holds_alternative<V>(o.value); });
  };
  auto ratio = [](const trace::TrackAsrStats& s) { return static_cast<double>(s.decode_wall_ms) / static_cast<double>(s.audio_ms); };
  // The ratio is decoding time over audio time, so one track at 1.0 or more is enough. Checking
  // audio_ms first keeps a track without audio out of the division.
  const bool behind = has.template operator()<trace::MeetingOutcome::AsrBehind>() ||
                      std::any_of(t.tracks.begin(), t.tracks.end(), [&](const auto& s) { return s.audio_ms > 0 && ratio(s) >= 1.0; });
  // From 0.8 up to 1.0 neither phrase appears: 45 s of decoding for 50 s of audio gives 0.9. The
  // check for tracks is needed because all_of is true for an empty list.
  const bool kept_up = !t.tracks.empty() &&
                       std::all_of(t.tracks.begin(), t.tracks.end(), [&](const auto& s) { return s.audio_ms > 0 && ratio(s) < 0.8; });
  if (behind) {
    parts.emplace_back("transcription fell behind");
  } else if (kept_up) {
    parts.emplace_back("transcription kept up");
  }
  if (has.template operator()<trace::MeetingOutcome::SpeakerUnavailable>()) parts.emplace_back("voices could not be told apart");
  if (has.template operator()<trace::MeetingOutcome::TrackLost>()) parts.emplace_back("one side dropped out");
  if (has.template operator()<trace::MeetingOutcome::SpoolFailed>()) parts.emplace_back("audio recording is incomplete");
  if (traces.notes && traces.notes->state == trace::NotesState::Written) {
    const auto& n = *traces.notes;
    std::string time = n.wall_ms >= 1000 ? std::to_string(n.wall_ms / 1000) + " s" : "under a second";
    if (!n.model) {
      parts.push_back("notes in " + time);
    } else {
      parts.push_back("notes in " + time + (n.model->backend == "cpu" ? " on the processor" : " on the graphics card"));
    }
  }
  return fmt::format("{}", fmt::join(parts, ", ")) + ".";
}

}  // namespace velto_core::meeting::export_
