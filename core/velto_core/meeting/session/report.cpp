/*
 * Makes the blank report a session starts from and condenses a finished report into the trace for
 * the app. The trace does not take over the meeting id, and the recorded and paused times pass
 * through minute buckets first.
 */
#include <algorithm>
#include <cmath>

#include "velto_core/meeting/session/types.hpp"

namespace velto_core::meeting::session {

MeetingSessionReport empty_session_report(std::string meeting_id) {
  MeetingSessionReport r;
  r.meeting_id = std::move(meeting_id);
  return r;
}

trace::MeetingTrace meeting_snapshot_for_app(const MeetingSessionReport& r) {
  trace::MeetingTrace t;
  t.event = "meeting_complete";
  t.duration_bucket_ms = trace::minute_bucket_ms(r.duration_ms);
  t.paused_bucket_ms = trace::minute_bucket_ms(r.paused_ms);
  t.track_count = r.track_count;
  // Counts above 8 are given as 8, so 11 speakers and 8 speakers look the same in the trace.
  t.speaker_count = std::min<std::uint8_t>(r.speaker_count, 8);
  // Without a speaker lane the count is reported as not settled, whatever the report's own flag
  // says.
  t.speaker_count_settled = r.speaker_lane.has_value() && r.speaker_count_settled;
  t.started_from = r.started_from;
  t.outcomes = r.outcomes;
  t.engine_id = r.engine_id;
  t.gaps = trace::saturating_count(r.gap_count);
  t.stream_rebuilds = trace::saturating_count(r.stream_rebuilds);
  t.machine = r.machine;
  t.resources = r.resources;
  t.asr = r.asr;
  t.tracks = r.tracks;
  if (r.speaker_lane) t.speaker_lane = trace::SpeakerLaneCounts{r.speaker_lane->spans, r.speaker_lane->dropped};
  t.tap_drops = r.tap_drops;
  t.asr_tap_drops = r.asr_tap_drops;
  t.feed_cut_off = r.feed_cut_off;
  t.post_stop_passes = r.post_stop_passes;
  t.rss_settled_mb = r.rss_settled_mb;
  t.resource_marks = r.resource_marks;
  t.capture_stages = r.capture_stages;
  t.echo = r.echo;
  // An infinite or NaN figure is dropped, while the rest of the echo report stays.
  if (t.echo && t.echo->echo_removed_db && !std::isfinite(*t.echo->echo_removed_db)) t.echo->echo_removed_db.reset();
  t.asr_engine = r.asr_engine;
  t.input_rank = r.input_rank;
  t.input_transport = r.input_transport;
  return t;
}

}  // namespace velto_core::meeting::session
