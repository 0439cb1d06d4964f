/*
 * Runs a loop that empties the ring, passes each chunk through the chain in recovering mode and
 * offers the resulting blocks to the taps. Levels, counts and the optional recording are gathered
 * on the way and turned into one report after the stop. Ring overruns are read from a running
 * counter between drains and charged to every tap. An exception leaves the loop, is passed to the
 * notifier if there is one, and is thrown on to the thread's owner.
 */
#include "velto_core/capture/worker.hpp"

#include <cmath>
#include <stdexcept>

#include "velto_core/capture/levels.hpp"
#include "velto_core/capture/thread_priority.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/log_target.hpp"

namespace velto_core::capture {
namespace {

class WorkerRun {
 public:
  WorkerRun(AudioWorker w, std::stop_token stop) : w_(std::move(w)), stop_(std::move(stop)) {
    if (w_.timing_enabled) timing_ = WorkerTiming{};
    if (w_.keep_recording) recording_ = std::vector<float>{};
    w_.chain.set_channels(w_.channels);
  }

  WorkerReport run() {
    raise_worker_priority(kAudioWorkerThread);
    for (;;) {
      drain();
      report_overruns();
      w_.shared->polls.fetch_add(1, std::memory_order_acq_rel);
      if (stop_.stop_requested()) break;
      const auto t0 = std::chrono::steady_clock::now();
      // Raised before the ring is checked again, so a record arriving in between is either seen
      // here or pushed while the flag is visible. The park is limited to 2 ms in any case.
      w_.ring.signal().waiting.store(true, std::memory_order_seq_cst);
      if (!w_.ring.has_records() && !stop_.stop_requested()) {
        w_.parker->park_for(std::chrono::milliseconds(2));
      }
      w_.ring.signal().waiting.store(false, std::memory_order_seq_cst);
      ring_wait_ms_ += elapsed_ms_f(t0);
    }
    // Picks up records that arrived between the last drain and the stop; the chain is flushed only
    // afterwards, so its tail comes last.
    drain();
    report_overruns();
    w_.chain.interval_state = DenoiseChain::kInvalid;
    auto tail = w_.chain.flush_denoise_chain(ChainMode::Recovering);
    // Recovering mode is expected to absorb transform errors, so one that still surfaces breaks
    // that rule and ends the worker.
    if (!tail) throw std::runtime_error("the legacy adapter recovers every flush error: " + tail.error());
    if (!tail->empty()) fan_out(*tail);
    return report();
  }

 private:
  void drain() {
    while (auto rec = w_.ring.read_ring_chunk(buf_)) {
      const auto now = w_.clock->monotonic();
      const auto ms = ms_between(w_.shared->started_at, now);
      if (timing_) {
        if (!timing_->first_chunk_ms) timing_->first_chunk_ms = ms;
        timing_->chunks += 1;
        timing_->device_samples += rec->len;
        timing_->last_chunk_ms = ms;
      }
      w_.shared->last_buffer_ms.store(ms, std::memory_order_relaxed);
      w_.shared->set_first_buffer_at(now);
      // The detector and the level reading get the raw interleaved chunk, before downmixing and
      // denoising change it.
      if (w_.silence) w_.shared->sustained_silence.store(w_.silence->update(buf_, w_.channels), std::memory_order_relaxed);
      if (w_.level) send_level_reading(*w_.level, last_level_, buf_, now);
      run_legacy_adapter();
    }
  }

  // Unlike the track worker, this path never checks the interval state or uses positions; it marks
  // the interval invalid and goes on feeding.
  void run_legacy_adapter() {
    w_.chain.interval_state = DenoiseChain::kInvalid;
    auto mono = w_.chain.downmix(buf_);
    // Emptied first, so the check below reflects this chunk alone; the buffer is reused between
    // chunks.
    out_.clear();
    auto r = w_.chain.denoise_chunk(mono, ChainMode::Recovering, out_);
    if (!r) throw std::runtime_error("the legacy adapter recovers every transform error: " + r.error());
    if (!out_.empty()) fan_out(out_);
  }

  // The ring's counter only gives a total, so the last one seen is kept and the difference
  // reported: totals of 3 and then 5 add 3 and then 2 to each tap. An unchanged total logs
  // nothing.
  void report_overruns() {
    const std::uint64_t total = w_.ring.signal().overruns->load(std::memory_order_acquire);
    if (total == overruns_seen_) return;
    const std::uint64_t increase = total - overruns_seen_;
    overruns_seen_ = total;
    for (auto& tap : w_.taps) tap.drops->fetch_add(increase, std::memory_order_acq_rel);
    velto_base::logging::error(kTarget,
                   "the audio worker could not keep up with the capture device and the ring overflowed; audio was lost "
                   "from this recording",
                   {{"overrun_chunks", total}, {"new_overruns", increase}});
  }

  void fan_out(const std::vector<float>& block) {
    const auto t0 = std::chrono::steady_clock::now();
    for (float x : block) {
      sum_sq_ += static_cast<double>(x) * static_cast<double>(x);
      const float a = std::fabs(x);
      // A NaN fails this comparison and leaves the peak alone, yet it differs from 0 and so clears
      // all_zero_.
      if (a > peak_) peak_ = a;
      if (x != 0.0f) all_zero_ = false;
    }
    count_ += block.size();
    if (recording_) recording_->insert(recording_->end(), block.begin(), block.end());
    w_.shared->delivered_samples.store(count_, std::memory_order_release);
    for (auto& tap : w_.taps) {
      // A tap that cannot take the block loses it and counts one drop, while the other taps still
      // get theirs. The same counter also receives ring overruns.
      if (tap.blocks.try_send(block) != TrySend::Sent) tap.drops->fetch_add(1, std::memory_order_acq_rel);
    }
    fan_out_ms_ += elapsed_ms_f(t0);
  }

  WorkerReport report() {
    WorkerReport r;
    r.timing = timing_;
    // Moves the recording out, so the report can be built only once.
    r.recording = std::move(recording_);
    r.levels = w_.chain.collect_chain_levels();
    r.peak_dbfs = level_dbfs(peak_);
    // Without any samples the mean would divide by zero, so silence is used instead.
    r.rms_dbfs = level_dbfs(count_ == 0 ? 0.0 : std::sqrt(sum_sq_ / static_cast<double>(count_)));
    // -60 dBFS is an amplitude of 0.001, so a recording that never exceeds it counts as having no
    // signal even when it is not all zeros.
    r.no_signal = r.peak_dbfs <= -60.0 || all_zero_;
    r.samples = count_;
    r.ring_overruns = overruns_seen_;
    const auto& t = w_.chain.timers();
    r.ring_wait_ms = static_cast<float>(ring_wait_ms_);
    r.downmix_ms = static_cast<float>(t.downmix_ms);
    r.high_pass_ms = static_cast<float>(t.high_pass_ms);
    r.resample_ms = static_cast<float>(t.resample_ms);
    r.denoise_ms = static_cast<float>(t.denoise_ms);
    r.fan_out_ms = static_cast<float>(fan_out_ms_);
    return r;
  }

  AudioWorker w_;
  std::stop_token stop_;
  std::vector<float> buf_, out_;
  std::optional<WorkerTiming> timing_;
  std::optional<std::vector<float>> recording_;
  std::optional<MonoTime> last_level_;
  std::uint64_t overruns_seen_ = 0;
  std::uint64_t count_ = 0;
  double sum_sq_ = 0.0;
  float peak_ = 0.0f;
  bool all_zero_ = true;
  double ring_wait_ms_ = 0.0, fan_out_ms_ = 0.0;
};

}  // namespace

WorkerReport run_audio_worker(AudioWorker worker, std::stop_token stop) {
  // Copied before the worker is moved into the run, because the handler below needs it after the
  // run is gone.
  std::optional<CaptureFailureNotifier> notifier = worker.notifier;
  try {
    WorkerRun run(std::move(worker), std::move(stop));
    return run.run();
  } catch (...) {
    if (notifier) {
      notifier->notify_capture_failure(
          capture_error_to_string(worker_panic_error(velto_base::thread::panic_payload_text(std::current_exception()))));
    }
    // Thrown on so that joining the thread also yields the error, not just the notifier.
    throw;
  }
}

std::expected<AudioWorkerThread, std::string> spawn_audio_worker(AudioWorker worker) {
  return spawn_worker<WorkerReport>(kAudioWorkerThread, std::move(worker), &run_audio_worker);
}

std::expected<WorkerReport, CaptureError> join_audio_worker(AudioWorkerThread& worker) { return join_worker(worker); }

}  // namespace velto_core::capture
