/*
 * Runs one meeting track on one thread, handing its captured blocks to a set of consumers and to
 * the speech recognition feed. A block passes the pause check, then the optional echo stage, then
 * deliver(), which updates the level figures, serves the consumers and offers the block to the
 * feed. Consumers and the feed are never waited for while recording; what they cannot take is
 * counted as dropped. When the source ends, source_ended() reopens it at most once. After the loop
 * the report goes out first, and then the feed is given what it is still owed.
 */
#include "velto_core/meeting/tracks/fan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <time.h>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"

namespace velto_core::meeting::tracks {
namespace {

constexpr std::string_view kFanLog = "velto_core::meeting";
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Both helpers stop at the ends of the range instead of wrapping: 3 less 5 is 0, and a sum past
// the maximum stays at the maximum.
std::uint64_t fan_sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t fan_sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Raises the cell and never lowers it. A failed exchange reloads cur, so the loop also ends when
// another thread has stored something as high.
void raise_to(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
  auto cur = cell.load();
  while (cur < value && !cell.compare_exchange_weak(cur, value)) {
  }
}

// Written so that NaN, zero and negative times all give 0. The upper check comes before the cast,
// which is undefined for a double that does not fit; 1.2346 ms becomes 1235.
std::uint64_t micros_of(double ms) {
  const double us = std::round(ms * 1000.0);
  if (!(us > 0)) return 0;
  if (us >= 18446744073709551615.0) return kU64Max;
  return static_cast<std::uint64_t>(us);
}

// One past the block's last sample.
std::uint64_t block_end(const TrackBlock& b) { return fan_sat_add(b.start, b.samples.size()); }

float block_peak(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (const float x : samples) {
    const float m = std::fabs(x);
    if (m > peak) peak = m;  // a NaN never compares greater
  }
  return peak;
}

// Measures the calling thread, so it has to be called on the fan's own thread.
std::optional<std::uint64_t> fan_thread_cpu_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Refused means the feed is full and the event is still intact for another try; Gone means there
// is no feed any more.
enum class FeedSend : std::uint8_t { Delivered, Refused, Gone };
// Abandoned is a reopening given up because of a stop, which does not count as losing the track.
enum class Reopen : std::uint8_t { Reopened, OpenFailed, Abandoned };

class TrackFan {
 public:
  explicit TrackFan(TrackFanState state) : st_(std::move(state)) {}

  void run() {
    // Read here and not in the constructor, which spawn_track_fan runs on another thread.
    start_cpu_ns_ = fan_thread_cpu_ns();
    for (;;) {
      if (stopping()) {
        if (draining() && !source_done_) {
          if (st_.echo) {
            // What the echo stage still holds is older than the blocks waiting in the source, so
            // it is delivered before pump_source() to keep the samples in order.
            st_.echo->pull_reference();
            st_.echo->drain(echo_out_);
            st_.echo->set_pass_through();
            deliver_echo_output();
          }
          pump_source();
        }
        // Comes after pump_source(), so the source's waiting blocks are in the queue before the
        // feed is closed off.
        if (!closing_) close();
      }
      // A full feed can leave the queue unfinished at close(); each pass tries again.
      if (closing_ && st_.feed) finish();
      follow_feed();
      take_pause_marks();
      if (st_.stop_requests.try_recv() && st_.source_handle) st_.source_handle->request_stop();
      TrackBlock block;
      // The wait is bounded so that stops, pause marks and the feed's progress are looked at even
      // when no audio arrives.
      const auto got = st_.source.recv_until(std::chrono::steady_clock::now() + st_.settings.poll_interval, block);
      if (got == vthread::RecvStatus::Value) {
        take_source_block(std::move(block));
        continue;
      }
      if (got == vthread::RecvStatus::Timeout) continue;
      if (!source_ended()) break;
    }
    if (track_lost_ && st_.reference) {
      st_.reference->finish();
      st_.reference.reset();
    }
    // Sent before final_drain(), which may wait a long time for a slow feed.
    send_report();
    final_drain();
  }

 private:
  bool stopping() const { return st_.stop.stop_requested(); }
  // The session's stop always hands the feed what it is owed and ends the track at its
  // source's end.
  bool draining() const { return stopping(); }
  bool cut_off() const { return st_.recognition.stop_requested(); }
  bool paused() const { return st_.flags->paused.load(); }
  std::uint64_t now_ms() const { return st_.clock->now_ms(); }
  // Session time less paused time: where a loss sits on the meeting's own timeline.
  std::uint64_t relative_ms() const {
    return fan_sat_sub(fan_sat_sub(now_ms(), st_.session_start_ms), st_.flags->paused_total_ms.load());
  }
  std::string_view label() const { return track_file_stem(st_.track); }

  void take_source_block(TrackBlock block) {
    if (paused()) {
      skip_paused(block);
      return;
    }
    // The first block after a pause queues the paused range ahead of itself, so the feed hears of
    // the pause before the audio that follows it.
    take_pending_events();
    process_block(std::move(block));
  }

  void skip_paused(const TrackBlock& block) {
    // On a pause's first block, audio held by the echo stage is delivered first; it comes from
    // before the pause and must not carry the paused range.
    if (!pending_paused_) flush_pending_block();
    const auto end = block_end(block);
    raise_to(st_.stats->high_water, end);
    // Two copies of one range, because the feed and the consumers are told at different moments.
    // Blocks 1000..1160 and 1160..1320 make 1000..1320.
    for (auto* range : {&pending_paused_, &consumer_paused_}) {
      if (*range) {
        (*range)->end = std::max((*range)->end, end);
      } else {
        *range = SampleRange{block.start, end};
      }
    }
  }

  void take_pause_marks() {
    if (!st_.pause_marks) return;
    while (auto mark = st_.pause_marks->try_recv()) {
      // A mark that is read during a pause is discarded.
      if (!paused()) push_event(TrackFeedEvent::pause_mark(*mark));
    }
  }

  void process_block(TrackBlock block) {
    if (!st_.echo) {
      deliver(std::move(block));
      return;
    }
    // The stage may give back no block, or several, through echo_out_.
    st_.echo->push_microphone(std::move(block), echo_out_);
    deliver_echo_output();
  }

  void deliver_echo_output() {
    // deliver() must not add to echo_out_, which would upset this loop.
    for (auto& b : echo_out_) deliver(std::move(b));
    echo_out_.clear();
  }

  void flush_pending_block() {
    if (!st_.echo) return;
    st_.echo->pull_reference();
    st_.echo->drain(echo_out_);
    deliver_echo_output();
  }

  void deliver(TrackBlock block) {
    if (st_.reference) st_.reference->offer(block);
    // Worked out now because the block is moved into the feed's event before the end is needed.
    const auto end = block_end(block);
    const auto now = now_ms();
    // Made-up silence must not count as sound heard or move the level meter.
    if (!block.synthesized) {
      const float peak = block_peak(block.samples);
      if (st_.track == MeetingTrack::System) {
        // Zero stands for not yet set, so the exchange stores the first block's time and leaves it
        // alone afterwards.
        std::uint64_t zero = 0;
        st_.stats->first_system_ms.compare_exchange_strong(zero, now);
        if (peak > 0.0001f) raise_to(st_.stats->system_heard_ms, now);
      } else {
        const bool loud = peak >= 0.02f;
        if (loud) raise_to(st_.stats->mic_loud_ms, now);
        // At most one level per 40 ms: after one at 1000, blocks at 1010 to 1039 are passed over
        // and 1040 is sent. level_sent_ lets the first one through.
        if (st_.level && (!level_sent_ || now - last_level_ms_ >= 40)) {
          level_sent_ = true;
          last_level_ms_ = now;
          // A quiet block the echo stage cleaned is the far side's echo: the meter shows silence.
          if (st_.echo && !loud && st_.echo->processed(block.start)) {
            st_.level(std::span<const float>{});
          } else {
            st_.level(block.samples);
          }
        }
      }
    }
    const auto loss_ms = relative_ms();
    // Meant for the consumers alone; it is taken off again below, since the feed learns of pauses
    // from an event of its own.
    block.paused_before = consumer_paused_;
    // With both ends reset, later blocks pass this consumer by, so its loss is counted and
    // announced once.
    const auto lost = [&](FanConsumer& c) {
      c.sender.reset();
      c.sink.reset();
      c.dropped = fan_sat_add(c.dropped, 1);
      if (c.notify_lost) {
        c.notify_lost = false;
        notify(FanNotice{FanNotice::Kind::ConsumerLost, st_.track, {}, c.name, loss_ms});
      }
    };
    for (auto& c : st_.consumers) {
      if (c.sink) {
        if (!c.sink->take(block)) lost(c);
        continue;
      }
      if (!c.sender) continue;
      // Each channel consumer gets its own copy, because the original is moved on to the feed
      // afterwards.
      TrackBlock copy{block.samples, block.start, block.at_ms, block.synthesized, block.paused_before};
      switch (c.sender->try_send(std::move(copy))) {
        case vthread::TrySend::Sent:
          break;
        // A slow consumer loses this block and stays connected; waiting would hold up the whole
        // track.
        case vthread::TrySend::Full:
          c.dropped = fan_sat_add(c.dropped, 1);
          break;
        case vthread::TrySend::Closed:
          lost(c);
          break;
      }
    }
    consumer_paused_.reset();
    block.paused_before.reset();
    push_event(TrackFeedEvent::audio(std::move(block)));
    // Raised once the block is fully handed on, so the mark never runs ahead of its figures.
    raise_to(st_.stats->high_water, end);
  }

  void notify(FanNotice notice) {
    // A notice that cannot be sent at once is given up, so reporting never blocks the audio.
    if (st_.notices) (void)st_.notices->try_send(std::move(notice));
  }

  void pump_source() {
    while (auto block = st_.source.try_recv()) take_source_block(std::move(*block));
    // Set after the loop, because push_event() queues audio during a stop only while this is
    // false. Later blocks still go to the consumers that were not released, but not to the feed.
    source_done_ = true;
    for (auto& c : st_.consumers) {
      if (!c.release_at_stop) continue;
      c.sender.reset();
      c.sink.reset();
      c.notify_lost = false;
    }
  }

  // ---- the recognition hand-off ----

  // The feed's progress is what it takes, not what it was offered: a feed that stopped taking
  // audio is seen at once, however much its queue still holds. A stopped feed is let go while
  // the track goes on recording.
  void follow_feed() {
    if (!st_.feed) return;
    // Once closing, a cut-off is left to finish(), which can report what was not delivered before
    // clearing it.
    if (cut_off() && !closing_) {
      st_.feed.reset();
      queue_.clear();
      pending_dropped_.reset();
      return;
    }
    const auto taken = st_.feed->taken();
    // During a pause feed_taken_ is left as it was, so progress made meanwhile is noticed after
    // the pause.
    if (taken == feed_taken_ || paused()) return;
    feed_taken_ = taken;
    st_.stats->last_feed_ms.store(now_ms());
  }

  FeedSend send_to_feed(TrackFeedEvent& ev) {
    if (!st_.feed) return FeedSend::Gone;
    const bool audio = ev.kind == TrackFeedEvent::Kind::Audio;
    switch (st_.feed->offer(ev)) {
      case vthread::TrySend::Sent:
        // The audio just taken starts after the dropped stretch, so the range is cleared without
        // an event of its own.
        if (audio) pending_dropped_.reset();
        return FeedSend::Delivered;
      case vthread::TrySend::Full:
        return FeedSend::Refused;
      case vthread::TrySend::Closed:
        break;
    }
    // ev may be the front of queue_, so it must not be touched once the queue is cleared.
    st_.feed.reset();
    queue_.clear();
    pending_dropped_.reset();
    st_.stats->asr_dropped.fetch_add(1);
    return FeedSend::Gone;
  }

  // True once the queue is empty. False does not tell a full feed from a lost one; callers look at
  // st_.feed for that.
  bool drain_queue() {
    while (!queue_.empty()) {
      switch (send_to_feed(queue_.front())) {
        case FeedSend::Delivered:
          queue_.pop_front();
          break;
        case FeedSend::Refused:
        case FeedSend::Gone:
          return false;
      }
    }
    return true;
  }

  void take_pending_events() {
    if (!pending_paused_) return;
    const auto paused_range = *pending_paused_;
    pending_paused_.reset();
    // The dropped range goes in before the paused one, in the order they began: dropped 0..320,
    // then paused 320..640.
    if (pending_dropped_) {
      queue_.push_back(TrackFeedEvent::dropped(*pending_dropped_));
      pending_dropped_.reset();
    }
    queue_.push_back(TrackFeedEvent::paused(paused_range));
  }

  void queue_pending_dropped() {
    if (!pending_dropped_) return;
    queue_.push_back(TrackFeedEvent::dropped(*pending_dropped_));
    pending_dropped_.reset();
  }

  void push_event(TrackFeedEvent ev) {
    const bool audio = ev.kind == TrackFeedEvent::Kind::Audio;
    if (stopping()) {
      if (draining()) {
        // During a stop audio is queued instead of offered, so a full feed no longer costs a
        // block. The earlier dropped range goes in first to keep the order.
        if (audio && st_.feed && !source_done_) {
          queue_pending_dropped();
          queue_.push_back(std::move(ev));
        }
      } else if (!closing_) {
        close();
      }
      return;
    }
    if (!st_.feed) return;
    // Older events go first, and the new one is offered only when none are left, so the feed sees
    // them in order.
    const bool empty = drain_queue();
    if (!st_.feed) return;
    if (empty && send_to_feed(ev) != FeedSend::Refused) return;
    if (!audio) {
      st_.stats->asr_marks_dropped.fetch_add(1);
      return;
    }
    // Grows over neighbouring refused blocks: 1600..1920 and then 1920..2240 leave one range,
    // 1600..2240.
    if (!pending_dropped_) pending_dropped_ = SampleRange{ev.block.start, ev.block.start};
    pending_dropped_->end = block_end(ev.block);
    st_.stats->asr_dropped.fetch_add(1);
  }

  void close() {
    closing_ = true;
    const bool drain = draining();
    // Both pending ranges must be in the queue before finish(), which lets the feed go as soon as
    // the queue is empty.
    take_pending_events();
    if (drain) {
      queue_pending_dropped();
      finish();
      return;
    }
    (void)drain_queue();
    queue_.clear();
    pending_dropped_.reset();
    st_.feed.reset();
  }

  void finish() {
    if (drain_queue()) {
      st_.feed.reset();
      return;
    }
    // The feed was lost while draining, so there is nobody left to deliver to or report on.
    if (!st_.feed) return;
    if (cut_off() || (stopping() && !draining())) {
      report_undelivered();
      queue_.clear();
      st_.feed.reset();
    }
  }

  // Call it before clearing queue_, which is what it describes.
  void report_undelivered() {
    if (!st_.warn_undelivered) return;
    velto_base::logging::warn(kFanLog, "the ASR feed was cut off before it took what it was owed",
                              {{"track", label()}, {"undelivered", describe_undelivered(queue_)}});
  }

  void final_drain() {
    // A source that ended without a stop never went through close(), so the ranges still pending
    // are queued here.
    if (!closing_) {
      take_pending_events();
      queue_pending_dropped();
    }
    while (!queue_.empty()) {
      switch (send_to_feed(queue_.front())) {
        case FeedSend::Delivered:
          queue_.pop_front();
          continue;
        case FeedSend::Gone:
          continue;
        case FeedSend::Refused:
          break;
      }
      if (cut_off() || (stopping() && !draining())) {
        report_undelivered();
        queue_.clear();
        break;
      }
      // The feed is owed these and is still reading: offer again once it takes one, or after a
      // poll interval to look at the stop flags.
      st_.feed->wait_for_room(st_.settings.poll_interval);
    }
    st_.feed.reset();
  }

  // ---- the source's end ----

  void add_costs(const TrackCaptureReport& r) {
    // Sums over the first source and the reopened one. costs_ stays empty when no source gave a
    // report.
    if (!costs_) costs_ = CaptureCosts{};
    if (r.thread_cpu_ms) costs_->thread_cpu_ms = fan_sat_add(costs_->thread_cpu_ms.value_or(0), *r.thread_cpu_ms);
    // At 16000 samples a second, 16 samples make a millisecond: 16000 / 16 = 1000 ms.
    costs_->audio_ms = fan_sat_add(costs_->audio_ms, r.processed_samples / 16);
    costs_->high_pass_us = fan_sat_add(costs_->high_pass_us, micros_of(r.high_pass_ms));
    costs_->resample_us = fan_sat_add(costs_->resample_us, micros_of(r.resample_ms));
    costs_->gtcrn_us = fan_sat_add(costs_->gtcrn_us, micros_of(r.gtcrn_ms));
  }

  store::GapEvent gap_event(store::GapKind kind, std::uint64_t start, std::uint64_t end, std::uint64_t at_ms) const {
    store::GapEvent g;
    g.track = st_.track;
    g.kind = kind;
    g.range = {start, end};
    // Lost capture is marked unrecoverable over its whole range; a silent gap is not.
    if (kind == store::GapKind::CaptureLoss) g.unrecoverable = {{start, end}};
    g.at_ms = at_ms;
    return g;
  }

  // True when the track was reopened and the loop goes on.
  bool source_ended() {
    // Runs before high_water is read below, because delivering the held audio raises it.
    flush_pending_block();
    take_pending_events();
    if (!st_.source_handle) return false;
    auto handle = std::move(st_.source_handle);
    auto report = handle->stop(st_.settings.finish_deadline);
    handle.reset();
    const auto high_water = st_.stats->high_water.load();
    // Without a report the only known position is what was delivered, so a reopened source goes on
    // from high_water.
    if (!report) {
      velto_base::logging::error(kFanLog, "the meeting track ended without a report", {{"track", label()}, {"error", report.error()}});
      if (draining()) return false;
      if (reopened_) {
        track_lost_ = true;
        return false;
      }
      return reopen_decides(reopen(high_water, st_.settings.reopen_backoff));
    }
    add_costs(*report);
    if (!report->gaps.empty()) {
      const auto rel = relative_ms();
      FanNotice notice{.kind = FanNotice::Kind::Gaps, .track = st_.track};
      for (const auto& g : report->gaps) {
        // Dates the gap by its distance behind the newest delivered sample: at 48000 with a gap
        // from 32000, 16000 samples make 1000 ms, taken off the current time. The check keeps the
        // multiplication from overflowing.
        const auto back_samples = fan_sat_sub(high_water, g.start);
        const auto back_ms = back_samples > kU64Max / 1000 ? kU64Max : back_samples * 1000 / 16000;
        notice.gaps.push_back(gap_event(g.synthesized ? store::GapKind::Silent : store::GapKind::CaptureLoss, g.start, g.end,
                                        fan_sat_sub(rel, back_ms)));
      }
      notify(std::move(notice));
    }
    // A track is reopened once. A second end loses it, unless the session is stopping, when the
    // end is expected.
    if (draining() || reopened_) {
      track_lost_ = !draining();
      return false;
    }
    // An end without a failure waits out the back-off before reopening; after a failure the
    // reopening below starts at once.
    if (!report->failure) return reopen_decides(reopen(report->samples, st_.settings.reopen_backoff));
    if (report->samples > high_water) {
      // The capture counted samples it never delivered: silence keeps the timeline whole.
      TrackBlock silence;
      silence.samples.assign(static_cast<std::size_t>(report->samples - high_water), 0.0f);
      silence.start = high_water;
      silence.at_ms = now_ms();
      silence.synthesized = true;
      // Goes past the pause check in take_source_block(), so the silence is delivered even during
      // a pause. With 16000 samples counted and 15000 delivered it is 1000 zeros from 15000.
      process_block(std::move(silence));
      FanNotice notice{.kind = FanNotice::Kind::Gaps, .track = st_.track};
      notice.gaps.push_back(gap_event(store::GapKind::CaptureLoss, high_water, report->samples, relative_ms()));
      notify(std::move(notice));
    }
    return reopen_decides(reopen(report->samples, std::chrono::milliseconds(0)));
  }

  // True keeps run() looping on the new source; false ends the loop.
  bool reopen_decides(Reopen r) {
    switch (r) {
      case Reopen::Reopened:
        reopened_ = true;
        return true;
      case Reopen::OpenFailed:
        track_lost_ = true;
        return false;
      case Reopen::Abandoned:
        return false;
    }
    return false;
  }

  // first_sample is where the new source's timeline starts, so the track's positions carry on
  // across the reopening.
  Reopen reopen(std::uint64_t first_sample, std::chrono::milliseconds backoff) {
    const auto deadline = std::chrono::steady_clock::now() + backoff;
    for (;;) {
      if (draining()) {
        // The old source is still in place here, so its waiting blocks are taken before giving up.
        pump_source();
        return Reopen::Abandoned;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // The back-off in poll-sized slices, so a stop is seen within one poll interval.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, st_.settings.poll_interval));
    }
    const auto epoch = now_ms();
    auto [tx, rx] = vthread::make_channel<TrackBlock>(kSourceChannelBlocks);
    if (!st_.opener) return Reopen::OpenFailed;
    // A copy for the callback, which then does not reach into this object.
    auto failed = st_.failed;
    auto opened = st_.opener->open(st_.track, first_sample, std::move(tx), [failed] {
      if (failed) failed->store(true);
    });
    if (!opened) {
      velto_base::logging::error(kFanLog, "the meeting track could not be reopened", {{"track", label()}, {"error", opened.error()}});
      return Reopen::OpenFailed;
    }
    // Replaced only after the opening succeeded.
    st_.source = std::move(rx);
    st_.source_handle = std::move(*opened);
    if (st_.reference) st_.reference->set_epoch(epoch);
    if (st_.echo) {
      // Anchoring can release blocks; they are delivered now, ahead of the new source's first one.
      st_.echo->anchor(epoch, echo_out_);
      deliver_echo_output();
    }
    return Reopen::Reopened;
  }

  void send_report() {
    FanOutReport report;
    report.track = st_.track;
    report.capture = costs_;
    for (auto& c : st_.consumers) {
      // The count is read before the consumer's sender and sink are let go.
      report.tap_drops.push_back({c.name, c.dropped});
      c.sender.reset();
      c.sink.reset();
      c.notify_lost = false;
    }
    report.asr_dropped = st_.stats->asr_dropped.load();
    report.asr_marks_dropped = st_.stats->asr_marks_dropped.load();
    report.track_lost = track_lost_;
    if (st_.echo) report.echo = st_.echo->report(start_cpu_ns_);
    if (st_.report) (void)st_.report->try_send(std::move(report));
  }

  TrackFanState st_;
  std::optional<std::uint64_t> start_cpu_ns_;
  std::vector<TrackBlock> echo_out_;
  // Events owed to the feed, oldest first; a new event is not offered past them.
  std::deque<TrackFeedEvent> queue_;
  // Audio the feed refused and has not been told about.
  std::optional<SampleRange> pending_dropped_;
  std::optional<SampleRange> pending_paused_;
  // The paused range the consumers have not heard of yet; it rides on their next block.
  std::optional<SampleRange> consumer_paused_;
  // The feed's own count at the last look; a change is what shows progress.
  std::uint64_t feed_taken_ = 0;
  bool closing_ = false;
  bool source_done_ = false;
  bool reopened_ = false;
  bool track_lost_ = false;
  std::optional<CaptureCosts> costs_;
  bool level_sent_ = false;
  std::uint64_t last_level_ms_ = 0;
};

}  // namespace

void run_track_fan(TrackFanState state) { TrackFan(std::move(state)).run(); }

std::expected<velto_base::thread::Thread, std::string> spawn_track_fan(TrackFanState state) {
  // Built before the state is moved into the fan.
  auto name = std::string("velto-meeting-track-") + std::string(track_file_stem(state.track));
  auto fan = std::make_shared<TrackFan>(std::move(state));
  return velto_base::thread::spawn(std::move(name), [fan] { fan->run(); });
}

// Gives text such as "audio 0..320 paused 320..640", with ends exclusive. Pause marks are left
// out.
std::string describe_undelivered(const std::deque<TrackFeedEvent>& queue) {
  std::string out;
  for (const auto& ev : queue) {
    std::string_view word;
    SampleRange r = ev.range;
    switch (ev.kind) {
      case TrackFeedEvent::Kind::Audio:
        word = "audio ";
        r = {ev.block.start, block_end(ev.block)};
        break;
      case TrackFeedEvent::Kind::Paused:
        word = "paused ";
        break;
      case TrackFeedEvent::Kind::Dropped:
        word = "dropped ";
        break;
      case TrackFeedEvent::Kind::PauseMark:
        continue;
    }
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{}{}..{}", word, r.start, r.end);
  }
  return out;
}

}  // namespace velto_core::meeting::tracks
