/*
 * Turns a feed's running state into trace lines and, at the end, into its report. Tick, origin and
 * close lines are written while the feed runs, each from a struct paired with a table of JSON
 * fields, and only when a live trace is present. The final report gathers the counters and moves
 * the larger collections out of the feed, so it has to be the last step. A separate conversion
 * reduces that report to the statistics kept per track.
 */
#include <algorithm>

#include "velto_base/json/codec.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/feed/feed_state.hpp"

namespace velto_core::meeting::asr_feed {

// Engine time includes the wait for the lock; model_ms is what remains without it. The skipped
// field counts the quiet ticks left out since the last tick that was not quiet.
struct TickLine {
  std::string track;
  std::uint64_t batch_samples = 0;
  std::uint64_t engine_ms = 0;
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t model_ms = 0;
  std::uint64_t paired_grains = 0;
  std::uint64_t backlog_samples = 0;
  std::uint64_t at_ms = 0;
  std::uint32_t skipped = 0;
};

// One closed utterance. Its first_partial_ms is absent when no snapshot of it was stamped with the
// session clock.
struct CloseLine {
  std::uint64_t seq = 0;
  std::string track;
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;
  std::uint64_t closed_at_ms = 0;
  std::uint64_t chars = 0;
  std::string close_reason;
  std::optional<std::uint64_t> first_partial_ms;
};

// Ties one sample of the track to a time in milliseconds.
struct OriginLine {
  std::string track;
  std::uint64_t origin_sample = 0;
  std::uint64_t origin_at_ms = 0;
};

}  // namespace velto_core::meeting::asr_feed

VELTO_JSON_CODEC(velto_core::meeting::asr_feed::TickLine);
VELTO_JSON_CODEC(velto_core::meeting::asr_feed::CloseLine);
VELTO_JSON_CODEC(velto_core::meeting::asr_feed::OriginLine);

namespace velto_core::meeting::asr_feed {
namespace {

namespace json = velto_base::json;

// These keys are the names written to the trace. A field added to the struct also needs an entry
// here.
constexpr auto kTickLine = json::Fields{
    json::req("track", &TickLine::track),
    json::req("batch_samples", &TickLine::batch_samples),
    json::req("engine_ms", &TickLine::engine_ms),
    json::req("lock_wait_ms", &TickLine::lock_wait_ms),
    json::req("model_ms", &TickLine::model_ms),
    json::req("paired_grains", &TickLine::paired_grains),
    json::req("backlog_samples", &TickLine::backlog_samples),
    json::req("at_ms", &TickLine::at_ms),
    json::req("skipped", &TickLine::skipped),
};
constexpr auto kCloseLine = json::Fields{
    json::req("seq", &CloseLine::seq),
    json::req("track", &CloseLine::track),
    json::req("start_sample", &CloseLine::start_sample),
    json::req("end_sample", &CloseLine::end_sample),
    json::req("closed_at_ms", &CloseLine::closed_at_ms),
    json::req("chars", &CloseLine::chars),
    json::req("close_reason", &CloseLine::close_reason),
    json::opt("first_partial_ms", &CloseLine::first_partial_ms),
};
constexpr auto kOriginLine = json::Fields{
    json::req("track", &OriginLine::track),
    json::req("origin_sample", &OriginLine::origin_sample),
    json::req("origin_at_ms", &OriginLine::origin_at_ms),
};

// Ticks always written at first, so a trace shows how a meeting's feed started.
constexpr std::uint64_t kFirstTicksWritten = 100;
// Below this backlog (2 s) an idle tick's line is left out and only counted.
constexpr std::uint64_t kQuietBacklog = 31'999;

// A feed may have no trace, or one that is no longer live; both mean no lines.
bool trace_live(const AsrFeed& feed) { return feed.trace && feed.trace->live(); }

}  // namespace
}  // namespace velto_core::meeting::asr_feed

VELTO_JSON_RECORD(velto_core::meeting::asr_feed::TickLine, "struct TickLine", velto_core::meeting::asr_feed::kTickLine)
VELTO_JSON_RECORD(velto_core::meeting::asr_feed::CloseLine, "struct CloseLine", velto_core::meeting::asr_feed::kCloseLine)
VELTO_JSON_RECORD(velto_core::meeting::asr_feed::OriginLine, "struct OriginLine", velto_core::meeting::asr_feed::kOriginLine)

namespace velto_core::meeting::asr_feed {

void write_asr_tick_line(AsrFeed& feed, std::uint64_t batch_samples, std::uint64_t backlog_samples, std::uint64_t engine_ms,
                         std::uint64_t lock_wait_ms, std::uint64_t paired_grains, std::uint64_t at_ms) {
  // The count before this tick is compared, so ticks 0 to 99 are exempt from thinning.
  const auto before = feed.ticks;
  feed.ticks = sat_add(feed.ticks, 1);
  // All three conditions must hold to leave a line out. A tick that used the engine is kept
  // however small its backlog, and a backlog of 32,000 samples is already enough to keep an idle
  // one.
  if (backlog_samples <= kQuietBacklog && engine_ms == 0 && before >= kFirstTicksWritten) {
    feed.skipped_ticks = sat_inc(feed.skipped_ticks);
    return;
  }
  // After five quiet ticks a busy one carries skipped = 5 and the count starts again. It restarts
  // even when no trace is live to take the line.
  const auto skipped = feed.skipped_ticks;
  feed.skipped_ticks = 0;
  if (!trace_live(feed)) return;
  // With 40 ms in the engine and 15 ms waiting for the lock, model_ms is 25; the subtraction stops
  // at zero.
  tracks::append_trace_line(*feed.trace, TickLine{.track = std::string(feed.label()),
                                                  .batch_samples = batch_samples,
                                                  .engine_ms = engine_ms,
                                                  .lock_wait_ms = lock_wait_ms,
                                                  .model_ms = sat_sub(engine_ms, lock_wait_ms),
                                                  .paired_grains = paired_grains,
                                                  .backlog_samples = backlog_samples,
                                                  .at_ms = at_ms,
                                                  .skipped = skipped});
}

void write_origin_line(AsrFeed& feed, std::uint64_t sample, std::uint64_t at_ms) {
  if (!trace_live(feed)) return;
  tracks::append_trace_line(*feed.trace, OriginLine{std::string(feed.label()), sample, at_ms});
}

void write_close_line(AsrFeed& feed, const Utterance& row, std::uint64_t end_sample, CloseReason reason,
                      std::optional<std::uint64_t> first_partial) {
  if (!feed.trace) return;
  // The number is drawn before the live check, so a close that is not written still uses one up.
  const auto seq = feed.trace->next_seq();
  if (!feed.trace->live()) return;
  // The end sample is the one the caller gave, while the row's own end may have been raised to its
  // start. The length counts characters of the normalised text, not bytes.
  tracks::append_trace_line(*feed.trace, CloseLine{.seq = seq,
                                                   .track = std::string(feed.label()),
                                                   .start_sample = row.samples.start,
                                                   .end_sample = end_sample,
                                                   .closed_at_ms = row.host_ms.end,
                                                   .chars = velto_base::text::char_count(row.text),
                                                   .close_reason = std::string(close_reason_text(reason)),
                                                   .first_partial_ms = first_partial});
}

// Takes its own copy because the selection reorders the values. The result is a measured value,
// not an interpolation between two.
std::uint64_t latency_p90(std::vector<std::uint32_t> values) {
  // With no values the index below would wrap around.
  if (values.empty()) return 0;
  const auto n = values.size();
  // Ten values give k = 8, the ninth smallest; eleven give k = 9, the tenth; a single value gives
  // k = 0.
  const auto k = (9 * n + 9) / 10 - 1;  // ceil(9n / 10) - 1
  // Only the element at k needs its sorted place, which is cheaper than a full sort.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Empties the feed as it reads it, so call it once, after the last utterance, gap and seam have
// been recorded.
AsrFeedReport asr_feed_final_report(AsrFeed& feed, FeedOutcome outcome) {
  AsrFeedReport r;
  r.outcome = std::move(outcome);
  // The sum and maximum are taken before the latencies are moved into the percentile call below.
  for (const auto v : feed.latencies) {
    r.latency_sum_ms = sat_add(r.latency_sum_ms, v);
    r.latency_max_ms = std::max<std::uint64_t>(r.latency_max_ms, v);
  }
  r.latency_count = static_cast<std::uint32_t>(std::min<std::size_t>(feed.latencies.size(), UINT32_MAX));
  r.latency_p90_ms = latency_p90(std::move(feed.latencies));
  // Only the ids are copied, in timeline order; the utterances themselves stay in the feed.
  for (const auto& u : feed.timeline.utterances) r.utterance_keys.push_back(u.id);
  // The first anchor must be read before take() hands the anchors over. Without anchors the
  // current position stands in.
  r.first_sample = feed.anchors.empty() ? feed.position : feed.anchors.points().front().sample;
  r.final_position = feed.position;
  r.anchors = feed.anchors.take();
  r.gaps = std::move(feed.gaps);
  r.seams = std::move(feed.seams);
  r.gate_error = std::move(feed.gate_error);
  r.finalize_note = std::move(feed.finalize_note);
  r.fed_samples = feed.fed_samples;
  r.engine_ms = feed.engine_ms;
  r.backlog_peak_samples = feed.backlog_peak;
  r.skipped_samples = feed.skipped_samples;
  r.partials = feed.partials;
  r.first_partial_sum_ms = feed.first_partial_sum;
  r.first_partial_max_ms = feed.first_partial_max;
  r.lock_wait_ms = feed.lock_wait_ms;
  r.gated_samples = feed.gated_samples;
  r.expected_epoch = feed.expected_epoch;
  r.stream_breaks = feed.stream_breaks;
  r.first_partial_count = feed.first_partial_count;
  r.gated_stretches = feed.gated_stretches;
  r.gate_resets = feed.gate_resets;
  r.track = feed.track;
  // The stream, the gate, the buffers and the trace handle go with the feed.
  feed.stream.reset();
  // From here on the feed has neither stream nor gate and can't process more audio.
  feed.gate.reset();
  feed.pending = {};
  feed.gate_context = {};
  feed.gate_scratch = {};
  feed.trace.reset();
  return r;
}

// A feed whose stream never opened still yields a report, with its track and the error text; the
// other fields keep their defaults.
AsrFeedReport open_failed_report(MeetingTrack track, std::string text) {
  AsrFeedReport r;
  r.outcome = {FeedOutcome::Kind::OpenFailed, std::move(text)};
  r.track = track;
  return r;
}

// Sample counts become milliseconds at 16 samples each, rounded down, so 8,007 samples give 500
// ms. Stream breaks are reported as resets, apart from the resets the gate made.
trace::TrackAsrStats track_asr_stats(const AsrFeedReport& r) {
  return {.track = r.track,
          .audio_ms = r.fed_samples / 16,
          .decode_wall_ms = r.engine_ms,
          .backlog_peak_samples = r.backlog_peak_samples,
          .resets = r.stream_breaks,
          .partials = r.partials,
          .gated_ms = r.gated_samples / 16,
          .gated_stretches = r.gated_stretches,
          .gate_resets = r.gate_resets,
          .first_partial_ms_sum = r.first_partial_sum_ms,
          .first_partial_count = r.first_partial_count,
          .first_partial_ms_max = r.first_partial_max_ms,
          .lock_wait_ms = r.lock_wait_ms,
          .latency_ms_sum = r.latency_sum_ms,
          .latency_count = r.latency_count,
          .latency_ms_p90 = r.latency_p90_ms,
          .latency_ms_max = r.latency_max_ms};
}

}  // namespace velto_core::meeting::asr_feed
