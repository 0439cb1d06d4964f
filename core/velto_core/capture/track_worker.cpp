/*
 * Runs one loop on the worker's thread: each pass of step() empties the ring, compares elapsed
 * time with the stream's sample count, fills any shortfall with zeros, and feeds each chunk
 * through the chain to the consumer. The chain works in intervals: feed() needs an open one,
 * drain() closes it and yields the tail, and a reset at a 16 kHz position starts the next. A
 * transform failure or a closed consumer is latched and ends the loop, after which run() builds
 * the report.
 */
#include "velto_core/capture/track_worker.hpp"

#include <time.h>

#include <limits>

#include "velto_core/capture/levels.hpp"
#include "velto_core/capture/thread_priority.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {
namespace {


// Compares b with the room left above a, so the test itself cannot wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return std::numeric_limits<std::uint64_t>::max() - a < b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
// ceil(native × 16000 / (rate × channels)), saturating; a zero divisor counts as 1.
std::uint64_t to_16k(std::uint64_t native, std::uint64_t rate, std::uint64_t channels) {
  // 100 mono samples at 48000 Hz give 1600000 / 48000 = 33 remainder 16000, so 34. Rounding up
  // keeps a short loss from turning into no silence at all.
  std::uint64_t div = sat_mul(rate, channels);
  if (div == 0) div = 1;
  const std::uint64_t num = sat_mul(native, 16000);
  return num / div + (num % div != 0 ? 1 : 0);
}

// Reads the calling thread's own CPU clock, so both readings must be taken on the worker's thread.
// If either fails, the report's CPU time stays absent.
std::optional<std::uint64_t> thread_cpu_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

class TrackRun {
 public:
  TrackRun(TrackWorkerState s, std::stop_token stop) : s_(std::move(s)), stop_(std::move(stop)) {
    s_.chain.set_channels(s_.channels);
    // A run that delivers nothing then reports the origin as its end, not 0.
    end_position_ = s_.origin;
    ref_at_ = s_.shared->started_at;
  }

  TrackReport run() {
    raise_worker_priority(kTrackWorkerThread);
    const auto cpu0 = thread_cpu_ns();
    for (;;) {
      step(now_ms());
      s_.shared->polls.fetch_add(1, std::memory_order_acq_rel);
      if (stop_.stop_requested()) {
        // One more pass after the stop is seen, for chunks that reached the ring after the
        // previous pass emptied it.
        step(now_ms());
        break;
      }
      if (consumer_closed_ || error_) break;
      // The flag goes up before the ring is checked again: a record landing in between is either
      // found by has_records() or pushed while the flag is already visible. The 2 ms limit bounds
      // the sleep if no wake-up comes.
      s_.ring.signal().waiting.store(true, std::memory_order_seq_cst);
      if (!s_.ring.has_records() && !stop_.stop_requested()) s_.parker->park_for(std::chrono::milliseconds(2));
      s_.ring.signal().waiting.store(false, std::memory_order_seq_cst);
    }
    // Flushes audio the chain still holds. With a closed consumer nothing is sent, but the end
    // position and sample count still advance; after a failure the interval is invalid and must
    // not be drained.
    if (!error_) (void)drain(now_ms());
    TrackReport r;
    const auto cpu1 = thread_cpu_ns();
    if (cpu0 && cpu1) r.thread_cpu_ms = *cpu1 > *cpu0 ? (*cpu1 - *cpu0) / 1'000'000 : 0;
    r.gaps = std::move(gaps_);
    if (error_) r.end = TrackWorkerEnd{true, *error_, false};
    else r.end = TrackWorkerEnd{false, {}, consumer_closed_};
    r.end_position = end_position_;
    r.ring_overruns = s_.overruns ? s_.overruns->load() : 0;
    const auto& t = s_.chain.timers();
    r.high_pass_ms = t.high_pass_ms;
    r.resample_ms = t.resample_ms;
    r.denoise_ms = t.denoise_ms;
    r.audio_samples = audio_samples_;
    return r;
  }

 private:
  std::uint64_t now_ms() const { return ms_between(s_.shared->started_at, s_.clock->monotonic()); }

  // 16 kHz samples of the time since the reference that the stream did not capture and no
  // silence stands for yet. Audio the host holds back (a backlog after a stall) counts as
  // captured: it is late, not missing. The host is asked only when what arrived leaves at
  // least `worth_asking` samples unexplained.
  std::int64_t missing(MonoTime now, std::int64_t worth_asking) const {
    const auto ns = now > ref_at_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - ref_at_).count() : 0;
    // Dividing to microseconds first keeps the product small: 250 ms is 250000 µs, times 16 / 1000
    // = 4000 samples.
    const std::int64_t elapsed = static_cast<std::int64_t>(static_cast<std::uint64_t>(ns) / 1000 * 16 / 1000);
    // Elapsed samples less those captured and those already filled since the reference. With 300
    // ms elapsed (4800) and 9600 mono samples at 48 kHz (3200), 1600 are unexplained. The result
    // is negative when more arrived than time passed.
    auto unexplained = [&](std::uint64_t captured_native) {
      const std::uint64_t captured =
          captured_native > ref_captured_ ? to_16k(captured_native - ref_captured_, s_.rate, s_.channels) : 0;
      return elapsed - static_cast<std::int64_t>(captured) - static_cast<std::int64_t>(filled_since_ref_);
    };
    const std::int64_t by_arrivals = unexplained(expected_position_);
    if (by_arrivals < worth_asking || !s_.position) return by_arrivals;
    const auto host = s_.position->read();
    // The larger count wins, so a host figure behind what the ring already delivered cannot
    // increase the shortfall.
    return host ? unexplained(std::max(*host, expected_position_)) : by_arrivals;
  }

  // The three values describe one instant and must change together, or missing() would set time
  // from one reference against samples from another.
  void rebase(MonoTime now) {
    ref_at_ = now;
    ref_captured_ = expected_position_;
    filled_since_ref_ = 0;
  }

  // Counting the fill against the reference keeps the next missing() from reporting the same
  // stretch again.
  void fill_missing(std::uint64_t n, std::uint64_t now_ms) {
    fill_silence(n, now_ms, GapReason::Synthesized);
    filled_since_ref_ += n;
  }

  void step(std::uint64_t now_ms) {
    if (error_) return;
    bool read_any = false;
    while (!consumer_closed_) {
      auto rec = s_.ring.read_ring_chunk(buf_);
      if (!rec) break;
      read_any = true;
      const auto now = s_.clock->monotonic();
      s_.shared->last_buffer_ms.store(ms_between(s_.shared->started_at, now), std::memory_order_relaxed);
      s_.shared->set_first_buffer_at(now);
      if (s_.level) send_level_reading(*s_.level, last_level_, buf_, now);
      // A record starting past the expected position means native samples were lost before it:
      // expected 4800 and start 9600 give a gap of 4800, or 1600 samples of silence for 48 kHz
      // mono.
      const std::uint64_t gap = rec->start > expected_position_ ? rec->start - expected_position_ : 0;
      // Moved past this chunk before missing() runs, so both the chunk and the dropped range count
      // as captured. The dropped range is filled separately below, as TapDrop, and would otherwise
      // be filled twice.
      expected_position_ = saturating_add(rec->start, rec->len);
      // Align the chunk with the time it was captured: after silence was filled for a stall
      // (or when a stall went unseen), what the stream did not capture is filled up to it.
      const std::int64_t m = missing(now, resync_pending_ ? 1 : kStall);
      // After an idle fill even one sample is made up. If 4000 were filled and a 10 ms chunk (160)
      // arrives 300 ms after the reference, 4800 - 160 - 4000 = 640 more go in, provided the host
      // reports nothing further captured. From 30 s on nothing is filled and only the reference
      // moves.
      if (m >= kLongStall) {
        rebase(now);
      } else if (m > 0 && (resync_pending_ || m >= kStall)) {
        fill_missing(static_cast<std::uint64_t>(m), now_ms);
      }
      resync_pending_ = false;
      if (gap > 0) {
        const std::uint64_t filled = to_16k(gap, s_.rate, s_.channels);
        velto_base::logging::error(kTarget,
                       "the capture ring dropped device buffers for a meeting track; the missing range is synthesized "
                       "silence and the original audio is not recoverable",
                       {{"lost_native_samples", gap}, {"filled_16k_samples", filled}});
        fill_silence(filled, now_ms, GapReason::TapDrop);
      }
      // After a failure the loop goes on emptying the ring but feeds no more chunks.
      if (error_) continue;
      feed(now_ms);
      last_delivery_ms_ = now_ms;
    }
    // Each pass that read something starts a new reference, so shortfalls below the threshold do
    // not add up from pass to pass.
    if (read_any) rebase(s_.clock->monotonic());
    if (error_ || consumer_closed_) return;
    const std::uint64_t silence = now_ms > last_delivery_ms_ ? now_ms - last_delivery_ms_ : 0;
    if (silence < 250) return;
    if (silence < 30000) {
      // Nothing arrived for a while; only what the stream did not capture is missing.
      const std::int64_t m = missing(s_.clock->monotonic(), kStall);
      // The delivery time stays untouched here, so the next pass asks again while the host still
      // holds the audio back.
      if (m < kStall) return;
      fill_missing(static_cast<std::uint64_t>(m), now_ms);
      // Restarts the 250 ms wait, so a lasting outage is filled in steps rather than on every
      // pass.
      last_delivery_ms_ = now_ms;
      resync_pending_ = true;
      return;
    }
    // A stall this long means the worker itself did not run; no silence stands in for it.
    if (auto end = drain(now_ms)) {
      end_position_ = *end;
      // The next interval starts exactly where the tail ended, so the timeline continues without a
      // recorded gap.
      if (auto r = s_.chain.reset_denoise_chain(*end); !r) fail(r.error());
    }
    last_delivery_ms_ = now_ms;
    rebase(s_.clock->monotonic());
  }

  void feed(std::uint64_t now_ms) {
    auto& chain = s_.chain;
    if (chain.interval_state != DenoiseChain::kOpen) {
      fail("the transform interval is closed or invalid; reset before feeding audio");
      return;
    }
    // Marked invalid until both the transform and the position step succeed; an early return
    // leaves it so, and drain() then refuses the interval.
    chain.interval_state = DenoiseChain::kInvalid;
    auto mono = chain.downmix(buf_);
    std::vector<float> out;
    if (auto r = chain.denoise_chunk(mono, ChainMode::Strict, out); !r) {
      fail(r.error());
      return;
    }
    // Returns the block's start and moves the chain's position past it. It runs for empty output
    // too, which is normal while the chain is still buffering.
    auto start = chain.advance_chain_position(out.size());
    if (!start) {
      fail(start.error());
      return;
    }
    chain.interval_state = DenoiseChain::kOpen;
    if (out.empty()) return;
    end_position_ = *start + out.size();
    audio_samples_ += out.size();
    hand_off(TrackBlock{std::move(out), *start, now_ms, false});
  }

  void fill_silence(std::uint64_t n, std::uint64_t at_ms, GapReason reason) {
    // Drains first, so audio captured before the gap is placed ahead of the silence.
    auto p = drain(at_ms);
    if (!p) return;
    const std::uint64_t e = saturating_add(*p, n);
    if (n > 0) {
      // Touching gaps with the same reason become one: [8000, 12000) followed by 4000 more samples
      // becomes [8000, 16000).
      if (!gaps_.empty() && gaps_.back().reason == reason && gaps_.back().range.end == *p) {
        gaps_.back().range.end = e;
      } else {
        gaps_.push_back(SpoolGap{{*p, e}, reason});
      }
      hand_off(TrackBlock{std::vector<float>(static_cast<std::size_t>(n), 0.0f), *p, at_ms, true});
    }
    end_position_ = e;
    // Restarts the chain after the silence, even when n is 0, because the drain above closed the
    // interval and feed() would reject the next chunk.
    if (auto r = s_.chain.reset_denoise_chain(e); !r) fail(r.error());
  }

  // Closes the interval and returns the timeline position after its tail, or nothing once fail()
  // has recorded the reason.
  std::optional<std::uint64_t> drain(std::uint64_t at_ms) {
    auto& chain = s_.chain;
    if (chain.interval_state == DenoiseChain::kInvalid) {
      fail("the transform interval is invalid; reset before draining");
      return std::nullopt;
    }
    if (chain.interval_state == DenoiseChain::kDrained) {
      // Advancing by 0 just reads the position, so draining twice sends nothing twice.
      auto s = chain.advance_chain_position(0);
      if (!s) {
        fail(s.error());
        return std::nullopt;
      }
      return *s;
    }
    chain.interval_state = DenoiseChain::kInvalid;
    auto tail = chain.flush_denoise_chain(ChainMode::Strict);
    if (!tail) {
      fail(tail.error());
      return std::nullopt;
    }
    auto start = chain.advance_chain_position(tail->size());
    if (!start) {
      fail(start.error());
      return std::nullopt;
    }
    chain.interval_state = DenoiseChain::kDrained;
    const std::uint64_t end = *start + tail->size();
    if (!tail->empty()) {
      end_position_ = end;
      audio_samples_ += tail->size();
      hand_off(TrackBlock{std::move(*tail), *start, at_ms, false});
    }
    return end;
  }

  void hand_off(TrackBlock block) {
    if (consumer_closed_) return;
    // Read before the move, since the warning below still needs it.
    const std::uint64_t at = block.start;
    if (!s_.consumer.send(std::move(block))) {
      consumer_closed_ = true;
      velto_base::logging::warn(kTarget,
                    "a meeting track's consumer channel closed; the track is stopping and whatever it still holds is "
                    "reported rather than delivered",
                    {{"at_sample", at}});
    }
  }

  // Logs each failure but keeps the first text for the report. It does not unwind; callers return
  // and the loop sees error_.
  void fail(const std::string& text) {
    velto_base::logging::error(kTarget,
                   "a meeting track's transform interval failed and is invalid; the track ends and the session decides "
                   "how it continues",
                   {{"detail", text}, {"resume_at", end_position_}});
    if (!error_) error_ = text;
  }

  static constexpr std::int64_t kStall = 250 * 16;         // 250 ms at 16 kHz
  static constexpr std::int64_t kLongStall = 30000 * 16;  // 30 s at 16 kHz

  TrackWorkerState s_;
  // Where the stream stood when the worker last caught up with it: the instant, the stream's
  // count of captured samples then, and the silence filled since.
  MonoTime ref_at_{};
  std::uint64_t ref_captured_ = 0;
  std::uint64_t filled_since_ref_ = 0;
  std::stop_token stop_;
  std::vector<float> buf_;
  std::vector<SpoolGap> gaps_;
  std::optional<std::string> error_;
  std::optional<MonoTime> last_level_;
  // Counted in native samples across all channels, like the ring's records, whereas end_position_
  // is in 16 kHz samples.
  std::uint64_t expected_position_ = 0;
  // Milliseconds since the start; idle fills and long stalls move it as well as real chunks.
  std::uint64_t last_delivery_ms_ = 0;
  std::uint64_t end_position_ = 0;
  // Excludes synthesized silence.
  std::uint64_t audio_samples_ = 0;
  bool resync_pending_ = false;
  bool consumer_closed_ = false;
};

}  // namespace

void StreamPosition::attach(std::function<std::optional<std::uint64_t>()> read) {
  velto_base::sync::LockGuard lock(mu_);
  read_ = std::move(read);
}

void StreamPosition::detach() {
  velto_base::sync::LockGuard lock(mu_);
  read_ = nullptr;
}

// Calls the reader under the lock, so detach() waits for a read in progress and no later one can
// reach the stream.
std::optional<std::uint64_t> StreamPosition::read() const {
  velto_base::sync::LockGuard lock(mu_);
  return read_ ? read_() : std::nullopt;
}

TrackReport run_track_worker(TrackWorkerState state, std::stop_token stop) {
  TrackRun run(std::move(state), std::move(stop));
  return run.run();
}

std::expected<TrackWorkerThread, std::string> spawn_track_worker(TrackWorkerState state) {
  return spawn_worker<TrackReport>(kTrackWorkerThread, std::move(state), &run_track_worker);
}

std::expected<TrackReport, CaptureError> join_track_worker(TrackWorkerThread& worker) { return join_worker(worker); }

}  // namespace velto_core::capture
