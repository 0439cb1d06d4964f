#pragma once
// The engine thread "velto-nemotron-engine": it alone runs the streaming model's sessions,
// answers one grain request at a time and, when the loaded encoder takes two grains, pairs
// full grains of two streams into one encoder call.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_asr/nemotron/runner.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"

namespace velto_asr::nemotron {

using Instant = velto_base::clock::MonoTime;

struct GrainReply {
  std::expected<std::vector<std::uint64_t>, RunnerError> outcome;
  NemotronState state;
  std::chrono::nanoseconds queued{0};
  bool paired = false;
};

// Its reply channel has one place; the stream waits on the receiving end.
struct GrainRequest {
  velto_base::thread::Sender<GrainReply> reply;
  Instant enqueued_at;
  GrainInput input;
  std::uint64_t stream = 0;
};

struct StreamGone {
  std::uint64_t stream = 0;
};

using EngineMessage = std::variant<StreamGone, GrainRequest>;

enum class Batch2Status : std::uint8_t { Active = 0, NotRequested = 1, Failed = 2 };

// Shared by the engine thread and the handle; one mutex guards every field.
struct Batch2Stats {
  mutable velto_base::sync::Mutex mutex;
  Batch2Status status VELTO_GUARDED_BY(mutex) = Batch2Status::NotRequested;
  std::optional<std::string> reason VELTO_GUARDED_BY(mutex);
  bool failed_while_running VELTO_GUARDED_BY(mutex) = false;
  std::array<std::uint64_t, 2> calls VELTO_GUARDED_BY(mutex){};  // [0] one grain, [1] two grains
  std::array<std::uint64_t, 2> call_micros VELTO_GUARDED_BY(mutex){};
  std::uint64_t waits VELTO_GUARDED_BY(mutex) = 0;
  std::uint64_t waits_paired VELTO_GUARDED_BY(mutex) = 0;
  std::uint64_t wait_micros VELTO_GUARDED_BY(mutex) = 0;
};

struct EngineTimings {
  std::chrono::milliseconds grain_period{560};
  std::chrono::milliseconds wait_horizon{100};
  std::chrono::milliseconds wait_slack{40};
  std::chrono::milliseconds reply_gap{25};
  std::chrono::milliseconds active_window{1000};
  // What the pacing and the waits read; requests are stamped from it too (handle's clock()).
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  // Called on the engine thread as it starts to wait for a partner's grain (tests learn so when
  // the wait has begun); none in the program.
  std::function<void()> on_partner_wait;
};

// The running engine thread. Dropping it closes the request channel and waits for the
// thread, which first answers every request it has received.
class NemotronEngineHandle {
 public:
  NemotronEngineHandle(velto_base::thread::Sender<EngineMessage> requests, std::shared_ptr<Batch2Stats> stats,
                       const velto_base::clock::Clock& clock, velto_base::thread::Worker<> worker);
  ~NemotronEngineHandle();
  NemotronEngineHandle(const NemotronEngineHandle&) = delete;
  NemotronEngineHandle& operator=(const NemotronEngineHandle&) = delete;

  // False when the engine thread is gone (or the handle has let go of the channel).
  bool send(EngineMessage message) {
    return requests_.try_send(std::move(message)) == velto_base::thread::TrySend::Sent;
  }
  const std::shared_ptr<Batch2Stats>& stats() const { return stats_; }
  // The engine's clock: a request's enqueue time is read from it.
  const velto_base::clock::Clock& clock() const { return *clock_; }
  // The next stream id of this engine (0 for the first stream).
  std::uint64_t next_stream_id() { return next_stream_.fetch_add(1, std::memory_order_relaxed); }

 private:
  velto_base::thread::Sender<EngineMessage> requests_;
  std::shared_ptr<Batch2Stats> stats_;
  const velto_base::clock::Clock* clock_;
  velto_base::thread::Worker<> worker_;
  std::atomic<std::uint64_t> next_stream_{0};
};

// Starts "velto-nemotron-engine" (2 MiB stack) on the runner. Pairing is on when `pairing`
// is set; the thread then probes the encoder with two silent grains first.
[[nodiscard]] std::expected<std::shared_ptr<NemotronEngineHandle>, RunnerError> start_nemotron_engine(
    std::unique_ptr<NemotronRunner> runner, bool pairing, std::shared_ptr<Batch2Stats> stats,
    EngineTimings timings = {});

}  // namespace velto_asr::nemotron
