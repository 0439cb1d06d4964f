/*
 * Builds utterances from the stream's partial texts and sends them on. The first text opens an
 * utterance, later partials extend it, and snapshots of its raw text may go out while it is open.
 * Closing it normalises the text, then traces, stores and sends the final row. Gaps and seams are
 * also kept in the feed before they are sent, so the final report has them even if nobody receives
 * the messages.
 */
#include <algorithm>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/feed/feed_state.hpp"
#include "velto_core/normalize/stage.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

namespace log = velto_base::logging;
constexpr std::string_view kUtteranceLog = "velto_core::meeting";

// Host milliseconds of [start, end]: through the anchors, or 16 samples a millisecond without any.
store::Range host_range(const AsrFeed& feed, std::uint64_t start, std::uint64_t end) {
  const auto s = timeline::timeline_sample_to_ms(feed.anchors.points(), start);
  const auto e = timeline::timeline_sample_to_ms(feed.anchors.points(), end);
  // Both ends must map, or neither mapping is used, so a range never mixes two time bases. The end
  // is kept from falling before the start.
  if (s && e) return {*s, std::max(*s, *e)};
  return {start / 16, end / 16};
}

// Leaves text empty, because a snapshot and a final row fill it differently. The caller must pass
// an end no earlier than the start.
Utterance utterance_row(const AsrFeed& feed, const OpenUtterance& u, std::uint64_t end) {
  Utterance row;
  row.id = {u.meeting_id, u.seq};
  row.track = feed.track;
  row.attribution = store::Attribution::provisional(feed.track);
  row.revision = 0;
  row.epoch = u.epoch;
  row.raw_text = u.raw_text;
  row.samples = {u.start, end};
  row.host_ms = host_range(feed, u.start, end);
  row.slots = store::slots_of(row.samples);
  return row;
}

}  // namespace

std::string_view close_reason_text(CloseReason reason) {
  switch (reason) {
    case CloseReason::Pause: return "pause";
    case CloseReason::SessionPause: return "session_pause";
    case CloseReason::SilenceTimeout: return "silence_timeout";
    case CloseReason::StreamBreak: return "stream_break";
    case CloseReason::Gate: return "gate";
    case CloseReason::Stop: return "stop";
  }
  // Reached only by a value outside the enumeration.
  return "stop";
}

// Returns true only when text was added, in which case an utterance is open and can be sent as a
// snapshot.
bool take_stream_partial(AsrFeed& feed, const velto_asr::StreamPartial& partial) {
  if (partial.epoch != feed.expected_epoch) {
    log::warn(kUtteranceLog, "the streaming engine's epoch moved without this feed resetting it",
              {{"track", feed.label()}, {"expected", feed.expected_epoch}, {"got", partial.epoch}});
    // Adopting the new epoch keeps every later partial from raising the same warning.
    feed.expected_epoch = partial.epoch;
  }
  const auto end = sat_add(feed.stream_origin, partial.samples_fed);
  feed.held_text += partial.text;
  if (partial.text.empty()) {
    // Audio without words extends the utterance but leaves last_text alone, so the time since its
    // last word can still be measured.
    if (feed.open) feed.open->end = std::max(feed.open->end, end);
    return false;
  }
  if (!feed.open) {
    // The utterance starts with the grain in which its text appeared.
    const auto in_grains = sat_sub(partial.samples_fed, feed.grain_base);
    // Subtracting one puts a count that falls exactly on a boundary in the grain just finished:
    // kGrain samples give offset 0, and kGrain + 1 gives offset kGrain.
    const auto fed_before = in_grains == 0 ? 0 : in_grains - 1;
    open_utterance(feed, sat_add(feed.stream_origin, feed.grain_base + fed_before / kGrain * kGrain), end, partial.epoch);
  }
  feed.open->raw_text += partial.text;
  feed.open->end = std::max(feed.open->end, end);
  feed.open->last_text = end;
  return true;
}

// The sequence number is taken on opening, so the snapshots and the final row of one utterance
// share an id.
void open_utterance(AsrFeed& feed, std::uint64_t start, std::uint64_t end, std::uint32_t epoch) {
  feed.open = OpenUtterance{.first_partial = std::nullopt,
                            .meeting_id = feed.meeting_id,
                            .seq = feed.timeline.take_seq(),
                            .raw_text = {},
                            .start = start,
                            .end = end,
                            .last_text = end,
                            .epoch = epoch};
}

// Needs an open utterance. Only the first snapshot's time is kept, and without a trace there is no
// clock to stamp it, so no first-partial latency is counted.
void send_partial_snapshot(AsrFeed& feed) {
  auto& u = *feed.open;
  if (feed.trace) {
    const auto now = feed.trace->session_clock_now();
    if (!u.first_partial) u.first_partial = now;
  }
  auto row = utterance_row(feed, u, std::max(u.start, u.end));
  row.text = u.raw_text;
  feed.partials = sat_add(feed.partials, 1);
  send_feed_message(feed, FeedMessageKind::PartialUtterance, std::move(row));
}

// Does nothing when no utterance is open, so callers need not check.
void close_open_utterance(AsrFeed& feed, std::uint64_t end, CloseReason reason) {
  if (!feed.open) return;
  auto u = std::move(*feed.open);
  feed.open.reset();
  auto row = utterance_row(feed, u, std::max(end, u.start));
  if (u.first_partial && feed.origin) {
    // With the origin at sample 1,600 and 5,000 ms, a start at sample 17,600 gives 1,100 + 5,000 -
    // 100 = 6,000 ms. A first snapshot at 6,700 ms then has a latency of 700 ms.
    const auto started = sat_sub(sat_add(u.start / 16, feed.origin->at_ms), feed.origin->sample / 16);
    const auto latency = sat_sub(*u.first_partial, started);
    feed.first_partial_sum = sat_add(feed.first_partial_sum, latency);
    feed.first_partial_count = sat_inc(feed.first_partial_count);
    feed.first_partial_max = std::max(feed.first_partial_max, latency);
  }
  auto normalized = normalize::stage::run_normalize_stage(u.raw_text, feed.normalize);
  row.text = std::move(normalized.text);
  row.normalize = {.edits = normalized.edit_count, .silent_skips = normalized.skipped, .degraded = normalized.degraded};
  // The trace line and the timeline read the row first, because the send moves it away.
  write_close_line(feed, row, end, reason, u.first_partial);
  timeline::timeline_insert_utterance(feed.timeline, row);
  send_feed_message(feed, FeedMessageKind::FinalUtterance, std::move(row));
}

void flush_pending_seam(AsrFeed& feed, std::uint64_t position) {
  if (!feed.seam) return;
  const auto seam = *feed.seam;
  feed.seam.reset();
  // The end lies at most the lookback beyond the hole and never before the hole's end. With to =
  // 48,000 and a lookback of 2,000 ms, position 60,000 gives 60,000 and position 100,000 gives
  // 80,000.
  const auto end = std::min(sat_add(seam.to, feed.settings.seam_lookback_ms * 16), std::max(position, seam.to));
  SeamRecord record{.keys = {},
                    .from = seam.from,
                    .to = seam.to,
                    .lookback_start = seam.lookback_start,
                    .end = end,
                    .at_ms = seam.at_ms,
                    .epoch = seam.epoch,
                    .track = feed.track};
  // Only utterances already in the timeline can be listed, so one still open is left out.
  for (const auto i : timeline::timeline_track_slice(feed.timeline, feed.track, seam.lookback_start, end)) {
    if (i < feed.timeline.utterances.size()) record.keys.push_back(feed.timeline.utterances[i].id);
  }
  feed.seams.push_back(record);
  send_feed_message(feed, FeedMessageKind::Seam, std::move(record));
}

void record_gap(AsrFeed& feed, GapEvent gap) {
  feed.gaps.push_back(gap);
  send_feed_message(feed, FeedMessageKind::Gap, std::move(gap));
}

void send_feed_message(AsrFeed& feed, FeedMessageKind kind, std::variant<Utterance, GapEvent, SeamRecord> payload) {
  // A failed send loses the message but does not stop the feed, and the warning is given once per
  // feed.
  if (feed.out.send(FeedMessage{kind, std::move(payload)})) return;
  if (feed.warned_no_receiver) return;
  feed.warned_no_receiver = true;
  log::warn(kUtteranceLog, "the meeting ASR fan-out has no receiver; the feed continues and reports", {{"track", feed.label()}});
}

}  // namespace velto_core::meeting::asr_feed
