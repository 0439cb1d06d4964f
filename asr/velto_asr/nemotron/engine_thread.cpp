#include "velto_asr/nemotron/engine_thread.hpp"

#include <algorithm>
#include <deque>

#include "velto_base/logging/log.hpp"
#include "velto_asr/nemotron/log_target.hpp"

namespace velto_asr::nemotron {
namespace {

constexpr std::uint64_t kFullGrainFrames = 65;
constexpr std::size_t kEngineStack = 2 * 1024 * 1024;

std::uint64_t micros(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(d).count(), 0));
}

struct StreamPacing {
  std::uint64_t stream = 0;
  Instant last_request_at;
  std::optional<Instant> last_reply_at;
  bool prompt = false;
};

bool is_full_grain(const GrainRequest& r) {
  return r.input.frame_count == kFullGrainFrames && r.input.features.shape.size() == 3 &&
         r.input.features.shape[2] == static_cast<std::int64_t>(kFullGrainFrames);
}

class EngineLoop {
 public:
  EngineLoop(velto_base::thread::Receiver<EngineMessage> channel, std::unique_ptr<NemotronRunner> runner,
             std::shared_ptr<Batch2Stats> stats, EngineTimings timings, bool pairing)
      : channel_(std::move(channel)),
        runner_(std::move(runner)),
        stats_(std::move(stats)),
        timings_(timings),
        clock_(*timings.clock) {
    if (pairing) active_window_ = timings.active_window;
  }

  // Nothing will serve the channel again: refuse later requests and drop the queued ones, so
  // their streams see the engine gone rather than wait for ever.
  void close() { channel_.release(); }

  void run() {
    if (active_window_) {
      if (auto probe = runner_->probe_batch2(); !probe) give_up_pairing(probe.error());
    }
    while (true) {
      std::optional<GrainRequest> r;
      if (!backlog_.empty()) {
        r = std::move(backlog_.front());
        backlog_.pop_front();
      } else {
        r = receive_blocking();
        if (!r) return;  // closed, and nothing is left
      }
      std::vector<GrainRequest> batch;
      batch.push_back(std::move(*r));
      if (active_window_ && is_full_grain(batch[0])) {
        if (auto partner = find_partner(batch[0])) batch.push_back(std::move(*partner));
      }
      serve(std::move(batch));
    }
  }

 private:
  Instant read_clock() const { return clock_.monotonic(); }

  bool matches(const GrainRequest& r, const GrainRequest& candidate) const {
    return candidate.stream != r.stream && is_full_grain(candidate);
  }

  // Keeps the pacing records current for every received message; notices are consumed here.
  std::optional<GrainRequest> accept(EngineMessage message) {
    if (auto* gone = std::get_if<StreamGone>(&message)) {
      std::erase_if(pacing_, [&](const StreamPacing& p) { return p.stream == gone->stream; });
      return std::nullopt;
    }
    auto& request = std::get<GrainRequest>(message);
    if (active_window_) {
      auto it = std::find_if(pacing_.begin(), pacing_.end(),
                             [&](const StreamPacing& p) { return p.stream == request.stream; });
      if (it == pacing_.end()) {
        pacing_.push_back(StreamPacing{request.stream, request.enqueued_at, std::nullopt, false});
      } else {
        it->prompt = it->last_reply_at && request.enqueued_at <= *it->last_reply_at + timings_.reply_gap;
        it->last_request_at = request.enqueued_at;
      }
    }
    return std::move(request);
  }

  std::optional<GrainRequest> receive_blocking() {
    while (auto message = channel_.recv()) {
      if (auto request = accept(std::move(*message))) return request;
    }
    return std::nullopt;
  }

  enum class Got { Request, Timeout, Closed };

  // `deadline` is on the engine's clock; the channel waits on the steady clock for what is left
  // of it, and a wait that ends early on a clock that has not moved on is taken up again.
  Got receive_until(Instant deadline, std::optional<GrainRequest>& out) {
    while (true) {
      EngineMessage message;
      const auto left = std::max<std::chrono::nanoseconds>(deadline - read_clock(), std::chrono::nanoseconds{0});
      const auto status = channel_.recv_until(std::chrono::steady_clock::now() + left, message);
      if (status == velto_base::thread::RecvStatus::Timeout) {
        if (read_clock() >= deadline) return Got::Timeout;
        continue;
      }
      if (status == velto_base::thread::RecvStatus::Closed) return Got::Closed;
      if ((out = accept(std::move(message)))) return Got::Request;
    }
  }

  std::optional<GrainRequest> find_partner(const GrainRequest& r) {
    // a. the backlog, front to back
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
      if (matches(r, *it)) {
        GrainRequest partner = std::move(*it);
        backlog_.erase(it);
        return partner;
      }
    }
    // b. whatever is already waiting in the channel
    while (true) {
      std::optional<GrainRequest> got;
      if (receive_until(read_clock(), got) != Got::Request) break;
      if (matches(r, *got)) return got;
      backlog_.push_back(std::move(*got));
    }
    // c. a stream active within the window that is expected to send soon
    const Instant now = read_clock();
    std::optional<Instant> deadline;
    for (const auto& p : pacing_) {
      if (p.stream == r.stream || p.last_request_at + *active_window_ < now) continue;
      const Instant expected = p.prompt && p.last_reply_at ? *p.last_reply_at + timings_.reply_gap
                                                           : p.last_request_at + timings_.grain_period;
      if (expected > now + timings_.wait_horizon) continue;
      const Instant d = std::min(expected + timings_.wait_slack, now + timings_.wait_horizon);
      if (!deadline || d < *deadline) deadline = d;
    }
    // d. nobody to wait for
    if (!deadline || *deadline <= now) return std::nullopt;
    // e. wait for a partner until the deadline
    if (timings_.on_partner_wait) timings_.on_partner_wait();
    const Instant began = read_clock();
    std::optional<GrainRequest> partner;
    while (true) {
      std::optional<GrainRequest> got;
      if (receive_until(*deadline, got) != Got::Request) break;
      if (matches(r, *got)) {
        partner = std::move(got);
        break;
      }
      backlog_.push_back(std::move(*got));
    }
    velto_base::sync::LockGuard lock(stats_->mutex);
    stats_->waits += 1;
    if (partner) stats_->waits_paired += 1;
    stats_->wait_micros += micros(read_clock() - began);
    return partner;
  }

  void give_up_pairing(const RunnerError& error) {
    const std::string text = error.display();
    velto_base::logging::warn(kTarget, "a batch-2 encoder call failed; decoding one grain per call from here on",
                              {{"error", text}});
    active_window_.reset();
    velto_base::sync::LockGuard lock(stats_->mutex);
    stats_->status = Batch2Status::Failed;
    stats_->reason = text;
    stats_->failed_while_running = true;
  }

  void reply(GrainRequest& request, GrainReply reply) {
    (void)request.reply.try_send(std::move(reply));  // a stream that is gone needs no answer
    if (!active_window_) return;
    for (auto& p : pacing_) {
      if (p.stream == request.stream) p.last_reply_at = read_clock();
    }
  }

  // A panic of the runner closes the channel before the requests in hand go unanswered: a
  // stream that sees its request dropped finds the engine refusing new ones already.
  void serve(std::vector<GrainRequest> batch) {
    try {
      serve_batch(batch);
    } catch (...) {
      close();
      throw;
    }
  }

  void serve_batch(std::vector<GrainRequest>& batch) {
    const Instant start = read_clock();
    std::vector<const GrainInput*> inputs;
    for (const auto& r : batch) inputs.push_back(&r.input);
    auto encoded = runner_->encode_grains(inputs);
    if (!encoded) {
      if (batch.size() == 1) {
        auto& r = batch[0];
        reply(r, GrainReply{std::unexpected(encoded.error()), std::move(r.input.state), queued(r, start), false});
        return;
      }
      give_up_pairing(encoded.error());
      for (auto& r : batch) {
        std::vector<GrainRequest> alone;
        alone.push_back(std::move(r));
        serve(std::move(alone));
      }
      return;
    }
    const std::size_t n = batch.size();
    {
      velto_base::sync::LockGuard lock(stats_->mutex);
      stats_->calls[n - 1] += 1;
      stats_->call_micros[n - 1] += micros(read_clock() - start);
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto& r = batch[i];
      if (i >= encoded->size()) {
        // Every request gets an answer, also one the encoder returned nothing for.
        reply(r, GrainReply{std::unexpected(RunnerError::model("the encoder returned no output for this grain")),
                            std::move(r.input.state), queued(r, start), n == 2});
        continue;
      }
      GrainEncoding& enc = (*encoded)[i];
      // Decode on a copy: when decoding fails the stream keeps its pre-grain state, so the
      // caches and the stream's position stay consistent and a retry redoes the same grain.
      DecoderState decoder = r.input.state.decoder;
      auto ids = runner_->decode_grain(enc, decoder);
      if (ids) {
        NemotronState next{EncoderCache{std::move(enc.next_last_channel), std::move(enc.next_last_time),
                                        std::move(enc.next_last_channel_len)},
                           std::move(decoder)};
        reply(r, GrainReply{std::move(*ids), std::move(next), queued(r, start), n == 2});
      } else {
        reply(r, GrainReply{std::unexpected(ids.error()), std::move(r.input.state), queued(r, start), n == 2});
      }
    }
  }

  static std::chrono::nanoseconds queued(const GrainRequest& r, Instant start) {
    return r.enqueued_at > start ? std::chrono::nanoseconds{0} : start - r.enqueued_at;
  }

  velto_base::thread::Receiver<EngineMessage> channel_;
  std::unique_ptr<NemotronRunner> runner_;
  std::shared_ptr<Batch2Stats> stats_;
  EngineTimings timings_;
  const velto_base::clock::Clock& clock_;
  std::optional<std::chrono::milliseconds> active_window_;
  std::vector<StreamPacing> pacing_;
  std::deque<GrainRequest> backlog_;
};

}  // namespace

NemotronEngineHandle::NemotronEngineHandle(velto_base::thread::Sender<EngineMessage> requests,
                                           std::shared_ptr<Batch2Stats> stats, const velto_base::clock::Clock& clock,
                                           velto_base::thread::Worker<> worker)
    : requests_(std::move(requests)), stats_(std::move(stats)), clock_(&clock), worker_(std::move(worker)) {}

NemotronEngineHandle::~NemotronEngineHandle() {
  requests_.release();  // the thread ends once it has answered what it received
  if (worker_.joinable()) {
    if (auto joined = worker_.join(); !joined) {
      velto_base::logging::error(kTarget, "the Nemotron engine thread panicked", {{"error", joined.error()}});
    }
  }
}

std::expected<std::shared_ptr<NemotronEngineHandle>, RunnerError> start_nemotron_engine(
    std::unique_ptr<NemotronRunner> runner, bool pairing, std::shared_ptr<Batch2Stats> stats, EngineTimings timings) {
  auto [sender, receiver] = velto_base::thread::make_channel<EngineMessage>();
  auto loop = std::make_shared<EngineLoop>(std::move(receiver), std::move(runner), stats, timings, pairing);
  // The engine ends when its request channel closes; it has no use for the stop token.
  auto worker = velto_base::thread::Worker<>::spawn(
      "velto-nemotron-engine",
      [loop](velto_base::thread::WorkerControl&) {
        try {
          loop->run();
        } catch (...) {
          loop->close();
          throw;
        }
        loop->close();
      },
      velto_base::thread::SpawnOptions{kEngineStack});
  if (!worker) return std::unexpected(RunnerError::io(worker.error()));
  return std::make_shared<NemotronEngineHandle>(std::move(sender), std::move(stats), *timings.clock, std::move(*worker));
}

}  // namespace velto_asr::nemotron
