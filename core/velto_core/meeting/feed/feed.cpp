/*
 * Carries one track's recognition from opening its model stream to the final report. run_asr_feed
 * opens and checks the stream, then run_asr_feed_loop works in ticks: it waits for one message,
 * drains what else is queued, and either handles the batch in order (process_normally) or, past
 * the backlog limit, drops its audio (catch_up). The steps share one AsrFeed, in which position is
 * the timeline sample up to which audio was fed or skipped and pending holds received audio from
 * there on; a millisecond is 16 samples. break_asr_stream resets the recogniser and starts a new
 * epoch, while apply_session_pause moves position on without a reset.
 */
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/feed/feed_state.hpp"
#include "velto_core/meeting/feed/finalize_check.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

namespace log = velto_base::logging;
using Kind = TrackFeedEvent::Kind;
using velto_asr::AsrError;
using velto_asr::StreamPartial;

constexpr std::string_view kFeedLog = "velto_core::meeting";
// One tick never takes more than about 160 s of queued audio.
constexpr std::uint64_t kDrainLimit = 2'560'000;

std::uint64_t event_samples(const TrackFeedEvent& e) { return e.kind == Kind::Audio ? e.block.samples.size() : 0; }

// Zero and negative durations give 0, so the cast to unsigned cannot wrap; parts of a millisecond
// are cut off, so 1.9 ms counts as 1.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One call into the stream with at most a grain, its wall time, model-lock wait and pairing
// added to the counters.
std::expected<std::vector<StreamPartial>, AsrError> feed_stream(AsrFeed& feed, std::span<const float> samples) {
  const auto wait_before = feed.stream->wait_total();
  const auto paired_before = feed.stream->paired_grain_count();
  const auto t0 = feed.clock->monotonic();
  std::expected<std::vector<StreamPartial>, AsrError> result{std::vector<StreamPartial>{}};
  if (!samples.empty()) {
    if (auto one = feed.stream->feed(samples)) {
      result->push_back(std::move(*one));
    } else {
      result = std::unexpected(std::move(one.error()));
    }
  }
  // The counters are read as differences around the call and added on failure too, so a failing
  // call's time still reaches the report.
  feed.engine_ms = sat_add(feed.engine_ms, velto_base::clock::elapsed_ms(t0, feed.clock->monotonic()));
  feed.lock_wait_ms = sat_add(feed.lock_wait_ms, whole_ms(feed.stream->wait_total() - wait_before));
  feed.paired_grains = sat_add(feed.paired_grains, sat_sub(feed.stream->paired_grain_count(), paired_before));
  return result;
}

// Feeds what is pending, less than a grain, in one call; later grains count from its end.
std::expected<void, AsrError> feed_remainder(AsrFeed& feed) {
  if (feed.pending.empty()) return {};
  auto fed = feed_stream(feed, feed.pending);
  if (!fed) return std::unexpected(std::move(fed.error()));
  // position and pending change only after the call succeeded; on an error both stay as they were.
  feed.position += feed.pending.size();
  feed.fed_samples = sat_add(feed.fed_samples, feed.pending.size());
  feed.pending.clear();
  for (const auto& partial : *fed) take_stream_partial(feed, partial);
  if (!fed->empty()) feed.grain_base = fed->back().samples_fed;
  return {};
}

std::string stream_failed(const AsrFeed& feed, const AsrError& error) {
  auto text = velto_asr::asr_engine_error_fmt(error);
  log::error(kFeedLog, "the meeting ASR stream failed; ending this track's feed", {{"track", feed.label()}, {"detail", text}});
  return text;
}

void add_anchor(AsrFeed& feed, const TrackBlock& block) {
  feed.anchors.add(block.start, block.at_ms);
}

// Gives 0 when the anchors cannot place the sample, so callers add a block's anchor before they
// ask.
std::uint64_t host_ms_or_zero(const AsrFeed& feed, std::uint64_t sample) {
  return timeline::timeline_sample_to_ms(feed.anchors.points(), sample).value_or(0);
}

// A seam may reach back before a break only if a pause mark lies at or before position; a mark
// still ahead of position does not count.
bool lookback_allowed(const AsrFeed& feed) { return feed.last_pause_mark && *feed.last_pause_mark <= feed.position; }

// Feeds the grain at the front of pending; the error text when the stream fails.
std::expected<void, std::string> grain_step(AsrFeed& feed, velto_base::clock::MonoTime tick_start, std::uint64_t block_samples,
                                            std::uint64_t still_to_come) {
  // A refused grain returns before the erase at the end, so the loop in process_audio ends only
  // because gate_admits_grain takes the grain out of pending itself.
  if (feed.gate && !gate_admits_grain(feed)) return {};
  auto fed = feed_stream(feed, std::span<const float>(feed.pending).first(kGrain));
  if (!fed) return std::unexpected(stream_failed(feed, fed.error()));
  feed.position += kGrain;
  feed.fed_samples = sat_add(feed.fed_samples, kGrain);
  // Audio already queued behind the grain made it that much older when it was fed.
  const auto queued = sat_sub(feed.pending.size(), kGrain + block_samples) + still_to_come;
  // For example, with 1,600-sample blocks, 9,600 samples pending and 16,000 still to come in the
  // batch, queued is 16,000 and adds 1,000 ms to the time since the tick began.
  const auto latency = velto_base::clock::elapsed_ms(tick_start, feed.clock->monotonic()) + queued * 1000 / 16000;
  feed.latencies.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(latency, UINT32_MAX)));
  bool added = false;
  // The call stands left of the || so that every partial is taken even after one has added text.
  // One snapshot then covers them all.
  for (const auto& partial : *fed) added = take_stream_partial(feed, partial) || added;
  if (added && feed.open) send_partial_snapshot(feed);
  feed.pending.erase(feed.pending.begin(), feed.pending.begin() + kGrain);
  return {};
}

std::expected<void, std::string> process_audio(AsrFeed& feed, const TrackBlock& block, velto_base::clock::MonoTime tick_start,
                                               std::uint64_t& still_to_come) {
  // The anchor goes in first because a break below asks for the host time of this block's start.
  add_anchor(feed, block);
  if (!feed.origin) {
    record_feed_origin(feed, block.start);
  } else if (feed.next_expected() < block.start) {
    break_asr_stream(feed, block.start, lookback_allowed(feed), feed.last_pause_mark.value_or(0));
  }
  // Samples the feed already holds or skipped are not taken twice, so positions stay true.
  const auto overlap = std::min<std::uint64_t>(sat_sub(feed.next_expected(), block.start), block.samples.size());
  feed.pending.insert(feed.pending.end(), block.samples.begin() + static_cast<std::ptrdiff_t>(overlap), block.samples.end());
  // The whole block is subtracted, overlap included, because batch_samples counted it whole.
  still_to_come = sat_sub(still_to_come, block.samples.size());
  while (feed.pending.size() >= kGrain) {
    if (auto step = grain_step(feed, tick_start, block.samples.size(), still_to_come); !step) return step;
  }
  // The default 2,000 ms is 32,000 samples. If the last text ended on a grain's edge, three more
  // grains (26,880) keep the utterance open and the fourth (35,840) closes it. It ends at its last
  // text, not at position, so the silence is left out.
  if (feed.open && sat_sub(feed.position, feed.open->last_text) > feed.settings.silence_timeout_ms * 16) {
    close_open_utterance(feed, feed.open->last_text, CloseReason::SilenceTimeout);
  }
  return {};
}

std::expected<void, std::string> process_normally(AsrFeed& feed, std::vector<TrackFeedEvent>& batch,
                                                  velto_base::clock::MonoTime tick_start, std::uint64_t batch_samples) {
  std::uint64_t still_to_come = batch_samples;
  for (auto& msg : batch) {
    // A feed the session gave up on takes no more of what it had already taken.
    if (feed.stop.stop_requested()) return {};
    switch (msg.kind) {
      case Kind::Audio:
        if (auto r = process_audio(feed, msg.block, tick_start, still_to_come); !r) return r;
        break;
      case Kind::PauseMark: {
        const auto p = msg.mark.sample;
        feed.last_pause_mark = p;
        if (feed.open) {
          const auto end = feed.open->end;
          // The cut never falls before the utterance's end nor past what was fed: with end 17,920
          // and position 26,880, a mark at 30,000 closes at 26,880 and one at 16,000 at 17,920.
          // The inner max keeps the upper bound from dropping below the lower, which std::clamp
          // requires.
          close_open_utterance(feed, std::clamp(p, end, std::max(end, feed.position)), CloseReason::Pause);
        }
        flush_pending_seam(feed, p);
        break;
      }
      case Kind::Paused:
        if (auto r = apply_session_pause(feed, msg.range.start, msg.range.end); !r) return r;
        break;
      case Kind::Dropped:
        if (!feed.origin) record_feed_origin(feed, msg.range.start);
        // Only a loss reaching past what is already held breaks the stream. The break jumps to the
        // end of the lost range and gives up pending audio with it.
        if (msg.range.end > feed.next_expected()) {
          break_asr_stream(feed, msg.range.end, lookback_allowed(feed), feed.last_pause_mark.value_or(0));
        }
        break;
    }
  }
  return {};
}

// The queued audio is dropped and the stream jumps past it.
void catch_up(AsrFeed& feed, std::vector<TrackFeedEvent>& batch, const std::vector<std::uint64_t>& marks) {
  // The loop has already set last_pause_mark to the batch's last mark, which may lie ahead of
  // position. With marks at 40,000 and 90,000 and position 50,000, this scan finds 40,000, where
  // lookback_allowed alone would say no.
  std::optional<std::uint64_t> found;
  for (const auto m : marks) {
    if (m <= feed.position && (!found || m > *found)) found = m;
  }
  bool allowed = lookback_allowed(feed) || found.has_value();
  const std::uint64_t floor = found ? *found : feed.last_pause_mark.value_or(0);
  std::uint64_t target = feed.next_expected();
  for (auto& msg : batch) {
    switch (msg.kind) {
      case Kind::Audio:
        // Anchors are kept even from audio that is dropped, since the break needs a host time for
        // its target.
        add_anchor(feed, msg.block);
        if (!feed.origin) {
          record_feed_origin(feed, msg.block.start);
          target = msg.block.start;
        }
        target = std::max(target, msg.block.start + msg.block.samples.size());
        break;
      case Kind::Paused:
        if (feed.origin) {
          // The loss before the pause is recorded first, so lost audio and paused time stay
          // separate gaps. The mark found above belongs to the audio before this first break, so
          // later breaks in the batch get no lookback.
          break_asr_stream(feed, target, allowed, floor);
          allowed = false;
        } else {
          record_feed_origin(feed, msg.range.start);
        }
        // Pending is empty here, so the pause feeds nothing and cannot fail.
        (void)apply_session_pause(feed, msg.range.start, msg.range.end);
        target = feed.position;
        break;
      case Kind::Dropped:
        if (!feed.origin) {
          record_feed_origin(feed, msg.range.start);
          target = msg.range.start;
        }
        target = std::max(target, msg.range.end);
        break;
      case Kind::PauseMark:
        break;
    }
  }
  // One break covers all that is left. With position 100,000, 2,000 samples pending and queued
  // audio up to 500,000, it skips 400,000 samples, the pending ones included.
  if (feed.origin) break_asr_stream(feed, target, allowed, floor);
}

FeedOutcome end_of_stream(AsrFeed& feed) {
  // The stream's last grain, whose words finalize gives: the piece still pending, or the last
  // whole grain when none is.
  const auto last_grain = std::max(feed.stream_origin, feed.pending.empty() ? sat_sub(feed.position, kGrain) : feed.position);
  if (auto fed = feed_remainder(feed); !fed) return {FeedOutcome::Kind::StreamFailed, velto_asr::asr_engine_error_fmt(fed.error())};
  const auto wait_before = feed.stream->wait_total();
  const auto t0 = feed.clock->monotonic();
  auto final_text = feed.stream->finalize_stream();
  feed.engine_ms = sat_add(feed.engine_ms, velto_base::clock::elapsed_ms(t0, feed.clock->monotonic()));
  feed.lock_wait_ms = sat_add(feed.lock_wait_ms, whole_ms(feed.stream->wait_total() - wait_before));
  if (!final_text) return {FeedOutcome::Kind::StreamFailed, velto_asr::asr_engine_error_fmt(final_text.error())};
  auto check = check_finalize_stream(feed.held_text, final_text->text);
  feed.finalize_note = std::move(check.note);
  if (!check.tail.empty()) {
    // Words that came only with the finalize are the meeting's too, also after the last
    // utterance closed.
    if (!feed.open) open_utterance(feed, std::min(last_grain, feed.position), feed.position, feed.expected_epoch);
    feed.open->raw_text += check.tail;
  }
  if (feed.open) close_open_utterance(feed, std::max(feed.open->end, feed.position), CloseReason::Stop);
  flush_pending_seam(feed, feed.position);
  return {};
}

// Asked to stop (the session gave up on this feed): it ends without another word to the
// recogniser, keeping what it had already heard.
FeedOutcome end_on_stop(AsrFeed& feed) {
  if (feed.open) close_open_utterance(feed, std::max(feed.open->end, feed.position), CloseReason::Stop);
  flush_pending_seam(feed, feed.position);
  return {};
}

}  // namespace

AsrFeed::AsrFeed(AsrFeedStart start, std::unique_ptr<velto_asr::StreamingAsrEngine> s)
    : messages(std::move(start.messages)),
      out(std::move(start.out)),
      meeting_id(start.meeting_id),
      normalize(std::move(start.normalize)),
      settings(std::move(start.settings)),
      trace(std::move(start.trace)),
      track(start.track),
      clock(start.clock),
      stop(std::move(start.stop)),
      stream(std::move(s)) {
  // The real clock is not owned here, so the shared pointer gets a deleter that does nothing.
  if (!clock) clock = std::shared_ptr<const velto_base::clock::Clock>(&velto_base::clock::real_clock(), [](const auto*) {});
  pending.reserve(kGrain);
  // The member list copied meeting_id rather than moving it, so it can still be moved from here.
  timeline.meeting_id = std::move(start.meeting_id);
  timeline.next_seq = start.seq ? std::move(start.seq) : std::make_shared<std::atomic<std::uint64_t>>(1);
}

void record_feed_origin(AsrFeed& feed, std::uint64_t sample) {
  feed.position = feed.stream_origin = feed.speech_until = sample;
  const auto at_ms = feed.trace ? feed.trace->session_clock_now() : 0;
  write_origin_line(feed, sample, at_ms);
  feed.origin = FeedOrigin{sample, at_ms};
}

// Does nothing unless target is ahead of position. The open utterance and any waiting seam are
// settled before the reset: they belong to the old stream, and feed.seam holds just one seam,
// which the new one replaces.
void break_asr_stream(AsrFeed& feed, std::uint64_t target, bool allowed, std::uint64_t floor) {
  if (feed.position >= target) return;
  const auto at_ms = host_ms_or_zero(feed, target);
  if (feed.open) close_open_utterance(feed, feed.open->end, CloseReason::StreamBreak);
  flush_pending_seam(feed, feed.position);
  feed.stream->reset();
  feed.grain_base = 0;
  feed.stream_breaks = sat_inc(feed.stream_breaks);
  log::info(kFeedLog, "the meeting ASR stream was deliberately broken",
            {{"track", feed.label()}, {"backlog_samples", target - feed.position}, {"reset_count", feed.stream_breaks}});
  const auto old = feed.position;
  feed.expected_epoch += 1;
  feed.skipped_samples = sat_add(feed.skipped_samples, target - old);
  feed.stream_origin = feed.position = feed.speech_until = target;
  feed.pending.clear();
  // The finalize text is compared with held_text, so it must start again with the reset stream. A
  // session pause keeps it, because that stream goes on.
  feed.held_text.clear();
  feed.gated = false;
  record_gap(feed, GapEvent{.track = feed.track,
                            .kind = store::GapKind::ConsumerLoss,
                            .range = {old, target},
                            .repairable = true,
                            .unrecoverable = {},
                            .at_ms = at_ms});
  // The lookback is 15,000 ms (240,000 samples) by default, but not past the floor: a break at
  // 400,000 with a floor of 200,000 starts at 200,000, not 160,000. If lookback is not allowed, or
  // the floor lies after the break, it starts at the break itself.
  const auto s = std::max(floor, sat_sub(old, feed.settings.seam_lookback_ms * 16));
  feed.seam = PendingSeam{.from = old,
                          .to = target,
                          .at_ms = at_ms,
                          .lookback_start = allowed && old >= s ? s : old,
                          .epoch = feed.expected_epoch};
}

std::expected<void, std::string> apply_session_pause(AsrFeed& feed, std::uint64_t from, std::uint64_t to) {
  if (std::min(from, feed.next_expected()) >= to) return {};
  // Audio received before the pause belongs to the meeting: it is fed, not written off.
  if (auto fed = feed_remainder(feed); !fed) return std::unexpected(stream_failed(feed, fed.error()));
  // Samples missing just before the pause count as paused. At position 48,000, a pause from 50,000
  // to 66,000 gives the gap 48,000 to 66,000 and 18,000 skipped samples.
  from = std::min(from, feed.position);
  const auto at_ms = host_ms_or_zero(feed, from);
  if (feed.open) close_open_utterance(feed, std::max(feed.open->end, from), CloseReason::SessionPause);
  flush_pending_seam(feed, from);
  const auto s = std::max(to, from);
  // Moving the origin by the same distance as position keeps the difference between them unchanged
  // across the pause.
  feed.stream_origin = sat_add(feed.stream_origin, sat_sub(s, feed.position));
  feed.position = feed.speech_until = s;
  feed.skipped_samples = sat_add(feed.skipped_samples, s - from);
  feed.gated = false;
  // The stream is not reset: its text goes on across the pause.
  record_gap(feed, GapEvent{.track = feed.track,
                            .kind = store::GapKind::Paused,
                            .range = {from, s},
                            .repairable = false,
                            .unrecoverable = {store::Range{from, s}},
                            .at_ms = at_ms});
  return {};
}

FeedOutcome run_asr_feed_loop(AsrFeed& feed) {
  std::vector<TrackFeedEvent> batch;
  std::vector<std::uint64_t> marks;
  for (;;) {
    if (feed.stop.stop_requested()) return end_on_stop(feed);
    auto first = feed.messages.recv();
    // Stop is checked again because it may have been raised while recv waited; only an ending
    // without it finalizes the stream.
    if (!first) return feed.stop.stop_requested() ? end_on_stop(feed) : end_of_stream(feed);
    const auto tick_start = feed.clock->monotonic();
    batch.clear();
    marks.clear();
    std::uint64_t backlog = feed.pending.size() + event_samples(*first);
    batch.push_back(std::move(*first));
    // The limit is tested before each message is taken, so the last block may go over it. The rest
    // of the queue waits for the next tick.
    while (backlog <= kDrainLimit) {
      auto next = feed.messages.try_recv();
      if (!next) break;
      backlog += event_samples(*next);
      batch.push_back(std::move(*next));
    }
    std::uint64_t batch_samples = 0;
    for (const auto& msg : batch) {
      batch_samples += event_samples(msg);
      if (msg.kind == Kind::PauseMark) {
        feed.last_pause_mark = msg.mark.sample;
        marks.push_back(msg.mark.sample);
      }
    }
    feed.backlog_peak = std::max(feed.backlog_peak, backlog);
    const auto at_ms = feed.trace ? feed.trace->session_clock_now() : 0;
    const auto engine_before = feed.engine_ms;
    const auto lock_before = feed.lock_wait_ms;
    const auto paired_before = feed.paired_grains;
    // A backlog of exactly the limit (320,000 samples, 20 s, by default) is still fed normally.
    // Pending samples count towards it.
    const bool catching_up = backlog > feed.settings.backlog_limit_samples;
    if (catching_up) {
      catch_up(feed, batch, marks);
    } else if (auto done = process_normally(feed, batch, tick_start, batch_samples); !done) {
      return {FeedOutcome::Kind::StreamFailed, std::move(done.error())};
    }
    const auto engine_grew = feed.engine_ms - engine_before;
    // A tick that brought only marks or notices, with nothing pending and no engine time, writes
    // no line.
    if (catching_up || batch_samples != 0 || backlog != 0 || engine_grew != 0) {
      write_asr_tick_line(feed, batch_samples, backlog, engine_grew, feed.lock_wait_ms - lock_before,
                          feed.paired_grains - paired_before, at_ms);
    }
  }
}

AsrFeedReport run_asr_feed(AsrFeedStart start) {
  const auto track = start.track;
  if (!start.model) return open_failed_report(track, "no shared streaming model was given");
  // This refers into start, so it is read only before start is moved into the feed.
  const auto& model = *start.model;
  auto stream = model.open_stream();
  if (!stream) return open_failed_report(track, fmt::format("{}: {}", model.model_id(), velto_asr::asr_engine_error_fmt(stream.error())));
  if ((*stream)->model_id() != model.model_id()) {
    return open_failed_report(track, fmt::format("stream identity mismatch: the shared model is {}, the stream reports {}",
                                                 model.model_id(), (*stream)->model_id()));
  }
  AsrFeed feed(std::move(start), std::move(*stream));
  build_speech_gate(feed);
  feed.stream->reset();
  // The first stream is epoch 1, and each break_asr_stream adds one.
  feed.expected_epoch = 1;
  FeedOutcome outcome;
  // The feed is declared outside the try, so after an exception the report still holds the
  // utterances, gaps and counters gathered so far.
  try {
    outcome = run_asr_feed_loop(feed);
  } catch (...) {
    auto detail = velto_base::thread::panic_payload_text(std::current_exception());
    log::error(kFeedLog, "the meeting ASR feed panicked; reporting what it had", {{"track", feed.label()}, {"detail", detail}});
    outcome = {FeedOutcome::Kind::Panicked, std::move(detail)};
  }
  return asr_feed_final_report(feed, std::move(outcome));
}

}  // namespace velto_core::meeting::asr_feed
