#pragma once
// The model-backed notes runner of one pass: where its calls go (a provider route, or the
// local model server), what every request of the pass carries, its usage counters and the
// route it recorded. The pass itself is summary.cpp's; the calls are llm.cpp's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/http/client.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_core/llm/local_runtime/start_cell.hpp"
#include "velto_core/meeting/notes/runner.hpp"

namespace velto_core::llm::local_runtime {
class LocalRuntime;
}

namespace velto_core::meeting::notes {

// The readiness of the local model server for a notes pass.
class NotesLocalRuntime {
 public:
  virtual ~NotesLocalRuntime() = default;
  [[nodiscard]] virtual std::expected<llm::local_runtime::SidecarEndpoint, llm::local_runtime::LocalRuntimeError> wait(
      const llm::local_runtime::LaunchPlan& plan, std::uint8_t mode, std::chrono::milliseconds limit) = 0;
};

// The application's local runtime behind that interface.
std::shared_ptr<NotesLocalRuntime> notes_runtime_over(std::shared_ptr<llm::local_runtime::LocalRuntime> runtime);

// A cloud provider or the user's own server.
struct ProviderRoute {
  llm::ProviderConfig config;
  llm::ModelPrices prices;
  trace::NotesBackend backend = trace::NotesBackend::Cloud;
};

struct LocalServerRoute {
  llm::local_runtime::LaunchPlan plan;
  std::shared_ptr<NotesLocalRuntime> runtime;
  std::shared_ptr<velto_base::http::Session> http;
};

using NotesEndpoint = std::variant<ProviderRoute, LocalServerRoute>;

// Requests started and planned, for the meeting's progress.
using NotesProgress = std::function<void(std::uint32_t started, std::uint32_t planned)>;

struct ModelNotesRunnerSettings {
  std::string model_id;  // reported for the local server's answers
  NotesEndpoint endpoint;
  std::shared_ptr<llm::LlmGateway> gateway;
  std::uint32_t context_tokens = 16384;
  std::string meeting_context;
  std::string calendar_invite;
  std::string user_name = "Me";
  bool notes_scope_summary_only = false;
  std::vector<GroundingCheck> grounding_checks = meeting_notes_grounding_checks();
  // The pass's monotonic clock; outlives the runner (the program's real clock, a test's manual one).
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  NotesProgress progress;
  std::optional<trace::LocalProfileLevel> local_profile;
  // Told, with its length, when a wait before a request is sent again begins: a test moves its
  // clock only once the wait is measured from it.
  std::function<void(std::chrono::milliseconds wait)> retry_wait_started;
};

class ModelNotesRunner final : public NotesPassRunner {
 public:
  explicit ModelNotesRunner(ModelNotesRunnerSettings settings) : s_(std::move(settings)) {}

  [[nodiscard]] std::expected<NotesAnswer, NotesFailure> run(const std::vector<store::Utterance>& utterances,
                                                             const std::vector<store::SpeakerAssignment>& speakers,
                                                             const CancelFlag& cancel) override;
  NotesPassUsage usage() const override;
  std::optional<trace::NotesRoute> route() const override;
  trace::NotesBackend backend() const override;
  std::optional<trace::LocalProfileLevel> local_profile() const override { return s_.local_profile; }

  const ModelNotesRunnerSettings& settings() const { return s_; }
  bool local() const { return std::holds_alternative<LocalServerRoute>(s_.endpoint); }
  void add_tokens(std::uint64_t in, std::uint64_t out);
  void add_repair() { repairs_.fetch_add(1); }
  void record_route(trace::NotesRoute route);
  // The pass's end; a provider's request to wait before asking again is honoured only before it.
  void set_pass_deadline(velto_base::clock::MonoTime deadline);
  // Waits `wait` on the pass's clock before a request is sent again: false, at once, when the wait
  // would reach past the pass's deadline, and when `stop` is requested meanwhile.
  [[nodiscard]] bool wait_before_retry(std::chrono::milliseconds wait, std::stop_token stop) const;

 private:
  ModelNotesRunnerSettings s_;
  std::atomic<std::uint64_t> tokens_in_{0};
  std::atomic<std::uint64_t> tokens_out_{0};
  std::atomic<std::uint32_t> repairs_{0};
  std::atomic<velto_base::clock::MonoTime> pass_deadline_{velto_base::clock::MonoTime::max()};
  mutable velto_base::sync::Mutex route_mu_;
  std::optional<trace::NotesRoute> route_ VELTO_GUARDED_BY(route_mu_);
};

}  // namespace velto_core::meeting::notes
