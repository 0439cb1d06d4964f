/*
 * Runs microphone blocks through the echo canceller in steps of kStep samples, each paired with
 * reference found through an offset, a tracked lag and a clock skew. A pushed block first brings
 * in queued reference, then joins the run's sample queue and the pending list; step_loop steps as
 * far as the reference allows, and echo_stage_take_finished hands blocks out in order once their
 * output is complete. A break in the microphone indices drains the run, which also resets the
 * canceller. Once bypass is set, later blocks pass straight through. The state has no lock of its
 * own, so calls must not overlap.
 */
#include "velto_core/meeting/echo/stage.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "velto_base/logging/log.hpp"

namespace velto_core::meeting::echo {
namespace {

constexpr const char* kMeetingTarget = "velto_core::meeting";
constexpr std::uint64_t kStep = kAecShift;

std::uint64_t sat_add_u(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Subtraction overflows only when the signs differ, so a positive b means the result fell below
// the minimum.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? INT64_MIN : INT64_MAX;
  return r;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) == (b < 0) ? INT64_MAX : INT64_MIN;
  return r;
}

std::uint64_t block_end_index(const TrackBlock& b) { return sat_add_u(b.start, b.samples.size()); }

// Reference index of microphone index `mic`: mic + offset - lag.
std::int64_t reference_index(const EchoStage& st, std::uint64_t mic) {
  return sat_sub(sat_add(to_i64(mic), *st.offset), st.tracker.applied);
}

// Needs both timings. The offset maps a microphone index to the reference index of the same host
// time, at 16 samples per millisecond. If the microphone ends at 16000 at 5000 ms and the
// reference at 8000 at 4900 ms, the offset is 1600 + 8000 - 16000 = -6400, so microphone 16000
// maps to reference 9600. The window restarts because audio gathered earlier was not matched under
// this offset.
void set_offset_from_timings(EchoStage& st, std::uint64_t window_at) {
  const auto& mic = *st.mic_timing;
  const auto& ref = *st.reference->timing;
  const auto host = sat_mul(sat_sub(to_i64(mic.host_ms), to_i64(ref.host_ms)), 16);
  st.offset = sat_add(host, sat_sub(to_i64(ref.end_index), to_i64(mic.end_index)));
  alignment_window_restart(st.window, window_at);
}

// Lag, skew and drift are all measured relative to the offset, so they have to go with it. Without
// an offset there is nothing to forget.
void forget_alignment(EchoStage& st) {
  if (!st.offset) return;
  st.offset.reset();
  lag_tracker_reset(st.tracker);
  st.removed_db.reset();
  st.skew_fit = SkewFit{};
  st.skew = st.drift = 0.0;
}

bool resampling(const EchoStage& st) { return st.skew != 0.0 || st.drift != 0.0; }

// The newest reference index a step from microphone index `mic` reads.
std::int64_t reference_needed(const EchoStage& st, std::uint64_t mic) {
  const auto index = reference_index(st, mic);
  if (!resampling(st)) return index;
  // The resampling read reaches past its last position, and the drift shifts that position back.
  // Flooring the drift rounds the need upward: a drift of 2.5 asks for index + 15, a drift of -0.4
  // for index + 18.
  return sat_add(index, kResampleReach + 1 - static_cast<std::int64_t>(std::floor(st.drift)));
}

// Raising stage_finished makes the sender stop copying blocks. The reference must still be present
// here, as the flag is reached through it.
void finish_stage(EchoStage& st, EchoBypass why) {
  st.bypass = why;
  st.estimator.reset();
  if (st.reference) st.reference->link->stage_finished.store(true);
}

void start_run(EchoStage& st, std::uint64_t index) {
  // The first run is a start, not a reset, so counting begins with the second.
  if (st.runs_started != 0) st.counters.resets += 1;
  st.runs_started += 1;
  st.meter_hold_off = sat_add_u(index, kMeterHoldOff);
  alignment_window_restart(st.window, index);
  st.removal = RemovalMeter{};
  st.removed_db.reset();
  StageRun run;
  // position is the next sample to step, pushed_end the end of what has been queued, and emitted
  // the next sample to hand out. In a fresh run all three meet at the first block's start.
  run.position = run.pushed_end = run.emitted = index;
  st.run = std::move(run);
}

void estimate_when_due(EchoStage& st) {
  if (!st.reference || !st.estimator || !st.offset || !st.reference->history.started) return;
  const auto lag = st.tracker.applied;
  const auto base = sat_sub(*st.offset, lag);
  const auto window_end = sat_add(to_i64(st.window.start), to_i64(st.window.length));
  // The estimate looks at reference on both sides of the expected place, so the history has to
  // reach 3200 samples (200 ms) past the end of the microphone stretch, while the reference read
  // begins 12800 samples (800 ms) before it.
  const auto end = std::min(sat_sub(sat_sub(to_i64(st.reference->history.end()), base), 3200), window_end);
  const auto first = sat_sub(end, static_cast<std::int64_t>(kEstimateMic));
  // Gives up for now if the window does not yet hold a full stretch or the next estimate is not
  // due.
  if (first < to_i64(st.window.start) || end < to_i64(st.window.next_estimate)) return;
  alignment_window_copy(st.window, static_cast<std::uint64_t>(first), st.estimator_mic);
  reference_ring_read(st.reference->history, sat_sub(sat_add(first, base), 12800), st.estimator_ref);
  std::optional<LagEstimate> estimate;
  if (auto r = lag_estimate(*st.estimator, st.estimator_mic, st.estimator_ref)) {
    // The estimate is of the whole lag; the tracker keeps the part the skew has not added.
    const auto whole = sat_add(lag, r->lag);
    if (r->confidence >= 0.3f) {
      skew_fit_add(st.skew_fit, end, whole);
      if (const auto skew = skew_fit_estimate(st.skew_fit)) st.skew = *skew;
    }
    // The reference was read without the drift, so the measured lag includes it. With 400 applied,
    // 5 measured and a drift of 3.2, the whole lag is 405 and the tracker gets 402; a step
    // subtracts the drift again when it reads.
    estimate = LagEstimate{sat_sub(whole, static_cast<std::int64_t>(std::llround(st.drift))), r->confidence};
  }
  // Noted before the update, which can change both, so that a jump can be told apart afterwards.
  const auto jumps = st.tracker.jumps;
  const bool was_locked = st.tracker.locked;
  // When no new figure is ready, the tracker keeps working with the last one.
  if (const auto db = removal_take(st.removal)) st.removed_db = db;
  lag_tracker_update(st.tracker, estimate, st.removed_db);
  // The echo moved: the estimates before lie on another line.
  if (st.tracker.jumps != jumps && was_locked) st.skew_fit.points.clear();
  // Blocks right after a jump are kept out of the removal meter by moving its hold-off ahead of
  // the current position.
  if (st.tracker.jumps != jumps && st.run) st.meter_hold_off = sat_add_u(st.run->position, kMeterHoldOff);
  const auto wait = st.tracker.check_soon ? kEstimateEvery / 2 : kEstimateEvery;
  st.window.next_estimate = static_cast<std::uint64_t>(sat_add(end, static_cast<std::int64_t>(wait)));
}

// Needs a reference and a canceller, both checked by echo_stage_push_microphone: without a
// canceller a step takes nothing from the queue and the loop would not end.
void step_loop(EchoStage& st) {
  while (st.run && st.run->mic_queue.size() >= kStep) {
    auto& run = *st.run;
    auto& ref = *st.reference;
    const auto next = sat_add_u(run.position, kStep);
    const auto backlog = run.pushed_end > next ? run.pushed_end - next : 0;
    // A step runs when its reference has arrived. Otherwise it waits, unless too much microphone
    // audio has piled up behind it or the channel is closed, when waiting would bring nothing.
    if (ref.history.started && st.offset && to_i64(ref.history.end()) >= reference_needed(st, next)) {
      echo_stage_step(st);
    } else if (backlog > kMaxBacklog) {
      if (!ref.disconnected && st.offset) {
        const auto from = reference_index(st, run.position);
        // The step goes on without its full reference, so the range is noted to learn whether that
        // reference was merely late. Pushing out an old entry may already add to the count.
        st.counters.reference_underruns += missed_reference_record(ref.missed, from, sat_add(from, static_cast<std::int64_t>(kStep)));
      }
      echo_stage_step(st);
    } else if (ref.disconnected) {
      echo_stage_step(st);
    } else {
      break;
    }
  }
}

void remember_processed(EchoStage& st, std::uint64_t start) {
  if (st.processed_starts.size() == kProcessedStartsKept) st.processed_starts.pop_front();
  st.processed_starts.push_back(start);
}

}  // namespace

// Measures the calling thread only, so two readings can be subtracted only if they come from the
// same thread.
std::optional<std::uint64_t> echo_thread_cpu_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

EchoPair echo_stage_new(std::optional<DtlnAec> canceller) {
  auto [tx, rx] = velto_base::thread::make_channel<ReferenceBlock>(kReferenceChannelBlocks);
  auto link = std::make_shared<ReferenceLink>();
  EchoPair pair;
  pair.stage = std::make_unique<EchoStage>();
  auto& st = *pair.stage;
  st.reference = std::make_unique<ReferenceInput>();
  st.reference->receiver = std::move(rx);
  // Both ends share one link, through which the stage learns that the reference finished and the
  // sender learns that the stage did.
  st.reference->link = link;
  alignment_window_restart(st.window, 0);
  if (canceller) st.estimator = lag_estimator_new();
  st.canceller = std::move(canceller);
  pair.sender = std::make_unique<ReferenceSender>(std::move(tx), std::move(link));
  return pair;
}

EchoPair echo_pair_from_load(std::expected<DtlnAec, std::string> loaded, std::uint64_t load_ms) {
  if (loaded) {
    velto_base::logging::info(kMeetingTarget, "the echo canceller loaded", {{"load_ms", load_ms}});
    return echo_stage_new(std::move(*loaded));
  }
  velto_base::logging::error(kMeetingTarget, "the echo canceller could not load; the microphone passes through",
                             {{"error", loaded.error()}});
  auto pair = echo_stage_new(std::nullopt);
  // Must come before the reference is dropped, because it raises stage_finished through the link.
  // The sender in the returned pair then ignores every offer.
  finish_stage(*pair.stage, EchoBypass::ModelUnavailable);
  pair.stage->reference.reset();
  return pair;
}

EchoPair load_echo_canceller() {
  const auto t0 = std::chrono::steady_clock::now();
  auto loaded = dtln_aec_load();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  return echo_pair_from_load(std::move(loaded), static_cast<std::uint64_t>(ms));
}

// Takes in all queued reference, and may end the stage or drain blocks into out. Callers therefore
// check bypass again afterwards.
void echo_stage_pull_reference(EchoStage& st, std::vector<TrackBlock>& out) {
  if (st.bypass || !st.reference) return;
  auto& ri = *st.reference;
  bool reset_pending = false;
  for (;;) {
    ReferenceBlock b;
    // The deadline is the clock's zero, long past, so the loop takes what is queued and does not
    // wait for more.
    const auto got = ri.receiver.recv_until(std::chrono::steady_clock::time_point{}, b);
    if (got == velto_base::thread::RecvStatus::Closed) {
      ri.disconnected = true;
      break;
    }
    if (got != velto_base::thread::RecvStatus::Value) break;
    if (!ri.epoch || *ri.epoch != b.epoch) {
      // The first epoch only sets the value. A later change means the old timing no longer relates
      // the two tracks, so the alignment is forgotten after the loop.
      if (ri.epoch) reset_pending = true;
      ri.epoch = b.epoch;
      ri.timing.reset();
      // Missed ranges were computed under the old alignment, so they are counted as they stand and
      // then cleared.
      for (const auto& m : ri.missed) st.counters.reference_underruns += m.arrived_later ? 1 : 0;
      ri.missed.clear();
    }
    const auto end = sat_add_u(b.index, b.samples.size());
    reference_ring_insert(ri.history, b.index, b.samples);
    // Settling comes after the insert because it needs the history's end with this block included.
    st.counters.reference_underruns += missed_reference_settle(ri.missed, to_i64(b.index), to_i64(end), b.synthesized, ri.history.end());
    // Synthesized blocks fill the history but neither prove that reference was captured nor give a
    // timing to align by.
    if (!b.synthesized) {
      ri.seen = true;
      ri.timing = ReferenceTiming{end, sat_add_u(b.host_ms, b.epoch)};
    }
  }
  if (ri.seen) {
    if (reset_pending) forget_alignment(st);
    if (ri.link->reference_finished.load()) {
      // Drained before the stage ends, so queued microphone audio still goes through the canceller
      // and leaves ahead of later blocks. A channel closed without the finished flag does not end
      // a stage that has seen reference.
      echo_stage_drain(st, out);
      finish_stage(st, EchoBypass::ReferenceLost);
      return;
    }
  } else {
    if (ri.link->reference_finished.load() || ri.disconnected) {
      finish_stage(st, EchoBypass::NoReference);
      return;
    }
    if (reset_pending) forget_alignment(st);
  }
  // The reference timing may arrive only after microphone blocks have passed, so alignment is
  // tried here as well as on a push.
  if (st.expected_next && st.mic_timing && ri.timing && !st.offset) set_offset_from_timings(st, *st.expected_next);
}

void echo_stage_push_microphone(EchoStage& st, TrackBlock block, std::vector<TrackBlock>& out) {
  if (st.pass_through) {
    out.push_back(std::move(block));
    return;
  }
  // Pulled first so that this block can use the newest reference. The pull may set bypass and
  // drain older blocks into out, which is why bypass is tested only after it.
  echo_stage_pull_reference(st, out);
  if (st.bypass) {
    out.push_back(std::move(block));
    return;
  }
  const auto end = block_end_index(block);
  if (!block.synthesized && st.expected_next && *st.expected_next == block.start) {
    st.expected_next = end;
  } else {
    // A gap, an overlap or a synthesized block ends the run. Draining first keeps the older blocks
    // ahead of this one in out and lets the next run start with a reset canceller.
    echo_stage_drain(st, out);
    st.expected_next = end;
    if (block.synthesized) {
      out.push_back(std::move(block));
      return;
    }
  }
  st.mic_timing = MicrophoneTiming{end, sat_add_u(block.at_ms, st.mic_epoch)};
  // Until the first reference arrives blocks pass at once; without a canceller they always do.
  if (!st.reference || !st.reference->seen || !st.canceller) {
    out.push_back(std::move(block));
    return;
  }
  auto& ri = *st.reference;
  if (!st.offset && ri.timing) set_offset_from_timings(st, block.start);
  if (st.offset && ri.history.started) {
    // Tells how far the reference runs ahead of the microphone by host time; the tracked lag is
    // left out.
    const auto lead = sat_sub(to_i64(ri.history.end()), sat_add(to_i64(end), *st.offset));
    if (lead > 0) st.counters.largest_reference_lead = std::max(st.counters.largest_reference_lead, static_cast<std::uint64_t>(lead));
  }
  if (!st.run) start_run(st, block.start);
  auto& run = *st.run;
  // The samples are copied to the queue while the block itself waits in pending, where its samples
  // are later overwritten with the output.
  run.mic_queue.insert(run.mic_queue.end(), block.samples.begin(), block.samples.end());
  run.pushed_end = end;
  alignment_window_intake(st.window, block.start, block.samples);
  st.pending.push_back(std::move(block));
  // Estimating before stepping lets the steps below use the new lag at once.
  estimate_when_due(st);
  step_loop(st);
  echo_stage_take_finished(st, out);
}

// Takes one step of input and, from the fourth step of a run on, yields the output of the step
// three earlier. A short or empty queue is padded with zeros, which is how echo_stage_drain pushes
// the last output out.
void echo_stage_step(EchoStage& st) {
  if (!st.run || !st.canceller) return;
  auto& run = *st.run;
  const auto n = std::min<std::size_t>(run.mic_queue.size(), kStep);
  std::copy_n(run.mic_queue.begin(), n, st.step_mic.begin());
  std::fill(st.step_mic.begin() + static_cast<std::ptrdiff_t>(n), st.step_mic.end(), 0.0f);
  run.mic_queue.erase(run.mic_queue.begin(), run.mic_queue.begin() + static_cast<std::ptrdiff_t>(n));

  bool stale = false;
  if (st.reference && st.offset) {
    const auto index = reference_index(st, run.position);
    if (resampling(st)) {
      const auto at = static_cast<double>(index) - st.drift;
      // Reference below evicted_below has left the history and reads as zeros, so the step is
      // marked stale and its output will be the unprocessed microphone.
      stale = static_cast<std::int64_t>(std::floor(at)) - kResampleReach < st.reference->history.evicted_below;
      reference_ring_read_at(st.reference->history, at, 1.0 - st.skew, st.step_ref);
      // This step covered kStep * (1 - skew) reference samples, so adding the shortfall to the
      // drift makes the next read begin where this one ended. At a skew of 0.0003 the drift grows
      // by 4.8 samples over 16000.
      st.drift += st.skew * static_cast<double>(kStep);
    } else {
      stale = index < st.reference->history.evicted_below;
      reference_ring_read(st.reference->history, index, st.step_ref);
    }
  } else {
    st.step_ref.fill(0.0f);
    // Steps made only of padding are not counted.
    if (n > 0) st.counters.unpaired_blocks += 1;
  }

  const auto t0 = std::chrono::steady_clock::now();
  dtln_aec_process(*st.canceller, st.step_mic, st.step_ref, st.step_out);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  echo_counters_add_call(st.counters, static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)), n);

  double mic_energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) mic_energy += static_cast<double>(st.step_mic[i]) * st.step_mic[i];
  double ref_energy = 0.0;
  for (const float x : st.step_ref) ref_energy += static_cast<double>(x) * x;
  const bool active = ref_energy >= 0.000128;

  bool bypass = false;
  if (stale) {
    st.counters.stale_samples += n;
    bypass = true;
  } else {
    // A long silent reference leaves nothing to cancel, so from kSilentReferenceDry samples on the
    // microphone passes dry. One active step starts the count again, while a stale step leaves it
    // alone.
    st.silent_reference_run = active ? 0 : sat_add_u(st.silent_reference_run, kStep);
    if (st.silent_reference_run >= kSilentReferenceDry) {
      st.counters.dry_samples += n;
      bypass = true;
    }
  }
  const bool counts = n > 0 && active && st.tracker.confident && run.position >= st.meter_hold_off;
  // The note and the dry samples wait here until the matching output appears three steps later.
  // Both queues must gain one step per call, or dry and processed audio would slip apart.
  run.notes.push_back(BlockNote{mic_energy, active && n > 0, counts, bypass});
  run.dry.insert(run.dry.end(), st.step_mic.begin(), st.step_mic.end());
  run.position = sat_add_u(run.position, kStep);

  // The canceller's output trails its input by three steps, so the first three outputs belong to
  // no input of this run and are dropped.
  if (run.steps >= 3 && !run.notes.empty()) {
    const auto note = run.notes.front();
    run.notes.pop_front();
    if (note.counts_for_meter || note.far_active) {
      double out_energy = 0.0;
      for (const float x : st.step_out) out_energy += static_cast<double>(x) * x;
      if (note.counts_for_meter) removed_db_add(st.meter, note.mic_energy, out_energy, kStep);
      if (note.far_active) {
        st.removal.mic_energy += note.mic_energy;
        st.removal.out_energy += out_energy;
        st.removal.samples += kStep;
      }
    }
    // The first output step has no predecessor and takes its own state, so it does not fade.
    const bool previous = run.previous_bypass.value_or(note.bypass);
    run.previous_bypass = note.bypass;
    // Read before the samples are appended, so the segment gets the absolute index of its first
    // sample.
    run.segments.push_back(OutputSegment{sat_add_u(run.emitted, run.processed.size()), !note.bypass});
    for (std::size_t i = 0; i < kStep; ++i) {
      const float d = run.dry.front();
      run.dry.pop_front();
      const float p = st.step_out[i];
      // The weight climbs from 1 / kStep to exactly 1, so a change between dry and processed fades
      // over one step and ends fully on the new side.
      const float w = static_cast<float>(i + 1) / static_cast<float>(kStep);
      float y = p;
      if (previous && note.bypass) {
        y = d;
      } else if (previous) {
        y = w * p + (1.0f - w) * d;
      } else if (note.bypass) {
        y = w * d + (1.0f - w) * p;
      }
      run.processed.push_back(y);
    }
  }
  run.steps += 1;
}

void echo_stage_take_finished(EchoStage& st, std::vector<TrackBlock>& out) {
  while (st.run && !st.pending.empty()) {
    auto& run = *st.run;
    const auto& front = st.pending.front();
    // Blocks leave only whole and in order. One that does not start at emitted stays put until
    // echo_stage_drain releases it.
    if (front.start != run.emitted || run.processed.size() < front.samples.size()) return;
    TrackBlock b = std::move(st.pending.front());
    st.pending.pop_front();
    const auto end = block_end_index(b);
    bool processed = false;
    while (!run.segments.empty() && run.segments.front().start < end) {
      const auto seg = run.segments.front();
      if (seg.processed && sat_add_u(seg.start, kStep) > b.start) processed = true;
      // A step that runs past this block also belongs to the next, so it stays in the list. With
      // steps of 128 and blocks [0, 200) and [200, 400), the segment at 128 counts for both and is
      // removed with the second.
      if (sat_add_u(seg.start, kStep) > end) break;
      run.segments.pop_front();
    }
    if (processed) remember_processed(st, b.start);
    const auto len = static_cast<std::ptrdiff_t>(b.samples.size());
    std::copy_n(run.processed.begin(), len, b.samples.begin());
    run.processed.erase(run.processed.begin(), run.processed.begin() + len);
    run.emitted = sat_add_u(run.emitted, b.samples.size());
    out.push_back(std::move(b));
  }
}

// Ends the run without waiting for reference; absent samples are read as zeros. The two loops
// first use up the queue, then step on padding until the output reaches pushed_end. They need a
// canceller, since without one a step changes nothing and they would not end.
void echo_stage_drain(EchoStage& st, std::vector<TrackBlock>& out) {
  if (!st.run) return;
  if (st.canceller) {
    while (!st.run->mic_queue.empty()) echo_stage_step(st);
    while (sat_add_u(st.run->processed.size(), st.run->emitted) < st.run->pushed_end) echo_stage_step(st);
  }
  auto& run = *st.run;
  const auto wanted = run.pushed_end > run.emitted ? run.pushed_end - run.emitted : 0;
  // Padding can carry the output past the last microphone sample, and that excess is cut off.
  if (wanted < run.processed.size()) run.processed.resize(static_cast<std::size_t>(wanted));
  echo_stage_take_finished(st, out);
  // Blocks left without complete output go out as they came, so none is lost and the order holds.
  while (!st.pending.empty()) {
    out.push_back(std::move(st.pending.front()));
    st.pending.pop_front();
  }
  st.run.reset();
  if (st.canceller) dtln_aec_reset(*st.canceller);
}

// The pull comes first so that the last steps find whatever reference is already queued.
void echo_stage_flush(EchoStage& st, std::vector<TrackBlock>& out) {
  echo_stage_pull_reference(st, out);
  echo_stage_drain(st, out);
}

void echo_stage_anchor(EchoStage& st, std::uint64_t open_ms, std::vector<TrackBlock>& out) {
  st.processed_starts.clear();
  if (st.bypass) {
    st.mic_epoch = open_ms;
    return;
  }
  // The old blocks are drained while the old alignment still stands; it is forgotten only below.
  // Microphone host times are built on the epoch, so a new one makes the earlier timing useless.
  echo_stage_drain(st, out);
  if (open_ms != st.mic_epoch) {
    st.mic_epoch = open_ms;
    st.mic_timing.reset();
    forget_alignment(st);
  }
}

trace::EchoStageTrace echo_stage_report(const EchoStage& st, std::optional<std::uint64_t> start_cpu_ns) {
  trace::EchoStageTrace t;
  if (st.bypass) {
    t.bypass = st.bypass;
  } else if (!st.reference || !st.reference->seen) {
    t.bypass = EchoBypass::NoReference;
  }
  const auto& c = st.counters;
  // Sample counts become milliseconds at 16 samples each.
  t.processed_ms = c.processed_samples / 16;
  t.compute_ms = c.compute_ns / 1'000'000;
  // Has to run on the thread that took start_cpu_ns. The time is left unset if either reading is
  // missing, and is zero if the clock reads lower than the start.
  if (const auto now = echo_thread_cpu_ns(); now && start_cpu_ns) t.thread_cpu_ms = (*now > *start_cpu_ns ? *now - *start_cpu_ns : 0) / 1'000'000;
  t.blocks = c.blocks;
  t.block_p95_us = compute_p95_us(c);
  t.lag = lag_summary(st.tracker.history);
  t.index_jumps = st.tracker.jumps;
  t.resets = c.resets;
  t.reference_underruns = c.reference_underruns;
  if (st.reference) {
    // Ranges still in the list are counted if their reference came late, but they stay there
    // because the report leaves the stage unchanged.
    for (const auto& m : st.reference->missed) t.reference_underruns += m.arrived_later ? 1 : 0;
    t.reference_drops = st.reference->link->drops.load();
  }
  t.unpaired_blocks = c.unpaired_blocks;
  t.model_failed_blocks = st.canceller ? dtln_aec_failed_blocks(*st.canceller) : 0;
  t.echo_removed_db = removed_db_median(st.meter);
  t.dry_ms = c.dry_samples / 16;
  t.reference_stale_ms = c.stale_samples / 16;
  t.max_skew_ms = c.largest_reference_lead / 16;
  return t;
}

// pull_reference has no output list, so blocks it releases wait in held_out_. The methods that do
// have one call this first, which keeps those blocks ahead of newer ones.
void EchoStage::hand_over(std::vector<TrackBlock>& out) {
  for (auto& b : held_out_) out.push_back(std::move(b));
  held_out_.clear();
}

void EchoStage::push_microphone(TrackBlock block, std::vector<TrackBlock>& out) {
  hand_over(out);
  echo_stage_push_microphone(*this, std::move(block), out);
}

void EchoStage::pull_reference() { echo_stage_pull_reference(*this, held_out_); }

void EchoStage::drain(std::vector<TrackBlock>& out) {
  hand_over(out);
  echo_stage_drain(*this, out);
}

void EchoStage::anchor(std::uint64_t epoch_ms, std::vector<TrackBlock>& out) {
  hand_over(out);
  echo_stage_anchor(*this, epoch_ms, out);
}

// Only the last kProcessedStartsKept starts are remembered, and an anchor clears them, so an older
// block reads as not processed.
bool EchoStage::processed(std::uint64_t start) const {
  // The fan asks right after delivery, so a match sits near the back.
  return std::find(processed_starts.rbegin(), processed_starts.rend(), start) != processed_starts.rend();
}

std::optional<trace::EchoStageTrace> EchoStage::report(std::optional<std::uint64_t> start_cpu_ns) const {
  return echo_stage_report(*this, start_cpu_ns);
}

}  // namespace velto_core::meeting::echo
